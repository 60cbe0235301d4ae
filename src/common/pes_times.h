#pragma once
// The time stamps of a PES header, read in place (no copy of the header):
// the muxer and the checker look at every packet with it.

#include "common/clock.h"

#include <cstddef>
#include <cstdint>

namespace velmora {

struct PesTimes {
    size_t header_length = 0; // 9 + PES_header_data_length, 0 when not an MPEG-2 PES header
    bool has_pts = false;
    bool has_dts = false;
    uint64_t pts = 0;
    uint64_t dts = 0;
};

inline PesTimes read_pes_times(const uint8_t* b, size_t n)
{
    PesTimes t;
    if (n < 9 || b[0] != 0 || b[1] != 0 || b[2] != 1 || (b[6] & 0xC0) != 0x80)
        return t;
    const size_t hl = size_t(9) + b[8];
    if (hl > n)
        return t;
    t.header_length = hl;
    if (hl >= 14 && (b[7] & 0x80)) {
        t.has_pts = true;
        t.pts = clock::read_pes_time(b + 9);
        if (hl >= 19 && (b[7] & 0x40)) {
            t.has_dts = true;
            t.dts = clock::read_pes_time(b + 14);
        }
    }
    return t;
}

} // namespace velmora
