/*
 * Builds short elementary-stream headers by hand, or takes recorded ones as hex, runs them through
 * the parsers and compares the disc codes and descriptor bytes that come out. BitWriter packs the
 * fields, make_sps and make_vc1 lay them out as a codec header, and nal adds start code and
 * escapes. The tests start with the bit reader and the sync search, go on to one codec at a time,
 * and then check parse_es_attributes, which writes a parser's findings into an EsEntry. An entry
 * keeps what earlier payloads gave it, so several tests depend on the order of calls. The last
 * tests feed cut, random and null input.
 */
#include "demux/es_parsers.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "common/error.h"

using namespace velmora;
using Bytes = std::vector<uint8_t>;

namespace {

// Takes two digits at a time. A single digit left over at the end is dropped without notice, so a
// literal of odd length gives one byte fewer than it seems to, and an empty string gives no bytes.
Bytes hex(const std::string& s)
{
    Bytes b;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        b.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
    return b;
}

// The first list comes by value and is extended in place, so shared constants passed as either
// argument stay as they are.
Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// MSB-first bit writer for hand-made headers.
struct BitWriter {
    Bytes bytes;
    // Counts the bits filled in the last byte. It starts at 8, "full", so that the first put opens
    // a byte and an unused writer holds none.
    int used = 8;
    // Writes the low n bits of v, highest first, and ignores the bits above them. With n = 0
    // nothing is written, which ue needs for the value 0.
    void put(uint64_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            if ((v >> i) & 1)
                bytes.back() |= uint8_t(0x80 >> used);
            ++used;
        }
    }
    // Exp-Golomb: v + 1 in binary, with as many zeros before it as it has bits after its leading
    // one. For v = 2, x is 3 (binary 11) and len is 1, so 011 is written; v = 0 gives the single
    // bit 1. The sum is made in 64 bits so that the largest 32-bit value does not wrap to 0.
    void ue(uint32_t v)
    {
        uint64_t x = uint64_t(v) + 1;
        int len = 0;
        while ((x >> len) > 1)
            ++len;
        put(0, len);
        put(x, len + 1);
    }
    // Positive values take the odd codes and the others the even ones: 1 becomes 1, -1 becomes 2,
    // 5 becomes 9, -3 becomes 6. The negative side is widened first so that the product cannot
    // overflow an int.
    void se(int32_t v) { ue(v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * int64_t(v))); }
    // A one bit, then zeros up to the end of the byte. On a byte boundary this adds a whole byte
    // 0x80, so the end mark is there in either case.
    void trailing()
    {
        put(1, 1);
        while (used != 8)
            put(0, 1);
    }
};

