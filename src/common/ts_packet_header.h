#pragma once
// The header of a 188-byte MPEG transport packet (ISO/IEC 13818-1 2.4.3.2)
// and its adaptation field's PCR, read where the packet lies: the accessors
// every reader of a stream file shares, named after the standard's fields.

#include "common/clock.h"

#include <cstdint>
#include <optional>

namespace velmora {

inline constexpr int kTsPacketSize = 188;
inline constexpr uint8_t kSyncByte = 0x47;

// Set by a receiver's demodulator on a packet it could not correct.
inline bool packet_transport_error_indicator(const uint8_t* p) { return p[1] & 0x80; }
inline uint16_t packet_pid(const uint8_t* p) { return uint16_t(((p[1] & 0x1F) << 8) | p[2]); }
inline bool packet_payload_unit_start(const uint8_t* p) { return p[1] & 0x40; }
inline bool packet_transport_priority(const uint8_t* p) { return p[1] & 0x20; }
// Offset of the payload, or none (adaptation_field_control without a payload,
// or an adaptation field longer than 182 bytes, which leaves none).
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
// PCR_flag, in an adaptation field long enough for the flags and the
// 6 bytes of the PCR.
inline bool packet_has_pcr(const uint8_t* p) { return (p[3] & 0x20) && p[4] >= 7 && (p[5] & 0x10); }
// The 27 MHz program clock reference of a packet that has one.
inline uint64_t packet_pcr(const uint8_t* p) { return clock::read_pcr(p + 6); }

} // namespace velmora
