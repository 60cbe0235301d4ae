#pragma once
// One 188-byte MPEG transport packet, with accessors named after the fields
// of ISO/IEC 13818-1, to read a packet and to write one.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace velmora {

inline constexpr int kTsPacketSize = 188;
inline constexpr uint8_t kSyncByte = 0x47;

struct TsPacket {
    // A new packet is a null packet: PID 0x1FFF, payload only.
    TsPacket();
    // Raises "null packet", "small packet" or "sync byte missing".
    TsPacket(const uint8_t* data, int length);

    std::array<uint8_t, kTsPacketSize> bytes;

    uint16_t pid() const { return uint16_t(((bytes[1] & 0x1F) << 8) | bytes[2]); }
    bool payload_unit_start() const;
    bool transport_priority() const;
    bool has_adaptation_field() const { return bytes[3] & 0x20; }
    bool has_payload_flag() const { return bytes[3] & 0x10; }
    uint8_t continuity_counter() const { return bytes[3] & 0x0F; }
    uint8_t adaptation_field_length() const { return bytes[4]; }

    // Offset of the payload, or none. An adaptation field longer than 182
    // bytes leaves no payload.
    std::optional<int> payload_offset() const;
    int payload_size() const
    {
        auto o = payload_offset();
        return o ? kTsPacketSize - *o : 0;
    }

    bool has_pcr() const { return has_adaptation_field() && adaptation_field_length() != 0 && (bytes[5] & 0x10); }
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

// The same tests on raw bytes, for searches that read the file directly.
bool packet_has_pcr(const uint8_t* p);
uint64_t packet_pcr(const uint8_t* p);
inline uint16_t packet_pid(const uint8_t* p) { return uint16_t(((p[1] & 0x1F) << 8) | p[2]); }
inline bool packet_payload_unit_start(const uint8_t* p) { return p[1] & 0x40; }
inline bool packet_transport_priority(const uint8_t* p) { return p[1] & 0x20; }
inline std::optional<int> packet_payload_offset(const uint8_t* p)
{
    int offset = 4;
    if (p[3] & 0x20) {
        if (p[4] > 182)
            return std::nullopt;
        offset += p[4] + 1;
    }
    if (!(p[3] & 0x10))
        return std::nullopt;
    return offset;
}

inline bool TsPacket::payload_unit_start() const { return packet_payload_unit_start(bytes.data()); }
inline bool TsPacket::transport_priority() const { return packet_transport_priority(bytes.data()); }
inline std::optional<int> TsPacket::payload_offset() const { return packet_payload_offset(bytes.data()); }

} // namespace velmora
