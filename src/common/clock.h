#pragma once
// The MPEG clocks: the 33-bit 90 kHz time stamps (PTS/DTS), the 27 MHz
// program clock (PCR = 90 kHz base x 300 + extension), the 45 kHz times of
// the Blu-ray files and the 30-bit 27 MHz arrival time stamps of a BDAV
// packet; their wraps, differences, and the 5-byte PES time field.

#include <cstdint>

namespace velmora::clock {

// One wrap of the 33-bit 90 kHz clock, and the mask that applies it.
inline constexpr uint64_t kPtsWrap = uint64_t(1) << 33;
inline constexpr uint64_t kPtsMask = kPtsWrap - 1;
// One wrap of the 33-bit clock in 27 MHz units.
inline constexpr int64_t kPcrWrap = int64_t(kPtsWrap) * 300;
// One wrap of the 30-bit arrival time stamp.
inline constexpr int64_t kAtsWrap = int64_t(1) << 30;
inline constexpr uint32_t kAtsMask = uint32_t(kAtsWrap - 1);

inline constexpr int64_t k90kHz = 90000;
inline constexpr int64_t k27MHz = 27000000;
inline constexpr int kPcrPerPts = 300; // 27 MHz ticks per 90 kHz tick

inline constexpr uint64_t wrap_pts(uint64_t v) { return v & kPtsMask; }

// a - b on the 33-bit clock, the short way round the wrap.
inline constexpr int64_t pts_difference(uint64_t a, uint64_t b)
{
    const auto d = int64_t((a - b) & kPtsMask);
    return d >= int64_t(kPtsWrap / 2) ? d - int64_t(kPtsWrap) : d;
}

// A time on the 33-bit clock as a count that runs on past the wrap: the
// value with these low 33 bits nearest to `near`, an unwrapped time.
inline constexpr int64_t unwrap_pts(uint64_t pts, int64_t near)
{
    return near + pts_difference(pts & kPtsMask, uint64_t(near) & kPtsMask);
}

// a - b on the 27 MHz clock, with one wrap added when it comes out negative.
// Cannot overflow on a demultiplexer's values: the MPEG clocks have 42 bits
// and MkvDemuxer refuses times beyond INT64_MAX / 27 ns (about 2^53 at 27 MHz).
inline constexpr int64_t pcr_distance(int64_t a, int64_t b)
{
    const int64_t d = a - b;
    return d < 0 ? d + kPcrWrap : d;
}

// a - b on the 27 MHz clock, the short way round the wrap.
inline constexpr int64_t pcr_difference(int64_t a, int64_t b)
{
    int64_t d = (a - b) % kPcrWrap;
    if (d < 0)
        d += kPcrWrap;
    return d >= kPcrWrap / 2 ? d - kPcrWrap : d;
}

// A 27 MHz value brought onto the clock's range [0, kPcrWrap).
inline constexpr int64_t wrap_pcr(int64_t v)
{
    v %= kPcrWrap;
    return v < 0 ? v + kPcrWrap : v;
}

// The 90 kHz base of a 27 MHz clock value, on the 33-bit clock.
inline constexpr uint64_t pts_of_pcr(uint64_t pcr) { return (pcr / kPcrPerPts) & kPtsMask; }
// The 45 kHz time of the Blu-ray files: PTS / 2 modulo 2^32, which wraps
// with the 33-bit clock.
inline constexpr uint32_t time_45khz(uint64_t pts) { return uint32_t((pts & kPtsMask) >> 1); }

// The 33-bit PTS/DTS field at b[0..4].
inline constexpr uint64_t read_pes_time(const uint8_t* b)
{
    return (uint64_t(b[0] & 0x0E) << 29) | (uint64_t(b[1]) << 22) | (uint64_t(b[2] & 0xFE) << 14) |
           (uint64_t(b[3]) << 7) | (uint64_t(b[4]) >> 1);
}

// Writes v (on the 33-bit clock) as a 5-byte PES time field with a 4-bit
// prefix ('0010' PTS only, '0011' PTS of a pair, '0001' DTS) and every marker bit set.
inline constexpr void put_pes_time(uint8_t* b, uint64_t v, unsigned prefix)
{
    b[0] = uint8_t((prefix << 4) | ((v >> 29) & 0x0E) | 1);
    b[1] = uint8_t(v >> 22);
    b[2] = uint8_t(((v >> 14) & 0xFE) | 1);
    b[3] = uint8_t(v >> 7);
    b[4] = uint8_t(((v << 1) & 0xFE) | 1);
}

// Replaces the time in an existing field, keeping its prefix and its marker
// bits as they came.
inline constexpr void replace_pes_time(uint8_t* b, uint64_t v)
{
    v &= kPtsMask;
    b[0] = uint8_t((b[0] & 0xF1) | ((v >> 29) & 0x0E));
    b[1] = uint8_t(v >> 22);
    b[2] = uint8_t((b[2] & 0x01) | ((v >> 14) & 0xFE));
    b[3] = uint8_t(v >> 7);
    b[4] = uint8_t((b[4] & 0x01) | ((v << 1) & 0xFE));
}

// The 6-byte program_clock_reference field of an adaptation field at b[0..5],
// in 27 MHz units.
inline constexpr uint64_t read_pcr(const uint8_t* b)
{
    const uint64_t base = (uint64_t(b[0]) << 25) | (uint64_t(b[1]) << 17) | (uint64_t(b[2]) << 9) |
                          (uint64_t(b[3]) << 1) | (uint64_t(b[4]) >> 7);
    const uint64_t extension = (uint64_t(b[4] & 0x01) << 8) | b[5];
    return base * kPcrPerPts + extension;
}

// Writes a 27 MHz value as the 6-byte program_clock_reference field
// (33-bit base, 6 reserved bits set, 9-bit extension).
inline constexpr void put_pcr(uint8_t* b, uint64_t pcr)
{
    const uint64_t base = pts_of_pcr(pcr);
    const auto extension = unsigned(pcr % kPcrPerPts);
    b[0] = uint8_t(base >> 25);
    b[1] = uint8_t(base >> 17);
    b[2] = uint8_t(base >> 9);
    b[3] = uint8_t(base >> 1);
    b[4] = uint8_t(((base & 1) << 7) | 0x7E | (extension >> 8));
    b[5] = uint8_t(extension);
}

} // namespace velmora::clock
