#include "author/playlist_mpls.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "support/byte_layout.h"
#include "support/made_up_streams.h"

namespace velmora {
namespace {

using testing::hex;

using test::ac3_51;
using test::avc_1080i;
using test::stream;
const EsEntry ac3_stereo = stream(0x81, 0x1101, audio_presentation::stereo, sampling_frequency::f48k);

// The stream number table starts right after the fixed part of the play item.
constexpr size_t stn_at = 58 + 10 + 34;

std::string error_text(const std::vector<EsEntry>& streams, int minutes = 5)
{
    try {
        build_playlist_mpls(streams, 0, 0, 45000, minutes);
    } catch (const Error& e) {
        return e.what();
    }
    return "no error";
}

TEST(PlaylistMpls, OneAvcAndTwoAc3StreamsWithThreeChapters)
{
    // A little over 12 minutes, a mark every 5 minutes.
    const auto mpls = build_playlist_mpls({avc_1080i, ac3_51, ac3_stereo}, 0, 0, 2700000 * 12 + 1, 5);
    const auto expected = hex(R"(
        4D 50 4C 53 30 31 30 30  00 00 00 3A  00 00 00 A6  00 00 00 00
        00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
        00 00 00 0E 00 01 00 00  00 00 00 00 00 00 00 00  20 00
        00 00 00 68 00 00 00 01 00 00
        00 60 30 30 30 30 30 4D 32 54 53 00 01 00  00 00 00 00  01 EE 62 81
        00 00 00 00 00 00 00 00 00 00 00 00
        00 3E 00 00 01 02 00  00 00 00 00 00 00 00 00 00
        09 01 10 11 00 00 00 00 00 00  05 1B 44 00 00 00
        09 01 11 00 00 00 00 00 00 00  05 81 61 65 6E 67
        09 01 11 01 00 00 00 00 00 00  05 81 31 65 6E 67
        00 00 00 2C 00 03
        00 01 00 00 00 00 00 00 FF FF 00 00 00 00
        00 01 00 00 00 CD FE 60 FF FF 00 00 00 00
        00 01 00 00 01 9B FC C0 FF FF 00 00 00 00)");
    EXPECT_EQ(mpls, expected);
}

TEST(PlaylistMpls, ChapterMarksEveryIntervalAtLeastASecondBeforeTheEnd)
{
    constexpr uint32_t minute = ticks_per_minute;
    struct Case {
        uint32_t in, out;
        int minutes;
        std::vector<uint32_t> marks;
    };
    const Case cases[] = {
        {0, 12 * minute + 1, 5, {0, 5 * minute, 10 * minute}},
        {1000, 1000 + 2 * minute, 1, {1000, 1000 + minute}}, // none at the end time
        // Just over two intervals: two chapters, not a third of a moment.
        {1000, 1000 + 2 * minute + 1, 1, {1000, 1000 + minute}},
        {1000, 1000 + 2 * minute + 45000, 1, {1000, 1000 + minute, 1000 + 2 * minute}},
        {7, 7 + minute, 100, {7}},
        {500, 500, 5, {}}, // one picture or no video
        // The 45 kHz clock wraps inside the title: marks follow the wrap.
        {0xFFFF0000u, 0x00100000u, 1, {0xFFFF0000u}},
        // The next mark time would pass 2^32: it is past the end, not a fresh start.
        {4290000000u, 4294967000u, 1, {4290000000u, 4290000000u + minute}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.in << " .. " << c.out << " every " << c.minutes);
        EXPECT_EQ(chapter_mark_times(c.in, c.out, c.minutes), c.marks);
    }
    // Three hours every 5 minutes: ceil(duration / interval).
    EXPECT_EQ(chapter_mark_times(90000, 90000 + 180 * minute + 45000, 5).size(), 37u);
}

TEST(PlaylistMpls, ChapterMarksMoveBackToTheEntryPointBeforeThem)
{
    constexpr uint32_t minute = ticks_per_minute;
    // Ten minutes and a tick, a GOP every 1.001 s: ten chapters, each after
    // the first on the last entry point at or before its minute.
    std::vector<uint32_t> gops;
    for (uint32_t k = 0; k < 600; ++k)
        gops.push_back(5000 + k * 45045);
    const auto marks = chapter_mark_times(5000, 5000 + 10 * minute + 1, 1, gops);
    ASSERT_EQ(marks.size(), 10u);
    EXPECT_EQ(marks[0], 5000u);
    for (uint32_t k = 1; k < 10; ++k)
        EXPECT_EQ(marks[k], 5000 + k * minute / 45045 * 45045) << k;

    // A GOP longer than the interval: no second mark on the same entry point.
    EXPECT_EQ(chapter_mark_times(0, 6 * minute, 1, {0, 5 * minute - 10}), (std::vector<uint32_t>{0, 5 * minute - 10}));
    // Entry points across the 45 kHz wrap.
    EXPECT_EQ(chapter_mark_times(0xFFFF0000u, 0xFFFF0000u + 3 * minute, 1, {0xFFFF0000u, 0xFFFF0000u + minute - 7}),
              (std::vector<uint32_t>{0xFFFF0000u, 0xFFFF0000u + minute - 7}));
}

TEST(PlaylistMpls, RefusesAChapterIntervalBelowOneMinute)
{
    for (int minutes : {0, -5}) {
        EXPECT_THROW(chapter_mark_times(0, 10 * ticks_per_minute, minutes), Error);
        EXPECT_EQ(error_text({avc_1080i}, minutes), "chapter interval below 1 minute");
    }
}

TEST(PlaylistMpls, StreamTableLists)
{
    const EsEntry second_video = stream(0x02, 0x1012, video_format::i480, frame_rate::r29_97);
    const EsEntry graphics = stream(0x90, 0x1200);
    const EsEntry interactive = stream(0x91, 0x1400);
    const EsEntry text = stream(0x92, 0x1800);
    struct Case {
        const char* what;
        std::vector<EsEntry> streams;
        std::vector<uint8_t> counts; // video, audio, graphics
        std::vector<uint16_t> pids;  // in table order
    };
    const Case cases[] = {
        {"no video", {ac3_51, ac3_stereo}, {0, 2, 0}, {0x1100, 0x1101}},
        {"two videos: the first, which the entry-point map describes",
         {avc_1080i, second_video, ac3_51},
         {1, 1, 0},
         {0x1011, 0x1100}},
        {"graphics listed, interactive graphics and text subtitles not",
         {avc_1080i, interactive, graphics, text},
         {1, 0, 1},
         {0x1011, 0x1200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto mpls = build_playlist_mpls(c.streams, 3, 0, 45000, 5);
        const size_t s = 16 + 16 * c.pids.size();
        ASSERT_EQ(mpls.size(), stn_at + s + 6 + 14);
        EXPECT_EQ(size_t(mpls[stn_at] << 8 | mpls[stn_at + 1]), s - 2);
        EXPECT_EQ(std::vector<uint8_t>(mpls.begin() + stn_at + 4, mpls.begin() + stn_at + 7), c.counts);
        for (size_t k = 0; k < c.pids.size(); ++k)
            EXPECT_EQ(mpls[stn_at + 16 + 16 * k + 2] << 8 | mpls[stn_at + 16 + 16 * k + 3], c.pids[k]);
        EXPECT_EQ(std::string(mpls.begin() + 70, mpls.begin() + 79), "00003M2TS");
    }
    const auto with_graphics = build_playlist_mpls({graphics}, 0, 0, 45000, 5);
    EXPECT_EQ(std::vector<uint8_t>(with_graphics.begin() + stn_at + 26, with_graphics.begin() + stn_at + 32),
              hex("05 90 65 6E 67 00"));

    // The stream's own language replaces "eng".
    EsEntry german = stream(0x81, 0x1100, audio_presentation::stereo, sampling_frequency::f48k);
    german.language = "deu";
    const auto with_german = build_playlist_mpls({avc_1080i, german}, 0, 0, 45000, 5);
    const std::string bytes(with_german.begin(), with_german.end());
    EXPECT_NE(bytes.find("deu"), std::string::npos);
    EXPECT_EQ(bytes.find("eng"), std::string::npos);
}

TEST(PlaylistMpls, RefusesStreamTypesBluRayCannotDescribe)
{
    // The message names the stream: its type number and PID, never a blank.
    EXPECT_EQ(error_text({stream(0x01, 0x1011)}), "Video stream of type 0x01 (PID 0x1011) is not supported by Blu Ray");
    EXPECT_EQ(error_text({avc_1080i, stream(0x03, 0x1100)}),
              "Audio stream of type 0x03 (PID 0x1100) is not supported by Blu Ray");
    EXPECT_EQ(error_text({avc_1080i, stream(0x04, 0x1101)}),
              "Audio stream of type 0x04 (PID 0x1101) is not supported by Blu Ray");
}

} // namespace
} // namespace velmora
