/*
 * Feeds hand-built AC-3, E-AC-3, TrueHD and DTS packets to the audio reframer and checks the
 * packets it sends out. Frame builders make the payload, pes() wraps it with or without a PTS, and
 * Capture collects what the reframer's callback receives. The order of calls on one reframer
 * matters: bytes of an unfinished frame and the running frame clock carry over from one packet to
 * the next. Times are in 90 kHz ticks, so an AC-3 frame of 1536 samples at 48 kHz lasts 1536 *
 * 90000 / 48000 = 2880.
 */
#include "author/audio_reframe.h"

#include <gtest/gtest.h>

#include <vector>

using namespace velmora;

namespace {

using Bytes = std::vector<uint8_t>;

struct Emitted {
    Bytes pes;
    bool priority;
    // The PTS takes bytes 9 to 13, right after the nine fixed header bytes.
    uint64_t pts() const { return read_pes_timestamp(pes.data() + 9); }
    uint8_t extension() const { return pes[16]; }
    // These offsets hold only for the header the first test pins down: 9 fixed bytes and 8 of
    // optional fields put the payload at 17.
    Bytes payload() const { return Bytes(pes.begin() + 17, pes.end()); }
};

struct Capture {
    std::vector<Emitted> out;
    // The callback keeps a pointer to this Capture, so a Capture must not be copied or moved. The
    // reframer is declared after the vector it fills, so the vector exists first and outlives it.
    AudioReframer reframer{[this](const Bytes& pes, uint16_t, bool priority) { out.push_back({pes, priority}); }};
};

// An AC-3 frame at 48 kHz of frmsizecod c (bsid 8), filled with a marker.
Bytes ac3_frame(int frmsizecod, uint8_t fill)
{
    // Frame lengths at 48 kHz in 16-bit words: code 28 gives 768 words or 1536 bytes, code 20
    // gives 768 bytes. The table ends at code 29, so larger codes must not be passed in.
    static const int words[] = {64,  64,  80,  80,  96,  96,  112, 112, 128, 128, 160, 160, 192, 192, 224,
                                224, 256, 256, 320, 320, 384, 384, 448, 448, 512, 512, 640, 640, 768, 768};
    Bytes f(size_t(words[frmsizecod]) * 2, fill);
    f[0] = 0x0B;
    f[1] = 0x77;
    f[2] = f[3] = 0x00;
    // The two top bits stay 0, which is the code for 48 kHz.
    f[4] = uint8_t(frmsizecod);
    f[5] = 8 << 3;
    return f;
}

// An E-AC-3 frame: strmtyp in the top bits of h[0], frmsiz 11 bits.
Bytes eac3_frame(int frmsiz, bool dependent)
{
    // The size field holds the length in words less one, so 1500 makes (1500 + 1) * 2 = 3002
    // bytes.
    Bytes f(size_t(frmsiz + 1) * 2, 0x33);
    f[0] = 0x0B;
    f[1] = 0x77;
    f[2] = uint8_t((dependent ? 0x40 : 0x00) | (frmsiz >> 8));
    f[3] = uint8_t(frmsiz);
    // The top four bits, 0011, say 48 kHz and six blocks, so this frame too has 6 * 256 = 1536
    // samples and lasts 2880 ticks.
    f[4] = 0x3F;
    f[5] = 16 << 3;
    return f;
}

PesPacket pes(const Bytes& payload, std::optional<uint64_t> pts, uint16_t pid = 0x101)
{
    PesPacket p;
    p.pid = pid;
    // Reserved first: GCC 12 at -O3 warns falsely (-Warray-bounds) when a small braced vector grows.
    p.bytes.reserve(14 + payload.size());
    p.bytes = {0, 0, 1, 0xBD, 0, 0, 0x80, uint8_t(pts ? 0x80 : 0x00), uint8_t(pts ? 5 : 0)};
    if (pts) {
        const uint64_t v = *pts;
        p.bytes.resize(14);
        // The 33 bits of the PTS are split 3, 15 and 15 over five bytes, with a 1 as marker bit
        // after each group; the leading 2 says that no decode time follows.
        p.bytes[9] = uint8_t(0x21 | ((v >> 29) & 0x0E));
        p.bytes[10] = uint8_t(v >> 22);
        p.bytes[11] = uint8_t(((v >> 14) & 0xFE) | 1);
        p.bytes[12] = uint8_t(v >> 7);
        p.bytes[13] = uint8_t((v << 1) | 1);
    }
    p.bytes.insert(p.bytes.end(), payload.begin(), payload.end());
    // Comes last because the packet's size is settled only once the payload is in.
    p.set_packet_length();
    return p;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& b : parts)
        out.insert(out.end(), b.begin(), b.end());
    return out;
}

} // namespace