// A NAL unit with start code: emulation-prevention bytes inserted as an
// encoder does.
Bytes nal(uint8_t header, const Bytes& rbsp)
{
    Bytes out{0, 0, 0, 1, header};
    int zeros = 0;
    for (uint8_t b : rbsp) {
        // After two zeros a byte of 0 to 3 would read as part of a start code or as an escape, so
        // a 3 goes before it: 00 00 01 becomes 00 00 03 01. The inserted byte breaks the run of
        // zeros, so counting starts again, and four zeros come out as 00 00 03 00 00.
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// The parts of a sequence parameter set that the tests vary. Sizes are in units of 16 samples: the
// defaults are 120 × 16 = 1920 by 68 × 16 = 1088 coded. With frame_mbs_only off, a unit of height
// covers two fields and counts 32 lines.
struct Sps {
    int profile_idc = 100;
    uint32_t width_mbs = 120;
    uint32_t height_map_units = 68;
    bool frame_mbs_only = true;
    bool scaling_matrix = false;
    int poc_type = 0;
    bool vui = false;
    bool extended_sar = false;
    bool colour_description = false;
    uint32_t units_in_tick = 0; // timing present when non-zero
    uint32_t time_scale = 0;
};

// Writes the fields in the order of the H.264 syntax. A parser finds each one only by having read
// all those before it with the right length, so one field added, dropped or resized here shifts
// everything after it, the timing near the end included.
Bytes make_sps(const Sps& s)
{
    BitWriter w;
    w.put(uint32_t(s.profile_idc), 8);
    w.put(0, 8);  // constraint flags
    w.put(40, 8); // level_idc
    w.ue(0);      // seq_parameter_set_id
    // The chroma format, bit depths and scaling lists are present in High profile but not in Main,
    // so a parser must branch on profile_idc as well. Of the profiles these tests build, 100 takes
    // this path and 77 goes straight on to the frame number field.
    if (s.profile_idc == 100) {
        w.ue(1); // chroma_format_idc 4:2:0
        w.ue(0);
        w.ue(0);
        w.put(0, 1);
        w.put(s.scaling_matrix, 1);
        if (s.scaling_matrix) {
            for (int i = 0; i < 8; ++i) {
                // One list of each size is sent, the first of the 4x4 lists and the first of the
                // 8x8 ones; the other six have just their zero flag.
                bool present = i == 0 || i == 6;
                w.put(present, 1);
                if (present) { // a full list of non-zero deltas, then the 64-entry one ends early
                    int n = i < 6 ? 16 : 64;
                    for (int j = 0; j < n; ++j) {
                        // The running scale starts at 8 and three deltas of 1 have made it 11, so
                        // the delta of -11 (j + 8 with j = 3) brings the next scale to 0. From
                        // there no more deltas are coded; a parser that still read all 64 would
                        // swallow the fields behind the list.
                        if (i == 6 && j == 3) {
                            w.se(-int32_t(j + 8)); // nextScale 0: the list ends
                            break;
                        }
                        w.se(1);
                    }
                }
            }
        }
    }
    w.ue(0); // log2_max_frame_num_minus4
    w.ue(uint32_t(s.poc_type));
    if (s.poc_type == 0) {
        w.ue(2);
    } else if (s.poc_type == 1) {
        w.put(0, 1);
        w.se(-3);
        w.se(5);
        // The count of reference frame offsets, which must match the number of signed values
        // written after it.
        w.ue(3);
        w.se(1);
        w.se(-1);
        w.se(7);
    }
    w.ue(4);     // max_num_ref_frames
    w.put(0, 1); // gaps_in_frame_num_allowed_flag
    w.ue(s.width_mbs - 1);
    w.ue(s.height_map_units - 1);
    w.put(s.frame_mbs_only, 1);
    // The flag for switching between frame and field macroblocks is there when the stream may hold
    // fields, and is absent otherwise.
    if (!s.frame_mbs_only)
        w.put(1, 1);
    w.put(1, 1); // direct_8x8_inference_flag
    w.put(1, 1); // frame_cropping_flag
    // The crop at the left, right, top and bottom. For progressive 4:2:0 the bottom value counts
    // pairs of lines, so 4 takes 8 lines off and 1088 becomes 1080. The same values are written
    // for every size, and the 720 and 576 line cases still expect those formats, so their
    // expectations rest on the coded size.
    w.ue(0);
    w.ue(0);
    w.ue(0);
    w.ue(4);
    w.put(s.vui, 1);
    if (s.vui) {
        w.put(1, 1); // aspect_ratio_info_present_flag
        // The aspect code 255 announces an explicit ratio in two 16-bit numbers, here 4:3; any
        // other code stands alone. The two forms differ by 32 bits, which a parser must account
        // for to reach the timing.
        if (s.extended_sar) {
            w.put(255, 8);
            w.put(4, 16);
            w.put(3, 16);
        } else {
            w.put(1, 8);
        }
        w.put(1, 1); // overscan_info_present_flag
        w.put(0, 1);
        w.put(1, 1); // video_signal_type_present_flag
        w.put(5, 3);
        w.put(0, 1);
        w.put(s.colour_description, 1);
        if (s.colour_description)
            w.put(0x010101, 24);
        w.put(1, 1); // chroma_loc_info_present_flag
        w.ue(0);
        w.ue(0);
        // A tick of 0 clears the flag and then neither number is written, so a case that sets just
        // a time_scale gives an SPS without timing. A time_scale of 0 with a tick of 1 does reach
        // the stream as a zero.
        w.put(s.units_in_tick != 0, 1);
        if (s.units_in_tick != 0) {
            w.put(s.units_in_tick, 32);
            w.put(s.time_scale, 32);
            w.put(1, 1); // fixed_frame_rate_flag
        }
        w.put(0, 5); // nal/vcl hrd, pic_struct, bitstream_restriction
    }
    w.trailing();
    // 0x67 is NAL type 7, a sequence parameter set, with the reference bits set.
    return nal(0x67, w.bytes);
}

// SPS of ffmpeg/libx264 streams (testsrc, yuv420p; the 4:4:4 one High 4:4:4
// Predictive), with the start code and NAL header.
struct RealSps {
    // One recorded SPS and what the parser should make of it. A row that stops early takes the
    // defaults of the later fields; a width of 0 means that the picture size is not compared.
    const char* name;
    const char* sps;
    int format, rate, aspect;
    int profile = 100, level = 40, chroma = 1, bits = 8; // of the SPS
    int width = 0, height = 0;                           // shown, where checked
};
// Other tests pick rows by position: 0 and 7 for the descriptors, 1 for the escapes, 5 for the cut
// timing, and 0 again for the skip rules. New rows belong at the end, or those indices must change
// too.
const RealSps real_sps[] = {
    {"1080i29.97", "67640028acd94078044fde022000007d20001d4c03e2c5b2c0", 4, 4, 3},
    {"1080i25", "67640028acd94078044fde0220000003002000000643e2c5b2c0", 4, 3, 3},
    {"720p50", "67640020acd9405005bb0110000003001000000640f1831960", 5, 6, 3, 100, 32},
    {"720p59.94 Main", "674d4020eca02802dd808800001f48000ea60078c18cb0", 5, 7, 3, 77, 32},
    {"1080p24", "67640028acd940780227e5c044000003000400000300c03c60c658", 6, 2, 3},
    {"1080p25", "67640028acd940780227e5c044000003000400000300c83c60c658", 6, 3, 3},
    {"1080p23.976", "67640028acd940780227e5c04400000fa40002ee003c60c658", 6, 1, 3, 100, 40, 1, 8, 1920, 1080},
    {"576i25", "6764001eacd940b424dff8008000788000000300800000190f8a14cb", 2, 3, 2, 100, 30},
    {"1080i25 4:4:4", "67f40028919b280f0089f97011000003000100000300321f162d96", 4, 3, 3, 244, 40, 3, 8},
    // 1080p23.976 High 10 and High 4:2:2 (whose cropping is in single lines).
    {"1080p High 10", "676e0028a6cb403c0113f2e022000007d2000177001e306540", 6, 1, 3, 110, 40, 1, 10, 1920, 1080},
    {"1080p High 4:2:2", "677a0028bcb403c0113f13808800001f480005dc0078c195", 6, 1, 3, 122, 40, 2, 8, 1920, 1080},
};

// The strings in the table begin at the NAL header byte (67 or 77 and the like), so the start code
// is put before them here.
Bytes with_start_code(const char* h) { return concat({0, 0, 0, 1}, hex(h)); }

// First bytes of real ffmpeg frames.
const Bytes ac3_51 = hex("0b77b50b1e40ebf8403eff99");  // 48 kHz, bsid 8, acmod 7
const Bytes ac3_20 = hex("0b77fe95144043e106f46370");  // 48 kHz, bsid 8, acmod 2
// In both kinds of frame bsid is in the top five bits of byte 5, which tells them apart: 0x87 >> 3
// is 16, while 0x40 >> 3 is 8. The channel mode is in a different place in each, byte 4 here and
// byte 6 in plain AC-3.
const Bytes eac3_20 = hex("0b77017f3487c00020842108"); // E-AC-3, bsid 16, acmod 2
// A sequence header of 1920 x 1080 (0x780 by 0x438) with aspect and rate codes 3 and 3, followed
// by a sequence extension whose progressive bit is 0 and by the start of a group of pictures.
const Bytes mpeg2_1080i = hex("000001b378043833ffffe018000001b5144200010000000001b800080040");

} // namespace

// Values go in through BitWriter and must come back in the same order, so a read that takes one
// bit too many or too few spoils all the later ones.
TEST(EsParserBits, ReadsBitsAndExpGolombCodes)
{
    BitWriter w;
    w.put(0b101, 3);
    w.ue(0);
    w.ue(1);
    w.ue(2);
    w.ue(254);
    w.se(0);
    w.se(1);
    w.se(-1);
    w.se(-300);
    // This code is 31 zeros and then 32 ones, 63 bits in all, so a reader that gathers a code in
    // 32 bits cannot hold it.
    w.ue(0xFFFFFFFE); // largest 32-bit value
    w.put(0xDEADBEEF, 32);
    // With an empty pattern there is nothing to search for, and reading begins at the first bit of
    // the buffer.
    EsParser r(w.bytes.data(), w.bytes.size(), 0, SyncPattern{});
    EXPECT_EQ(r.read_bits(3), 5u);
    EXPECT_EQ(r.read_ue(), 0u);
    EXPECT_EQ(r.read_ue(), 1u);
    EXPECT_EQ(r.read_ue(), 2u);
    EXPECT_EQ(r.read_ue(), 254u);
    EXPECT_EQ(r.read_se(), 0);
    EXPECT_EQ(r.read_se(), 1);
    EXPECT_EQ(r.read_se(), -1);
    EXPECT_EQ(r.read_se(), -300);
    EXPECT_EQ(r.read_ue(), 0xFFFFFFFEu);
    EXPECT_EQ(r.read_bits(32), 0xDEADBEEFu);
    EXPECT_FALSE(r.overrun());
}

// Reading too far is no exception: the missing bits count as zeros and overrun() stays set, so a
// caller can read a whole header and ask once at the end whether it was all there.
TEST(EsParserBits, ReadsPastTheEndAsZeroAndFlagsIt)
{
    const Bytes one{0xFF};
    EsParser r(one.data(), one.size(), 0, SyncPattern{});
    EXPECT_EQ(r.read_bits(4), 0xFu);
    EXPECT_EQ(r.read_bits(8), 0xF0u); // four real bits, four zeros
    EXPECT_TRUE(r.overrun());
    EXPECT_EQ(r.read_bits(32), 0u);

    // A run of zeros never ends an Exp-Golomb code: the read stops instead of looping.
    const Bytes zeros(64, 0);
    EsParser z(zeros.data(), zeros.size(), 0, SyncPattern{});
    EXPECT_EQ(z.read_ue(), 0u);
    EXPECT_TRUE(z.overrun());
    // A null buffer of size 0 must act like one that has run out, without a look at the pointer.
    EsParser empty(nullptr, 0, 0, SyncPattern{});
    EXPECT_EQ(empty.read_ue(), 0u);
    EXPECT_TRUE(empty.overrun());
}

TEST(EsParserBits, SkippingToTheEndIsNotAnOverrunButPastItIs)
{
    const Bytes two{0xA5, 0x5A};
    BitReader r(two.data(), two.size());
    // Twelve of the sixteen bits are skipped and the last four, 0xA, are read. The position is
    // then exactly at the end, which still counts as inside.
    r.skip_bits(12);
    EXPECT_EQ(r.read_bits(4), 0xAu);
    EXPECT_FALSE(r.overrun());
    r.seek_bits(0);
    // One bit more than the two bytes hold: the skip alone raises the flag, without any read.
    r.skip_bits(17);
    EXPECT_TRUE(r.overrun());
    // Four bits into A5 5A come 0101 and 1010 0101 1010 would follow from the start, so the eight
    // bits from there are 0101 0101. The answer is right although the reader itself has run past
    // the end.
    EXPECT_EQ(r.bits_at(4, 8), 0x55u); // reading in place ignores the position
}

TEST(EsParserSync, FindsPatternFromStartIndex)
{
    // Ten bytes with a sync word at 0 and another at 4. A search from 0 leaves 8 bytes after the
    // sync; from 1 the first word is out of reach, the second is found, and 4 are left.
    const Bytes p = hex("0b7710200b77aabbccdd");
    Ac3Parser from0(p.data(), p.size());
    Ac3Parser from1(p.data(), p.size(), 1);
    EXPECT_EQ(from0.size(), 8u);
    EXPECT_EQ(from1.size(), 4u);
    EXPECT_EQ(from1.bytes()[0], 0xAA);
    // A start beyond the buffer means not found, with no data, rather than a size that wraps below
    // zero.
    Ac3Parser past_end(p.data(), p.size(), 50);
    EXPECT_FALSE(past_end.is_valid());
    EXPECT_EQ(past_end.size(), 0u);

    // Partial matches before the real one.
    struct Case {
        Bytes payload;
        bool found;
        size_t data_size;
    };
    // A failed match must not use up bytes that begin the real one. In 00 00 00 00 01 b3 the
    // pattern starts at index 2, so after a third zero the search has to keep the last two.
    // data_size counts the bytes behind the pattern, and a pattern at the very end is found with
    // 0.
    for (const Case& c : {Case{hex("0000000001b3aa"), true, 1},
                          {hex("b3000001000001b3aabb"), true, 2},
                          {hex("000001b2b3"), false, 0},
                          {hex("01b3000001b3"), true, 0}}) {
        Mpeg2VideoParser m(c.payload.data(), c.payload.size());
        EXPECT_EQ(m.is_valid(), c.found) << ::testing::PrintToString(c.payload);
        EXPECT_EQ(m.size(), c.data_size);
    }

    // Pattern as the last bytes: found, with no data after it.
    const Bytes tail = hex("00117ffe8001");
    DtsParser dts(tail.data(), tail.size());
    // Being valid means that the sync was found, not that a header follows; the codes then come
    // out as 0, "unknown".
    EXPECT_TRUE(dts.is_valid());
    EXPECT_EQ(dts.size(), 0u);
    EXPECT_EQ(dts.sampling_code(), 0);
    EXPECT_EQ(dts.presentation_code(), 0);
}

TEST(EsParserSync, AvcNalHeaderMaskAndMpeg2Extension)
{
    struct Case {
        uint8_t nal_header;
        bool sps;
    };
    // The two reference bits of the NAL header may have any value, so 0x07, 0x27, 0x47 and 0x67
    // all count as type 7. The top bit must be 0, which rules out 0xE7, and 0x68 and 0x65 are
    // other types.
    for (Case c :
         {Case{0x67, true}, {0x27, true}, {0x07, true}, {0x47, true}, {0xE7, false}, {0x68, false}, {0x65, false}}) {
        const Bytes p{0x00, 0x00, 0x01, c.nal_header, 0x64, 0x00, 0x28};
        EXPECT_EQ(AvcParser(p.data(), p.size()).is_valid(), c.sps) << int(c.nal_header);
    }
    // A B5 start code with another extension id (2: sequence display) is not
    // the sequence extension.
    const Bytes ext = hex("000001b52a000001b5184a");
    ExtensionBlock e(ext.data(), ext.size());
    ASSERT_TRUE(e.is_valid());
    // The id takes just the high nibble of its byte, and the low one already holds profile data.
    // The byte therefore serves for the match and stays in the data as well.
    EXPECT_EQ(e.bytes(), hex("184a"));
    const Bytes other = hex("000001b52a");
    EXPECT_FALSE(ExtensionBlock(other.data(), other.size()).is_valid());
}

// The expected rates follow from time_scale / (2 × num_units_in_tick), as H.264 counts in fields:
// 50 / (2 × 1) is 25 frames per second, code 3.
TEST(AvcParser, RealStreamsTakeTheRateFromVuiTiming)
{
    for (const RealSps& c : real_sps) {
        const Bytes p = with_start_code(c.sps);
        AvcParser avc(p.data(), p.size());
        ASSERT_TRUE(avc.is_valid()) << c.name;
        EXPECT_EQ(avc.video_format_code(), c.format) << c.name;
        EXPECT_EQ(avc.frame_rate_code(), c.rate) << c.name;
        EXPECT_EQ(avc.aspect_code(), c.aspect) << c.name;
        EXPECT_EQ(avc.profile(), c.profile) << c.name;
        EXPECT_EQ(avc.level(), c.level) << c.name;
        EXPECT_EQ(avc.chroma_format(), c.chroma) << c.name;
        EXPECT_EQ(avc.bit_depth(), c.bits) << c.name;
        if (c.width) {
            EXPECT_EQ(avc.width(), c.width) << c.name;
            // The size as shown, after cropping: the coded picture has 1088 lines, a multiple of
            // 16.
            EXPECT_EQ(avc.picture_height(), c.height) << c.name;
        }
    }
}

TEST(AvcParser, EmulationPreventionBytesAreRemovedBeforeReading)
{
    // The 1080i25 SPS carries num_units_in_tick 1 and time_scale 50 as
    // 00 00 03 00 ... ; read raw, the timing would be garbage.
    const Bytes p = with_start_code(real_sps[1].sps);
    AvcParser avc(p.data(), p.size());
    EXPECT_EQ(avc.num_units_in_tick(), 1u);
    EXPECT_EQ(avc.time_scale(), 50u);
}

TEST(AvcParser, HandMadeSpsTimingAndFallback)
{
    struct Case {
        const char* name;
        Sps sps;
        int format, rate, aspect;
    };
    Sps p1080;
    Sps i576;
    // 45 × 16 = 720 samples across, and 18 units of 32 lines, as the stream may hold fields: 576.
    i576.width_mbs = 45;
    i576.height_map_units = 18;
    i576.frame_mbs_only = false;
    Sps p720;
    p720.width_mbs = 80;
    p720.height_map_units = 45;
    p720.profile_idc = 77;
    // Works on its own copy of the SPS, so one base can serve for several rates.
    auto timed = [](Sps s, uint32_t tick, uint32_t scale) {
        s.vui = true;
        s.units_in_tick = tick;
        s.time_scale = scale;
        return s;
    };
    // Turns on the longest form of every optional part that comes before the timing. The rate is
    // right only if each of them was passed over with its exact length.
    Sps odd = p1080;
    odd.scaling_matrix = true;
    odd.poc_type = 1;
    odd.extended_sar = true;
    odd.colour_description = true;
    Sps odd_no_timing = odd;
    odd_no_timing.vui = true;
    Sps letterbox = p1080;
    letterbox.height_map_units = 50; // 1920 x 800

    // Timing of 48048 over 2 × 1001 is exactly 24 Hz, code 2, while 48000 over the same is 23.976,
    // code 1. 30 Hz shares code 4 with 29.97, and 60 Hz shares 7 with 59.94. Where no usable rate
    // comes out, the format decides: 1 for 1080p, 3 for 576i, 7 for 720p and 4 for a size without
    // a format.
    const Case cases[] = {
        // Without timing the rate follows the format.
        {"1080p no VUI", p1080, 6, 1, 3},
        {"576i no VUI", i576, 2, 3, 2},
        {"720p no VUI", p720, 5, 7, 3},
        {"1080p VUI without timing", odd_no_timing, 6, 1, 3},
        {"unlisted height", letterbox, 0, 4, 3},
        {"timing 0 ticks", timed(p1080, 0, 50), 6, 1, 3},
        {"timing 0 scale", timed(p1080, 1, 0), 6, 1, 3},
        {"time_scale as the frame rate", timed(i576, 1, 25), 2, 3, 2}, // 12.5 Hz halved
        {"time_scale as the frame rate 1001", timed(p1080, 1001, 24000), 6, 1, 3},
        {"rate without code", timed(p1080, 1, 7), 6, 1, 3}, // 3.5 or 7 Hz
        {"30 Hz", timed(p1080, 1, 60), 6, 4, 3},
        {"60 Hz", timed(p720, 1, 120), 5, 7, 3},
        {"50 Hz 720p", timed(p720, 1, 100), 5, 6, 3},
        {"24 Hz 1001-scaled", timed(p1080, 1001, 48048), 6, 2, 3},
        {"576i 25", timed(i576, 1, 50), 2, 3, 2},
        {"scaling lists, poc 1, extended SAR", timed(odd, 1001, 48000), 6, 1, 3},
        {"scaling lists, 50 Hz", timed(odd, 1, 100), 6, 6, 3},
    };
    for (const Case& c : cases) {
        const Bytes p = make_sps(c.sps);
        AvcParser avc(p.data(), p.size());
        ASSERT_TRUE(avc.is_valid()) << c.name;
        EXPECT_EQ(avc.video_format_code(), c.format) << c.name;
        EXPECT_EQ(avc.frame_rate_code(), c.rate) << c.name;
        EXPECT_EQ(avc.aspect_code(), c.aspect) << c.name;
    }
}

TEST(AvcParser, SpsEndingInsideVuiFallsBackToTheFormatRate)
{
    // 1080p25 with its timing cut off: the rest of the payload is a new NAL.
    Bytes sps = with_start_code(real_sps[5].sps);
    // Drops six bytes, which takes away most of time_scale and all that follows it.
    sps.resize(sps.size() - 6);
    // The next start code has to end the SPS. If reading went on across it, bytes of the picture
    // parameter set would pass for the rest of time_scale.
    const Bytes p = concat(sps, {0x00, 0x00, 0x01, 0x68, 0xEB, 0xE3});
    AvcParser avc(p.data(), p.size());
    EXPECT_EQ(avc.video_format_code(), 6);
    EXPECT_EQ(avc.time_scale(), 0u);
    // Half a time_scale is worth nothing, so the 1080p default is expected and not the 25 Hz that
    // the whole SPS stated.
    EXPECT_EQ(avc.frame_rate_code(), 1);
}

TEST(EsAttributes, AvcEntryGetsCodesAndHdmvDescriptor)
{
    EsEntry e = EsEntry::made_up(0x1B, 0x1011);
    // The access unit delimiter is a NAL of another type with a start code of its own, so the
    // parser has to search on beyond the first start code.
    const Bytes p = concat(hex("000001091000"), with_start_code(real_sps[0].sps)); // AUD first
    parse_es_attributes(e, p.data(), p.size());
    EXPECT_EQ(e.video_format, 4);
    EXPECT_EQ(e.frame_rate, 4);
    EXPECT_EQ(e.aspect_ratio, 3);
    // Five fixed bytes: the stream type, the PID 0x1011 and the descriptor length 10, the last two
    // with their reserved bits set. In the registration descriptor "HDMV" is followed by ff and
    // the stream type; then 44 is format 4 and rate 4, and 3f has aspect 3 in its high nibble.
    EXPECT_EQ(e.es_bytes, concat(hex("1bf011f00a"), hex("050848444d56ff1b443f")));

    EsEntry e576 = EsEntry::made_up(0x1B, 0x1011);
    const Bytes q = with_start_code(real_sps[7].sps);
    parse_es_attributes(e576, q.data(), q.size());
    EXPECT_EQ(e576.es_bytes, concat(hex("1bf011f00a"), hex("050848444d56ff1b232f")));
}

TEST(EsAttributes, Mpeg2SequenceHeader)
{
    // The fields add up to 96 bits, twelve whole bytes, so an extension appended with concat
    // begins on a byte boundary as a start code must.
    auto header = [](int h, int v, int aspect, int rate) {
        BitWriter w;
        w.put(0x000001B3, 32);
        w.put(uint32_t(h), 12);
        w.put(uint32_t(v), 12);
        w.put(uint32_t(aspect), 4);
        w.put(uint32_t(rate), 4);
        w.put(0x3FFFF, 18);
        w.put(1, 1);
        w.put(112, 10);
        w.put(0, 3);
        return w.bytes;
    };
    const Bytes progressive_ext = hex("000001b5184a00010000"); // progressive_sequence 1
    const Bytes interlaced_ext = hex("000001b5144200010000");
    struct Case {
        const char* name;
        Bytes payload;
        int format, rate, aspect;
    };
    // Without an extension the picture counts as interlaced, so 576 lines give 2 and, with a
    // progressive extension, 7. Square samples carry no screen shape, so it follows from the size:
    // 3 for the 720 and 1080 line cases, 2 for 480. A rate or shape with no code on the disc gives
    // 0, and an unlisted size still lets the other two through.
    const Case cases[] = {
        {"576 no extension", header(720, 576, 3, 3), 2, 3, 3},
        {"576 progressive", concat(header(720, 576, 2, 3), progressive_ext), 7, 3, 2},
        {"1080 interlaced (ffmpeg)", mpeg2_1080i, 4, 3, 3},
        {"1088 progressive", concat(header(1920, 1088, 3, 1), progressive_ext), 6, 1, 3},
        {"1080 square samples", concat(header(1440, 1080, 1, 4), interlaced_ext), 4, 4, 3},
        {"720 square samples", concat(header(1280, 720, 1, 7), progressive_ext), 5, 7, 3},
        {"480 square samples", header(640, 480, 1, 4), 1, 4, 2},
        {"480 progressive", concat(header(720, 480, 2, 4), progressive_ext), 3, 4, 2},
        {"30 Hz and 2.21:1", header(720, 480, 4, 5), 1, 0, 0},
        {"CIF", header(352, 288, 2, 3), 0, 3, 2},
    };
    for (const Case& c : cases) {
        Mpeg2VideoParser m(c.payload.data(), c.payload.size());
        ASSERT_TRUE(m.is_valid()) << c.name;
        EXPECT_EQ(m.video_format_code(), c.format) << c.name;
        EXPECT_EQ(m.frame_rate_code(), c.rate) << c.name;
        EXPECT_EQ(m.aspect_code(), c.aspect) << c.name;
    }

    EsEntry e = EsEntry::made_up(0x02, 0x1011);
    const Bytes p = header(720, 576, 3, 3);
    parse_es_attributes(e, p.data(), p.size());
    EXPECT_EQ(e.es_bytes, concat(hex("02f011f00a"), hex("050848444d56ff02233f")));
}

TEST(EsParsers, ExtensionBlockOnlyAnswersIsValid)
{
    const Bytes p = hex("000001b5184a");
    ExtensionBlock e(p.data(), p.size());
    EXPECT_TRUE(e.is_valid());
    EXPECT_THROW(e.video_format_code(), Error);
    EXPECT_THROW(e.frame_rate_code(), Error);
    EXPECT_THROW(e.aspect_code(), Error);
    EXPECT_THROW(e.sampling_code(), Error);
    EXPECT_THROW(e.presentation_code(), Error);
    try {
        // EXPECT_THROW checks the type and not the text, so the message is caught by hand; FAIL is
        // reached only when nothing was thrown.
        e.make_descriptor();
        FAIL();
    } catch (const Error& err) {
        EXPECT_STREQ(err.what(), "The method or operation is not implemented.");
    }
}

TEST(Ac3Parser, HeadersGiveCodesAndDescriptor)
{
    struct Case {
        const char* name;
        Bytes frame;
        bool valid;
        int bsid, sampling, presentation;
    };
    // The sampling code is 1 for 48 kHz and 0 for the other rates here; the presentation code is 1
    // for mono, 3 for two channels (dual mono too) and 6 for more. bsid 9 makes the frame invalid,
    // yet its fields are still read. A header cut before the channel mode stays valid with
    // presentation 0.
    const Case cases[] = {
        {"5.1 (ffmpeg)", ac3_51, true, 8, 1, 6},
        {"stereo (ffmpeg)", ac3_20, true, 8, 1, 3},
        {"E-AC-3 stereo (ffmpeg)", eac3_20, true, 16, 1, 3},
        {"mono", hex("0b770000104020"), true, 8, 1, 1},
        {"dual mono", hex("0b77000000300000"), true, 6, 1, 3},
        {"44.1 kHz", hex("0b770000404040"), true, 8, 0, 3},
        {"bsid 9", hex("0b7700000048e0"), false, 9, 1, 6},
        {"E-AC-3 5.1 32 kHz", hex("0b770000ae80"), true, 16, 0, 6},
        {"cut before acmod", hex("0b7700000040"), true, 8, 1, 0},
    };
    for (const Case& c : cases) {
        Ac3Parser a(c.frame.data(), c.frame.size());
        EXPECT_EQ(a.is_valid(), c.valid) << c.name;
        EXPECT_EQ(a.bsid(), c.bsid) << c.name;
        EXPECT_EQ(a.sampling_code(), c.sampling) << c.name;
        EXPECT_EQ(a.presentation_code(), c.presentation) << c.name;
    }

    struct DescriptorCase {
        Bytes frame;
        Bytes descriptor;
    };
    // After the "AC-3" registration comes tag 81 with three bytes. The first holds the rate code
    // in 3 bits and bsid in 5: rate 1 with bsid 6 is 26. The last holds bsmod in 3 bits, the
    // channel mode in 4 and a one: bsmod 6 with mode 2 is 110 0010 1, or c5.
    const DescriptorCase descriptors[] = {
        {ac3_51, hex("050441432d33810308c80f")},
        {ac3_20, hex("050441432d33810308c805")},
        {hex("0b770000004640"), hex("050441432d33810308c8c5")}, // bsmod 6 (karaoke), acmod 2
        {hex("0b770000403040"), hex("050441432d33810326c805")}, // fscod 1, bsid 6
        {eac3_20, hex("050441432d33810310c805")},               // no bsmod in E-AC-3
    };
    for (const DescriptorCase& c : descriptors)
        EXPECT_EQ(Ac3Parser(c.frame.data(), c.frame.size()).make_descriptor(), c.descriptor);
}

TEST(EsAttributes, Ac3EntriesAndEac3Relabelling)
{
    EsEntry e = EsEntry::made_up(0x81, 0x1100);
    parse_es_attributes(e, ac3_51.data(), ac3_51.size());
    EXPECT_EQ(e.audio_presentation, 6);
    EXPECT_EQ(e.sampling_frequency, 1);
    EXPECT_EQ(e.es_bytes, concat(hex("81f100f00b"), hex("050441432d33810308c80f")));

    // E-AC-3 frames on an entry listed as AC-3: relabelled, with or without
    // descriptors.
    EsEntry bare = EsEntry::made_up(0x81, 0x1100);
    // The frame overrules the listed type: byte 0 turns from 81 to 84, and as the entry had no
    // descriptors, one is written for the new type.
    parse_es_attributes(bare, eac3_20.data(), eac3_20.size());
    EXPECT_EQ(bare.stream_type(), 0x84);
    EXPECT_EQ(bare.es_bytes, concat(hex("84f100f00b"), hex("050441432d33810310c805")));
    EsEntry described = EsEntry::made_up(0x81, 0x1100);
    set_descriptors(described, hex("0a04656e6700"));
    parse_es_attributes(described, eac3_20.data(), eac3_20.size());
    // The descriptors that came with the stream are kept byte for byte. Just the stream type
    // changes, and the codes are filled in.
    EXPECT_EQ(described.es_bytes, concat(hex("84f100f006"), hex("0a04656e6700")));
    EXPECT_EQ(described.audio_presentation, 3);

    // A header cut before acmod decides nothing and writes no descriptor yet.
    EsEntry cut = EsEntry::made_up(0x81, 0x1100);
    const Bytes short_frame = hex("0b7700000040");
    parse_es_attributes(cut, short_frame.data(), short_frame.size());
    // A length of 5 is the fixed part alone. The rate was already readable and is stored, but a
    // descriptor with an unknown channel mode would stay, because later payloads do not replace
    // existing ones.
    EXPECT_EQ(cut.es_length(), 5);
    EXPECT_EQ(cut.audio_presentation, 0);
    EXPECT_EQ(cut.sampling_frequency, 1);
}

TEST(EsAttributes, DtsAndTrueHd)
{
    auto dts = [](int amode, int sfreq) {
        BitWriter w;
        w.put(0x7FFE8001, 32);
        w.put(1, 1);     // FTYPE
        w.put(31, 5);    // SHORT
        w.put(0, 1);     // CPF
        w.put(15, 7);    // NBLKS
        w.put(2011, 14); // FSIZE
        w.put(uint32_t(amode), 6);
        w.put(uint32_t(sfreq), 4);
        // Fills up past the fields the parser needs: AMODE starts at bit 60 and SFREQ at bit 66,
        // so both lie across or inside bytes that must be complete.
        w.put(0, 6);
        return w.bytes;
    };
    struct Case {
        const char* name;
        Bytes frame;
        int sampling, presentation;
    };
    const Case cases[] = {
        {"5.1 48 kHz", dts(9, 13), 1, 6}, {"stereo 44.1 kHz", dts(2, 12), 0, 3},
        {"mono", dts(0, 13), 1, 1},       {"Lt/Rt", dts(4, 13), 1, 3},
        {"3/0", dts(5, 13), 1, 6},
    };
    for (const Case& c : cases) {
        // The three DTS stream types share one parser and give the same codes, and none of them
        // gets a descriptor, so the length stays at 5.
        for (uint8_t type : {0x82, 0x85, 0x86}) {
            EsEntry e = EsEntry::made_up(type, 0x1101);
            parse_es_attributes(e, c.frame.data(), c.frame.size());
            EXPECT_EQ(e.sampling_frequency, c.sampling) << c.name;
            EXPECT_EQ(e.audio_presentation, c.presentation) << c.name;
            EXPECT_EQ(e.es_length(), 5) << c.name;
        }
    }

    struct HdCase {
        uint8_t rate_byte; // audio_sampling_frequency in the high nibble
        int sampling;
    };
    // The rate is in the high nibble alone; 0x1F checks that the low one is ignored. Nibbles 0, 1
    // and 2 are 48, 96 and 192 kHz, and 8 is 44.1 kHz, which has no code.
    const HdCase hd[] = {{0x00, 1}, {0x1F, 4}, {0x20, 5}, {0x80, 0}};
    for (const HdCase& c : hd) {
        // Two bytes stand before the sync word F8 72 6F BA, so it has to be searched for.
        const Bytes frame{0x00, 0x01, 0xF8, 0x72, 0x6F, 0xBA, c.rate_byte, 0x08};
        TrueHdParser t(frame.data(), frame.size());
        ASSERT_TRUE(t.is_valid());
        EXPECT_EQ(t.sampling_code(), c.sampling) << int(c.rate_byte);
        EXPECT_EQ(t.presentation_code(), 6);
        EsEntry e = EsEntry::made_up(0x83, 0x1100);
        parse_es_attributes(e, frame.data(), frame.size());
        EXPECT_EQ(e.sampling_frequency, c.sampling);
        EXPECT_EQ(e.audio_presentation, 6);
    }
    const Bytes hd96{0xF8, 0x72, 0x6F, 0xBA, 0x1F, 0x08};
    EXPECT_EQ(TrueHdParser(hd96.data(), hd96.size()).make_descriptor(), hex("050441432d33810328c80f"));
}

// What a standalone player needs of Dolby and DTS audio, read from the
// probed payloads: a TrueHD PID is taken to carry no AC-3 frames only after
// 100 ms of access units without one; frames at 44.1 kHz are noted.
TEST(EsAttributes, Ac3CoreAndFrameRateFacts)
{
    // A payload of ten TrueHD access units of 20 words (the major sync in
    // the first is not needed to count them).
    Bytes truehd;
    for (int k = 0; k < 10; ++k) {
        // The low 12 bits of the first two bytes are the unit's length in 16-bit words: 20 words
        // are 40 bytes, these two and 38 of filler. Counting works by stepping from one length to
        // the next, so the filler must match.
        const Bytes unit{0xF0, 20};
        truehd.insert(truehd.end(), unit.begin(), unit.end());
        truehd.resize(truehd.size() + 38, 0x11);
    }
    // Calls the parser repeatedly on one entry, since the count of units has to build up there
    // from payload to payload.
    auto feed = [](EsEntry& e, const Bytes& payload, int times) {
        for (int k = 0; k < times; ++k)
            parse_es_attributes(e, payload.data(), payload.size());
    };
    EsEntry without = EsEntry::made_up(0x83, 0x1100);
    // At 48 kHz a unit lasts 40 samples, 1/1200 s. Eleven payloads are 110 units or 91.7 ms; the
    // twelfth makes 120 units, exactly 100 ms, and settles the answer.
    feed(without, truehd, 11);
    EXPECT_FALSE(without.ac3_core.has_value()) << "110 units are not yet 100 ms";
    feed(without, truehd, 1);
    EXPECT_EQ(without.ac3_core, std::optional<bool>(false));

    // One access unit a packet, as a disc's muxer may send them: 40 such
    // packets come between two AC-3 frames.
    EsEntry single = EsEntry::made_up(0x83, 0x1100);
    // The first 40 bytes are one unit, so 60 calls are 50 ms. A rule that counted packets instead
    // of units could give up here too soon.
    feed(single, Bytes(truehd.begin(), truehd.begin() + 40), 60);
    EXPECT_FALSE(single.ac3_core.has_value());

    EsEntry with = EsEntry::made_up(0x83, 0x1100);
    feed(with, truehd, 5);
    feed(with, ac3_51, 1);
    // The 200 units after the AC-3 frame are twice the limit, but a core once seen is not taken
    // back.
    feed(with, truehd, 20);
    EXPECT_EQ(with.ac3_core, std::optional<bool>(true));

    // Dolby Digital Plus: E-AC-3 frames only, or an AC-3 core first.
    EsEntry plus = EsEntry::made_up(0x84, 0x1100);
    // Here a single frame is enough to answer no, unlike TrueHD, where the absence has to last.
    feed(plus, eac3_20, 1);
    EXPECT_EQ(plus.ac3_core, std::optional<bool>(false));
    EXPECT_EQ(plus.frame_sample_rate, 48000);
    EsEntry core = EsEntry::made_up(0x84, 0x1100);
    feed(core, ac3_51, 1);
    EXPECT_EQ(core.ac3_core, std::optional<bool>(true));

    // AC-3 at 44.1 kHz (fscod 1).
    Bytes ac3_44k = ac3_51;
    // fscod is the top two bits of the byte: 0x1E becomes 0x5E, which sets it to 1 and leaves the
    // frame size code alone.
    ac3_44k[4] = uint8_t(0x40 | (ac3_44k[4] & 0x3F));
    EsEntry slow = EsEntry::made_up(0x81, 0x1100);
    feed(slow, ac3_44k, 1);
    EXPECT_EQ(slow.frame_sample_rate, 44100);
}

namespace {

// What the VC-1 cases vary. The defaults describe progressive 1920 x 1080 with square samples (ar
// 1) at 24 Hz: nr 1 is 24 and dr 1 divides by 1, while dr 2 divides by 1.001.
struct Vc1 {
    int width = 1920, height = 1080;
    bool interlace = false;
    bool display_ext = true;
    bool aspect_flag = true;
    int ar = 1;
    bool frame_rate_flag = true;
    bool frame_rate_ind = false;
    int nr = 1, dr = 1;
};

// Advanced-profile sequence header with its start code.
Bytes make_vc1(const Vc1& v)
{
    BitWriter w;
    w.put(0x0000010F, 32);
    w.put(3, 2);  // PROFILE advanced
    w.put(3, 3);  // LEVEL
    w.put(1, 2);  // COLORDIFF_FORMAT 4:2:0
    w.put(7, 3);  // FRMRTQ_POSTPROC
    w.put(31, 5); // BITRTQ_POSTPROC
    w.put(0, 1);  // POSTPROCFLAG
    // The coded size is stored halved and less one, so 1920 is written as 959. The display size
    // further on is not halved, just less one.
    w.put(uint32_t(v.width / 2 - 1), 12);
    w.put(uint32_t(v.height / 2 - 1), 12);
    w.put(0, 1); // PULLDOWN
    w.put(v.interlace, 1);
    w.put(0, 2); // TFCNTRFLAG, FINTERPFLAG
    w.put(1, 1); // reserved
    w.put(0, 1); // PSF
    w.put(v.display_ext, 1);
    if (v.display_ext) {
        w.put(uint32_t(v.width - 1), 14);
        w.put(uint32_t(v.height - 1), 14);
        w.put(v.aspect_flag, 1);
        if (v.aspect_flag) {
            w.put(uint32_t(v.ar), 4);
            // Aspect code 15 brings 16 more bits with the ratio itself. The frame rate comes after
            // them, so a parser that forgets them reads the wrong rate.
            if (v.ar == 15)
                w.put(0x1009, 16);
        }
        w.put(v.frame_rate_flag, 1);
        if (v.frame_rate_flag) {
            w.put(v.frame_rate_ind, 1);
            // The indicator chooses between one 16-bit rate and the pair of nr in 8 bits and dr in
            // 4.
            if (v.frame_rate_ind)
                w.put(0x8000, 16);
            else {
                w.put(uint32_t(v.nr), 8);
                w.put(uint32_t(v.dr), 4);
            }
        }
        w.put(0, 1); // COLOR_FORMAT_FLAG
    }
    w.put(0, 1); // HRD_PARAM_FLAG
    w.trailing();
    return w.bytes;
}

// A value that no case expects as a real code. Where it is still there after parsing, the parser
// left the field alone, which is not the same as having written 0.
constexpr int untouched = 9;

EsEntry entry_with_codes(uint8_t type, int code)
{
    EsEntry e = EsEntry::made_up(type, 0x1011);
    e.video_format = e.frame_rate = e.aspect_ratio = code;
    e.audio_presentation = e.sampling_frequency = code;
    return e;
}

} // namespace

TEST(EsAttributes, Vc1SequenceHeader)
{
    struct Case {
        const char* name;
        Vc1 v;
        int format, rate, aspect;
    };
    // Applies a change to a fresh default header, so each case names just what is special about
    // it.
    auto with = [](auto change) {
        Vc1 v;
        change(v);
        return v;
    };
    // A pair that is known but has no disc code writes 0: nr 2 with dr 2 is 25 / 1.001. An nr
    // outside the table, an explicit rate or an absent one leaves the field as it was. The same
    // goes for shapes that cannot be told, such as square samples at 1440 wide, and for formats
    // that do not exist, such as 720 interlaced.
    const Case cases[] = {
        {"1080i 29.97 square", with([](Vc1& v) { v.interlace = true, v.nr = 3, v.dr = 2; }), 4, 4, 3},
        {"1080p 1440 wide square", with([](Vc1& v) { v.width = 1440; }), 6, 2, untouched},
        {"720p 50 square", with([](Vc1& v) { v.width = 1280, v.height = 720, v.nr = 4, v.dr = 1; }), 5, 6, 3},
        {"720 interlaced", with([](Vc1& v) { v.width = 1280, v.height = 720, v.interlace = true; }), untouched, 2, 3},
        {"480i 640 square", with([](Vc1& v) { v.width = 640, v.height = 480, v.interlace = true; }), 1, 2, 2},
        {"480p AR 3", with([](Vc1& v) { v.width = 720, v.height = 480, v.ar = 3, v.nr = 5, v.dr = 2; }), 3, 7, 2},
        {"576i AR 7", with([](Vc1& v) { v.width = 720, v.height = 576, v.interlace = 1, v.ar = 7, v.nr = 2; }), 2, 3,
         3},
        {"576p AR 11", with([](Vc1& v) { v.width = 720, v.height = 576, v.ar = 11, v.nr = 2; }), 7, 3, 2},
        {"AR 13", with([](Vc1& v) { v.ar = 13; }), 6, 2, 3},
        {"AR 14", with([](Vc1& v) { v.ar = 14; }), 6, 2, untouched},
        {"AR 15 explicit, rate after it", with([](Vc1& v) { v.ar = 15, v.dr = 2; }), 6, 1, untouched},
        {"no aspect flag", with([](Vc1& v) { v.aspect_flag = false, v.nr = 2; }), 6, 3, untouched},
        {"NR 2 DR 2", with([](Vc1& v) { v.nr = 2, v.dr = 2; }), 6, 0, 3},
        {"NR 6", with([](Vc1& v) { v.nr = 6; }), 6, untouched, 3},
        {"rate by indicator", with([](Vc1& v) { v.frame_rate_ind = true; }), 6, untouched, 3},
        {"no rate flag", with([](Vc1& v) { v.frame_rate_flag = false; }), 6, untouched, 3},
        {"no display extension", with([](Vc1& v) { v.display_ext = false; }), 6, untouched, untouched},
        {"1088 coded", with([](Vc1& v) { v.height = 1088; }), untouched, 2, untouched},
    };
    for (const Case& c : cases) {
        // An entry-point header comes first; its start code differs from the sequence header's in
        // the last byte and must be passed over.
        const Bytes p = concat(hex("0000010e"), make_vc1(c.v));
        EsEntry e = entry_with_codes(0xEA, untouched);
        parse_es_attributes(e, p.data(), p.size());
        EXPECT_EQ(e.video_format, c.format) << c.name;
        EXPECT_EQ(e.frame_rate, c.rate) << c.name;
        EXPECT_EQ(e.aspect_ratio, c.aspect) << c.name;
        // The "VC-1" descriptor has no codes in it, so it is the same seven bytes for all the
        // cases, even where a code stayed untouched.
        EXPECT_EQ(e.es_bytes, concat(hex("eaf011f007"), hex("050556432d31ff"))) << c.name;
    }
}

TEST(EsAttributes, SkipRules)
{
    const Bytes avc = with_start_code(real_sps[0].sps);
    const Bytes vc1 = make_vc1(Vc1{});
    const Bytes descriptor = hex("0a04656e6700");
    struct Case {
        uint8_t type;
        const Bytes* payload;
    };
    // These four types need both descriptors and codes before they are skipped. 0x81 gets an
    // E-AC-3 frame, so that relabelling would show if the entry were parsed after all.
    const Case kinds[] = {{0x02, &mpeg2_1080i}, {0x1B, &avc}, {0xEA, &vc1}, {0x81, &eac3_20}};
    for (const Case& c : kinds) {
        // Described and complete: not parsed again.
        EsEntry done = entry_with_codes(c.type, untouched);
        set_descriptors(done, descriptor);
        const Bytes before = done.es_bytes;
        parse_es_attributes(done, c.payload->data(), c.payload->size());
        EXPECT_EQ(done.es_bytes, before) << int(c.type);
        EXPECT_EQ(done.video_format + done.frame_rate + done.aspect_ratio, 3 * untouched) << int(c.type);
        EXPECT_EQ(done.audio_presentation + done.sampling_frequency, 2 * untouched) << int(c.type);

        // Described but a code missing: codes filled, descriptors kept.
        EsEntry partial = entry_with_codes(c.type, 0);
        set_descriptors(partial, descriptor);
        parse_es_attributes(partial, c.payload->data(), c.payload->size());
        // Compared from byte 5 on: the stream type before it may change, as it does for 0x81 with
        // E-AC-3 frames.
        EXPECT_EQ(Bytes(partial.es_bytes.begin() + 5, partial.es_bytes.end()), descriptor) << int(c.type);
        EXPECT_NE(partial.video_format + partial.audio_presentation, 0) << int(c.type);
    }

    // 0x84 and the other audio types skip on the codes alone.
    EsEntry eac3 = entry_with_codes(0x84, untouched);
    parse_es_attributes(eac3, eac3_20.data(), eac3_20.size());
    EXPECT_EQ(eac3.es_length(), 5);
    EsEntry fresh = EsEntry::made_up(0x84, 0x1011);
    parse_es_attributes(fresh, eac3_20.data(), eac3_20.size());
    EXPECT_EQ(fresh.es_length(), 16);
    EXPECT_EQ(fresh.audio_presentation, 3);

    // Types without a parser, and payloads without the codec's sync, change nothing.
    for (uint8_t type : {0x01, 0x03, 0x04, 0x0F, 0x90, 0xA1}) {
        EsEntry e = EsEntry::made_up(type, 0x1011);
        parse_es_attributes(e, ac3_51.data(), ac3_51.size());
        parse_es_attributes(e, avc.data(), avc.size());
        EXPECT_EQ(e.es_length(), 5);
        EXPECT_EQ(e.audio_presentation + e.video_format, 0);
    }
    EsEntry video = EsEntry::made_up(0x1B, 0x1011);
    parse_es_attributes(video, ac3_51.data(), ac3_51.size());
    EXPECT_EQ(video.es_length(), 5);
    EXPECT_EQ(video.video_format, 0);
}

TEST(SetDescriptors, RewritesLengthAndKeepsPid)
{
    EsEntry e;
    e.es_bytes = hex("1bfffff000");
    set_descriptors(e, nullptr, 0);
    EXPECT_EQ(e.es_bytes, hex("1bfffff000"));

    // 180 bytes is the most an entry takes: with the 5 fixed ones that makes 185, and the length
    // field reads b4. The PID bits next to that field must stay as they were.
    const Bytes long_list(180, 0xAB);
    set_descriptors(e, long_list);
    EXPECT_EQ(e.es_length(), 185);
    EXPECT_EQ(e.es_info_length(), 180);
    EXPECT_EQ(Bytes(e.es_bytes.begin(), e.es_bytes.begin() + 5), hex("1bfffff0b4"));

    try {
        set_descriptors(e, Bytes(181, 0));
        FAIL();
    } catch (const Error& err) {
        EXPECT_STREQ(err.what(), "descriptors data too long");
    }
    // The size is checked before anything is written, so the refused call leaves the earlier list
    // in place.
    EXPECT_EQ(e.es_length(), 185);

    set_descriptors(e, nullptr, 0);
    EXPECT_EQ(e.es_bytes, hex("1bfffff000"));
}

namespace {

// Every parser and every stream type on one payload held in a buffer of
// exactly its size, so that a read past it is caught by the sanitizers.
void run_all_parsers(const Bytes& payload)
{
    const uint8_t* p = payload.data();
    size_t n = payload.size();
    for (uint8_t type : {0x02, 0x1B, 0xEA, 0x81, 0x84, 0x82, 0x85, 0x86, 0x83}) {
        EsEntry e = EsEntry::made_up(type, 0x1011);
        parse_es_attributes(e, p, n);
        // The second run meets an entry that already holds codes and perhaps descriptors, so the
        // paths that skip or fill in are covered too.
        parse_es_attributes(e, p, n);
        ASSERT_EQ(e.es_length(), 5 + e.es_info_length());
    }
    Ac3Parser ac3(p, n);
    DtsParser dts(p, n);
    TrueHdParser hd(p, n);
    AvcParser avc(p, n);
    Mpeg2VideoParser m2(p, n);
    // The values do not matter; the calls must just return without a throw or a bad read on any
    // input. ExtensionBlock is left out because its methods throw by design.
    for (const EsParser* parser : std::initializer_list<const EsParser*>{&ac3, &dts, &hd, &avc, &m2}) {
        (void)parser->video_format_code();
        (void)parser->frame_rate_code();
        (void)parser->aspect_code();
        (void)parser->sampling_code();
        (void)parser->presentation_code();
        (void)parser->make_descriptor();
    }
}

} // namespace

TEST(EsParsersRobustness, EveryPrefixOfRealHeaders)
{
    // The hand-made SPS has scaling lists, picture order type 1 and timing, so its prefixes also
    // end inside the loops that the recorded ones may not enter.
    std::vector<Bytes> samples{ac3_51, ac3_20, eac3_20, mpeg2_1080i, make_vc1(Vc1{}), make_sps([] {
                                   Sps s;
                                   s.scaling_matrix = true;
                                   s.poc_type = 1;
                                   s.vui = true;
                                   s.units_in_tick = 1;
                                   s.time_scale = 50;
                                   return s;
                               }())};
    for (const RealSps& c : real_sps) {
        const Bytes full = with_start_code(c.sps);
        for (size_t n = 0; n <= full.size(); ++n) {
            // Each prefix is a new vector of its own and not a shorter view of the full one; a
            // view would let a read past the cut land on real bytes and go unseen.
            const Bytes prefix(full.begin(), full.begin() + long(n));
            run_all_parsers(prefix);
            // A cut SPS either still holds the picture size or decides nothing.
            AvcParser avc(prefix.data(), prefix.size());
            int format = avc.video_format_code();
            EXPECT_TRUE(format == 0 || format == c.format) << c.name << " cut at " << n;
            if (format == 0) {
                // Without a format there must be no descriptor, since an entry that has one may be
                // passed over when the complete SPS arrives.
                EXPECT_EQ(avc.make_descriptor(), Bytes{});
            }
        }
    }
    for (const Bytes& full : samples)
        for (size_t n = 0; n <= full.size(); ++n)
            run_all_parsers(Bytes(full.begin(), full.begin() + long(n)));
}

TEST(EsParsersRobustness, GarbageAndSyncPatternsFollowedByJunk)
{
    // One pattern for each parser, so that the search succeeds and the junk reaches the code that
    // reads the fields.
    const Bytes syncs[] = {hex("0b77"),     hex("7ffe8001"),   hex("f8726fba"), hex("00000167"),
                           hex("000001b3"), hex("000001b51f"), hex("0000010f")};
    for (const Bytes& sync : syncs) {
        // Zeros make endless Exp-Golomb prefixes, ones make the shortest codes and the largest
        // fixed fields, and 3 is the value of the escape byte.
        for (uint8_t fill : {0x00, 0xFF, 0x03, 0x80}) {
            for (size_t len : {0u, 1u, 5u, 40u}) {
                Bytes p = sync;
                p.resize(sync.size() + len, fill);
                run_all_parsers(p);
            }
        }
    }
    for (uint8_t type : {0x02, 0x1B, 0xEA, 0x81, 0x83}) {
        EsEntry e = EsEntry::made_up(type, 0x1011);
        // A null pointer with a length that is not zero must be turned away before any search.
        parse_es_attributes(e, nullptr, 100);
        EXPECT_EQ(e.es_length(), 5);
    }
    // The seed is fixed, so a failure comes back on the same input in the next run.
    std::mt19937 rng(1234);
    for (int i = 0; i < 3000; ++i) {
        Bytes p(rng() % 80);
        for (uint8_t& b : p)
            b = uint8_t(rng());
        // Plain random bytes would rarely hold a four-byte pattern, so about half of the payloads
        // get one at a random place, cut off where the payload ends. The test for an empty payload
        // has to come first, as the position is taken modulo its size.
        if (!p.empty() && rng() % 2) {
            const Bytes& sync = syncs[rng() % std::size(syncs)];
            size_t at = rng() % p.size();
            for (size_t k = 0; k < sync.size() && at + k < p.size(); ++k)
                p[at + k] = sync[k];
        }
        run_all_parsers(p);
    }
}

TEST(EsAttributes, LpcmHeader)
{
    // The 4-byte header before the samples: payload size, then
    // channel_assignment and sampling_frequency in one byte.
    struct Case {
        // The channel assignment is in the high nibble and the rate in the low one: 0x94 is
        // assignment 9 with rate 4. The entry takes both or neither, so 0x32 leaves the
        // presentation at 0 as well, although its assignment 3 is known.
        uint8_t assignment_and_rate;
        int presentation;
        int sampling;
    } cases[] = {
        {0x11, 1, 1}, // mono, 48 kHz
        {0x31, 3, 1}, // stereo, 48 kHz
        {0x94, 6, 4}, // 3/2+LFE, 96 kHz
        {0xB5, 6, 5}, // 3/4+LFE, 192 kHz
        {0x32, 0, 0}, // a sampling code the clip file does not have
        {0x01, 0, 0}, // no channel assignment
    };
    for (const Case& c : cases) {
        EsEntry entry = EsEntry::made_up(0x80, 0x1100);
        const uint8_t header[] = {0x03, 0xC0, c.assignment_and_rate, 0x60, 0, 0};
        parse_es_attributes(entry, header, sizeof header);
        EXPECT_EQ(entry.audio_presentation, c.presentation) << int(c.assignment_and_rate);
        EXPECT_EQ(entry.sampling_frequency, c.sampling) << int(c.assignment_and_rate);
    }
    EsEntry cut = EsEntry::made_up(0x80, 0x1100);
    // The rate byte is there, but the 4-byte header is not complete, and then nothing is taken
    // from it.
    const uint8_t three[] = {0x03, 0xC0, 0x31};
    parse_es_attributes(cut, three, sizeof three);
    EXPECT_EQ(cut.sampling_frequency, 0);
}
