#include "author/video_rework.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace velmora;

namespace {

using Bytes = std::vector<uint8_t>;

PesPacket video_pes(std::optional<uint64_t> pts, const Bytes& payload, bool with_length = false)
{
    PesPacket p;
    p.pid = 0x100;
    p.priority = 1;
    // Reserved first: GCC 12 at -O3 warns falsely (-Warray-bounds) when a small braced vector grows.
    p.bytes.reserve(14 + payload.size());
    p.bytes = {0, 0, 1, 0xE0, 0, 0, 0x80, uint8_t(pts ? 0x80 : 0), uint8_t(pts ? 5 : 0)};
    if (pts) {
        p.bytes.resize(14, 0x01);
        p.bytes[9] = 0x21;
        clock::replace_pes_time(p.bytes.data() + 9, *pts);
    }
    p.bytes.insert(p.bytes.end(), payload.begin(), payload.end());
    if (with_length)
        p.set_packet_length();
    return p;
}

uint64_t pts_of(const PesPacket& p) { return read_pes_timestamp(p.bytes.data() + 9); }

const Bytes kSps = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x67, 0x64, 0x00};
const Bytes kEndOfStream = {0x11, 0x22, 0, 0, 1, 0x0B, 0x33};

} // namespace

TEST(VideoRework, RemovesTheFirstEndCodeOfTheFirstVideoStreamOnly)
{
    for (bool with_length : {false, true}) {
        VideoRework v(0x1B, 4);
        PesPacket p = video_pes(9000, kEndOfStream, with_length);
        const size_t before = p.bytes.size();
        const int length_before = (p.bytes[4] << 8) | p.bytes[5];
        v.rework(p, true, 0, 0);
        EXPECT_EQ(p.bytes.size(), before - 4);
        EXPECT_EQ((p.bytes[4] << 8) | p.bytes[5], with_length ? length_before - 4 : 0);
        EXPECT_EQ(Bytes(p.bytes.end() - 3, p.bytes.end()), (Bytes{0x11, 0x22, 0x33}));
        EXPECT_EQ(p.priority, 0);

        PesPacket second = video_pes(9000, kEndOfStream, with_length);
        v.rework(second, false, 0, 0);
        EXPECT_EQ(second.bytes.size(), before) << "a second video stream is left alone";
    }
}

TEST(VideoRework, EntryPointsNeedASequenceHeaderAndAPts)
{
    VideoRework v(0x1B, 4);
    PesPacket with_pts = video_pes(1000, kSps);
    v.rework(with_pts, true, 0, 7);
    PesPacket without_pts = video_pes(std::nullopt, kSps);
    v.rework(without_pts, true, 0, 9);
    PesPacket other_stream = video_pes(2000, kSps);
    v.rework(other_stream, false, 0, 11);
    ASSERT_EQ(v.entry_points().size(), 1u);
    EXPECT_EQ(v.entry_points()[0].pts, 1000u);
    EXPECT_EQ(v.entry_points()[0].spn, 7u);

    VideoRework mpeg2(0x02, 3);
    PesPacket seq = video_pes(500, {0, 0, 1, 0xB3, 0x14});
    mpeg2.rework(seq, true, 0, 3);
    EXPECT_EQ(mpeg2.entry_points().size(), 1u);
}

TEST(VideoRework, RepairsPtsJumpsOfMoreThanFourSeconds)
{
    struct Case {
        int64_t jump;
        int64_t offset_after;
    };
    const std::vector<Case> cases = {
        {1000000, 3003 - 1000000}, {-1000000, 3003 + 1000000}, {360000, 0}, // exactly four seconds is not a jump
    };
    for (const Case& c : cases) {
        VideoRework v(0x1B, 4);
        uint64_t t = 900000;
        for (int i = 0; i < 5; ++i, t += 3003) {
            PesPacket p = video_pes(t, kSps);
            v.rework(p, true, 0, 0);
        }
        t += uint64_t(c.jump - 3003);
        PesPacket p = video_pes(t, kSps);
        v.rework(p, true, 0, 0);
        EXPECT_EQ(v.pts_offset(), c.offset_after) << c.jump;
        EXPECT_EQ(pts_of(p), uint64_t(int64_t(t) + c.offset_after)) << c.jump;
        PesPacket audio = video_pes(t, {});
        v.rework(audio, false, 0, 0);
        EXPECT_EQ(pts_of(audio), uint64_t(int64_t(t) + c.offset_after)) << "every stream follows";
    }
}

// A gap the output clock ran through as well (a damaged file's clock goes on
// across its hole) is a pause of every stream, not a jump of the PTS; a
// jump the clock did not make is repaired as before.
TEST(VideoRework, APtsJumpTheClockMadeAsWellStays)
{
    struct Case {
        const char* what;
        int64_t clock_step; // 90 kHz, over the jump
        int64_t offset_after;
    };
    const Case cases[] = {
        {"the clock ran through the gap", 1000000 + 3003, 0},
        {"the clock went on one frame", 3003, -1000000},
    };
    for (const Case& c : cases) {
        VideoRework v(0x1B, 4);
        uint64_t t = 900000;
        int64_t clock = 27000000;
        for (int i = 0; i < 5; ++i, t += 3003, clock += 3003 * 300) {
            v.set_clock(clock);
            PesPacket p = video_pes(t, kSps);
            v.rework(p, true, 0, 0);
        }
        t += 1000000;
        v.set_clock(clock - 3003 * 300 + c.clock_step * 300);
        PesPacket p = video_pes(t, kSps);
        v.rework(p, true, 0, 0);
        EXPECT_EQ(v.pts_offset(), c.offset_after) << c.what;
    }
}