TEST(AudioPes, HeaderCarriesPtsAndStreamIdExtension)
{
    Bytes out;
    const Bytes payload = {0xAA, 0xBB};
    // This PTS needs all 33 bits, so a writer that kept only 32 would fail the check below.
    build_audio_pes(out, payload.data(), payload.size(), 0x123456789, 0x71);
    // The length 0x000D is 13: 3 bytes of flags and header length, 8 of optional fields (5 of PTS,
    // 3 of extension) and 2 of payload.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 9), (Bytes{0x00, 0x00, 0x01, 0xFD, 0x00, 0x0D, 0x84, 0x81, 0x08}));
    EXPECT_EQ(out[9] >> 4, 0x2) << "PTS-only prefix";
    EXPECT_EQ(read_pes_timestamp(out.data() + 9), 0x123456789u);
    EXPECT_EQ(Bytes(out.begin() + 14, out.end()), (Bytes{0x01, 0x81, 0x71, 0xAA, 0xBB}));
}

TEST(AudioFrames, Ac3AndEac3Lengths)
{
    EXPECT_EQ(ac3_frame_at(ac3_frame(28, 0).data(), 1536, 0), 1536); // 384 kbit/s at 48 kHz
    EXPECT_EQ(ac3_frame_at(eac3_frame(1500, false).data(), 3002, 0), 3002);
    Bytes bad = ac3_frame(28, 0);
    bad[5] = 10 << 3; // bsid 10: neither AC-3 nor E-AC-3
    EXPECT_EQ(ac3_frame_at(bad.data(), bad.size(), 0), 0);
    // The valid bsid is put back so that the frame size code alone makes the header unusable.
    bad[5] = 8 << 3;
    bad[4] = 38; // frmsizecod out of the table
    EXPECT_EQ(ac3_frame_at(bad.data(), bad.size(), 0), 0);
}

TEST(Ac3Reframing, OneFramePerPacketLeavesUnchanged)
{
    Capture c;
    const Bytes f = ac3_frame(28, 0x11);
    for (int i = 0; i < 3; ++i)
        c.reframer.handle_ac3_pes(pes(f, uint64_t(1000 + i * 2880)), 0x81, false);
    ASSERT_EQ(c.out.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(c.out[size_t(i)].payload(), f);
        EXPECT_EQ(c.out[size_t(i)].extension(), 0x71);
        EXPECT_TRUE(c.out[size_t(i)].priority);
        EXPECT_EQ(c.out[size_t(i)].pts(), uint64_t(1000 + i * 2880));
    }
    EXPECT_EQ(c.reframer.leftover_size(0x101), 0u);
}

TEST(Ac3Reframing, OneAndAHalfFramesPerPacketLeaveOneFrameEach)
{
    // 1536 samples at 48 kHz: 2880 ticks a frame.
    Capture c;
    const Bytes a = ac3_frame(20, 0xA1), b = ac3_frame(20, 0xB2), d = ac3_frame(20, 0xD3), e = ac3_frame(20, 0xE4);
    const Bytes stream = concat({a, b, d, e});
    const size_t half = a.size() / 2;
    // Packets of 1.5 frames: [a, b/2] at 100, [b/2, d] at the time of d (the
    // first frame that begins in it), [e] without a PTS.
    c.reframer.handle_ac3_pes(pes(Bytes(stream.begin(), stream.begin() + std::ptrdiff_t(3 * half)), 100), 0x81, false);
    ASSERT_EQ(c.out.size(), 1u);
    EXPECT_EQ(c.out[0].payload(), a);
    EXPECT_EQ(c.reframer.leftover_size(0x101), half);
    // The packet's PTS, 5860, belongs to d. The frame completed from waiting bytes, b, must take
    // the clock's 2980 instead.
    c.reframer.handle_ac3_pes(
        pes(Bytes(stream.begin() + std::ptrdiff_t(3 * half), stream.begin() + std::ptrdiff_t(6 * half)),
            100 + 2 * 2880),
        0x81, false);
    ASSERT_EQ(c.out.size(), 3u);
    EXPECT_EQ(c.out[1].payload(), b);
    EXPECT_EQ(c.out[1].pts(), 100u + 2880) << "b began in the packet before: one frame after a";
    EXPECT_EQ(c.out[2].payload(), d);
    EXPECT_EQ(c.out[2].pts(), 100u + 2 * 2880);
    c.reframer.handle_ac3_pes(pes(e, std::nullopt), 0x81, false);
    ASSERT_EQ(c.out.size(), 4u);
    EXPECT_EQ(c.out[3].pts(), 100u + 3 * 2880) << "a packet without PTS goes on from the frame before";
    EXPECT_EQ(c.out[3].payload(), e) << "a whole frame passes even while bytes wait";
}

