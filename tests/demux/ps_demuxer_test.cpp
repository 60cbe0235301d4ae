#include "demux/ps_demuxer.h"
#include "demux/stream_details.h"
#include "support/ts_builder.h"
#include "support/pes_packets.h"

#include <gtest/gtest.h>

#include <optional>

using namespace velmora;
using namespace velmora::testing;

namespace {

Bytes pack(int64_t scr, int stuffing = 0)
{
    const int64_t base = scr / 300, ext = scr % 300;
    Bytes p = {0x00,
               0x00,
               0x01,
               0xBA,
               uint8_t(0x44 | ((base >> 27) & 0x38) | ((base >> 28) & 0x03)),
               uint8_t(base >> 20),
               uint8_t(((base >> 12) & 0xF8) | 0x04 | ((base >> 13) & 0x03)),
               uint8_t(base >> 5),
               uint8_t(((base << 3) & 0xF8) | 0x04 | ((ext >> 7) & 0x03)),
               uint8_t(((ext << 1) & 0xFE) | 1),
               0x01,
               0x89,
               0xC3,
               uint8_t(0xF8 | stuffing)};
    p.insert(p.end(), size_t(stuffing), 0xFF);
    return p;
}

// An MPEG-2 PES packet; `extension` adds a stream_id_extension field.
Bytes pes(uint8_t stream_id, std::optional<uint64_t> pts, const Bytes& payload, uint8_t extension = 0)
{
    Bytes h;
    uint8_t flags = 0;
    if (pts) {
        flags |= 0x80;
        const uint64_t v = *pts;
        h = {uint8_t(0x21 | ((v >> 29) & 0x0E)), uint8_t(v >> 22), uint8_t(((v >> 14) & 0xFE) | 1), uint8_t(v >> 7),
             uint8_t(((v << 1) & 0xFE) | 1)};
    }
    if (extension) {
        flags |= 0x01;
        // PES_extension_flag_2, then marker and length 1, stream_id_extension
        for (uint8_t b : {uint8_t(0x01), uint8_t(0x81), extension})
            h.push_back(b);
    }
    Bytes p = {0x00, 0x00, 0x01, stream_id, 0, 0, 0x81, flags, uint8_t(h.size())};
    for (uint8_t b : h)
        p.push_back(b);
    p.insert(p.end(), payload.begin(), payload.end());
    p[4] = uint8_t((p.size() - 6) >> 8);
    p[5] = uint8_t(p.size() - 6);
    return p;
}

// Private stream 1: substream id, number of frame headers, first access unit pointer.
Bytes substream(uint8_t id, const Bytes& audio)
{
    // Reserved first: GCC 12 at -O3 warns falsely (-Warray-bounds) when a small braced vector grows.
    Bytes p;
    p.reserve(4 + audio.size());
    p = {id, 1, 0, 1};
    p.insert(p.end(), audio.begin(), audio.end());
    return p;
}

// A 128-byte AC-3 frame (48 kHz, frmsizecod 0, bsid 8) whose body is `tag`.
Bytes ac3_frame_bytes(uint8_t tag)
{
    Bytes f(128, tag);
    f[0] = 0x0B, f[1] = 0x77, f[2] = 0, f[3] = 0, f[4] = 0x00, f[5] = 0x40;
    return f;
}

// A 200-byte DTS core frame: 16 blocks of 32 samples at 48 kHz.
Bytes dts_frame_bytes(uint8_t tag)
{
    Bytes f(200, tag);
    const Bytes h = {0x7F, 0xFE, 0x80, 0x01, 0xFC, 0x3C, 0x0C, 0x72, 0x74};
    std::copy(h.begin(), h.end(), f.begin());
    return f;
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes slice(const Bytes& b, size_t from, size_t to) { return Bytes(b.begin() + long(from), b.begin() + long(to)); }

std::unique_ptr<PsDemuxer> open_bytes(const Bytes& bytes)
{
    return std::make_unique<PsDemuxer>(InputKind::ProgramStream, memory_reader(bytes));
}

using velmora::test::read_all;

} // namespace

TEST(PsDemuxerTest, ScanListsEveryKindOfStreamAndTheScrRange)
{
    const Bytes stream = join({
        pack(27000000, 3), // stuffing skipped by the walk
        pes(0xE0, 90000, {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x40}),
        pes(0xE1, 90000, {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0}),
        pes(0xBD, 90000, substream(0x80, ac3_frame_bytes(1))),
        pes(0xBD, 90000, substream(0x20, {1, 2, 3})),
        pes(0xBD, 90000, substream(0x88, dts_frame_bytes(2))),
        pes(0xBD, 90000, substream(0x50, {1, 2, 3})), // not a listed substream
        pes(0xBD, 90000, substream(0x81, ac3_frame_bytes(1))),
        pes(0xC0, 90000, {0xFF, 0xFD, 0x00}),
        pes(0xFD, 90000, {0x00, 0x00, 0x01, 0x0F}, 0x55),
        pes(0xE0, 93600, {0x00, 0x00, 0x01, 0x00}),                        // same stream again
        pes(0xBD, 93600, substream(0xA0, {0, 0, 0, 0, 0x01, 0x80, 0, 0})), // LPCM
        pack(27000000 + 54000000),
        Bytes{0x00, 0x00, 0x01, 0xB9},
    });
    auto d = open_bytes(stream);
    d->scan();
    struct Want {
        int pid, stream_type;
    };
    const std::vector<Want> want = {{0xE0, 0x02}, {0xE1, 0x1B}, {0x80, 0x81}, {0x20, 0x90}, {0x88, 0x85},
                                    {0x81, 0x81}, {0xC0, 0x04}, {0x55, 0xEA}, {0xA0, 0x80}};
    ASSERT_EQ(d->streams.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(d->streams[i].pid(), want[i].pid) << i;
        EXPECT_EQ(d->streams[i].stream_type(), want[i].stream_type) << i;
    }
    // The subpicture keeps the graphics type of the listing, but its DVD
    // bitmaps are not presentation graphics: named, and not written.
    EXPECT_EQ(codec_name(d->streams[3]), "DVD Subtitle Stream");
    EXPECT_EQ(disc_use(d->streams[3]), DiscUse::refused);
    EXPECT_EQ(disc_use_reason(d->streams[3]), "DVD subpictures are not converted");
    // Nor are a DVD's LPCM headers those of a Blu-ray: it is converted.
    EXPECT_EQ(disc_use(d->streams[8]), DiscUse::converted);
    EXPECT_EQ(disc_use_reason(d->streams[8]), "converted to AC-3");
    EXPECT_EQ(d->streams[0].es_bytes, (Bytes{0x02, 0xE0, 0xE0, 0xF0, 0x00}));
    EXPECT_EQ(d->streams[7].es_bytes, (Bytes{0xEA, 0xE0, 0x55, 0xF0, 0x07, 0x05, 0x05, 0x56, 0x43, 0x2D, 0x31, 0xFF}));
    EXPECT_EQ(d->first_pcr, 27000000);
    EXPECT_EQ(d->last_pcr, 81000000);
    EXPECT_DOUBLE_EQ(d->stream_duration(), 2.0);
}

// Private-stream-1 audio comes out as whole frames: the substream header is
// gone, a frame split over two packets is joined, and each packet is timed by
// its first frame (a carried-over frame counts on from the earlier PTS).
TEST(PsDemuxerTest, PrivateStreamAudioIsCutIntoWholeFrames)
{
    struct Codec {
        const char* name;
        uint8_t substream;
        Bytes (*frame)(uint8_t);
        uint64_t ticks; // 90 kHz per frame
    };
    for (const Codec& c : {Codec{"AC-3", 0x80, ac3_frame_bytes, 2880}, Codec{"DTS", 0x88, dts_frame_bytes, 960}}) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> frames;
        for (uint8_t i = 0; i < 5; ++i)
            frames.push_back(c.frame(uint8_t(0x10 + i)));
        const size_t n = frames[0].size();
        const Bytes audio = join({frames[0], frames[1], frames[2], frames[3], frames[4]});
        // Packet 1: 3 bytes of a frame begun before the file, frame 0 and half
        // of frame 1; packet 2: the rest of 1, frames 2 and 3 and a quarter of
        // 4; packet 3 (no PTS): the rest of 4.
        const uint64_t t0 = 9000;
        const Bytes stream = join({
            pack(0),
            pes(0xBD, t0, substream(c.substream, join({Bytes{0xAA, 0xBB, 0xCC}, slice(audio, 0, n + n / 2)}))),
            pes(0xBD, 0x1FFFFFFFFull, substream(0x20, {7, 7})),
            pes(0xBD, t0 + 2 * c.ticks, substream(c.substream, slice(audio, n + n / 2, 4 * n + n / 4))),
            pes(0xBD, std::nullopt, substream(c.substream, slice(audio, 4 * n + n / 4, 5 * n))),
        });
        auto d = open_bytes(stream);
        d->scan();
        const auto packets = read_all(*d);
        ASSERT_EQ(packets.size(), 4u);
        const std::vector<Bytes> want_payload = {frames[0], {}, join({frames[1], frames[2], frames[3]}), frames[4]};
        // The last packet had no PTS: it gets the time of its frame.
        const std::vector<std::optional<uint64_t>> want_pts = {t0, 0x1FFFFFFFFull, t0 + c.ticks, t0 + 4 * c.ticks};
        for (size_t i = 0; i < packets.size(); ++i) {
            SCOPED_TRACE(i);
            const PesPacket& p = packets[i];
            const auto header = parse_pes_header(p);
            ASSERT_TRUE(header);
            EXPECT_EQ(p.bytes.size(), size_t(((p.bytes[4] << 8) | p.bytes[5]) + 6));
            EXPECT_EQ(header->has_pts(), want_pts[i].has_value());
            if (want_pts[i]) {
                EXPECT_EQ(header->pts(), *want_pts[i]);
            }
            const Bytes payload(p.bytes.begin() + long(header->length()), p.bytes.end());
            if (i == 1) {
                EXPECT_EQ(p.pid, 0x20); // subpictures pass unchanged
                EXPECT_EQ(payload, (Bytes{0x20, 1, 0, 1, 7, 7}));
            } else {
                EXPECT_EQ(p.pid, c.substream);
                EXPECT_EQ(payload, want_payload[i]);
            }
        }
    }
}