TEST(VideoRework, CorrectedTimeStampsWrapAt33Bits)
{
    VideoRework v(0x1B, 4);
    PesPacket p = video_pes(10, {});
    v.rework(p, false, -15, 0);
    EXPECT_EQ(pts_of(p), kPtsWrap - 5);
    PesPacket q = video_pes(kPtsWrap - 5, {});
    v.rework(q, false, 15, 0);
    EXPECT_EQ(pts_of(q), 10u);
}

TEST(VideoRework, VideoEndIsOneFrameAfterTheLatestPicture)
{
    VideoRework v(0x1B, 4);
    // Decode order I P B B: the latest picture is not the last one handed in.
    for (uint64_t t : {9000u, 9000u + 3 * 3003, 9000u + 3003, 9000u + 2 * 3003}) {
        PesPacket p = video_pes(t, {0x00});
        v.rework(p, true, 0, 0);
    }
    ASSERT_TRUE(v.video_end().has_value());
    EXPECT_EQ(*v.video_end(), 9000u + 4 * 3003);
}

// Every start code, in order, as a plain byte-by-byte search finds them: the
// search in use and each variant this processor runs.
TEST(VideoRework, StartCodeSearchMatchesAPlainSearch)
{
    auto plain = [](const Bytes& b, size_t i) {
        for (; i + 1 < b.size(); ++i)
            if (b[i] == 1 && b[i - 1] == 0 && b[i - 2] == 0)
                return i;
        return b.size();
    };
    auto all = [](const Bytes& b, size_t from, auto&& find) {
        std::vector<size_t> found;
        for (size_t i = find(b, from); i < b.size(); i = find(b, i + 1))
            found.push_back(i);
        return found;
    };
    std::vector<StartCodeFinder> finders{{"in use", find_start_code}};
    for (const StartCodeFinder& f : start_code_finders())
        finders.push_back(f);
    ASSERT_STREQ(finders[1].name, "portable");
    // Each buffer is a vector of its own size: a read past its end is one
    // past the allocation.
    auto check = [&](const Bytes& b, size_t from, const std::string& what) {
        const std::vector<size_t> expected = all(b, from, plain);
        for (const StartCodeFinder& f : finders)
            ASSERT_EQ(all(b, from, [&](const Bytes& x, size_t i) { return f.find(x.data(), i, x.size()); }), expected)
                << f.name << ", " << what;
    };

    // Codes on every lane of a block and across block edges, runs of zeros.
    uint32_t seed = 12345;
    for (size_t size : {3u, 4u, 17u, 18u, 19u, 33u, 34u, 65u, 66u, 67u, 81u, 100u, 129u, 130u, 131u, 193u, 4096u}) {
        for (int round = 0; round < 200; ++round) {
            Bytes b(size);
            for (uint8_t& v : b) {
                seed = seed * 1103515245u + 12345u;
                const uint32_t r = (seed >> 16) % 8;
                v = r < 3 ? 0 : r < 5 ? 1 : uint8_t(seed >> 8);
            }
            check(b, 2, "size " + std::to_string(size) + " round " + std::to_string(round));
            if (HasFatalFailure())
                return;
        }
    }

    // One code (or overlapping ones) at every offset of two 64-byte blocks,
    // with nothing, a byte, or a block after it, searched from the start and
    // from each of its bytes.
    const Bytes patterns[] = {
        {0, 0, 1, 0x67},          // one code
        {0, 0, 0, 1, 0x09},       // a longer run of zeros before the 01
        {0, 0, 1, 0, 0, 1, 0x65}, // two codes, the second's zeros right after the first's 01
        {0, 0, 1},                // the 01 last: no code byte after it when nothing follows
        {0, 0, 0, 0, 1, 1, 0, 0, 1, 0x0B},
    };
    for (const Bytes& pattern : patterns)
        for (uint8_t filler : {uint8_t(0x55), uint8_t(0x01)})
            for (size_t offset = 0; offset < 130; ++offset)
                for (size_t tail : {0u, 1u, 2u, 63u, 64u}) {
                    Bytes b(offset + pattern.size() + tail, filler);
                    std::copy(pattern.begin(), pattern.end(), b.begin() + std::ptrdiff_t(offset));
                    check(b, 2, "offset " + std::to_string(offset) + " tail " + std::to_string(tail));
                    for (size_t from = offset; from <= offset + pattern.size() && from <= b.size(); ++from)
                        check(b, std::max<size_t>(from, 2),
                              "offset " + std::to_string(offset) + " tail " + std::to_string(tail) + " from " +
                                  std::to_string(from) + " filler " + std::to_string(filler));
                    if (HasFatalFailure())
                        return;
                }

    auto fast = [](const Bytes& b, size_t i) { return find_start_code(b.data(), i, b.size()); };
    EXPECT_EQ(fast(Bytes{0x55, 0, 0, 1}, 2), 4u); // the 01 is the last byte
    EXPECT_EQ(fast(Bytes{0, 0, 1, 0x67}, 2), 2u);
    EXPECT_EQ(fast(Bytes{0, 0, 1, 0x67}, 3), 4u); // from is past it
    Bytes far(40, 0x55);
    far[30] = far[31] = 0;
    far[32] = 1;
    EXPECT_EQ(fast(far, 2), 32u);
    EXPECT_EQ(fast(far, 33), 40u);
}
