// The chapter marks of a title's playlist: where the title and its parts
// start, the user's list, the files' chapters, the interval, each on its
// entry point.

#include "author/title_playlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

constexpr uint32_t kSecond = 45000;

// A clip from IN for `seconds`, an entry point every `gop` ticks (45 kHz).
PlayItemClip clip(int number, uint32_t in, uint32_t seconds, uint32_t gop = kSecond / 2)
{
    PlayItemClip c;
    c.clip = number;
    c.in_time = in;
    c.out_time = in + seconds * kSecond;
    for (uint32_t t = 0; t < seconds * kSecond; t += gop)
        c.entry_times.push_back(in + t);
    return c;
}

// (item, ticks from its IN) of each mark.
std::vector<std::pair<int, uint32_t>> offsets(const std::vector<PlayItemClip>& items,
                                              const std::vector<PlaylistMarkSpec>& marks)
{
    std::vector<std::pair<int, uint32_t>> out;
    for (const PlaylistMarkSpec& m : marks)
        out.emplace_back(m.play_item, m.time - items[m.play_item].in_time);
    return out;
}

// The interval alone on one clip: the marks a title always had.
TEST(TitlePlaylist, TheIntervalOfOneClipIsAsBefore)
{
    struct Case {
        uint32_t in, seconds, gop;
        int minutes;
    };
    const Case cases[] = {
        {1000, 726, kSecond / 2, 5}, {63000, 3600, 7 * kSecond, 1}, {0xFFFF0000u, 1500, 3 * kSecond, 2},
        {90, 59, kSecond, 1},        {90, 61, kSecond, 1},          {5, 600, 400 * kSecond, 1},
    };
    for (const Case& c : cases) {
        const PlayItemClip item = clip(0, c.in, c.seconds, c.gop);
        std::vector<PlaylistMarkSpec> expected;
        for (uint32_t t : chapter_mark_times(item.in_time, item.out_time, c.minutes, item.entry_times))
            expected.push_back({0, t});
        const std::vector<PlaylistMarkSpec> marks = place_chapter_marks({item}, {c.minutes, {}}, {});
        ASSERT_EQ(marks.size(), expected.size()) << c.in << " " << c.seconds;
        for (size_t i = 0; i < marks.size(); ++i)
            EXPECT_EQ(marks[i].time, expected[i].time) << i;
    }
}

TEST(TitlePlaylist, TheUsersTimesGoToTheirEntryPoints)
{
    PlayItemClip item = clip(0, 1000, 10);
    // An entry point just after 4 s is taken; the one at 6 s is too far
    // after 5.98 s.
    item.entry_times.push_back(1000 + 4 * kSecond + 300);
    std::sort(item.entry_times.begin(), item.entry_times.end());
    std::vector<std::string> notices;
    const std::vector<int64_t> at_90k = {2 * 90000 + 30000, 2 * 90000 + 60000, 4 * 90000,
                                         6 * 90000 - 1800,  9 * 90000 + 45000, 20 * 90000};
    const auto marks = place_chapter_marks({item}, {5, at_90k}, {}, &notices);
    EXPECT_EQ(offsets({item}, marks),
              (std::vector<std::pair<int, uint32_t>>{
                  {0, 0},
                  {0, 2 * kSecond}, // 2.33 s back to 2 s; 2.67 s back to 2.5 s, closer than a second: one mark
                  {0, 4 * kSecond + 300},
                  {0, 5 * kSecond + kSecond / 2}, // (9.5 s is in the last second)
              }));
    EXPECT_EQ(notices, std::vector<std::string>{"the chapter mark at 0:20 is after the title's end (0:10): left out"});
}

// Each part's clip starts a play item with a mark; the user's times and the
// interval count over the whole title.
TEST(TitlePlaylist, TimesOfTheTitleFallOnTheItemThatHoldsThem)
{
    const std::vector<PlayItemClip> items = {clip(0, 5000, 100), clip(3, 90000, 100)};
    EXPECT_EQ(offsets(items, place_chapter_marks(items, {1, {}}, {})),
              (std::vector<std::pair<int, uint32_t>>{
                  {0, 0}, {0, 60 * kSecond}, {1, 0}, {1, 20 * kSecond}, {1, 80 * kSecond}}));
    EXPECT_EQ(offsets(items, place_chapter_marks(items, {1, {int64_t(150) * 90000, int64_t(99) * 90000}}, {})),
              (std::vector<std::pair<int, uint32_t>>{{0, 0}, {0, 99 * kSecond}, {1, 0}, {1, 50 * kSecond}}));
    const std::vector<uint8_t> mpls = [&] {
        TitlePlaylist playlist(7, {5, {}});
        for (const PlayItemClip& c : items)
            playlist.add_item(c);
        return playlist.build();
    }();
    // Two play items, naming clips 00000 and 00003.
    const std::string bytes(mpls.begin(), mpls.end());
    EXPECT_NE(bytes.find("00000M2TS"), std::string::npos);
    EXPECT_NE(bytes.find("00003M2TS"), std::string::npos);
}

// The files' chapters take the interval's place, the user's list theirs;
// where a part starts within a clip there is always a mark.
TEST(TitlePlaylist, PartStartsAlwaysFileChaptersBeforeTheInterval)
{
    const PlayItemClip item = clip(0, 1000, 400);
    const auto pts = [](uint32_t seconds_from_in) { return (uint64_t(1000) + seconds_from_in * kSecond) * 2; };
    const std::vector<ClipMark> marks = {
        {0, pts(200), true},          // a part starts
        {0, pts(199) + 60000, false}, // a chapter of the file less than a second before it
        {0, pts(30), false},
        {0, uint64_t(500) * 2, false}, // before IN: no mark
    };
    EXPECT_EQ(offsets({item}, place_chapter_marks({item}, {1, {}}, marks)),
              (std::vector<std::pair<int, uint32_t>>{{0, 0}, {0, 30 * kSecond}, {0, 200 * kSecond}}));
    EXPECT_EQ(offsets({item}, place_chapter_marks({item}, {1, {int64_t(100) * 90000}}, marks)),
              (std::vector<std::pair<int, uint32_t>>{{0, 0}, {0, 100 * kSecond}, {0, 200 * kSecond}}));
    EXPECT_EQ(offsets({item}, place_chapter_marks({item}, {2, {}}, {marks[0]})),
              (std::vector<std::pair<int, uint32_t>>{
                  {0, 0}, {0, 120 * kSecond}, {0, 200 * kSecond}, {0, 240 * kSecond}, {0, 360 * kSecond}}));
}

TEST(TitlePlaylist, ChapterTimeTexts)
{
    EXPECT_EQ(chapter_time_text(0), "0:00");
    EXPECT_EQ(chapter_time_text(int64_t(750) * 90000), "12:30");
    EXPECT_EQ(chapter_time_text(int64_t(3900) * 90000 + 45000), "1:05:00.5");
    EXPECT_EQ(chapter_time_text(225000 + 9), "0:02.5"); // to the millisecond
}

} // namespace
} // namespace velmora
