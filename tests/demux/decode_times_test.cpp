// Decode times of frames that come with presentation times only, and when
// their packets arrive.

#include "demux/decode_times.h"

#include "common/clock.h"
#include "common/pes_times.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

using namespace velmora;

constexpr int64_t kFrame = 3600; // 25 frames per second
constexpr int64_t kBase = 900000;

std::vector<int64_t> decode_times(const std::vector<int64_t>& shown_in_frames)
{
    DecodeTimes times;
    std::vector<int64_t> out;
    for (int64_t f : shown_in_frames) {
        times.add(uint64_t(kBase + f * kFrame));
        if (times.held() > DecodeTimes::kLookahead)
            out.push_back(int64_t(times.take()));
    }
    while (times.held() > 0)
        out.push_back(int64_t(times.take()));
    for (int64_t& t : out)
        t -= kBase;
    return out; // in ticks
}

std::vector<int64_t> in_frames(std::vector<int64_t> ticks)
{
    for (int64_t& t : ticks)
        t /= kFrame;
    return ticks;
}

TEST(DecodeTimes, EachFrameDecodesAtItsPlaceInOrderLessTheReorderingDelay)
{
    struct Case {
        const char* what;
        std::vector<int64_t> shown;   // presentation times in decode order, in frames
        std::vector<int64_t> decoded; // the decode times expected, in frames
    };
    const Case cases[] = {
        {"no reordering: decoded when shown", {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}},
        {"P before two B", {0, 3, 1, 2, 6, 4, 5, 9, 7, 8}, {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"a B pyramid", {0, 4, 2, 1, 3, 8, 6, 5, 7}, {-2, -1, 0, 1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(in_frames(decode_times(c.shown)), c.decoded);
    }
}

// More reordering later than the first frames showed: the times still
// rise, and where a frame must then decode after it is shown, by a tick.
TEST(DecodeTimes, DeeperReorderingLaterStaysWithinTheShowingTimes)
{
    std::vector<int64_t> shown;
    for (int64_t f = 0; f < 20; ++f)
        shown.push_back(f);
    shown.push_back(24);
    for (int64_t f : {20, 21, 22, 23})
        shown.push_back(f);
    const std::vector<int64_t> got = decode_times(shown);
    ASSERT_EQ(got.size(), shown.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_LE(got[i], shown[i] * kFrame + 1) << i;
        if (i > 0) {
            EXPECT_GT(got[i], got[i - 1]) << i;
        }
    }
}

TEST(DecodeTimes, TimesAcrossTheClockWrap)
{
    DecodeTimes times;
    const uint64_t near_end = clock::kPtsMask - kFrame; // the wrap comes after the first frame
    for (int64_t f : {0, 3, 1, 2})
        times.add((near_end + uint64_t(f * kFrame)) & clock::kPtsMask);
    std::vector<uint64_t> got;
    while (times.held() > 0)
        got.push_back(times.take());
    const std::vector<uint64_t> expected = {(near_end - kFrame) & clock::kPtsMask, near_end,
                                            (near_end + kFrame) & clock::kPtsMask,
                                            (near_end + 2 * kFrame) & clock::kPtsMask};
    EXPECT_EQ(got, expected);
}

TEST(DecodeTimes, TheDecodeTimeGoesIntoThePesHeaderWhereItDiffers)
{
    PesPacket p;
    p.bytes = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x84, 0x80, 0x05, 0, 0, 0, 0, 0, 0xAA, 0xBB};
    clock::put_pes_time(&p.bytes[9], 93600, 0x2);
    p.set_packet_length();
    PesPacket same = p;

    ASSERT_TRUE(add_decode_time(p, 90000));
    const PesTimes t = read_pes_times(p.bytes.data(), p.bytes.size());
    EXPECT_TRUE(t.has_pts && t.has_dts);
    EXPECT_EQ(t.pts, 93600u);
    EXPECT_EQ(t.dts, 90000u);
    EXPECT_EQ(p.bytes[7], 0xC0);
    EXPECT_EQ(p.bytes[8], 10);
    EXPECT_EQ(p.bytes[9] >> 4, 0x3);  // PTS of a pair
    EXPECT_EQ(p.bytes[14] >> 4, 0x1); // DTS
    EXPECT_EQ(std::vector<uint8_t>(p.bytes.end() - 2, p.bytes.end()), (std::vector<uint8_t>{0xAA, 0xBB}));
    EXPECT_EQ((p.bytes[4] << 8 | p.bytes[5]), int(p.bytes.size()) - 6);

    // Equal times: the PTS alone, as it came.
    const std::vector<uint8_t> before = same.bytes;
    EXPECT_TRUE(add_decode_time(same, 93600));
    EXPECT_EQ(same.bytes, before);
}

TEST(ArrivalSchedule, PacketsComeTheLeadBeforeTheirTimeAtMostAtTheRate)
{
    constexpr int64_t kSecond = 27000000;
    const int64_t lead = ArrivalSchedule::kLead;
    // Ticks a packet of n source packets (three more for the tables and the
    // clock reference) keeps the next one waiting.
    const auto takes = [](int64_t n) { return (n + 3) * 192 * kSecond / ArrivalSchedule::kBytesPerSecond; };
    ArrivalSchedule s(1000);
    EXPECT_EQ(s.arrive(500 + lead, 184), 1000);        // before the start: at the start
    EXPECT_EQ(s.arrive(kSecond + lead, 184), kSecond); // its time less the lead
    EXPECT_EQ(s.arrive(kSecond + lead + 1, 184 * 5000), kSecond + takes(1));
    EXPECT_EQ(s.arrive(kSecond + lead + 2, 184), kSecond + takes(1) + takes(5000)); // held up by the large one
    EXPECT_EQ(s.next(), kSecond + takes(1) + takes(5000) + takes(1));
}

} // namespace

namespace {

// 90 kHz ticks of a millisecond time.
constexpr int64_t kMs = 90;

// The times a Matroska file gives frames k = 0, 1, ... of `fps_num / fps_den`
// frames a second from `start_ms`, rounded to the millisecond, in the order given.
std::vector<int64_t> ms_times(const std::vector<int64_t>& frames, int64_t fps_num, int64_t fps_den,
                              int64_t start_ms = 0)
{
    std::vector<int64_t> out;
    for (int64_t k : frames)
        out.push_back((start_ms + (k * 1000 * fps_den * 2 + fps_num) / (2 * fps_num)) * kMs);
    return out;
}

std::vector<int64_t> count(int64_t n)
{
    std::vector<int64_t> v;
    for (int64_t k = 0; k < n; ++k)
        v.push_back(k);
    return v;
}

// Decode order of an I P B B ... stream: each P ahead of the two B before it.
std::vector<int64_t> p_before_two_b(int64_t n)
{
    std::vector<int64_t> v = {0};
    for (int64_t k = 1; k + 2 < n; k += 3)
        for (int64_t f : {k + 2, k, k + 1})
            v.push_back(f);
    return v;
}

} // namespace

TEST(FrameGrid, PointsAreTheNearestTicksOfExactSteps)
{
    const FrameGrid grid(1000, 15015, 4); // 23.976 frames a second: 3753.75 ticks
    std::vector<int64_t> steps;
    for (int64_t k = 0; k < 8; ++k)
        steps.push_back(grid.point(k + 1) - grid.point(k));
    EXPECT_EQ(steps, (std::vector<int64_t>{3754, 3754, 3753, 3754, 3754, 3754, 3753, 3754}));
    EXPECT_EQ(grid.point(0), 1000);
    EXPECT_EQ(grid.point(-4), 1000 - 15015);
    for (int64_t k = -50; k <= 50; ++k) {
        EXPECT_EQ(grid.nearest(grid.point(k)), k);
        EXPECT_EQ(grid.nearest(grid.point(k) + 1876), k) << k; // under half a step away
    }
    // The default grid: every tick.
    EXPECT_EQ(FrameGrid().point(12345), 12345);
    EXPECT_EQ(FrameGrid().nearest(-7), -7);
}

TEST(VideoGrid, TheRateFromTheTrackTheCodecOrTheStepsSnappedToADiscRate)
{
    struct Case {
        const char* what;
        VideoTiming timing;
        int64_t num, den; // the grid's step, ticks
        bool on_frames;
        int64_t delay; // grid steps
    };
    const auto timing = [](std::vector<int64_t> times, uint64_t default_duration = 0, int64_t codec_num = 0,
                           int64_t codec_den = 1, bool interlaced = false) {
        VideoTiming t;
        t.first_times = std::move(times);
        t.all_times = true;
        t.default_duration_ns = default_duration;
        t.codec_num = codec_num;
        t.codec_den = codec_den;
        t.interlaced = interlaced;
        t.precision = kMs;
        return t;
    };
    std::vector<int64_t> slides;
    for (int64_t k = 0; k < 10; ++k)
        slides.push_back(90000 * k);
    std::vector<int64_t> variable = {0};
    for (int64_t k = 1; k < 60; ++k)
        variable.push_back(variable.back() + (k % 3 == 0 ? 3000 : k % 3 == 1 ? 3600 : 4500));
    const Case cases[] = {
        {"DefaultDuration of 23.976", timing(ms_times(p_before_two_b(120), 24000, 1001), 41708333), 15015, 4, true, 1},
        {"no DefaultDuration: the median step, made exact", timing(ms_times(p_before_two_b(120), 24000, 1001)), 15015,
         4, true, 1},
        {"the VUI's ticks of 1/48000 s, two a frame",
         timing(ms_times(count(100), 24000, 1001), 0, 2 * 1001 * 90000, 48000), 15015, 4, true, 0},
        {"a DefaultDuration the times do not fit (25 for 23.976)", timing(ms_times(count(120), 24000, 1001), 40000000),
         15015, 4, true, 0},
        {"24 is not 23.976", timing(ms_times(count(120), 24, 1), 41666667), 3750, 1, true, 0},
        {"60 frames a second", timing(ms_times(count(120), 60, 1), 16666667), 1500, 1, true, 0},
        // mkvmerge gives interlaced video a field's length; its grid is the field.
        {"interlaced 29.97 with a field's DefaultDuration",
         timing(ms_times(count(90), 30000, 1001), 16683333, 0, 1, true), 3003, 2, true, 0},
        {"a rate no disc has (1 a second)", timing(slides), 90000, 1, true, 0},
        {"no rate fits: every tick", timing(variable, 40000000), 1, 1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const VideoGrid g = video_grid(c.timing);
        EXPECT_EQ(g.on_frames, c.on_frames);
        EXPECT_EQ(g.grid.num(), c.num);
        EXPECT_EQ(g.grid.den(), c.den);
        EXPECT_EQ(g.grid.origin(), c.timing.first_times.front());
        EXPECT_EQ(g.delay, c.delay);
    }
}

// Frames on the grid of 23.976 at millisecond precision: shown 3753 or 3754
// ticks apart, decoded one frame apart, never shown before they are decoded.
TEST(DecodeTimes, OnTheFrameGridPicturesAreNeverShownBeforeTheyAreDecoded)
{
    VideoTiming timing;
    timing.first_times = ms_times(p_before_two_b(300), 24000, 1001, 1000);
    timing.precision = kMs;
    const VideoGrid g = video_grid(timing);
    ASSERT_TRUE(g.on_frames);
    DecodeTimes times(g.grid, g.delay);
    std::vector<int64_t> pts, dts;
    const auto take = [&] { dts.push_back(int64_t(times.take())); };
    for (int64_t t : timing.first_times) {
        pts.push_back(g.grid.point(g.grid.nearest(t)));
        EXPECT_LE(std::abs(pts.back() - t), kMs);
        times.add(uint64_t(pts.back()));
        if (times.held() > DecodeTimes::kLookahead)
            take();
    }
    while (times.held() > 0)
        take();
    ASSERT_EQ(dts.size(), pts.size());
    std::vector<int64_t> shown(pts);
    std::sort(shown.begin(), shown.end());
    for (size_t i = 1; i < pts.size(); ++i) {
        EXPECT_GE(pts[i], dts[i]) << i;
        EXPECT_TRUE(shown[i] - shown[i - 1] == 3753 || shown[i] - shown[i - 1] == 3754) << i;
        EXPECT_TRUE(dts[i] - dts[i - 1] == 3753 || dts[i] - dts[i - 1] == 3754) << i;
    }
}

TEST(AudioClock, FramesFollowByTheirLengthsUntilTheFileMovesFurther)
{
    AudioClock clock(kMs + 1);
    // DTS frames of 512 samples at 48 kHz (10.667 ms), the file's times to the millisecond.
    std::vector<int64_t> got;
    for (int64_t k = 0; k < 6; ++k)
        got.push_back(*clock.next(ms_times({k}, 48000, 512, 100)[0], 512, 48000));
    EXPECT_EQ(got, (std::vector<int64_t>{9000, 9960, 10920, 11880, 12840, 13800}));
    // A laced frame without a time of its own goes on from the clock.
    EXPECT_EQ(clock.next(std::nullopt, 512, 48000), 14760);
    // 2 ms later than the clock: a gap, and the clock starts again there.
    EXPECT_EQ(clock.next(15720 + 2 * kMs, 512, 48000), 15720 + 2 * kMs);
    EXPECT_EQ(clock.next(16680 + 2 * kMs + 40, 512, 48000), 16680 + 2 * kMs);
    // A frame whose length is not known: the next one takes the file's time.
    EXPECT_EQ(clock.next(20000, 0, 0), 20000);
    EXPECT_FALSE(clock.running());
    EXPECT_EQ(clock.next(std::nullopt, 512, 48000), std::nullopt);
    EXPECT_EQ(clock.next(20050, 512, 48000), 20050);
    EXPECT_EQ(clock.next(21000, 512, 48000), 21010);
}
