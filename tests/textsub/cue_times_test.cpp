// The change times of a track without rendering it: starts, ends and
// karaoke syllables, and whether anything is shown after each.

#include "textsub/cue_times.h"
#include "textsub/text_readers.h"

#include <gtest/gtest.h>

namespace {

using namespace velmora::textsub;

TextEvent event(int64_t start, int64_t duration, const std::string& text = "x")
{
    return TextEvent{start, duration, event_chunk(0, text)};
}

TEST(CueTimes, StartsEndsAndWhatIsShownBetween)
{
    TextTrack t;
    // Overlapping, one inside another, back to back, a gap.
    t.events = {event(1000, 4000), event(3000, 4000),  event(8000, 4000),
                event(9000, 1000), event(12000, 1000), event(15000, 1000)};
    const std::vector<int64_t> times = change_times(t);
    EXPECT_EQ(times, (std::vector<int64_t>{1000, 3000, 5000, 7000, 8000, 9000, 10000, 12000, 13000, 15000, 16000}));
    EXPECT_EQ(shown_after(t, times),
              (std::vector<bool>{true, true, true, false, true, true, true, true, false, true, false}));
}

TEST(CueTimes, KaraokeSyllablesAreTimesOfTheirOwn)
{
    // 20 cs, 30 cs, then one that runs past the event's end.
    const TextEvent k = event(1000, 800, "{\\k20}Ka{\\kf30}ra{\\K50}o{\\kt10}ke");
    EXPECT_EQ(karaoke_times(k), (std::vector<int64_t>{200, 500}));
    EXPECT_TRUE(karaoke_times(event(0, 1000, "no \\k outside {\\b1}blocks")).empty());
    TextTrack t;
    t.events = {k};
    EXPECT_EQ(change_times(t), (std::vector<int64_t>{1000, 1200, 1500, 1800}));
}

} // namespace
