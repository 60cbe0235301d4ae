#include "common/error.h"
#include "demux/probe.h"
#include "demux/ts_demuxer.h"
#include "support/ts_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

using namespace velmora;
using namespace velmora::testing;

namespace {

constexpr uint16_t kVideoPid = 0x1011;
constexpr uint16_t kAudioPid = 0x1100;

// The sequence parameter set of a 1920x1080 interlaced x264 stream at 29.97.
const Bytes kAvcSps = {0x00, 0x00, 0x00, 0x01, 0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9, 0x40, 0x78, 0x04, 0x4F, 0xDE,
                       0x02, 0x20, 0x00, 0x00, 0x7D, 0x20, 0x00, 0x1D, 0x4C, 0x03, 0xE2, 0xC5, 0xB2, 0xC0};
// An AC-3 frame header: 48 kHz, bsid 8, acmod 7.
const Bytes kAc3Frame = {0x0B, 0x77, 0x00, 0x00, 0x14, 0x40, 0xE0, 0x00, 0x00, 0x00};

std::unique_ptr<TsDemuxer> open_bytes(const Bytes& bytes, bool m2ts = false)
{
    return std::make_unique<TsDemuxer>(m2ts ? InputKind::Ts192 : InputKind::Ts188, memory_reader(bytes), m2ts ? 4 : 0);
}

// PAT, PMT and a few PES packets of video and audio with PCRs every packet
// of video.
TsFile simple_stream(int frames, uint64_t pcr_start, uint64_t pcr_step = 27000000 / 25)
{
    TsFile ts;
    uint8_t cc_pat = 0, cc_pmt = 0, cc_v = 0, cc_a = 0;
    ts.add(packetize_section(0, make_pat({{1, 0x100}}), cc_pat));
    ts.add(packetize_section(0x100, make_pmt(kVideoPid, {}, {{0x1B, kVideoPid, {}}, {0x81, kAudioPid, {}}}), cc_pmt));
    for (int i = 0; i < frames; ++i) {
        const uint64_t pcr = (pcr_start + uint64_t(i) * pcr_step) % uint64_t(kPcrWrap);
        Bytes es = kAvcSps;
        es.resize(400, 0xAA);
        ts.add(packetize_pes(kVideoPid, make_pes(0xE0, pcr / 300 + 9000, es, 0), cc_v, pcr));
        Bytes audio = kAc3Frame;
        audio.resize(100, 0x55);
        ts.add(packetize_pes(kAudioPid, make_pes(0xBD, pcr / 300 + 9000, audio), cc_a));
    }
    return ts;
}

} // namespace

TEST(TsPacketTest, PayloadRuleAndPcrFlag)
{
    // An adaptation field of 183 bytes leaves no payload; 182 leaves one byte.
    PacketSpec s{.pid = 0x30, .adaptation_length = 183, .payload = {1}};
    EXPECT_FALSE(TsPacket(make_packet(s).data(), 188).payload_offset());
    s.adaptation_length = 182;
    const TsPacket one(make_packet(s).data(), 188);
    ASSERT_TRUE(one.payload_offset());
    EXPECT_EQ(*one.payload_offset(), 187);

    // Length 0 with the PCR flag bit set in byte 5 carries no PCR.
    Bytes raw = make_packet({.pid = 0x30, .adaptation_length = 0, .payload = Bytes(183, 0)});
    raw[5] |= 0x10;
    EXPECT_FALSE(TsPacket(raw.data(), 188).has_pcr());
    EXPECT_THROW(TsPacket(raw.data(), 188).pcr(), Error);
    // Nor does a field too short for the flags and the PCR's 6 bytes.
    Bytes short_field = make_packet({.pid = 0x30, .adaptation_length = 6, .payload = Bytes(177, 0)});
    short_field[5] |= 0x10;
    EXPECT_FALSE(TsPacket(short_field.data(), 188).has_pcr());

    // The largest PCR survives the round trip.
    const uint64_t max_pcr = 0x1FFFFFFFFull * 300 + 299;
    EXPECT_EQ(TsPacket(make_packet({.pid = 0x30, .pcr = max_pcr}).data(), 188).pcr(), max_pcr);
}

