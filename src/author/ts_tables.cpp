#include "author/ts_tables.h"

#include "common/mpeg_crc.h"

#include <cstring>

namespace velmora {

TransportPacket section_packet(uint16_t pid, const std::vector<uint8_t>& section)
{
    TransportPacket p;
    p.fill(0xFF);
    p[0] = 0x47;
    p[1] = uint8_t(0x40 | (pid >> 8));
    p[2] = uint8_t(pid);
    p[3] = 0x11; // payload only, continuity counter 1: each table is sent once
    p[4] = 0x00; // pointer field
    std::memcpy(p.data() + 5, section.data(), section.size());
    const uint32_t crc = mpeg_section_crc(section.data(), section.size());
    bytes::put_be32(p.data() + 5 + section.size(), crc);
    return p;
}

TransportPacket make_pat_packet()
{
    // Transport stream 1, version 0; program 0 is the network PID (the SIT),
    // program 1 the PMT.
    return section_packet(
        kPatPid, {0x00, 0xB0, 0x11, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x1F, 0x00, 0x01, 0xE1, 0x00});
}

TransportPacket make_sit_packet()
{
    // Selection information table with a partial-transport-stream descriptor
    // (tag 0x63) and service 1.
    return section_packet(kSitPid, {0x7F, 0xF0, 0x19, 0xFF, 0xFF, 0xC1, 0x00, 0x00, 0xF0, 0x0A, 0x63, 0x08,
                                    0xC1, 0x5A, 0xAE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x80, 0x00});
}

} // namespace velmora
