// The timing rules of the check on hand-made discs: a stream file built
// packet by packet that keeps every rule passes, and each that breaks one of
// them fails with one line naming it.

#include "check/disc_check.h"

#include "author/clip_info_clpi.h"
#include "author/playlist_mpls.h"
#include "author/video_rework.h"
#include "common/clock.h"
#include "common/stream_type.h"
#include "common/video_formats.h"
#include "support/ts_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora {
namespace {

using testing::Bytes;

constexpr int64_t kMs = 27000;      // 27 MHz ticks of a millisecond
constexpr uint64_t kStart = 180000; // the first picture's decode time: 2 s
constexpr uint16_t kVideo = 0x1011, kAc3 = 0x1100, kDts = 0x1101, kPg = 0x1200, kPcr = 0x1001;

// What the stream file and its clip information are made of; as it stands,
// a stream that keeps every rule.
struct Shape {
    // Picture times: 23.976 frames/s, or 29.97 with pictures of two and three
    // fields in turn (pulldown), or 23.976 rounded to the millisecond.
    enum class Grid { frames, pulldown, milliseconds } grid = Grid::frames;
    uint32_t recording_rate = max_ts_recording_rate;
    int64_t packet_gap = 2 * 864; // 27 MHz ticks from one packet to the next, at least
    int squeezed = -1;            // this source packet comes 500 ticks after the one before
    int64_t pcr_every = 40 * kMs; // 0: no PCR
    // How long before its decode time each unit's first packet is due (the
    // audio's: of the AC-3; the DTS stream's are due 300 ms before).
    int64_t video_lead = 500 * kMs, audio_lead = 300 * kMs, graphics_lead = 300 * kMs;
    int swapped = -1;       // this picture and the next exchange their PTS
    bool late_tail = false; // the last DTS packet's second half (a PES without PTS) comes 40 ms after it is due
    // The first table on this PID (the PAT's 0x0000, the PMT's 0x0100) with a
    // bit flipped and its CRC kept: the PAT names the PMT 0x0101, the PMT
    // gives the AC-3 stream type 0x01.
    int damaged_table = -1;
    // A PMT of two packets (long descriptors on two streams), whose last
    // entry is MPEG-1 audio on 0x1300, which a disc cannot carry.
    bool long_pmt = false;
    // Where the code byte of each random-access picture's SPS is, from the
    // first byte of its PES packet (-1: just after the access unit delimiter).
    int sps_at = -1;
};

Bytes pes(uint8_t stream_id, uint64_t pts, std::optional<uint64_t> dts, const Bytes& es)
{
    Bytes b = {0, 0, 1, stream_id, 0, 0, 0x80, uint8_t(dts ? 0xC0 : 0x80), uint8_t(dts ? 10 : 5)};
    b.resize(9 + b[8]);
    clock::put_pes_time(&b[9], pts, dts ? 3 : 2);
    if (dts)
        clock::put_pes_time(&b[14], *dts, 1);
    b.insert(b.end(), es.begin(), es.end());
    const size_t length = b.size() - 6 < 0x10000 ? b.size() - 6 : 0;
    b[4] = uint8_t(length >> 8);
    b[5] = uint8_t(length);
    return b;
}

// The bytes of a PES packet's header with PTS and DTS.
constexpr int kVideoPesHeader = 19;

// An H.264 picture: access unit delimiter, then SPS and IDR slice or a slice;
// the SPS's code byte `sps_at` bytes into its PES packet.
Bytes picture(bool idr, int sps_at = -1)
{
    Bytes b = {0, 0, 0, 1, 0x09, 0xF0};
    if (idr && sps_at >= 0)
        b.resize(size_t(sps_at - kVideoPesHeader - 4), 0xFF);
    if (idr)
        b.insert(b.end(), {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x28, 0, 0, 0, 1, 0x65});
    else
        b.insert(b.end(), {0, 0, 0, 1, 0x41});
    b.resize(idr ? 6000 : 1500, 0xAA);
    return b;
}

// An AC-3 frame at 48 kHz of 1536 bytes.
Bytes ac3_frame()
{
    Bytes f(1536, 0x00);
    f[0] = 0x0B;
    f[1] = 0x77;
    f[4] = 28;
    f[5] = 8 << 3;
    return f;
}

struct Send {
    int64_t due;                // the first packet's arrival, 27 MHz
    std::vector<Bytes> packets; // empty: one PCR packet
};

class MemoryDisc : public check::DiscFiles {
public:
    std::map<std::string, Bytes> files;