TEST(TsPacketTest, ConstructionChecks)
{
    const Bytes p = make_packet({});
    EXPECT_STREQ(
        [&] {
            try {
                TsPacket(p.data(), 0);
            } catch (const Error& e) {
                return std::string(e.what());
            }
            return std::string();
        }()
            .c_str(),
        "null packet");
    EXPECT_THROW(TsPacket(p.data(), 187), Error);
    Bytes bad = p;
    bad[0] = 0x48;
    EXPECT_THROW(TsPacket(bad.data(), 188), Error);
}

TEST(TsDemuxerTest, Ts192WithGarbageBeforeTheFirstPrefix)
{
    TsFile ts = simple_stream(4, 27000000);
    ts.leading_garbage = {0x12, 0x34, 0x56};
    auto d = open_bytes(ts.bytes(true), true);
    int packets = 0;
    while (d->read_ts_packet())
        ++packets;
    EXPECT_EQ(packets, int(ts.packets.size()));
}

TEST(TsDemuxerTest, PcrRangeAndDuration)
{
    struct Case {
        const char* name;
        uint64_t start;
        int frames;
        double seconds;
    } cases[] = {
        {"plain", 27000000, 26, 1.0},
        // The clock wraps between the first and the last PCR.
        {"wrap", uint64_t(kPcrWrap) - 27000000 / 2, 26, 1.0},
        // Only one PCR: the duration is 0.
        {"single", 27000000, 1, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = open_bytes(simple_stream(c.frames, c.start).bytes());
        d->find_pcr_range();
        EXPECT_EQ(d->first_pcr, int64_t(c.start));
        EXPECT_EQ(d->pcr_pid, kVideoPid);
        EXPECT_NEAR(d->stream_duration(), c.seconds, 1e-9);
    }
    // No PCR at all: both -1 and a duration of 0.
    TsFile none;
    uint8_t cc = 0;
    for (int i = 0; i < 20; ++i)
        none.add(packetize_pes(kAudioPid, make_pes(0xC0, 0, Bytes(100, 0)), cc));
    auto d = open_bytes(none.bytes());
    d->find_pcr_range();
    EXPECT_EQ(d->first_pcr, -1);
    EXPECT_EQ(d->last_pcr, -1);
    EXPECT_EQ(d->stream_duration(), 0.0);
}

TEST(TsDemuxerTest, SeekToPcrLandsWithinASecond)
{
    auto d = open_bytes(simple_stream(250, 27000000).bytes());
    d->scan();
    const int64_t target = d->first_pcr + 5 * 27000000;
    d->seek_to_pcr(target);
    const int64_t c = d->next_pcr();
    EXPECT_LT(std::llabs(c - target), 27000000);
}

TEST(TsDemuxerTest, SeekWithAClockSpanBelowTheFileSizeDoesNotDivideByZero)
{
    // 100 frames 1 tick apart: the span in ticks is far below the byte count.
    auto d = open_bytes(simple_stream(100, 27000000, 1).bytes());
    d->scan();
    ASSERT_GT(d->file_size, d->last_pcr - d->first_pcr);
    d->seek_to_pcr(d->first_pcr + 50);
    const auto batch = d->read_pes_batch();
    EXPECT_FALSE(batch.empty());
}

TEST(TsDemuxerTest, SeekRewindDropsPartlyAssembledPackets)
{
    // Audio A spans six packets; a small packet of another PID completes
    // while A is half read.
    TsFile ts;
    uint8_t cc_a = 0, cc_b = 0;
    const Bytes a = make_pes(0xBD, 0, Bytes(1000, 0x11));
    auto a_packets = packetize_pes(kAudioPid, a, cc_a);
    ts.add(std::vector<Bytes>(a_packets.begin(), a_packets.begin() + 2));
    ts.add(packetize_pes(kVideoPid, make_pes(0xE0, 0, Bytes(50, 0x22)), cc_b));
    ts.add(std::vector<Bytes>(a_packets.begin() + 2, a_packets.end()));
    auto d = open_bytes(ts.bytes());

    auto b = d->read_pes_batch();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].pid, kVideoPid);
    ASSERT_EQ(d->pending_pes.size(), 1u);
    d->seek_to_pcr(-1);
    EXPECT_TRUE(d->pending_pes.empty());
    // From the start again: the same two packets, A whole.
    std::vector<std::pair<int, size_t>> got;
    for (b = d->read_pes_batch(); !b.empty(); b = d->read_pes_batch())
        for (const PesPacket& p : b)
            got.emplace_back(p.pid, p.bytes.size());
    const std::vector<std::pair<int, size_t>> want = {{kVideoPid, 64}, {kAudioPid, a.size()}};
    EXPECT_EQ(got, want);
}

