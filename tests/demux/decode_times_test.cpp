// Decode times of frames that come with presentation times only, and when
// their packets arrive.

#include "demux/decode_times.h"

#include "common/clock.h"
#include "common/pes_times.h"

#include <gtest/gtest.h>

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
