/*
 * Builds clip information files in memory with build_clip_info_clpi and checks the resulting
 * bytes. One test compares a whole file; the others read single fields at known offsets or decode
 * the entry-point map through read_ep_map, which finds it by the section address stored at byte
 * 16. That address has to be followed because each listed stream pushes the map back by 24 bytes.
 * The tests share no state, so they can run in any order.
 */
#include "author/clip_info_clpi.h"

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

// Reads a big-endian word. With at(), a file that is too short throws instead of being read past
// its end, and the casts keep a high first byte from being shifted into the sign bit of an int.
uint32_t be32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b.at(at)) << 24 | uint32_t(b.at(at + 1)) << 16 | uint32_t(b.at(at + 2)) << 8 | b.at(at + 3);
}

using test::ac3_51;
using test::avc_1080i;
using test::stream;

// A coarse entry is two words: the index of its first fine entry above bit 14 with PTS >> 19 in
// the low 14 bits, then the full packet number. A fine entry is one word: size class in bits
// 30-28, PTS bits 19-9 in bits 27-17, and the low 17 bits of the packet number.
struct EpMap {
    std::vector<uint32_t> coarse; // word pairs
    std::vector<uint32_t> fine;
};

// Reads the entry-point map back, checking the counts against its header.
EpMap read_ep_map(const std::vector<uint8_t>& clpi)
{
    // Skips the section's 4-byte length and the 2 bytes after it.
    const size_t map = be32(clpi, 16) + 6;
    // The counts are not byte-aligned: 16 bits of coarse count, then 18 bits of fine count, share
    // the byte at map + 7. Bytes 04 00 04 00 03 from map + 5 give 1 coarse and 3 fine entries.
    const uint32_t c = uint32_t(clpi[map + 5] & 0x03) << 14 | uint32_t(clpi[map + 6]) << 6 | clpi[map + 7] >> 2;
    const uint32_t f = uint32_t(clpi[map + 7] & 0x03) << 16 | uint32_t(clpi[map + 8]) << 8 | clpi[map + 9];
    EpMap m;
    for (uint32_t i = 0; i < 2 * c; ++i)
        m.coarse.push_back(be32(clpi, map + 18 + 4 * i));
    for (uint32_t i = 0; i < f; ++i)
        m.fine.push_back(be32(clpi, map + 18 + 8 * c + 4 * i));
    // The fine table's address counts from the word that holds it, so one coarse entry gives 4 + 8
    // = 12.
    EXPECT_EQ(be32(clpi, map + 14), 4 + 8 * c);
    EXPECT_EQ(clpi.size(), map + 18 + 8 * c + 4 * f + 4);
    return m;
}

TEST(ClipInfoClpi, Avc1080iAndAc3Title)
{
    // Three GOPs of 0.5 s; the title ends one frame after the last entry point's picture.
    // The bytes changed when the rate became the format's 48 Mbit/s (00 5B 8D 80, was
    // the average 00 06 27 00) and the fine entries got their pictures' size classes
    // (2, 1 and 1 in bits 30-28, were 0).
    const std::vector<EntryPoint> eps = {{90000, 0, 999}, {135045, 1000, 1001}, {180090, 2100, 2111}};
    // Presentation times are in half the entry points' ticks: 45000 stands for PTS 90000, and the
    // end is (180090 + 3003) / 2 = 91546, or 01 65 9A.
    const auto clpi = build_clip_info_clpi(eps, {avc_1080i, ac3_51}, 2112, 45000, (180090 + 3003) / 2);
    const auto expected = hex(R"(
        48 44 4D 56 30 31 30 30  00 00 00 DC  00 00 00 F6  00 00 01 34  00 00 01 60  00 00 00 00
        00 00 00 00 00 00 00 00 00 00 00 00
        00 00 00 B0 00 00 01 01 00 00 00 00  00 5B 8D 80  00 00 08 40)" +
                              std::string(128 * 3, ' ') + R"(
        00 1E 80 48 44 4D 56
        00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
        00 00 00 16 00 01 00 00 00 00 01 00 10 01 00 00 00 00  00 00 AF C8  00 01 65 9A
        00 00 00 3A 00 01 00 00 00 00 01 00 02 00
        10 11 15 1B 44 30 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
        11 00 15 81 61 65 6E 67 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
        00 00 00 28 00 01
        00 01 10 11 00 04 00 04 00 03  00 00 00 0E  00 00 00 0C
        00 00 00 00 00 00 00 00
        21 5E 00 00  12 0E 03 E8  12 BE 08 34
        00 00 00 00)");
    // The 128 reserved bytes of ClipInfo, spelled out above as blanks.
    auto want = expected;
    want.insert(want.begin() + 60, 128, 0x00);
    EXPECT_EQ(clpi, want);
}