TEST(PesReassemblyTest, CompletesByLengthOrAtTheNextStart)
{
    TsFile ts;
    uint8_t cc_v = 0, cc_a = 0;
    // An audio packet of PES_packet_length 178 fits one transport packet.
    const Bytes small = make_pes(0xBD, 900, Bytes(178 - 8, 0x22));
    ASSERT_EQ(small.size(), 184u);
    ts.add(packetize_pes(kAudioPid, small, cc_a));
    // A video packet of unbounded length over 50 transport packets, with an
    // audio packet interleaved.
    const Bytes video = make_pes(0xE0, 1800, Bytes(50 * 184 - 14, 0x33), 0);
    auto video_packets = packetize_pes(kVideoPid, video, cc_v);
    ASSERT_EQ(video_packets.size(), 50u);
    ts.add(std::vector<Bytes>(video_packets.begin(), video_packets.begin() + 25));
    ts.add(packetize_pes(kAudioPid, make_pes(0xBD, 2700, Bytes(300, 0x44)), cc_a));
    ts.add(std::vector<Bytes>(video_packets.begin() + 25, video_packets.end()));
    // The next video start hands the first one out.
    ts.add(packetize_pes(kVideoPid, make_pes(0xE0, 3600, Bytes(100000, 0x55), 0), cc_v));
    ts.add(packetize_pes(kAudioPid, make_pes(0xBD, 4500, Bytes(100, 0x66)), cc_a));
    // Three packets left pending at the end: a long audio one cut short, and two more.
    Bytes cut = make_pes(0xBD, 5400, Bytes(1000, 0x77));
    auto cut_packets = packetize_pes(kAudioPid, cut, cc_a);
    ts.add(cut_packets.front());
    ts.add(packetize_pes(0x1200, make_pes(0xC0, 5400, Bytes(1000, 0x88)), cc_a).front());

    auto d = open_bytes(ts.bytes());
    d->pcr_pid = 0xFFFF;
    std::vector<std::pair<int, size_t>> pts_seen;
    d->on_pts = [&](uint64_t pts, int pid) { pts_seen.emplace_back(pid, size_t(pts)); };

    auto b = d->read_pes_batch();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].pid, kAudioPid);
    EXPECT_EQ(b[0].bytes, small);

    b = d->read_pes_batch(); // the interleaved audio completes first
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].pid, kAudioPid);
    EXPECT_EQ(b[0].bytes.size(), 300u + 14);

    b = d->read_pes_batch(); // the video, at the next start of its PID
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].pid, kVideoPid);
    EXPECT_EQ(b[0].bytes.size(), video.size());
    EXPECT_EQ((b[0].bytes[4] << 8 | b[0].bytes[5]), int(video.size() - 6));

    b = d->read_pes_batch();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].bytes[3], 0xBD);

    b = d->read_pes_batch(); // end of input: what is pending, in the order begun
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0].pid, kVideoPid);
    EXPECT_EQ(b[0].bytes.size(), 100000u + 14);
    EXPECT_EQ((b[0].bytes[4] << 8 | b[0].bytes[5]), 0); // too long for the 16-bit field
    EXPECT_EQ(b[1].pid, kAudioPid);
    EXPECT_EQ(b[1].bytes.size(), 184u);
    EXPECT_EQ((b[1].bytes[4] << 8 | b[1].bytes[5]), 184 - 6);
    EXPECT_EQ(b[2].pid, 0x1200);
    EXPECT_TRUE(d->read_pes_batch().empty());

    ASSERT_GE(pts_seen.size(), 3u);
    EXPECT_EQ(pts_seen[0], std::make_pair(int(kAudioPid), size_t(900)));
    EXPECT_EQ(pts_seen[1], std::make_pair(int(kVideoPid), size_t(1800)));
}

