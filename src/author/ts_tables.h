#pragma once
// The fixed transport packets of a BDAV stream file: PAT and SIT, and a
// one-packet section with its CRC (common/mpeg_crc.h).

#include "common/bytes.h"
#include "common/pids.h"
#include "demux/ts_packet.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora {

using TransportPacket = decltype(TsPacket::bytes);

// A packet with one whole section (at most 179 bytes before its CRC), sent
// once: continuity counter 1, stuffing after the CRC.
TransportPacket section_packet(uint16_t pid, const std::vector<uint8_t>& section);
TransportPacket make_pat_packet();
TransportPacket make_sit_packet();

} // namespace velmora
