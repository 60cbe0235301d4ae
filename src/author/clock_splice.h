#pragma once
// The one output clock of a BDAV stream file. Each stretch of the input
// clock between jumps is a time base with an offset onto the output clock;
// at a jump the new base gets the offset that makes the clock, and the
// pictures, go on where they were.

#include "common/clock.h"

#include <cstdint>
#include <optional>

namespace velmora {

// 27 MHz: one second, and the output clock of the input's first clock
// reference (one second of room for stamps that precede it).
inline constexpr int64_t kClockRate = 27000000;
inline constexpr int64_t kClockStart = kClockRate;
// A clock step of more than one second is a jump of the input clock.
inline constexpr int64_t kClockJump = kClockRate;

inline int64_t round_to_300(int64_t v) { return v - v % 300; }
// d * k / n without overflow for any clock distance and packet count.
inline int64_t spread(int64_t d, int64_t k, int64_t n) { return d / n * k + d % n * k / n; }

struct TimeBase {
    int64_t anchor = -1; // the latest input clock value seen on it
    int64_t offset = 0;  // 27 MHz, a multiple of 300
};

// What the splice at a jump goes by.
struct Splice {
    int64_t last_out_pcr = -1;   // the last clock reference written (output clock), -1 for none
    int64_t last_clock_step = 0; // between the last two written
    int64_t first_input = 0;     // the input clock of the first reference after the jump
    int64_t previous_offset = 0; // of the time base before the jump
    // The first picture after the jump (input PTS, 90 kHz), and where the
    // last one before it ends (output PTS).
    std::optional<uint64_t> first_video_pts;
    std::optional<uint64_t> video_end;
    int64_t pts_offset = 0; // the video rework's own correction of PTS (90 kHz)
};

// The offset of the time base after a jump. The first picture after it
// follows the last one before it; pictures that go on as before (within
// 4 s) keep the old offset, since then only the clock references were far
// apart; without a picture to line up with, the clock goes on by the step
// before the jump.
int64_t splice_offset(const Splice& splice);

} // namespace velmora