TEST(ClipInfoClpi, CoarseEntries)
{
    // A new coarse entry is due when PTS >> 20 or SPN >> 17 changes, even if the fine parts still
    // grow. PTS bit 19 is in both the coarse and fine words, so a step from 0 to 2^19 moves the
    // fine time from 0 to 1024 and needs no new entry.
    struct Case {
        const char* what;
        std::vector<EntryPoint> eps;
        std::vector<uint32_t> coarse;
    };
    const uint64_t half_hour = 90000ull * 1800;
    const Case cases[] = {
        {"fine parts never decrease", {{900000, 10}, {945045, 500}, {990090, 900}}, {900000 >> 19, 10}},
        {"2^19 ticks apart, same packet: the fine time is not smaller", {{0, 100}, {1u << 19, 100}}, {0, 100}},
        {"the fine time wraps", {{(1u << 20) - 512, 5}, {(1u << 20) + 512, 7}}, {1, 5, 1u << 14 | 2, 7}},
        {"the fine packet number wraps", {{0, 131071}, {45000, 131072 + 3}}, {0, 131071, 1u << 14 | 0, 131072 + 3}},
        {"11.6 s apart: PTS bit 20 changes while the fine time grows",
         {{0, 0}, {(1u << 20) + 5 * 512, 9}},
         {0, 0, 1u << 14 | 2, 9}},
        {"131072 packets apart: SPN bit 17 changes while the fine number grows",
         {{0, 10}, {45000, 131072 + 20}},
         {0, 10, 1u << 14 | 0, 131072 + 20}},
        {"half an hour in, index and coarse time",
         {{half_hour, 0}, {half_hour + (1u << 20), 1}},
         {uint32_t((half_hour >> 19) & 0x3FFF), 0, uint32_t(1u << 14 | (((half_hour + (1u << 20)) >> 19) & 0x3FFF)),
          1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const EpMap m = read_ep_map(build_clip_info_clpi(c.eps, {avc_1080i}, 64, 0, 0));
        EXPECT_EQ(m.coarse, c.coarse);
        ASSERT_EQ(m.fine.size(), c.eps.size());
        // The mask drops the size class, which has its own test.
        for (size_t i = 0; i < c.eps.size(); ++i)
            EXPECT_EQ(m.fine[i] & 0x0FFFFFFF, uint32_t(((c.eps[i].pts >> 9) & 0x7FF) << 17 | (c.eps[i].spn & 0x1FFFF)));
    }
}

TEST(ClipInfoClpi, TitleWithoutEntryPoints)
{
    const auto clpi = build_clip_info_clpi({}, {ac3_51}, 32, 0, 0, 123456);
    EXPECT_EQ(be32(clpi, 52), 123456u); // TS_recording_rate, as given
    EXPECT_EQ(be32(clpi, 238), 0u);     // presentation start and end
    EXPECT_EQ(be32(clpi, 242), 0u);
    // With one stream listed and no entries, the map still has its header: a length of 20 plus its
    // own 4 bytes puts the next section at cpi + 24.
    const size_t cpi = be32(clpi, 16);
    EXPECT_EQ(cpi, 260u + 24);
    EXPECT_EQ(be32(clpi, cpi), 20u);
    EXPECT_EQ(be32(clpi, 20), cpi + 24);
    EXPECT_EQ(read_ep_map(clpi).fine.size(), 0u);
}

TEST(ClipInfoClpi, ProgramInfoListsVideoAudioAndGraphicsOnly)
{
    // The 0x91 and 0x92 streams must leave no gap: the three others keep their input order, 24
    // bytes apart from byte 260.
    const std::vector<EsEntry> streams = {avc_1080i, stream(0x91, 0x1400), ac3_51, stream(0x92, 0x1800),
                                          stream(0x90, 0x1200)};
    const auto clpi = build_clip_info_clpi({{0, 0}}, streams, 32, 0, 0);
    EXPECT_EQ(be32(clpi, 8), 220u);
    EXPECT_EQ(be32(clpi, 12), 246u);
    EXPECT_EQ(be32(clpi, 246), 10u + 24 * 3);
    EXPECT_EQ(clpi[258], 3);
    const uint16_t pids[] = {0x1011, 0x1100, 0x1200};
    for (size_t k = 0; k < 3; ++k)
        EXPECT_EQ(clpi[260 + 24 * k] << 8 | clpi[261 + 24 * k], pids[k]);
    // The third entry starts at 260 + 48 = 308, and its coding info follows the 2-byte PID.
    EXPECT_EQ(std::vector<uint8_t>(clpi.begin() + 310, clpi.begin() + 316), hex("15 90 65 6E 67 00"));

    // Languages of the input replace "eng" in the audio and graphics coding info.
    EsEntry german = ac3_51, subtitles = stream(0x90, 0x1200);
    german.language = "deu";
    subtitles.language = "fra";
    const auto named = build_clip_info_clpi({{0, 0}}, {avc_1080i, german, subtitles}, 32, 0, 0);
    EXPECT_EQ(std::vector<uint8_t>(named.begin() + 286, named.begin() + 292), hex("15 81 61 64 65 75"));
    EXPECT_EQ(std::vector<uint8_t>(named.begin() + 310, named.begin() + 316), hex("15 90 66 72 61 00"));
}

TEST(ClipInfoClpi, FineEntriesCarryTheSizeClassOfTheirPicture)
{
    // Bytes from the entry's packet to the end of its picture: each class ends below its bound.
    struct Case {
        uint64_t bytes;
        uint32_t size_class;
    };
    // Values on both sides of a bound catch an off-by-one: 131071 is class 1, 131072 is class 2.
    const Case cases[] = {{192, 1},    {131071, 1}, {131072, 2}, {262143, 2},  {262144, 3},  {393216, 4},
                          {589823, 4}, {589824, 5}, {917504, 6}, {1310719, 6}, {1310720, 7}, {50000000, 7}};
    for (const Case& c : cases)
        EXPECT_EQ(i_end_position_offset(c.bytes), c.size_class) << c.bytes;

    // A picture of 683 packets (131,136 bytes) is class 2; one of 682 (130,944) class 1.
    const std::vector<EntryPoint> eps = {{0, 10, 10 + 682}, {45045, 1000, 1000 + 681}, {90090, 2000, 2000}};
    // The end packet is inclusive, so packets 10 to 692 make 683, and the last entry, which starts
    // and ends at 2000, still counts as one packet.
    const EpMap m = read_ep_map(build_clip_info_clpi(eps, {avc_1080i}, 3000, 0, 0));
    ASSERT_EQ(m.fine.size(), 3u);
    EXPECT_EQ(m.fine[0] >> 28, 2u);
    EXPECT_EQ(m.fine[1] >> 28, 1u);
    EXPECT_EQ(m.fine[2] >> 28, 1u);
}

TEST(ClipInfoClpi, RefusesAMapItsFieldsCannotCount)
{
    // 0x40000 entries are one more than the 18-bit fine count can hold.
    std::vector<EntryPoint> eps(0x40000);
    for (size_t i = 0; i < eps.size(); ++i)
        eps[i] = {uint64_t(i) * 45045, uint32_t(i * 100)};
    EXPECT_THROW(build_clip_info_clpi(eps, {avc_1080i}, 32, 0, 0), Error);
}

} // namespace
} // namespace velmora