TEST(PesHeaderTest, TimestampsAndExtension)
{
    // PTS_DTS_flags 11 with PES_header_data_length 10.
    Bytes h = {0, 0, 1, 0xE0, 0, 0, 0x80, 0xC0, 10};
    put_timestamp(h, 3, 0x1ABCDEF01ull);
    put_timestamp(h, 1, 0x1ABCDEF00ull);
    const auto header = parse_pes_header(h.data(), h.size());
    ASSERT_TRUE(header);
    EXPECT_TRUE(header->has_pts());
    EXPECT_EQ(header->pts(), 0x1ABCDEF01ull);
    EXPECT_EQ(header->dts(), 0x1ABCDEF00ull);

    struct Case {
        const char* name;
        Bytes bytes;
        bool valid;
    } cases[] = {
        {"short", {0, 0, 1, 0xE0, 0, 0, 0x80, 0}, false},
        {"prefix", {0, 1, 1, 0xE0, 0, 0, 0x80, 0, 0}, false},
        {"length below header", {0, 0, 1, 0xE0, 0, 2, 0x80, 0x80, 5, 1, 2, 3, 4, 5}, false},
        {"header cut", {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5, 1, 2}, false},
        {"unbounded", {0, 0, 1, 0xE0, 0, 0, 0x80, 0, 0}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bool(parse_pes_header(c.bytes.data(), c.bytes.size())), c.valid) << c.name;

    // A VC-1 header: PTS, then the PES extension with stream_id_extension 0x55.
    Bytes vc1 = {0, 0, 1, 0xFD, 0, 0, 0x81, 0x81, 8};
    put_timestamp(vc1, 2, 9000);
    vc1.insert(vc1.end(), {0x01, 0x81, 0x55});
    EXPECT_EQ(stream_id_extension(vc1.data(), vc1.size(), 6), 0x55);
    vc1[6 + 1] &= ~0x01; // no PES_extension_flag
    EXPECT_EQ(stream_id_extension(vc1.data(), vc1.size(), 6), 0);
    EXPECT_EQ(stream_id_extension(vc1.data(), 9, 6), 0); // header cut off
}

TEST(PesReassemblyTest, APacketThatNeverEndsIsHandedOutAtTheSizeLimit)
{
    // One start and then 65 MiB of continuation payload on the same PID.
    Bytes bytes = make_packet({.pid = kVideoPid, .unit_start = true, .payload = [] {
                                   Bytes b = make_pes(0xE0, 0, {}, 0);
                                   b.resize(184, 0);
                                   return b;
                               }()});
    const Bytes more = make_packet({.pid = kVideoPid, .payload = Bytes(184, 0)});
    const size_t count = (size_t(65) << 20) / 184;
    bytes.reserve(bytes.size() + count * 188);
    for (size_t i = 0; i < count; ++i)
        bytes.insert(bytes.end(), more.begin(), more.end());
    auto d = open_bytes(bytes);
    auto b = d->read_pes_batch();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_LE(b[0].bytes.size(), (size_t(64) << 20) + 184);
    EXPECT_GT(b[0].bytes.size(), size_t(63) << 20);
    size_t rest = 0;
    for (b = d->read_pes_batch(); !b.empty(); b = d->read_pes_batch())
        rest += b.size();
    EXPECT_EQ(rest, 0u); // what follows has no start of its own and is dropped
}

// A recording whose PMT changes on the way: video on kVideoPid, audio
// frames of marked payload on the PIDs and types its tables give.
struct TableChanges {
    TsFile ts;
    uint8_t cc_pat = 0, cc_pmt = 0, cc_video = 0;
    std::map<uint16_t, uint8_t> cc_audio;
    int frames = 0;

    TableChanges() { ts.add(packetize_section(0, make_pat({{1, 0x100}}), cc_pat)); }
    void pmt(uint8_t audio_type, uint16_t audio_pid)
    {
        ts.add(packetize_section(0x100, make_pmt(kVideoPid, {}, {{0x1B, kVideoPid, {}}, {audio_type, audio_pid, {}}}),
                                 cc_pmt));
    }
    void frame(uint16_t audio_pid, uint8_t stream_id, uint8_t marker)
    {
        const uint64_t pcr = 27000000 + uint64_t(frames++) * 1080000;
        Bytes es = kAvcSps;
        es.resize(400, 0xAA);
        ts.add(packetize_pes(kVideoPid, make_pes(0xE0, pcr / 300 + 9000, es, 0), cc_video, pcr));
        ts.add(
            packetize_pes(audio_pid, make_pes(stream_id, pcr / 300 + 9000, Bytes(100, marker)), cc_audio[audio_pid]));
    }
    // Every PES packet of a whole read, as the muxer gets them.
    std::vector<PesPacket> read()
    {
        auto d = open_bytes(ts.bytes());
        d->scan();
        d->seek_to_pcr(-1);
        std::vector<PesPacket> all;
        for (PesBatch b = d->read_pes_batch(); !b.empty(); b = d->read_pes_batch())
            for (PesPacket& p : b)
                all.push_back(std::move(p));
        late = d->late_streams;
        error_packets = d->error_packets();
        bad_crc_sections = d->bad_crc_sections();
        return all;
    }
    std::vector<TsDemuxer::LateStream> late;
    uint64_t error_packets = 0, bad_crc_sections = 0;
};

// A later PMT moves the audio to another PID: the new PID's packets continue
// the old stream under its PID, and what still comes on the old PID after
// the table (the last of it) is dropped rather than mixed in.
TEST(TsDemuxerTest, AStreamMovedByALaterPmtGoesOnUnderItsOldPid)
{
    constexpr uint16_t kMovedPid = 0x160;
    TableChanges rec;
    rec.pmt(0x81, kAudioPid);
    for (int i = 0; i < 3; ++i)
        rec.frame(kAudioPid, 0xBD, 0x55);
    rec.pmt(0x81, kMovedPid);
    rec.frame(kAudioPid, 0xBD, 0x66); // sent on the old PID after the table
    for (int i = 0; i < 3; ++i)
        rec.frame(kMovedPid, 0xBD, 0x77);

    std::vector<std::pair<uint16_t, uint8_t>> audio; // PID and marker of each audio packet
    for (const PesPacket& p : rec.read())
        if (p.bytes.size() > 3 && p.bytes[3] == 0xBD)
            audio.emplace_back(p.pid, p.bytes.back());
    const std::vector<std::pair<uint16_t, uint8_t>> expected = {{kAudioPid, 0x55}, {kAudioPid, 0x55},
                                                                {kAudioPid, 0x55}, {kAudioPid, 0x77},
                                                                {kAudioPid, 0x77}, {kAudioPid, 0x77}};
    EXPECT_EQ(audio, expected);
    EXPECT_TRUE(rec.late.empty());
}

// A later PMT gives the audio's PID another type of stream: what follows is
// not the stream the disc declares, so it ends there, and the table change
// is listed for the run to say so.
TEST(TsDemuxerTest, AStreamWhosePidALaterPmtRetypesEndsThere)
{
    TableChanges rec;
    rec.pmt(0x81, kAudioPid);
    for (int i = 0; i < 3; ++i)
        rec.frame(kAudioPid, 0xC0, 0x55);
    rec.pmt(0x03, kAudioPid);
    for (int i = 0; i < 3; ++i)
        rec.frame(kAudioPid, 0xC0, 0x77);

    std::vector<uint8_t> audio;
    int video = 0;
    for (const PesPacket& p : rec.read()) {
        if (p.pid == kAudioPid)
            audio.push_back(p.bytes.back());
        video += p.pid == kVideoPid;
    }
    EXPECT_EQ(audio, (std::vector<uint8_t>{0x55, 0x55, 0x55}));
    EXPECT_EQ(video, 6);
    ASSERT_EQ(rec.late.size(), 1u);
    EXPECT_EQ(rec.late[0].new_type, 0x03);
    EXPECT_EQ(rec.late[0].label.rfind("PID 0x1100 (", 0), 0u) << rec.late[0].label;
}

// Damage the transport layer shows is not believed: a table section whose
// CRC is wrong (a flipped bit) is ignored, a packet marked with
// transport_error_indicator is dropped, and both are counted for the run's
// summary. (The damaged PMT would give the audio's PID type 0x83 and end it.)
TEST(TsDemuxerTest, DamagedTablesAreIgnoredAndMarkedPacketsDroppedAndCounted)
{
    // The PMT's section with the audio's stream_type byte changed and its CRC kept.
    const auto damaged_pmt = [](TableChanges& rec) {
        Bytes section = make_pmt(kVideoPid, {}, {{0x1B, kVideoPid, {}}, {0x81, kAudioPid, {}}});
        section[8 + 4 + 5] = 0x83;
        rec.ts.add(packetize_section(0x100, section, rec.cc_pmt));
    };
    // Marks the transport packet `back` packets before the last.
    const auto mark = [](TableChanges& rec, size_t back) {
        rec.ts.packets[rec.ts.packets.size() - 1 - back][1] |= 0x80;
    };
    struct Case {
        const char* what;
        std::function<void(TableChanges&)> middle; // between three frames and three more
        std::vector<uint8_t> audio;                // the markers of the audio packets read
        uint64_t error_packets, bad_crc_sections;
    };
    const std::vector<uint8_t> all = {0x55, 0x55, 0x55, 0x77, 0x77, 0x77};
    const Case cases[] = {
        {"nothing damaged", [](TableChanges&) {}, all, 0, 0},
        {"a later PMT with a flipped bit", damaged_pmt, all, 0, 1},
        {"the same PMT twice",
         [&](TableChanges& r) {
             damaged_pmt(r);
             damaged_pmt(r);
         },
         all, 0, 2},
        {"a marked audio packet",
         [&](TableChanges& r) {
             r.frame(kAudioPid, 0xBD, 0x66);
             mark(r, 0);
         },
         all, 1, 0},
        {"a marked video packet and a marked PAT",
         [&](TableChanges& r) {
             r.frame(kAudioPid, 0xBD, 0x66);
             mark(r, 1);
             r.ts.add(packetize_section(0, make_pat({{1, 0x100}}), r.cc_pat));
             mark(r, 0);
         },
         {0x55, 0x55, 0x55, 0x66, 0x77, 0x77, 0x77},
         2,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TableChanges rec;
        rec.pmt(0x81, kAudioPid);
        for (int i = 0; i < 3; ++i)
            rec.frame(kAudioPid, 0xBD, 0x55);
        c.middle(rec);
        for (int i = 0; i < 3; ++i)
            rec.frame(kAudioPid, 0xBD, 0x77);
        std::vector<uint8_t> audio;
        for (const PesPacket& p : rec.read())
            if (p.pid == kAudioPid)
                audio.push_back(p.bytes.back());
        EXPECT_EQ(audio, c.audio);
        EXPECT_TRUE(rec.late.empty());
        EXPECT_EQ(rec.error_packets, c.error_packets);
        EXPECT_EQ(rec.bad_crc_sections, c.bad_crc_sections);
    }
}

// The scan takes the first tables whose CRC is right.
TEST(TsDemuxerTest, TheScanPassesOverTablesWithAWrongCrc)
{
    TsFile ts;
    uint8_t cc_pat = 0, cc_pmt = 0, cc_v = 0;
    Bytes pat = make_pat({{1, 0x200}});
    pat[11] ^= 0x01; // the PMT on 0x201
    ts.add(packetize_section(0, pat, cc_pat));
    Bytes pmt = make_pmt(kVideoPid, {}, {{0x1B, kVideoPid, {}}, {0x81, kAudioPid, {}}});
    pmt[8 + 4 + 5] = 0x83;
    ts.add(packetize_section(0x200, pmt, cc_pmt));
    ts.add(packetize_section(0, make_pat({{1, 0x200}}), cc_pat));
    ts.add(packetize_section(0x200, pmt, cc_pmt));
    ts.add(packetize_section(0x200, make_pmt(kVideoPid, {}, {{0x1B, kVideoPid, {}}, {0x81, kAudioPid, {}}}), cc_pmt));
    for (int i = 0; i < 3; ++i) {
        const uint64_t pcr = 27000000 + uint64_t(i) * 1080000;
        Bytes es = kAvcSps;
        es.resize(400, 0xAA);
        ts.add(packetize_pes(kVideoPid, make_pes(0xE0, pcr / 300 + 9000, es, 0), cc_v, pcr));
    }
    auto d = open_bytes(ts.bytes());
    d->scan();
    ASSERT_EQ(d->services.size(), 1u);
    EXPECT_EQ(d->services[0].pmt_pid, 0x200);
    ASSERT_EQ(d->streams.size(), 2u);
    EXPECT_EQ(d->streams[1].stream_type(), 0x81);
    // (The damaged PMT before the good PAT is on no PID the scan reads yet.)
    EXPECT_EQ(d->bad_crc_sections(), 2u);
}
