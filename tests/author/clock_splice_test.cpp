// The offset a time base gets at a jump of the input clock.

#include "author/clock_splice.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

constexpr int64_t k90 = 90000; // one second at 90 kHz
// A PCR is a 33-bit count at 90 kHz times 300, so the input clock starts again from 0 at this
// value.
constexpr int64_t kWrap = (int64_t(1) << 33) * 300;

TEST(ClockSplice, OffsetOfTheTimeBaseAfterAJump)
{
    const int64_t second = kClockRate;
    const int64_t last = 100 * second;   // last PCR written before the jump
    const int64_t first = 5000 * second; // first input PCR after it
    struct Case {
        const char* name;
        Splice splice;
        int64_t offset;
    };
    // Offsets are what is added to an input time. In the case that would send the clock back, the
    // pictures ask for 98 s - 5000.1 s = -4902.1 s, which puts the first PCR at 97.9 s, before the
    // 100 s already written; one step gives 100.04 s instead. In the last case the first PCR lies
    // one second before the wrap and counts as -1 s, so the offset is 100 + 0.04 + 1 = 101.04 s.
    const Case cases[] = {
        {"nothing written yet: the old offset", {-1, 0, first, 300, std::nullopt, std::nullopt, 0}, 300},
        {"no picture: one step of the clock before",
         {last, second / 10, first, 0, std::nullopt, std::nullopt, 0},
         last + second / 10 - first},
        {"a step out of bounds: 1/25 s",
         {last, 2 * second, first, 0, std::nullopt, std::nullopt, 0},
         last + second / 25 - first},
        {"pictures go on as before: the old offset",
         {last, second / 25, first, 7 * 300, uint64_t(200 * k90), uint64_t(200 * k90 + 7 + k90), 0},
         7 * 300},
        {"the first picture after the jump follows the last one before it",
         {last, second / 25, first, 0, uint64_t(5000 * k90 + 9000), uint64_t(100 * k90 + 18000), 0},
         (100 * k90 + 18000 - (5000 * k90 + 9000)) * 300},
        {"the rework's correction counts",
         {last, second / 25, first, 0, uint64_t(5000 * k90 + 9000), uint64_t(100 * k90 + 18000), 3000},
         (100 * k90 + 18000 - (5000 * k90 + 12000)) * 300},
        {"a splice that would send the clock back: one step instead",
         {last, second / 25, first, 0, uint64_t(5000 * k90 + 9000), uint64_t(100 * k90 - 2 * k90), 0},
         last + second / 25 - first},
        {"across the wrap of the input clock",
         {last, second / 25, kWrap - second, 0, std::nullopt, std::nullopt, 0},
         last + second / 25 + second},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t offset = splice_offset(c.splice);
        EXPECT_EQ(offset, c.offset);
        // PTS and DTS count in units of 300 clock ticks, so only a multiple of 300 moves them by
        // exactly as much as the PCR.
        EXPECT_EQ(offset % 300, 0);
    }
}

// A share of 7 out of 7 must give the whole amount back, here the largest value below the wrap.
TEST(ClockSplice, SpreadOfAWholeWrap) { EXPECT_EQ(spread(kWrap - 1, 7, 7), kWrap - 1); }

} // namespace
} // namespace velmora