TEST(PsDemuxerTest, ScrReportingAndPacketNaming)
{
    const Bytes stream = join({
        pack(0),
        pes(0xE0, 3000, {0x00, 0x00, 0x01, 0xB3}),
        pack(2000000),
        pes(0xFD, 3003, {1, 2}, 0x55),
        pack(3500000),
        Bytes{0x00, 0x00, 0x01, 0xBB, 0x00, 0x02, 0xAA, 0xBB}, // system header: skipped
        pack(4000000),
        pes(0xBF, std::nullopt, {1, 2, 3}), // private stream 2: dropped
        pack(7000000),
        pes(0xC0, 3100, {0xFF, 0xFD}),
    });
    auto d = open_bytes(stream);
    d->scan();
    std::vector<uint64_t> scrs;
    std::vector<std::pair<uint64_t, int>> pts;
    d->set_pcr_callback([&](uint64_t v) { scrs.push_back(v); });
    d->set_pts_callback([&](uint64_t v, int pid) { pts.emplace_back(v, pid); });
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        scrs.clear();
        pts.clear();
        d->seek_to_pcr(-1);
        const auto packets = read_all(*d);
        ASSERT_EQ(packets.size(), 3u);
        EXPECT_EQ(packets[0].pid, 0xE0);
        EXPECT_EQ(packets[1].pid, 0x55);
        EXPECT_EQ(packets[2].pid, 0xC0);
        // Every SCR 40 ms or more after the last one reported (the one at
        // 4,000,000 is 19 ms after it), and where the packs pause, one every
        // 40 ms between: the disc's clock references come at most 100 ms
        // apart.
        EXPECT_EQ(scrs, (std::vector<uint64_t>{0, 1080000, 2000000, 3080000, 3500000, 4580000, 5660000, 7000000}));
        EXPECT_EQ(pts, (std::vector<std::pair<uint64_t, int>>{{3000, 0xE0}, {3003, 0x55}, {3100, 0xC0}}));
    }
}

