#pragma once
// One 188-byte MPEG transport packet, with accessors named after the fields
// of ISO/IEC 13818-1, to read a packet and to write one (the header's
// fields read in place are in common/ts_packet_header.h).

#include "common/ts_packet_header.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace velmora {

struct TsPacket {
    // A new packet is a null packet: PID 0x1FFF, payload only.
    TsPacket();
    // Raises "null packet", "small packet" or "sync byte missing".
    TsPacket(const uint8_t* data, int length);

    std::array<uint8_t, kTsPacketSize> bytes;

    uint16_t pid() const { return packet_pid(bytes.data()); }
    bool payload_unit_start() const { return packet_payload_unit_start(bytes.data()); }
    bool transport_priority() const { return packet_transport_priority(bytes.data()); }
    bool has_adaptation_field() const { return bytes[3] & 0x20; }
    bool has_payload_flag() const { return bytes[3] & 0x10; }
    uint8_t continuity_counter() const { return bytes[3] & 0x0F; }
    uint8_t adaptation_field_length() const { return bytes[4]; }

    // Offset of the payload, or none. An adaptation field longer than 182
    // bytes leaves no payload.
    std::optional<int> payload_offset() const { return packet_payload_offset(bytes.data()); }
    int payload_size() const
    {
        auto o = payload_offset();
        return o ? kTsPacketSize - *o : 0;
    }

    bool has_pcr() const { return packet_has_pcr(bytes.data()); }
    // The 27 MHz program clock reference; raises "PCR not present in this packet".
    uint64_t pcr() const;

    void set_pid(uint16_t pid)
    {
        bytes[1] = uint8_t((bytes[1] & 0xE0) | ((pid >> 8) & 0x1F));
        bytes[2] = uint8_t(pid);
    }
    void set_payload_unit_start(bool on) { bytes[1] = uint8_t(on ? bytes[1] | 0x40 : bytes[1] & ~0x40); }
    void set_continuity_counter(uint8_t cc) { bytes[3] = uint8_t((bytes[3] & 0xF0) | (cc & 0x0F)); }

    // A packet that is all adaptation field, carrying only a PCR (stuffed
    // with 0xFF): what a stream file sends on its PCR PID.
    static TsPacket pcr_only(uint16_t pid, uint8_t continuity_counter, uint64_t pcr);
};

} // namespace velmora
