#pragma once
// The fixed transport packets of a BDAV stream file: PAT, SIT, null and PCR
// packets, a one-packet section with its CRC, and the PCR of a packet.

#include "common/bytes.h"
#include "common/pids.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora {

using TransportPacket = std::array<uint8_t, 188>;

// CRC-32 of MPEG-2 sections (ISO/IEC 13818-1 Annex A).
uint32_t mpeg_crc32(const uint8_t* data, size_t size);

// A packet with one whole section (at most 179 bytes before its CRC), sent
// once: continuity counter 1, stuffing after the CRC.
TransportPacket section_packet(uint16_t pid, const std::vector<uint8_t>& section);
TransportPacket make_pat_packet();
TransportPacket make_sit_packet();
TransportPacket make_null_packet();
// A PCR packet (adaptation field only) with the given 27 MHz value.
TransportPacket make_pcr_packet(uint8_t continuity_counter, uint64_t pcr);
// The PCR in a packet with a PCR flag, or -1.
int64_t ts_packet_pcr(const uint8_t* packet);

} // namespace velmora