TEST(Ac3Reframing, PacketsOfSeveralFramesLeaveOneAccessUnitEach)
{
    struct Case {
        const char* what;
        std::vector<Bytes> frames;   // one packet
        std::vector<size_t> units;   // frames per output packet
        std::vector<uint64_t> times; // their PTS
    };
    const Bytes ac3 = ac3_frame(28, 0x11);
    Bytes ac3_44k = ac3_frame(28, 0x22);
    ac3_44k[4] = 0x40 | 28; // fscod 1: 44.1 kHz, a frame of another size
    // The header now announces a different length, so the frame is resized to match; otherwise the
    // second frame would not start where the reframer looks for it.
    ac3_44k.resize(size_t(ac3_frame_at(ac3_44k.data(), ac3_44k.size(), 0)));
    const Bytes independent = eac3_frame(700, false), dependent = eac3_frame(300, true);
    const Case cases[] = {
        {"three AC-3 frames at 48 kHz", {ac3, ac3, ac3}, {1, 1, 1}, {9000, 9000 + 2880, 9000 + 5760}},
        {"two AC-3 frames at 44.1 kHz", {ac3_44k, ac3_44k}, {1, 1}, {9000, 9000 + 1536 * 90000 / 44100}},
        {"E-AC-3: each independent frame with its dependent frame",
         {independent, dependent, independent, dependent},
         {2, 2},
         {9000, 9000 + 2880}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Capture c;
        Bytes payload;
        for (const Bytes& f : k.frames)
            payload = concat({payload, f});
        // The frame count picks the stream type: only the E-AC-3 case has more than three frames.
        // A new AC-3 case with four would be sent as 0x84.
        c.reframer.handle_ac3_pes(pes(payload, 9000), k.frames.size() > 3 ? 0x84 : 0x81, false);
        ASSERT_EQ(c.out.size(), k.units.size());
        size_t frame = 0;
        for (size_t u = 0; u < k.units.size(); ++u) {
            Bytes want;
            // The frame index runs on across units, so each unit is compared with the frames after
            // those of the unit before.
            for (size_t i = 0; i < k.units[u]; ++i)
                want = concat({want, k.frames[frame++]});
            EXPECT_EQ(c.out[u].payload(), want) << "unit " << u;
            EXPECT_EQ(c.out[u].pts(), k.times[u]) << "unit " << u;
            EXPECT_EQ(c.out[u].extension(), 0x71) << "unit " << u;
        }
        EXPECT_EQ(c.reframer.leftover_size(0x101), 0u);
    }
}

TEST(Ac3Reframing, APtsCloseToTheFrameClockKeepsItRunning)
{
    // Two recordings spliced: the second's audio starts 540 ticks (6 ms)
    // early, then one starts three frames late.
    Capture c;
    const Bytes f = ac3_frame(28, 0x11);
    // The clock expects 3880, 6760 and 9640 after the first frame. The second and third packets
    // are 540 ticks early and get the clock's time; the fourth, at 18280, is 8640 late and sets
    // the clock anew.
    const uint64_t pts[] = {1000, 1000 + 2880 - 540, 1000 + 2 * 2880 - 540, 1000 + 6 * 2880};
    for (uint64_t t : pts)
        c.reframer.handle_ac3_pes(pes(f, t), 0x81, false);
    ASSERT_EQ(c.out.size(), 4u);
    EXPECT_EQ(c.out[1].pts(), 1000u + 2880) << "one frame after the first";
    EXPECT_EQ(c.out[2].pts(), 1000u + 2 * 2880);
    EXPECT_EQ(c.out[3].pts(), 1000u + 6 * 2880) << "a real gap takes the packet's time";
}

// A spliced recording whose audio starts before the last one's ended: the
// frames that fall into time already played are left out, the clock runs on.
TEST(Ac3Reframing, FramesInTimeAlreadyPlayedAreLeftOut)
{
    Capture c;
    const Bytes f = ac3_frame(28, 0x11);
    // The third packet starts 2160 ticks (24 ms) before the clock's place.
    const uint64_t pts[] = {1000, 1000 + 2880, 1000 + 2 * 2880 - 2160, 1000 + 3 * 2880 - 2160};
    for (uint64_t t : pts)
        c.reframer.handle_ac3_pes(pes(f, t), 0x81, false);
    ASSERT_EQ(c.out.size(), 3u);
    EXPECT_EQ(c.out[2].pts(), 1000u + 2 * 2880) << "one frame after the last kept one, 720 ticks from its own time";
}

TEST(Ac3Reframing, BufferAboveTheLargestFrameResynchronisesFromIndexTwo)
{
    Capture c;
    // 4000 bytes: a sync word with an unusable header at 0, garbage, then
    // three real 768-byte frames from 1000 on and the start of a fourth.
    Bytes buf(1000, 0x00);
    buf[0] = 0x0B;
    buf[1] = 0x77;
    buf[5] = 31 << 3;
    Bytes tail;
    for (int i = 0; i < 4; ++i)
        tail = concat({tail, ac3_frame(20, uint8_t(i))});
    buf = concat({buf, tail});
    buf.resize(4000, 0x00);
    // A whole frame already lies at 1000 to 1767, yet nothing may leave: while the buffer is this
    // small, the unusable header at its start holds everything back.
    c.reframer.handle_ac3_pes(pes(Bytes(buf.begin(), buf.begin() + 2000), 1), 0x81, false);
    EXPECT_TRUE(c.out.empty()) << "the buffer start has no usable header";
    c.reframer.handle_ac3_pes(pes(Bytes(buf.begin() + 2000, buf.end()), 2), 0x81, false);
    // One frame a packet; the bytes before the first real frame go with it.
    ASSERT_EQ(c.out.size(), 3u);
    EXPECT_EQ(c.out[0].payload(), Bytes(buf.begin(), buf.begin() + 1000 + 768)) << "emitted from index 0";
    EXPECT_EQ(c.out[2].payload(), Bytes(buf.begin() + 1000 + 2 * 768, buf.begin() + 1000 + 3 * 768));
    // What stays is the 696 bytes of the fourth frame that fit into the 4000.
    EXPECT_EQ(c.reframer.leftover_size(0x101), 4000u - 1000 - 3 * 768);
}

TEST(Ac3Reframing, SubstreamChoosesExtensionAndPriority)
{
    struct Case {
        Bytes payload;
        uint8_t stream_type;
        bool hd_core_only;
        uint8_t extension;
        bool priority;
    };
    Bytes truehd = {0xF8, 0x72, 0x6F, 0xBA, 0x00, 0x00};
    const std::vector<Case> cases = {
        {eac3_frame(100, false), 0x84, false, 0x71, true},
        {eac3_frame(100, true), 0x84, false, 0x72, false},
        {eac3_frame(100, true), 0x84, true, 0x71, true},
        {ac3_frame(10, 0), 0x83, false, 0x76, true},
        {truehd, 0x83, false, 0x72, false},
    };
    for (const Case& k : cases) {
        Capture c;
        if (k.stream_type == 0x83)
            c.reframer.handle_truehd_pes(pes(k.payload, 5), k.stream_type);
        else
            c.reframer.handle_ac3_pes(pes(k.payload, 5), k.stream_type, k.hd_core_only);
        ASSERT_EQ(c.out.size(), 1u);
        EXPECT_EQ(c.out[0].extension(), k.extension);
        EXPECT_EQ(c.out[0].priority, k.priority);
        EXPECT_EQ(c.out[0].payload(), k.payload);
    }
}

TEST(DtsReframing, PacketsOfSeveralFramesLeaveAsWholeCoreFrames)
{
    // 512-byte core frames (FSIZE 511) with a marker byte each.
    auto frame = [](uint8_t mark) {
        Bytes f(512, mark);
        // The 14 bits of FSIZE are the last two of 0x3C, all of 0x1F and the top four of 0xF0:
        // 511, for a frame of 511 + 1 bytes.
        const uint8_t head[] = {0x7F, 0xFE, 0x80, 0x01, 0xFC, 0x3C, 0x1F, 0xF0};
        std::copy(std::begin(head), std::end(head), f.begin());
        return f;
    };
    Capture c;
    const Bytes one = frame(1);
    c.reframer.handle_dts_pes(pes(one, 10), 0x82, false);
    const Bytes two = concat({frame(2), frame(3)});
    // The cut at 700 leaves frame 2 whole and 188 bytes of frame 3; the other 324 come with the
    // next packet.
    c.reframer.handle_dts_pes(pes(Bytes(two.begin(), two.begin() + 700), 20), 0x82, false);
    c.reframer.handle_dts_pes(pes(Bytes(two.begin() + 700, two.end()), 30), 0x82, false);
    ASSERT_EQ(c.out.size(), 3u);
    EXPECT_EQ(c.out[0].payload(), one);
    EXPECT_EQ(c.out[1].payload(), frame(2));
    EXPECT_EQ(c.out[2].payload(), frame(3));
    for (const Emitted& e : c.out) {
        EXPECT_EQ(e.extension(), 0x71);
        EXPECT_TRUE(e.priority);
    }
}