// Damaged and cut-off streams end the reading; nothing reads outside the data.
TEST(PsDemuxerTest, DamagedInputEndsCleanly)
{
    Bytes audio;
    for (uint8_t i = 0; i < 8; ++i)
        audio = join({audio, ac3_frame_bytes(i)});
    const Bytes good = join({pack(0, 2), pes(0xE0, 100, {0x00, 0x00, 0x01, 0xB3, 9, 9, 9}),
                             pes(0xBD, 200, substream(0x80, slice(audio, 0, 500))),
                             pes(0xBD, 300, substream(0x80, slice(audio, 500, 1024))), pack(900000),
                             pes(0xFD, 100, {0, 0, 1, 0x0F}, 0x55)});
    uint32_t seed = 12345;
    for (int round = 0; round < 300; ++round) {
        Bytes bytes = good;
        bytes.resize(size_t(round) % (good.size() + 1));
        for (int k = 0; k < round % 7; ++k) {
            seed = seed * 1103515245 + 12345;
            if (!bytes.empty())
                bytes[(seed >> 8) % bytes.size()] = uint8_t(seed >> 16);
        }
        auto d = open_bytes(bytes);
        d->scan();
        const auto packets = read_all(*d);
        EXPECT_LE(packets.size(), 4u);
    }
}
