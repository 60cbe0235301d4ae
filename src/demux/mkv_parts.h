#pragma once
// What both Matroska files share: the EBML variable-length integer and the time checks.

#include "common/checked.h"
#include "common/error.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

namespace velmora {

// A variable-length integer at p: its length and its value with the marker
// bit cleared; none when it does not fit or has no marker in its first byte.
inline std::optional<std::pair<size_t, uint64_t>> read_vint(const uint8_t* p, size_t size)
{
    if (size == 0 || p[0] == 0)
        return std::nullopt;
    size_t length = 1;
    while (!(p[0] & (0x80 >> (length - 1))))
        ++length;
    if (length > size)
        return std::nullopt;
    uint64_t value = p[0] & (0xFF >> length);
    for (size_t i = 1; i < length; ++i)
        value = (value << 8) | p[i];
    return std::make_pair(length, value);
}

// Every time, in ns, stays within this bound, so that its 27 MHz value
// (ns x 27 / 1000) and the difference of two such values fit in 64 bits:
// about ten years either way, far past any recording.
inline constexpr int64_t kMaxTimeNs = std::numeric_limits<int64_t>::max() / 27;

inline int64_t checked_time(std::optional<int64_t> ns)
{
    if (!ns || *ns > kMaxTimeNs || *ns < -kMaxTimeNs)
        throw Error("Matroska time stamp out of range");
    return *ns;
}

// A time code in TimecodeScale units, in ns.
inline int64_t timecode_ns(uint64_t timecode, uint64_t scale)
{
    return checked_time(checked_mul<int64_t>(timecode, scale));
}

inline int64_t ns_to_27mhz(int64_t ns) { return ns * 27 / 1000; }

// 90 kHz ticks of a time in ns, rounded down.
inline int64_t ns_to_90khz(int64_t ns) { return ns >= 0 ? ns * 9 / 100000 : -((-ns * 9 + 99999) / 100000); }

} // namespace velmora