    std::vector<std::string> list(const std::string& folder) const override
    {
        std::vector<std::string> names;
        for (const auto& [path, bytes] : files)
            if (path.rfind(folder + "/", 0) == 0 && path.find('/', folder.size() + 1) == std::string::npos)
                names.push_back(path.substr(folder.size() + 1));
        return names;
    }
    bool is_folder(const std::string& path) const override
    {
        return std::any_of(files.begin(), files.end(),
                           [&](const auto& f) { return f.first.rfind(path + "/", 0) == 0; });
    }
    int64_t size(const std::string& path) const override
    {
        const auto f = files.find(path);
        return f == files.end() ? -1 : int64_t(f->second.size());
    }
    void read(const std::string& path, const std::function<bool(const uint8_t*, size_t)>& sink) const override
    {
        const Bytes& b = files.at(path);
        // Pieces that split source packets, as a disc image's extents do.
        for (size_t at = 0; at < b.size(); at += 1000)
            if (!sink(b.data() + at, std::min<size_t>(1000, b.size() - at)))
                return;
    }
    uint64_t total_bytes() const override
    {
        uint64_t n = 0;
        for (const auto& [path, bytes] : files)
            n += bytes.size();
        return n;
    }
};

MemoryDisc make_disc(const Shape& shape)
{
    const bool pulldown = shape.grid == Shape::Grid::pulldown;
    const double frame = pulldown ? 3003 : 3753.75;
    std::vector<Send> sends;
    std::map<uint16_t, uint8_t> cc;
    auto add = [&](int64_t due, uint16_t pid, const Bytes& p) {
        sends.push_back({due, testing::packetize_pes(pid, p, cc[pid])});
    };

    // 48 pictures in two GOPs, each decoded when it is shown (DTS = PTS).
    constexpr int kPictures = 48;
    std::vector<uint64_t> pts(kPictures);
    double at = 0;
    for (int i = 0; i < kPictures; ++i) {
        pts[size_t(i)] = kStart + uint64_t(std::llround(at));
        if (shape.grid == Shape::Grid::milliseconds)
            pts[size_t(i)] = kStart + uint64_t(std::llround(at / 90) * 90);
        at += pulldown ? (i % 2 ? 1.5 : 1.0) * frame : frame;
    }
    const uint64_t end_pts = pts.back() + uint64_t(std::llround(frame));
    std::vector<uint64_t> shown = pts;
    if (shape.swapped >= 0)
        std::swap(shown[size_t(shape.swapped)], shown[size_t(shape.swapped) + 1]);
    for (int i = 0; i < kPictures; ++i) {
        add(int64_t(pts[size_t(i)]) * 300 - shape.video_lead, kVideo,
            pes(0xE0, shown[size_t(i)], pts[size_t(i)], picture(i % 24 == 0, shape.sps_at)));
    }
    // AC-3 and DTS audio over the pictures, a frame each 32 ms.
    constexpr int kFrames = 63;
    for (int i = 0; i < kFrames; ++i) {
        const uint64_t t = kStart + uint64_t(i) * 2880;
        add(int64_t(t) * 300 - shape.audio_lead, kAc3, pes(0xBD, t, std::nullopt, ac3_frame()));
        const Bytes frame_bytes(1000, 0x7F);
        if (i + 1 < kFrames || !shape.late_tail) {
            add(int64_t(t) * 300 - 300 * kMs, kDts, pes(0xBD, t, std::nullopt, frame_bytes));
        } else {
            add(int64_t(t) * 300 - 300 * kMs, kDts, pes(0xBD, t, std::nullopt, Bytes(500, 0x7F)));
            Bytes tail = {0, 0, 1, 0xBD, 0, 0, 0x80, 0x00, 0x00};
            tail.insert(tail.end(), 500, 0x7F);
            tail[5] = uint8_t(tail.size() - 6);
            tail[4] = uint8_t((tail.size() - 6) >> 8);
            add(int64_t(t) * 300 + 40 * kMs, kDts, tail);
        }
    }
    // Three graphics segments, decoded 10 ms before they are shown.
    for (int i = 0; i < 3; ++i) {
        const uint64_t t = kStart + 45000 + uint64_t(i) * 90;
        add(int64_t(t - 900) * 300 - shape.graphics_lead, kPg, pes(0xBD, t, t - 900, Bytes(200, uint8_t(0x14 + i))));
    }
    // Tables every 50 ms, the SIT every 500 ms, PCR as the shape says, to
    // the end of the last unit.
    int64_t last_due = 0;
    for (const Send& s : sends)
        last_due = std::max(last_due, s.due);
    uint8_t table_cc[3] = {};
    const Bytes pat = testing::make_pat({{1, 0x0100}});
    Bytes long_descriptor(120, 0x55);
    long_descriptor[0] = 0x80; // user private
    long_descriptor[1] = 118;
    const Bytes none;
    std::vector<testing::PmtStream> pmt_streams = {
        {stream_type::video_h264, kVideo, shape.long_pmt ? long_descriptor : none},
        {stream_type::audio_ac3, kAc3, {}},
        {stream_type::audio_dts, kDts, shape.long_pmt ? long_descriptor : none},
        {stream_type::sub_pg, kPg, {}}};
    if (shape.long_pmt)
        pmt_streams.push_back({stream_type::audio_mpeg1, 0x1300, {}});
    const Bytes pmt = testing::make_pmt(kPcr, {}, pmt_streams);
    const Bytes sit = testing::make_section(0x7F, 0xFFFF, {0xF0, 0x00});
    for (int64_t t = 0; t <= last_due + 100 * kMs; t += 50 * kMs) {
        Bytes pat_now = pat, pmt_now = pmt;
        if (t == 0 && shape.damaged_table == 0x0000)
            pat_now[11] ^= 0x01;
        if (t == 0 && shape.damaged_table == 0x0100)
            pmt_now[12 + 5] ^= 0x80;
        std::vector<Bytes> tables = testing::packetize_section(0x0000, pat_now, table_cc[0]);
        const std::vector<Bytes> p = testing::packetize_section(0x0100, pmt_now, table_cc[1]);
        tables.insert(tables.end(), p.begin(), p.end());
        if (t % (500 * kMs) == 0) {
            const std::vector<Bytes> s = testing::packetize_section(0x001F, sit, table_cc[2]);
            tables.insert(tables.end(), s.begin(), s.end());
        }
        sends.push_back({t, tables});
    }
    for (int64_t t = 0; shape.pcr_every > 0 && t <= last_due + 100 * kMs; t += shape.pcr_every)
        sends.push_back({t, {}});
    std::stable_sort(sends.begin(), sends.end(), [](const Send& a, const Send& b) { return a.due < b.due; });

    // The packets in order, each at its due time or one gap after the one
    // before; a PCR packet carries its own arrival (the clocks are one).
    Bytes m2ts;
    int64_t clock = -shape.packet_gap;
    uint32_t count = 0;
    auto put = [&](const Bytes& packet, int64_t due) {
        clock = std::max(due, clock + (int(count) == shape.squeezed ? 500 : shape.packet_gap));
        Bytes p = packet;
        if (p.empty()) {
            testing::PacketSpec pcr;
            pcr.pid = kPcr;
            pcr.pcr = uint64_t(clock);
            p = testing::make_packet(pcr);
        }
        const auto ats = uint32_t(clock) & clock::kAtsMask;
        m2ts.insert(m2ts.end(), {uint8_t(ats >> 24), uint8_t(ats >> 16), uint8_t(ats >> 8), uint8_t(ats)});
        m2ts.insert(m2ts.end(), p.begin(), p.end());
        ++count;
    };
    for (const Send& s : sends) {
        if (s.packets.empty())
            put({}, s.due);
        for (size_t k = 0; k < s.packets.size(); ++k)
            put(s.packets[k], k == 0 ? s.due : 0);
    }
    testing::PacketSpec null_packet;
    null_packet.payload = Bytes(184, 0xFF);
    while (count % 32 != 0)
        put(testing::make_packet(null_packet), 0);

    // The EP map: each GOP's first picture, found by its PES in the file,
    // to its last packet.
    auto pid_at = [&](uint32_t spn) { return (m2ts[size_t(spn) * 192 + 5] & 0x1F) << 8 | m2ts[size_t(spn) * 192 + 6]; };
    auto starts = [&](uint32_t spn) { return (m2ts[size_t(spn) * 192 + 5] & 0x40) != 0; };
    std::vector<EntryPoint> entries;
    for (uint32_t spn = 0; spn < count; ++spn) {
        if (pid_at(spn) != kVideo || !starts(spn))
            continue;
        const uint8_t* p = &m2ts[size_t(spn) * 192 + 4];
        const uint64_t t = clock::read_pes_time(p + ((p[3] & 0x20) ? 5 + p[4] : 4) + 9);
        if (size_t(std::find(shown.begin(), shown.end(), t) - shown.begin()) % 24 != 0)
            continue;
        uint32_t last = spn;
        for (uint32_t k = spn + 1; k < count && !(pid_at(k) == kVideo && starts(k)); ++k)
            if (pid_at(k) == kVideo)
                last = k;
        entries.push_back({t, spn, last});
    }

    EsEntry video = EsEntry::made_up(stream_type::video_h264, kVideo);
    video.video_format = pulldown ? video_format::i1080 : video_format::p1080;
    video.frame_rate = pulldown ? frame_rate::r29_97 : frame_rate::r23_976;
    video.aspect_ratio = aspect_ratio::a16_9;
    EsEntry ac3 = EsEntry::made_up(stream_type::audio_ac3, kAc3), dts = EsEntry::made_up(stream_type::audio_dts, kDts);
    for (EsEntry* a : {&ac3, &dts}) {
        a->audio_presentation = audio_presentation::stereo;
        a->sampling_frequency = sampling_frequency::f48k;
    }
    const std::vector<EsEntry> streams = {video, ac3, dts, EsEntry::made_up(stream_type::sub_pg, kPg)};
    const auto in = uint32_t(kStart / 2), out = uint32_t(end_pts / 2);
    MemoryDisc disc;
    disc.files["BDMV/index.bdmv"] = {};
    disc.files["BDMV/MovieObject.bdmv"] = {};
    disc.files["BDMV/PLAYLIST/00000.mpls"] = build_playlist_mpls(streams, 0, in, out, 1, {in});
    disc.files["BDMV/CLIPINF/00000.clpi"] =
        build_clip_info_clpi(entries, streams, count, in, out, shape.recording_rate);
    disc.files["BDMV/STREAM/00000.m2ts"] = m2ts;
    return disc;
}

std::string lines(const std::vector<std::string>& v)
{
    std::string s;
    for (const std::string& l : v)
        s += l + "\n";
    return s;
}

TEST(CheckTiming, AStreamThatKeepsTheRulesPasses)
{
    for (const Shape::Grid grid : {Shape::Grid::frames, Shape::Grid::pulldown}) {
        Shape shape;
        shape.grid = grid;
        const MemoryDisc disc = make_disc(shape);
        const check::DiscCheck c = check::check_files(disc, "hand-made");
        ASSERT_EQ(c.titles.size(), 1u);
        ASSERT_EQ(c.titles[0].clips.size(), 1u);
        const check::ClipCheck& t = c.titles[0].clips[0];
        EXPECT_TRUE(c.ok()) << lines(t.failures);
        EXPECT_TRUE(t.warnings.empty()) << lines(t.warnings);
        const std::string notes = lines(t.notes);
        for (const char* note :
             {"clock: 95 PCR, at most 40",
              "audio 0x1100 AC-3: 63 packets, 63 frames, whole 299 ms or more before their decode time, begun at "
              "most 300 ms before it",
              "audio 0x1101 DTS: 63 packets, whole 299 ms or more before their decode time",
              "graphics 0x1200 PG: 3 segments in 1 display set, whole 300 ms or more before their decode time",
              "presentation graphics: 1 stream, 1 display set",
              "decoding: 48 pictures with a PTS, whole 498 ms or more before their decode time, begun at most 500 ms "
              "before it"})
            EXPECT_NE(notes.find(note), std::string::npos) << note << "\n" << notes;
        EXPECT_NE(notes.find(grid == Shape::Grid::frames
                                 ? "presentation: 47 steps between the pictures' times, 0 of them off the grid of "
                                   "23.976 frames/s"
                                 : "0 of them off the grid of 29.97 frames/s"),
                  std::string::npos)
            << notes;
        const std::string json = check::report_json(c);
        EXPECT_NE(json.find("\"packets_too_close\": 0}"), std::string::npos) << json;
        EXPECT_NE(json.find("\"pcr_gaps_over_100ms\": 0}"), std::string::npos) << json;
        EXPECT_NE(json.find("\"packets_late\": 0, \"packets_early\": 0"), std::string::npos) << json;
    }
}

TEST(CheckTiming, EachBrokenRuleFailsWithOneLine)
{
    struct Case {
        const char* what;
        Shape shape;
        const char* line;
    };
    const Case cases[] = {
        {"a rate above the format's",
         {.recording_rate = 7000000},
         "TS_recording_rate is 56.00 Mbit/s, above the format's 48 Mbit/s"},
        {"two packets closer than the rate allows",
         {.squeezed = 300},
         "source packets 299 and 300 arrive 18.52 us apart, sooner than TS_recording_rate allows (32.00 us); 1 "
         "packets come that soon after the one before (first: packet 300)"},
        {"pictures late", {.video_lead = -10 * kMs}, "48 pictures arrive after their decode time (up to 1"},
        {"pictures more than a second early",
         {.video_lead = 1200 * kMs},
         "48 pictures begin to arrive more than 1 s before their decode time (up to 12"},
        {"audio late", {.audio_lead = -5 * kMs}, "audio 0x1100 AC-3: 63 packets arrive after their decode time"},
        {"audio more than a second early",
         {.audio_lead = 1100 * kMs},
         "audio 0x1100 AC-3: 63 packets begin to arrive more than 1 s before their decode time (up to 11"},
        {"the part of an audio packet without PTS late",
         {.late_tail = true},
         "audio 0x1101 DTS: 1 packets arrive after their decode time (up to 40 ms late"},
        {"graphics late",
         {.graphics_lead = -5 * kMs},
         "graphics 0x1200 PG: 3 segments arrive after their decode time (up to 5 ms late"},
        {"clock references 150 ms apart",
         {.pcr_every = 150 * kMs},
         "gaps between PCR are longer than 100 ms (the longest 15"},
        {"no clock references", {.pcr_every = 0}, "no PCR in the stream file"},
        {"a picture shown before it is decoded",
         {.swapped = 10},
         "1 pictures are presented before they are decoded (PTS < DTS, up to 41.7 ms; first: packet "},
        {"times of a millisecond's precision",
         {.grid = Shape::Grid::milliseconds},
         "presentation steps are off the frame grid of 23.976 frames/s (whole half frames of 1876.875 ticks of "
         "90 kHz, within 2; first: 3780 ticks to the picture at"},
        // A damaged table is not believed: the next one names the PMT and its streams.
        {"a PAT with a flipped bit",
         {.damaged_table = 0x0000},
         "1 table sections have a wrong CRC_32 (first: packet 0)"},
        {"a PMT with a flipped bit",
         {.damaged_table = 0x0100},
         "1 table sections have a wrong CRC_32 (first: packet 1)"},
        {"a stream type a disc cannot carry, in a PMT of two packets",
         {.long_pmt = true},
         "stream 0x1300 has stream type 0x03, which a Blu-ray disc cannot carry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MemoryDisc disc = make_disc(c.shape);
        const check::DiscCheck d = check::check_files(disc, "hand-made");
        ASSERT_EQ(d.titles.size(), 1u);
        ASSERT_EQ(d.titles[0].clips.size(), 1u);
        EXPECT_TRUE(d.titles[0].failures.empty()) << lines(d.titles[0].failures);
        const std::vector<std::string>& failures = d.titles[0].clips[0].failures;
        ASSERT_EQ(failures.size(), 1u) << lines(failures);
        EXPECT_NE(failures[0].find(c.line), std::string::npos) << failures[0];
    }
}

TEST(CheckTiming, APictureIsARandomAccessPointWhereTheMuxerMakesItOne)
{
    // The SPS must begin within the first 4 KiB of the PES packet, for the
    // muxer's entry points as for check's.
    for (const int sps_at : {29, 4095, 4096, 4200}) {
        SCOPED_TRACE(sps_at);
        const bool within = sps_at < 4096;
        PesPacket p;
        p.bytes = pes(0xE0, kStart, kStart, picture(true, sps_at));
        ASSERT_EQ(p.bytes[size_t(sps_at)], 0x67);
        EXPECT_EQ(scan_start_codes(p, stream_type::video_h264)->random_access, within);

        Shape shape;
        shape.sps_at = sps_at;
        const MemoryDisc disc = make_disc(shape);
        const check::DiscCheck d = check::check_files(disc, "hand-made");
        ASSERT_EQ(d.titles.size(), 1u);
        ASSERT_EQ(d.titles[0].clips.size(), 1u);
        EXPECT_TRUE(d.titles[0].failures.empty()) << lines(d.titles[0].failures);
        const std::vector<std::string>& failures = d.titles[0].clips[0].failures;
        if (within) {
            EXPECT_TRUE(failures.empty()) << lines(failures);
        } else {
            ASSERT_EQ(failures.size(), 1u) << lines(failures);
            EXPECT_NE(failures[0].find("2 entry points are not on random-access pictures (first: entry 0"),
                      std::string::npos)
                << failures[0];
        }
    }
}

} // namespace
} // namespace velmora
