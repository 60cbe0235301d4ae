#include "common/error.h"
#include "demux/mkv_demuxer.h"
#include "demux/stream_details.h"
#include "textsub/text_readers.h"
#include "support/ts_builder.h"
#include "support/pes_packets.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

using namespace velmora;
using namespace velmora::testing;

namespace {

// An EBML element: the ID as written, an 8-byte size, the data.
Bytes el(uint64_t id, const Bytes& data)
{
    Bytes out;
    int id_length = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
    for (int i = id_length - 1; i >= 0; --i)
        out.push_back(uint8_t(id >> (8 * i)));
    out.push_back(0x01);
    for (int i = 6; i >= 0; --i)
        out.push_back(uint8_t(data.size() >> (8 * i)));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// An element written without its size (all ones), as a live recording does.
Bytes unsized_el(uint64_t id, const Bytes& data)
{
    Bytes out = el(id, {});
    std::fill(out.end() - 7, out.end(), 0xFF);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes uint_el(uint64_t id, uint64_t v)
{
    Bytes data;
    for (int i = 7; i >= 0; --i)
        data.push_back(uint8_t(v >> (8 * i)));
    return el(id, data);
}

Bytes text_el(uint64_t id, const std::string& s) { return el(id, Bytes(s.begin(), s.end())); }

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes track(uint64_t number, const std::string& codec, const Bytes& codec_private = {}, uint64_t default_duration = 0)
{
    Bytes fields = join(
        {uint_el(ebml::kTrackNumber, number), uint_el(ebml::kTrackUid, number * 77), text_el(ebml::kCodecId, codec)});
    if (!codec_private.empty())
        fields = join({fields, el(ebml::kCodecPrivate, codec_private)});
    if (default_duration)
        fields = join({fields, uint_el(ebml::kDefaultDuration, default_duration)});
    return el(ebml::kTrackEntry, fields);
}

// Block body: track number (1-byte vint), relative time code, flags, data.
Bytes block_body(uint8_t track_number, int16_t relative, uint8_t flags, const Bytes& data)
{
    // Reserved first: GCC 12 at -O3 warns falsely (-Warray-bounds) when a small braced vector grows.
    Bytes b;
    b.reserve(4 + data.size());
    b = {uint8_t(0x80 | track_number), uint8_t(uint16_t(relative) >> 8), uint8_t(relative), flags};
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes simple_block(uint8_t track_number, int16_t relative, uint8_t flags, const Bytes& data)
{
    return el(ebml::kSimpleBlock, block_body(track_number, relative, flags, data));
}

Bytes cluster(uint64_t timecode, const Bytes& blocks)
{
    return el(ebml::kCluster, join({uint_el(ebml::kTimecode, timecode), blocks}));
}

Bytes file(const Bytes& segment_children)
{
    return join({el(0x1A45DFA3, text_el(0x4282, "matroska")), el(ebml::kSegment, segment_children)});
}

std::unique_ptr<MkvDemuxer> open_bytes(const Bytes& bytes)
{
    return std::make_unique<MkvDemuxer>(InputKind::Matroska, memory_reader(bytes));
}

using velmora::test::read_all;

Bytes payload_of(const PesPacket& p) { return Bytes(p.bytes.begin() + 9 + p.bytes[8], p.bytes.end()); }
// The time the file gives a frame: the demuxer shows each one later by the
// same delay (its packets arrive from the file's time on).
uint64_t pts_of(const PesPacket& p) { return parse_pes_header(p)->pts() - MkvDemuxer::kShownLater; }

// A 128-byte AC-3 frame (48 kHz, 1536 samples: 32 ms).
Bytes ac3(uint8_t tag)
{
    Bytes f(128, tag);
    f[0] = 0x0B, f[1] = 0x77, f[2] = 0, f[3] = 0, f[4] = 0x00, f[5] = 0x40;
    return f;
}

const Bytes kSps = {0x67, 0x64, 0x00, 0x28, 0xAC};
const Bytes kPps = {0x68, 0xEE, 0x3C, 0x80};
const Bytes kAvcC = {0x01, 0x64, 0x00, 0x28, 0xFF, 0xE1, 0x00, 0x05, 0x67, 0x64,
                     0x00, 0x28, 0xAC, 0x01, 0x00, 0x04, 0x68, 0xEE, 0x3C, 0x80};

} // namespace

// Streams are numbered by the accepted tracks, blocks are matched by their
// track number, clusters are read in time-code order and times follow the
// segment's TimecodeScale.
TEST(MkvDemuxerTest, TracksClustersAndTimes)
{
    const Bytes segment = join({
        el(ebml::kInfo, uint_el(ebml::kTimecodeScale, 100000)), // 0.1 ms units
        el(ebml::kTracks, join({track(5, "A_AC3"), track(3, "S_TEXT/UTF8"), track(2, "V_MPEG2")})),
        cluster(20000, join({simple_block(5, -400, 0x80, ac3(2)), simple_block(2, 0, 0x80, {0, 0, 1, 0xB3, 2})})),
        cluster(10000, join({simple_block(2, 0, 0x80, {0, 0, 1, 0xB3, 1}), simple_block(3, 0, 0x80, {'h', 'i'}),
                             simple_block(5, 0, 0x80, ac3(1))})),
        cluster(30000, simple_block(9, 0, 0x80, {1, 2, 3})), // no such track
    });
    auto d = open_bytes(file(segment));
    d->scan();
    // Every track is listed; the subtitles, outside the table, with type 0
    // and their codec ID, and never read.
    ASSERT_EQ(d->streams.size(), 3u);
    EXPECT_EQ(d->streams[0].es_bytes, (Bytes{0x81, 0xE0, 0x01, 0xF0, 0x00}));
    EXPECT_EQ(d->streams[1].es_bytes, (Bytes{0x00, 0xE0, 0x02, 0xF0, 0x00}));
    EXPECT_EQ(d->streams[1].matroska_codec, "S_TEXT/UTF8");
    EXPECT_EQ(d->streams[2].es_bytes, (Bytes{0x02, 0xE0, 0x03, 0xF0, 0x00}));
    EXPECT_EQ(d->first_pcr, 10000 * 2700);
    EXPECT_EQ(d->last_pcr, 30000 * 2700); // the last cluster's start: nothing in it lasts
    ASSERT_EQ(d->clusters.size(), 3u);
    EXPECT_EQ(d->clusters[0].first, 10000u);

    std::vector<uint64_t> pcrs;
    d->set_pcr_callback([&](uint64_t v) { pcrs.push_back(v); });
    for (int pass = 0; pass < 2; ++pass) {
        pcrs.clear();
        d->seek_to_pcr(-1);
        const auto packets = read_all(*d);
        ASSERT_EQ(packets.size(), 4u);
        EXPECT_EQ(packets[0].pid, 3);
        EXPECT_EQ(payload_of(packets[0]), (Bytes{0, 0, 1, 0xB3, 1}));
        EXPECT_EQ(pts_of(packets[0]), 90000u); // 10000 × 0.1 ms
        EXPECT_EQ(packets[1].pid, 1);
        EXPECT_EQ(payload_of(packets[1]), ac3(1));
        EXPECT_EQ(pts_of(packets[2]), 180000u - 3600);
        EXPECT_EQ(payload_of(packets[3]), (Bytes{0, 0, 1, 0xB3, 2}));
        // Each packet's clock reference is when it arrives: its time in the
        // file, later where the packets before it take longer; the last
        // one once they have all arrived. Between them, where nothing
        // comes, one every 40 ms.
        std::vector<uint64_t> expected;
        for (uint64_t t = 27000000; t < 52920000; t += 1080000)
            expected.push_back(t);
        for (uint64_t t : {52920000, 54000000, 54003840})
            expected.push_back(t);
        EXPECT_EQ(pcrs, expected);
    }
    // The audio template and its rewritten length.
    const auto packets = read_all(*d);
    EXPECT_TRUE(packets.empty());
    d->seek_to_pcr(-1);
    const PesPacket audio = read_all(*d)[1];
    EXPECT_EQ(Bytes(audio.bytes.begin(), audio.bytes.begin() + 9), (Bytes{0, 0, 1, 0xBD, 0, 139, 0x84, 0x81, 0x08}));
    EXPECT_EQ(Bytes(audio.bytes.begin() + 14, audio.bytes.begin() + 17), (Bytes{0x01, 0x81, 0x71}));
}

// An audio track element with its rate (a 4-byte float), its channels (none:
// the element left out) and its bit depth (0: left out).
Bytes audio_el(float rate, std::optional<uint64_t> channels, uint64_t bit_depth = 0)
{
    uint32_t bits;
    std::memcpy(&bits, &rate, 4);
    Bytes fields =
        el(ebml::kSamplingFrequency, {uint8_t(bits >> 24), uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits)});
    if (channels)
        fields = join({fields, uint_el(ebml::kChannels, *channels)});
    if (bit_depth)
        fields = join({fields, uint_el(ebml::kBitDepth, bit_depth)});
    return el(ebml::kAudio, fields);
}

// Audio that is converted comes packet by packet: each laced frame is a PES
// packet of its own (the first with the block's time, less the codec's
// delay, the others after it by the lengths their Opus TOC bytes give, and
// untimed where nothing here tells the length, as of Vorbis), the decoder
// set-up travels with the stream, and an AAC track of the older IDs gets an
// AudioSpecificConfig made from its rate and channels.
TEST(MkvDemuxerTest, ConvertedAudioComesPacketByPacket)
{
    const Bytes opus_head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2, 0x38, 0x01, 0x80, 0xBB, 0, 0, 0, 0, 0};
    const Bytes segment = join({
        el(ebml::kTracks,
           join(
               {el(ebml::kTrackEntry,
                   join({uint_el(ebml::kTrackNumber, 1), text_el(ebml::kCodecId, "A_OPUS"),
                         el(ebml::kCodecPrivate, opus_head), uint_el(ebml::kCodecDelay, 6500000), audio_el(48000, 2)})),
                el(ebml::kTrackEntry, join({uint_el(ebml::kTrackNumber, 2), text_el(ebml::kCodecId, "A_AAC/MPEG4/LC"),
                                            audio_el(44100, 2)})),
                el(ebml::kTrackEntry,
                   join({uint_el(ebml::kTrackNumber, 3), text_el(ebml::kCodecId, "A_AAC"), audio_el(44100, 2)})),
                el(ebml::kTrackEntry,
                   join({uint_el(ebml::kTrackNumber, 4), text_el(ebml::kCodecId, "A_MPEG/L2"), audio_el(48000, 2)})),
                el(ebml::kTrackEntry, join({uint_el(ebml::kTrackNumber, 5), text_el(ebml::kCodecId, "A_VORBIS"),
                                            el(ebml::kCodecPrivate, {2, 1, 1, 'a', 'b', 'c'}), audio_el(48000, 2)}))})),
        // Three Xiph-laced frames of 2, 3 and 1 bytes at 1 s: two CELT
        // frames of 2.5 ms (TOC A1), two of 10 ms (B1), one of 20 ms (C0).
        cluster(1000, join({simple_block(1, 0, 0x82, {2, 2, 3, 0xA1, 0xA2, 0xB1, 0xB2, 0xB3, 0xC0}),
                            simple_block(2, 0, 0x80, {0x21, 0x22}), simple_block(3, 0, 0x80, {0x31}),
                            simple_block(4, 0, 0x80, {0xFF, 0xFD}), simple_block(5, 0, 0x82, {1, 1, 0x51, 0x52})})),
        // The last block ends in 13.5 ms of padding.
        cluster(2000, el(ebml::kBlockGroup, join({el(ebml::kBlock, block_body(1, 0, 0x00, {0xD1})),
                                                  uint_el(ebml::kDiscardPadding, 13500000)}))),
    });
    auto d = open_bytes(file(segment));
    d->scan();
    ASSERT_EQ(d->streams.size(), 5u);
    const EsEntry& opus = d->streams[0];
    EXPECT_EQ(opus.stream_type(), 0);
    EXPECT_EQ(opus.matroska_codec, "A_OPUS");
    EXPECT_EQ(opus.decoder_config, opus_head);
    EXPECT_EQ(opus.channels, 2);
    EXPECT_EQ(opus.sample_rate, 48000);
    EXPECT_EQ(disc_use(opus), DiscUse::converted);
    // AAC LC, 44.1 kHz (index 4), stereo: 00010 0100 0010 000.
    EXPECT_EQ(d->streams[1].decoder_config, (Bytes{0x12, 0x10}));
    EXPECT_EQ(disc_use(d->streams[1]), DiscUse::converted);
    // Without CodecPrivate nothing can start its decoder: listed, not read.
    EXPECT_EQ(disc_use(d->streams[2]), DiscUse::refused);
    EXPECT_NE(disc_use_reason(d->streams[2]).find("CodecPrivate"), std::string::npos);
    // MPEG audio is read as from a transport stream.
    EXPECT_EQ(d->streams[3].stream_type(), 0x03);
    EXPECT_EQ(disc_use(d->streams[3]), DiscUse::converted);

    const auto packets = read_all(*d);
    ASSERT_EQ(packets.size(), 8u);
    for (size_t k = 0; k < 7; ++k)
        EXPECT_EQ(packets[k].discard_padding_ns, 0);
    EXPECT_EQ(packets[7].discard_padding_ns, 13500000);
    EXPECT_EQ(pts_of(packets[7]), 180000u - 585);
    const Bytes payloads[] = {{0xA1, 0xA2}, {0xB1, 0xB2, 0xB3}, {0xC0}};
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(packets[k].pid, 1);
        const auto header = parse_pes_header(packets[k]);
        ASSERT_TRUE(header);
        ASSERT_TRUE(header->has_pts());
        EXPECT_EQ(pts_of(packets[k]), std::vector<uint64_t>({90000 - 585, 90000 - 585 + 450, 90000 - 585 + 2250})[k]);
        EXPECT_EQ(Bytes(packets[k].bytes.begin() + header->length(), packets[k].bytes.end()), payloads[k]);
        EXPECT_TRUE(packets[k].is_complete());
    }
    // 1 s less 6.5 ms, then 5 ms and 20 ms later.
    EXPECT_EQ(packets[3].pid, 2);
    EXPECT_EQ(pts_of(packets[3]), 90000u);
    EXPECT_EQ(packets[4].pid, 4);
    EXPECT_EQ(packets[5].pid, 5);
    EXPECT_TRUE(parse_pes_header(packets[5])->has_pts());
    EXPECT_FALSE(parse_pes_header(packets[6])->has_pts());
}

// Header stripping and zlib are undone on every frame, laced ones too; a
// track whose frames are compressed otherwise or encrypted is listed with the
// reason and not read.
TEST(MkvDemuxerTest, ContentEncodingsAreUndoneOrNamed)
{
    const auto encodings = [](const Bytes& encoding) {
        return el(ebml::kContentEncodings, el(ebml::kContentEncoding, encoding));
    };
    const Bytes frame = ac3(1);
    const Bytes stripped(frame.begin() + 2, frame.end());
    Bytes zlibbed(compressBound(uLong(frame.size())));
    uLongf zlib_size = uLongf(zlibbed.size());
    ASSERT_EQ(compress2(zlibbed.data(), &zlib_size, frame.data(), uLong(frame.size()), 9), Z_OK);
    zlibbed.resize(zlib_size);
    const Bytes strip = el(ebml::kContentCompression,
                           join({uint_el(ebml::kContentCompAlgo, 3), el(ebml::kContentCompSettings, {0x0B, 0x77})}));
    struct Case {
        Bytes encoding;
        const Bytes* stored; // each frame as the block holds it
        const char* reason;  // "": read
    };
    const Case cases[] = {
        {strip, &stripped, ""},
        // The frames only (scope 1) is the default.
        {join({uint_el(ebml::kContentEncodingScope, 1), strip}), &stripped, ""},
        {el(ebml::kContentCompression, {}), &zlibbed, ""}, // algorithm 0: zlib
        {el(ebml::kContentCompression, uint_el(ebml::kContentCompAlgo, 2)), &stripped,
         "its frames are stored with lzo1x compression (a Matroska ContentEncoding), which is not read"},
        {uint_el(ebml::kContentEncodingType, 1), &stripped,
         "its frames are stored with encryption (a Matroska ContentEncoding), which is not read"},
        {join({uint_el(ebml::kContentEncodingScope, 2), strip}), &stripped,
         "its frames are stored with a content encoding of its CodecPrivate (a Matroska ContentEncoding), which is "
         "not read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // Three fixed-size laces, then one frame alone.
        Bytes laced = {2};
        for (int k = 0; k < 3; ++k)
            laced.insert(laced.end(), c.stored->begin(), c.stored->end());
        const Bytes segment = join({
            el(ebml::kTracks, el(ebml::kTrackEntry, join({uint_el(ebml::kTrackNumber, 1),
                                                          text_el(ebml::kCodecId, "A_AC3"), encodings(c.encoding)}))),
            cluster(0, join({simple_block(1, 0, 0x84, laced), simple_block(1, 96, 0x80, *c.stored)})),
        });
        auto d = open_bytes(file(segment));
        d->scan();
        ASSERT_EQ(d->streams.size(), 1u);
        EXPECT_EQ(disc_use_reason(d->streams[0]), c.reason);
        const auto packets = read_all(*d);
        if (*c.reason) {
            EXPECT_EQ(disc_use(d->streams[0]), DiscUse::refused);
            EXPECT_TRUE(packets.empty());
            continue;
        }
        EXPECT_EQ(disc_use(d->streams[0]), DiscUse::written);
        // Each frame is whole again, so that its own length of time (32 ms)
        // times the laces after the first.
        ASSERT_EQ(packets.size(), 4u);
        for (size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(payload_of(packets[k]), frame);
            EXPECT_EQ(pts_of(packets[k]), k < 3 ? 2880 * k : 96 * 90);
        }
    }
}

// zlib's own stream of `input` at a level and with a strategy.
Bytes deflated(const Bytes& input, int level, int strategy)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
    Bytes out(deflateBound(&z, uLong(input.size())));
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = uInt(input.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The payloads a track of zlib-compressed frames gives, one frame a block
// (AC-3 by its codec ID; what the frames hold does not matter here).
std::vector<Bytes> inflated_payloads(const std::vector<Bytes>& stored)
{
    Bytes blocks;
    for (size_t k = 0; k < stored.size(); ++k) {
        const Bytes b = simple_block(1, int16_t(k), 0x80, stored[k]);
        blocks.insert(blocks.end(), b.begin(), b.end());
    }
    const Bytes zlib = el(ebml::kContentEncodings, el(ebml::kContentEncoding, el(ebml::kContentCompression, {})));
    auto d = open_bytes(file(join({
        el(ebml::kTracks,
           el(ebml::kTrackEntry, join({uint_el(ebml::kTrackNumber, 1), text_el(ebml::kCodecId, "A_AC3"), zlib}))),
        cluster(0, blocks),
    })));
    d->scan();
    std::vector<Bytes> payloads;
    for (const PesPacket& p : read_all(*d))
        payloads.push_back(payload_of(p));
    return payloads;
}

// A zlib-compressed frame comes back as it was from every kind of DEFLATE
// block: stored (level 0, and what does not compress), fixed and dynamic
// codes, runs whose copy overlaps itself, copies from the whole 32 KiB window.
TEST(MkvDemuxerTest, ZlibFramesComeBackAsTheyWere)
{
    uint32_t seed = 12345;
    const auto random = [&seed] { return uint8_t((seed = seed * 1103515245 + 12345) >> 16); };
    Bytes noise(100000), text, runs, far;
    for (uint8_t& b : noise)
        b = random();
    static const char* const kWords[] = {"disc ", "title ", "clip ", "stream ", "Velmora ", "segment\n"};
    while (text.size() < 200000) {
        const std::string w = kWords[random() % 6];
        text.insert(text.end(), w.begin(), w.end());
    }
    runs.assign(70000, 'a');
    runs.insert(runs.end(), 300, 'b');
    for (int k = 0; k < 3; ++k)
        far.insert(far.end(), noise.begin(), noise.begin() + 32000);
    for (const Bytes* input : {&noise, &text, &runs, &far}) {
        std::vector<Bytes> stored;
        for (int level : {0, 1, 6, 9})
            for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE})
                stored.push_back(deflated(*input, level, strategy));
        const auto payloads = inflated_payloads(stored);
        ASSERT_EQ(payloads.size(), stored.size());
        for (const Bytes& p : payloads)
            EXPECT_EQ(p, *input);
    }
}

// A frame cut short, with a byte changed, a wrong check sum or a preset
// dictionary, or one that would inflate past the largest block is dropped
// as damaged, and the frames beside it are read; a changed byte never makes
// the reader read or write out of bounds (the sanitizer builds run this too).
TEST(MkvDemuxerTest, ZlibFramesThatDoNotInflateWholeAreDropped)
{
    Bytes text;
    for (int k = 0; k < 400; ++k) {
        const std::string line = "presentation graphics segment " + std::to_string(k * 7919 % 1000) + "\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    const Bytes z = deflated(text, 9, Z_DEFAULT_STRATEGY);
    const Bytes good = ac3(7), good_z = deflated(good, 6, Z_DEFAULT_STRATEGY);
    std::vector<Bytes> refused;
    for (size_t cut = 1; cut < z.size(); cut += 7)
        refused.emplace_back(z.begin(), z.begin() + std::ptrdiff_t(cut));
    Bytes bad = z;
    bad.back() ^= 1; // Adler-32
    refused.push_back(bad);
    bad = z;
    bad[1] |= 0x20; // FDICT
    refused.push_back(bad);
    bad = z;
    bad[0] = 0x79; // not deflate
    refused.push_back(bad);
    refused.push_back(deflated(Bytes((size_t(64) << 20) + 1, 0), 9, Z_DEFAULT_STRATEGY)); // past the largest block
    std::vector<Bytes> stored;
    for (const Bytes& r : refused) {
        stored.push_back(r);
        stored.push_back(good_z);
    }
    stored.push_back(z);
    auto payloads = inflated_payloads(stored);
    ASSERT_EQ(payloads.size(), refused.size() + 1);
    EXPECT_EQ(payloads.back(), text);
    payloads.pop_back();
    for (const Bytes& p : payloads)
        EXPECT_EQ(p, good);

    // Any changed byte: dropped or, rarely, some other bytes.
    stored.clear();
    for (size_t at = 2; at < z.size(); ++at)
        for (uint8_t flip : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
            bad = z;
            bad[at] ^= flip;
            stored.push_back(bad);
        }
    for (const Bytes& p : inflated_payloads(stored))
        EXPECT_LE(p.size(), text.size());
}

// TrueHD and PCM need no CodecPrivate: TrueHD is converted as it is, PCM
// where its BitDepth can be read, with one channel where the Channels element
// is left out; E-AC-3 is copied.
TEST(MkvDemuxerTest, TrueHdPcmAndEac3NeedNoCodecPrivate)
{
    struct Case {
        const char* codec;
        std::optional<uint64_t> channels;
        uint64_t bits;
        uint8_t stream_type;
        DiscUse use;
        int read_channels;
        const char* reason;
    };
    const Case cases[] = {
        {"A_TRUEHD", 6, 0, 0, DiscUse::converted, 6, "converted to AC-3"},
        {"A_EAC3", 2, 0, 0x84, DiscUse::written, 2, ""},
        {"A_PCM/INT/LIT", std::nullopt, 24, 0, DiscUse::converted, 1, "converted to AC-3"},
        {"A_PCM/INT/BIG", 2, 16, 0, DiscUse::converted, 2, "converted to AC-3"},
        {"A_PCM/FLOAT/IEEE", 2, 64, 0, DiscUse::converted, 2, "converted to AC-3"},
        {"A_PCM/FLOAT/IEEE", 2, 16, 0, DiscUse::refused, 2,
         "A_PCM/FLOAT/IEEE audio of 16 bits, 2 channels at 48000 Hz cannot be converted"},
        {"A_PCM/INT/LIT", 2, 0, 0, DiscUse::refused, 2,
         "A_PCM/INT/LIT audio of 0 bits, 2 channels at 48000 Hz cannot be converted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.bits));
        const Bytes segment = el(
            ebml::kTracks, el(ebml::kTrackEntry, join({uint_el(ebml::kTrackNumber, 1), text_el(ebml::kCodecId, c.codec),
                                                       audio_el(48000, c.channels, c.bits)})));
        auto d = open_bytes(file(segment));
        d->scan();
        ASSERT_EQ(d->streams.size(), 1u);
        const EsEntry& e = d->streams[0];
        EXPECT_EQ(e.stream_type(), c.stream_type);
        EXPECT_EQ(e.channels, c.read_channels);
        EXPECT_EQ(disc_use(e), c.use);
        EXPECT_EQ(disc_use_reason(e), c.reason);
    }
}

TEST(MkvDemuxerTest, MillisecondTimesAndTheEndOfTheLastFrame)
{
    // Cluster 1000 with a block at -40 gives PTS 86,400; the duration runs
    // to the end of the last frame (DefaultDuration 40 ms).
    const Bytes segment = join({
        el(ebml::kTracks, track(1, "V_MPEG2", {}, 40000000)),
        cluster(1000, simple_block(1, -40, 0x80, {0, 0, 1, 0xB3})),
        cluster(6000, simple_block(1, 0, 0x00, {0, 0, 1, 0x00})),
    });
    auto d = open_bytes(file(segment));
    d->scan();
    EXPECT_EQ(d->first_pcr, 1000 * 27000);
    EXPECT_EQ(d->last_pcr, 6040 * 27000);
    const auto packets = read_all(*d);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(pts_of(packets[0]), 86400u);
    // A PTS and nothing else (no PES extension flag without an extension).
    EXPECT_EQ(Bytes(packets[0].bytes.begin(), packets[0].bytes.begin() + 9),
              (Bytes{0, 0, 1, 0xE0, 0, 12, 0x84, 0x80, 0x05}));
}

// Where nothing comes for a while, the clock goes on 40 ms a reference, as
// a still picture stays on screen; a gap of ten hours (a damaged time code)
// is a jump, which one reference at its far side tells: 900,000 references
// before, each one a call the muxer takes.
TEST(MkvDemuxerTest, AGapIsFilledWithReferencesAJumpIsNot)
{
    constexpr uint64_t kTenHours = 10 * 3600 * 1000; // ms
    const Bytes segment = join({
        el(ebml::kTracks, track(1, "A_AC3")),
        cluster(0, simple_block(1, 0, 0x80, ac3(1))),
        cluster(5000, simple_block(1, 0, 0x80, ac3(2))),
        cluster(5000 + kTenHours, simple_block(1, 0, 0x80, ac3(3))),
    });
    auto d = open_bytes(file(segment));
    d->scan();
    std::vector<uint64_t> pcrs;
    d->set_pcr_callback([&](uint64_t v) { pcrs.push_back(v); });
    ASSERT_EQ(read_all(*d).size(), 3u);
    ASSERT_FALSE(pcrs.empty());
    std::vector<uint64_t> long_steps;
    for (size_t i = 1; i < pcrs.size(); ++i) {
        ASSERT_GT(pcrs[i], pcrs[i - 1]);
        if (pcrs[i] - pcrs[i - 1] > 1080000)
            long_steps.push_back(pcrs[i] - pcrs[i - 1]);
    }
    EXPECT_EQ(long_steps, std::vector<uint64_t>{kTenHours * 27000}); // packets arrive 0.7 s ahead, on either side
    EXPECT_LT(pcrs.size(), 5000 / 40 + 8u);
}

// Laced audio is split into frames, each with its own time: from the AC-3
// header's length (1536 samples), which a DefaultDuration does not override.
TEST(MkvDemuxerTest, LacesBecomeFramesWithTheirOwnTimes)
{
    const Bytes f0 = ac3(0x10), f1 = ac3(0x11), f2 = ac3(0x12);
    struct Lace {
        const char* name;
        uint8_t flags;
        Bytes sizes;
    };
    const Bytes xiph_sizes = {2, 128, 128};
    // EBML: 128 as a 2-byte vint (0x40 0x80), then a difference of 0 (0xBF).
    const Bytes ebml_sizes = {2, 0x40, 0x80, 0xBF};
    const Bytes fixed_sizes = {2};
    for (const Lace& lace :
         {Lace{"Xiph", 0x82, xiph_sizes}, Lace{"EBML", 0x86, ebml_sizes}, Lace{"fixed", 0x84, fixed_sizes}}) {
        for (uint64_t default_duration : {uint64_t(0), uint64_t(20000000)}) {
            SCOPED_TRACE(std::string(lace.name) + (default_duration ? " with DefaultDuration" : ""));
            const Bytes segment = join({
                el(ebml::kTracks, track(1, "A_AC3", {}, default_duration)),
                cluster(100, simple_block(1, 0, lace.flags, join({lace.sizes, f0, f1, f2}))),
            });
            auto d = open_bytes(file(segment));
            d->scan();
            const auto packets = read_all(*d);
            ASSERT_EQ(packets.size(), 3u);
            constexpr uint64_t step = 2880; // 1536 samples at 48 kHz
            for (size_t i = 0; i < 3; ++i) {
                EXPECT_EQ(payload_of(packets[i]), ac3(uint8_t(0x10 + i)));
                EXPECT_EQ(pts_of(packets[i]), 9000 + i * step);
            }
            EXPECT_EQ(d->last_pcr, int64_t(9000 + 3 * step) * 300);
        }
    }
}

TEST(MkvDemuxerTest, LaceSizesThatDoNotFitAreRefused)
{
    const std::vector<std::pair<int, Bytes>> bad = {
        {1, {2, 255, 255}},         // Xiph size runs off the end
        {1, {1, 200, 1, 2}},        // Xiph size past the data
        {3, {1, 0x40}},             // cut-off vint
        {3, {2, 0x81, 0x80, 1, 2}}, // EBML difference below zero
        {2, {2, 1, 2, 3, 4}},       // fixed: 4 bytes in 3 frames
        {1, {}},
    };
    for (const auto& [lacing, data] : bad)
        EXPECT_FALSE(split_laces(data.data(), data.size(), lacing)) << lacing << " " << data.size();
    const Bytes ok = {1, 0x81, 9, 8, 7};
    const auto frames = split_laces(ok.data(), ok.size(), 3);
    ASSERT_TRUE(frames);
    EXPECT_EQ(*frames, (std::vector<std::pair<size_t, size_t>>{{2, 1}, {3, 2}}));
}

// H.264 frames come out in start-code form with an access unit delimiter,
// and key frames get the SPS and PPS of CodecPrivate.
TEST(MkvDemuxerTest, AvcFramesGetStartCodesAndParameterSets)
{
    const Bytes idr = {0, 0, 0, 3, 0x65, 0x88, 0x84, 0, 0, 0, 2, 0x06, 0x05};
    const Bytes p_frame = {0, 0, 0, 2, 0x41, 0x9A};
    const Bytes with_aud = {0, 0, 0, 2, 0x09, 0x10, 0, 0, 0, 2, 0x41, 0x9B};
    const Bytes broken = {0, 0, 0, 9, 0x41};
    const Bytes segment = join({
        el(ebml::kTracks, track(1, "V_MPEG4/ISO/AVC", kAvcC)),
        cluster(0, join({simple_block(1, 0, 0x80, idr), simple_block(1, 40, 0, p_frame), simple_block(1, 80, 0, broken),
                         el(ebml::kBlockGroup, join({el(ebml::kBlock, block_body(1, 120, 0, with_aud)),
                                                     el(ebml::kReferenceBlock, {0xD8})}))})),
    });
    auto d = open_bytes(file(segment));
    d->scan();
    const auto packets = read_all(*d);
    ASSERT_EQ(packets.size(), 3u);
    const Bytes sc = {0, 0, 0, 1};
    const Bytes aud = {0, 0, 0, 1, 0x09, 0xF0};
    EXPECT_EQ(payload_of(packets[0]), join({aud, sc, kSps, sc, kPps, sc, {0x65, 0x88, 0x84}, sc, {0x06, 0x05}}));
    EXPECT_EQ(payload_of(packets[1]), join({aud, sc, {0x41, 0x9A}}));
    EXPECT_EQ(payload_of(packets[2]), join({sc, {0x09, 0x10}, sc, {0x41, 0x9B}}));
    EXPECT_EQ(pts_of(packets[2]), 120u * 90);

    const auto config = parse_avc_config(kAvcC);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->nal_length_size, 4);
    for (size_t cut = 0; cut < kAvcC.size(); ++cut)
        EXPECT_FALSE(parse_avc_config(Bytes(kAvcC.begin(), kAvcC.begin() + long(cut)))) << cut;
}

// A segment and clusters without sizes: each cluster ends where the next
// top-level element begins.
TEST(MkvDemuxerTest, ElementsWithoutSizes)
{
    const Bytes bytes = join({
        el(0x1A45DFA3, text_el(0x4282, "matroska")),
        unsized_el(
            ebml::kSegment,
            join({
                el(ebml::kTracks, track(1, "A_AC3")),
                unsized_el(ebml::kCluster, join({uint_el(ebml::kTimecode, 0), simple_block(1, 0, 0x80, ac3(1)),
                                                 simple_block(1, 32, 0x80, ac3(2))})),
                unsized_el(ebml::kCluster, join({uint_el(ebml::kTimecode, 64), simple_block(1, 0, 0x80, ac3(3))})),
                el(ebml::kCues, {0xBB, 0x80}),
            })),
    });
    auto d = open_bytes(bytes);
    d->scan();
    ASSERT_EQ(d->clusters.size(), 2u);
    const auto packets = read_all(*d);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(payload_of(packets[2]), ac3(3));
    EXPECT_EQ(pts_of(packets[2]), 64u * 90);
    EXPECT_EQ(d->last_pcr, 96 * 27000);
}

TEST(MkvDemuxerTest, FailuresOfTheElementTree)
{
    const std::vector<std::pair<Bytes, const char*>> cases = {
        {el(0x1A45DFA3, text_el(0x4282, "matroska")), "Invalid/Corrupted MKV file"},
        {file(el(ebml::kTracks, track(0, "A_AC3"))), "Track info is invalid"},
        {file(el(ebml::kTracks, el(ebml::kTrackEntry, {}))), "Track info is invalid"},
        {file(el(ebml::kCluster, simple_block(1, 0, 0x80, {1}))), "Could not find timecode in cluster."},
    };
    for (const auto& [bytes, text] : cases) {
        auto d = open_bytes(bytes);
        try {
            d->scan();
            ADD_FAILURE() << "no failure for " << text;
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), text);
        }
    }
}

// Cut-off and damaged files: no crash, no endless loop, and a file cut in its
// last cluster still gives the clusters before it.
TEST(MkvDemuxerTest, DamagedFilesEndCleanly)
{
    const Bytes good = file(join({
        el(ebml::kTracks, join({track(1, "V_MPEG4/ISO/AVC", kAvcC), track(2, "A_AC3")})),
        cluster(0, join({simple_block(1, 0, 0x80, {0, 0, 0, 2, 0x65, 1}),
                         simple_block(2, 0, 0x82, join({{1, 128}, ac3(1), ac3(2)}))})),
        cluster(40, join({simple_block(1, 0, 0, {0, 0, 0, 2, 0x41, 1}), simple_block(2, 0, 0x80, ac3(3))})),
    }));
    {
        Bytes cut = good;
        cut.resize(good.size() - 20);
        auto d = open_bytes(cut);
        d->scan();
        EXPECT_EQ(read_all(*d).size(), 3u);
    }
    uint32_t seed = 99;
    for (int round = 0; round < 300; ++round) {
        Bytes bytes = good;
        bytes.resize(size_t(round * 7) % (good.size() + 1));
        for (int k = 0; k < round % 5; ++k) {
            seed = seed * 1103515245 + 12345;
            if (!bytes.empty())
                bytes[(seed >> 8) % bytes.size()] = uint8_t(seed >> 16);
        }
        auto d = open_bytes(bytes);
        try {
            d->scan();
            read_all(*d);
        } catch (const Error&) {
        }
    }
}

// Time codes, TimecodeScale, Duration, DefaultDuration and block times that
// do not fit the 64-bit clock refuse the file, in the scan or while reading,
// instead of wrapping into a negative length.
TEST(MkvDemuxerTest, TimesOutOfRangeAreRefused)
{
    const auto duration_el = [](double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        return uint_el(ebml::kDuration, bits);
    };
    const auto info = [](const Bytes& fields) { return el(ebml::kInfo, fields); };
    const Bytes mpeg2 = el(ebml::kTracks, track(1, "V_MPEG2"));
    const Bytes frame = {0, 0, 1, 0xB3};
    // The largest time is INT64_MAX / 27 ns: 341606371 s at one second a tick.
    const uint64_t last_second = 341606371;
    const Bytes seconds = info(uint_el(ebml::kTimecodeScale, 1000000000));
    struct Case {
        const char* name;
        Bytes bytes;
        const char* text;
        bool while_reading = false;
    } cases[] = {
        {"time code at 2^63, as the fuzzer found it",
         {0x18, 0x53, 0x80, 0x67, 0x9e, 0x1f, 0x43, 0xb6, 0x75, 0xff, 0xe7, 0x8b,
          0x91, 0x01, 0x00, 0x30, 0x0e, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         "Matroska time stamp out of range"},
        {"time code x scale past 2^63", file(join({mpeg2, cluster(0, {}), cluster(uint64_t(1) << 62, {})})),
         "Matroska time stamp out of range"},
        {"last second + 1", file(join({seconds, mpeg2, cluster(last_second + 1, {})})),
         "Matroska time stamp out of range"},
        {"block time past the last cluster's",
         file(join({seconds, mpeg2, cluster(last_second - 100, simple_block(1, 32767, 0x80, frame)),
                    cluster(last_second - 50, simple_block(1, 0, 0x80, frame))})),
         "Matroska time stamp out of range", true},
        // (Video: an AC-3 frame's own length comes before DefaultDuration.)
        {"laced frames timed past the end",
         file(join({el(ebml::kTracks, track(1, "V_MPEG2", {}, uint64_t(341606371735362066))),
                    cluster(1, simple_block(1, 0, 0x84, join({{1}, frame, frame})))})),
         "Matroska time stamp out of range"},
        {"negative block time x scale past -2^63",
         file(join({info(uint_el(ebml::kTimecodeScale, uint64_t(1) << 50)), mpeg2,
                    cluster(0, simple_block(1, -32768, 0x80, frame))})),
         "Matroska time stamp out of range"},
        {"TimecodeScale 0", file(join({info(uint_el(ebml::kTimecodeScale, 0)), mpeg2, cluster(0, {})})),
         "Matroska TimecodeScale out of range"},
        {"TimecodeScale 2^63", file(join({info(uint_el(ebml::kTimecodeScale, uint64_t(1) << 63)), mpeg2})),
         "Matroska TimecodeScale out of range"},
        {"Duration below 0", file(join({info(duration_el(-1.0)), mpeg2, cluster(0, {})})),
         "Matroska Duration out of range"},
        {"Duration not a number", file(join({info(duration_el(std::nan(""))), mpeg2, cluster(0, {})})),
         "Matroska Duration out of range"},
        {"Duration past the clock", file(join({info(duration_el(1e300)), mpeg2, cluster(0, {})})),
         "Matroska Duration out of range"},
        {"DefaultDuration 2^63", file(join({el(ebml::kTracks, track(1, "V_MPEG2", {}, uint64_t(1) << 63))})),
         "Matroska DefaultDuration out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = open_bytes(c.bytes);
        try {
            d->scan();
            EXPECT_TRUE(c.while_reading) << "the scan took it";
            read_all(*d);
            ADD_FAILURE() << "no failure";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }

    // Long but in range: exact, positive, no clamping.
    auto d = open_bytes(file(join({seconds, mpeg2, cluster(0, simple_block(1, 0, 0x80, frame)),
                                   cluster(last_second, simple_block(1, 0, 0x80, frame))})));
    d->scan();
    EXPECT_EQ(d->first_pcr, 0);
    EXPECT_EQ(d->last_pcr, int64_t(last_second) * 27000000);
    EXPECT_EQ(read_all(*d).size(), 2u);
}

// A track's Language element becomes the stream's language; a track without
// one (Matroska's default, English) or with a code that is no ISO 639-2 code
// names none.
TEST(MkvDemuxerTest, TrackLanguages)
{
    auto with_language = [](uint64_t number, const std::string& codec, const std::string& language) {
        Bytes fields = join(
            {uint_el(ebml::kTrackNumber, number), text_el(ebml::kCodecId, codec), text_el(ebml::kLanguage, language)});
        return el(ebml::kTrackEntry, fields);
    };
    const Bytes segment = join({
        el(ebml::kInfo, uint_el(ebml::kTimecodeScale, 1000000)),
        el(ebml::kTracks,
           join({track(1, "V_MPEG2"), with_language(2, "A_AC3", "ger"),
                 with_language(3, "A_AC3", std::string("fre\0", 4)), with_language(4, "A_AC3", "en-US")})),
        cluster(0, simple_block(2, 0, 0x80, ac3(1))),
    });
    auto d = open_bytes(file(segment));
    d->scan();
    ASSERT_EQ(d->streams.size(), 4u);
    EXPECT_EQ(d->streams[0].language, "");
    EXPECT_EQ(d->streams[1].language, "ger");
    EXPECT_EQ(d->streams[2].language, "fre");
    EXPECT_EQ(d->streams[3].language, "");
    EXPECT_STREQ(d->streams[0].disc_language(), "eng");
    EXPECT_STREQ(d->streams[1].disc_language(), "ger");
}

namespace {

// A DTS core frame of 512 samples at 48 kHz (10.667 ms), 100 bytes.
Bytes dts(uint8_t tag)
{
    Bytes f(100, tag);
    const Bytes header = {0x7F, 0xFE, 0x80, 0x01, 0xFC, 0x3C, 0x06, 0x30, 0x34};
    std::copy(header.begin(), header.end(), f.begin());
    return f;
}

// The millisecond a file made at `num / den` frames a second times frame k by.
int64_t ms_of_frame(int64_t k, int64_t num, int64_t den) { return (k * 1000 * den * 2 + num) / (2 * num); }

struct Timed {
    uint64_t pts, dts;
};

std::vector<Timed> times_of(const std::vector<PesPacket>& packets, uint16_t pid)
{
    std::vector<Timed> out;
    for (const PesPacket& p : packets)
        if (p.pid == pid) {
            const auto h = parse_pes_header(p);
            out.push_back({h->pts(), h->has_dts() ? h->dts() : h->pts()});
        }
    return out;
}

} // namespace

// 23.976 frames a second with B-frames, timed to the millisecond (steps of
// 41 and 42 ms): each picture is shown at the nearest point of the exact
// grid (3753 or 3754 ticks apart), decoded one frame apart and never before
// it is decoded; DTS audio frames of 10.667 ms (10 and 11 in the file) are
// 960 ticks apart, and start again at the file's time after a gap.
TEST(MkvDemuxerTest, TimesOnTheFrameGrid)
{
    // Decode order I P B B P B B ...: each P ahead of the two B shown before
    // it; after the first second, B pyramids (P B b b), which need a frame
    // more of delay than the first frames show.
    std::vector<int64_t> order = {0};
    for (int64_t k = 1; k + 2 < 25; k += 3)
        for (int64_t f : {k + 2, k, k + 1})
            order.push_back(f);
    for (int64_t k = 25; k + 3 < 241; k += 4)
        for (int64_t f : {k + 3, k + 1, k, k + 2})
            order.push_back(f);
    // DTS frames for the same 10 s, with 50 ms missing after the 300th.
    std::vector<int64_t> audio_ms;
    for (int64_t k = 0; k < 900; ++k)
        audio_ms.push_back(ms_of_frame(k, 48000, 512) + (k >= 300 ? 50 : 0));
    const int64_t start_ms = 2000;

    for (uint64_t default_duration : {uint64_t(41708333), uint64_t(0)}) {
        SCOPED_TRACE(default_duration ? "DefaultDuration" : "no DefaultDuration: the median step");
        // Clusters of one second; the blocks in decode order, a frame
        // before its decode time (its place in order less a frame).
        struct Block {
            int64_t order_ms, ms;
            uint8_t track_number, flags;
            Bytes data;
        };
        std::vector<Block> blocks;
        for (size_t i = 0; i < order.size(); ++i)
            blocks.push_back({start_ms + ms_of_frame(int64_t(i) - 1, 24000, 1001),
                              start_ms + ms_of_frame(order[i], 24000, 1001), 1, uint8_t(i == 0 ? 0x80 : 0),
                              Bytes{0, 0, 1, 0x00, uint8_t(i)}});
        for (size_t k = 0; k < audio_ms.size(); ++k)
            blocks.push_back({start_ms + audio_ms[k], start_ms + audio_ms[k], 2, 0x80, dts(uint8_t(k))});
        std::stable_sort(blocks.begin(), blocks.end(),
                         [](const Block& a, const Block& b) { return a.order_ms < b.order_ms; });
        Bytes clusters;
        for (size_t at = 0; at < blocks.size();) {
            const int64_t cluster_ms = blocks[at].order_ms;
            Bytes content;
            for (; at < blocks.size() && blocks[at].order_ms < cluster_ms + 1000; ++at)
                content = join({content, simple_block(blocks[at].track_number, int16_t(blocks[at].ms - cluster_ms),
                                                      blocks[at].flags, blocks[at].data)});
            clusters = join({clusters, cluster(uint64_t(cluster_ms), content)});
        }
        auto d = open_bytes(file(join({
            el(ebml::kTracks, join({track(1, "V_MPEG2", {}, default_duration), track(2, "A_DTS")})),
            clusters,
        })));
        d->scan();
        const auto packets = read_all(*d);

        const std::vector<Timed> video = times_of(packets, 1);
        ASSERT_EQ(video.size(), order.size());
        std::vector<uint64_t> shown;
        for (size_t i = 0; i < video.size(); ++i) {
            SCOPED_TRACE(i);
            const int64_t file_ticks = (start_ms + ms_of_frame(order[i], 24000, 1001)) * 90;
            EXPECT_LE(std::abs(int64_t(video[i].pts - MkvDemuxer::kShownLater) - file_ticks), 90);
            EXPECT_GE(video[i].pts, video[i].dts);
            if (i > 0) {
                const uint64_t step = video[i].dts - video[i - 1].dts;
                EXPECT_TRUE(step == 3753 || step == 3754) << step;
            }
            shown.push_back(video[i].pts);
        }
        std::sort(shown.begin(), shown.end());
        for (size_t i = 1; i < shown.size(); ++i) {
            const uint64_t step = shown[i] - shown[i - 1];
            EXPECT_TRUE(step == 3753 || step == 3754) << i << ": " << step;
        }
        EXPECT_EQ(pts_of(packets[0]), uint64_t(start_ms * 90));

        const std::vector<Timed> audio = times_of(packets, 2);
        ASSERT_EQ(audio.size(), audio_ms.size());
        for (size_t k = 1; k < audio.size(); ++k) {
            SCOPED_TRACE(k);
            if (k == 300) {
                EXPECT_EQ(audio[k].pts - MkvDemuxer::kShownLater, uint64_t(start_ms + audio_ms[k]) * 90);
            } else {
                EXPECT_EQ(audio[k].pts - audio[k - 1].pts, 960u);
            }
        }
        // The audio's offset to the video is the file's.
        EXPECT_EQ(audio[0].pts, video[0].pts);
    }
}

// Damage (a stretch of zeros, as a bad sector or a failed copy leaves) ends
// neither the scan nor the reading: they go on with the next cluster that
// parses as one, and a notice names the byte where the damage begins and the
// one where reading goes on.
TEST(MkvDemuxerTest, DamageIsSkippedToTheNextCluster)
{
    const Bytes head = join({el(0x1A45DFA3, text_el(0x4282, "matroska")), el(ebml::kSegment, {})});
    const Bytes tracks = el(ebml::kTracks, track(1, "A_AC3"));
    std::vector<Bytes> clusters;
    for (int c = 0; c < 4; ++c)
        clusters.push_back(cluster(uint64_t(c) * 1000, join({simple_block(1, 0, 0x80, ac3(uint8_t(2 * c))),
                                                             simple_block(1, 32, 0x80, ac3(uint8_t(2 * c + 1)))})));
    // The segment's size is patched to what follows it.
    Bytes good = join({head, tracks});
    std::vector<size_t> at; // where each cluster begins
    for (const Bytes& c : clusters) {
        at.push_back(good.size());
        good = join({good, c});
    }
    const size_t segment_data = head.size();
    for (int i = 0; i < 7; ++i)
        good[segment_data - 7 + size_t(i)] = uint8_t((good.size() - segment_data) >> (8 * (6 - i)));
    // A cluster's second block: after the cluster's header (12 bytes), its
    // Timecode (17) and the first block (9, and 4 + 128 of body).
    const size_t second_block = 12 + 17 + 9 + 4 + 128;
    const Bytes fake_cluster = {0x1F, 0x43, 0xB6, 0x75, 0x81, 0x00}; // an ID, a size, no element in it

    struct Case {
        const char* what;
        size_t from, to; // the zeros
        Bytes inside;    // written into the zeros, at
        size_t inside_at;
        std::string notice;
        std::vector<uint8_t> frames; // the AC-3 frames read (their tags)
    };
    const auto where = [](size_t damage, size_t resumed, int seconds) {
        return "Matroska file damaged at byte " + std::to_string(damage) + ": skipped to byte " +
               std::to_string(resumed) + ", the cluster at " + std::to_string(seconds) + ".000 s";
    };
    const Case cases[] = {
        {"inside a cluster",
         at[1] + second_block,
         at[2],
         {},
         0,
         where(at[1] + second_block, at[2], 2),
         {0, 1, 2, 4, 5, 6, 7}},
        {"over the next cluster's header",
         at[1] + second_block,
         at[2] + 20,
         {},
         0,
         where(at[1] + second_block, at[3], 3),
         {0, 1, 2, 6, 7}},
        {"with a cluster ID in it that is none",
         at[1] + second_block,
         at[2] + 20,
         fake_cluster,
         at[2],
         where(at[1] + second_block, at[3], 3),
         {0, 1, 2, 6, 7}},
        {"to the end",
         at[3] + second_block,
         good.size(),
         {},
         0,
         "Matroska file damaged at byte " + std::to_string(at[3] + second_block) + ": nothing after it can be read",
         {0, 1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = good;
        std::fill(bytes.begin() + long(c.from), bytes.begin() + long(c.to), 0);
        std::copy(c.inside.begin(), c.inside.end(), bytes.begin() + long(c.inside_at));
        auto d = open_bytes(bytes);
        d->scan();
        EXPECT_EQ(d->notices, std::vector<std::string>{c.notice});
        std::vector<uint8_t> frames;
        for (const PesPacket& p : read_all(*d))
            frames.push_back(payload_of(p).back());
        EXPECT_EQ(frames, c.frames);
    }
    auto d = open_bytes(good);
    d->scan();
    EXPECT_TRUE(d->notices.empty());
}

// Text subtitle tracks are read whole by the scan, each block a cue at its
// time for its BlockDuration (a SimpleBlock's lasts to the next cue), zlib
// undone, a WebVTT cue's settings from its BlockAdditional (WebM: the
// block's second line); SRT and WebVTT are drawn in the style asked for; the
// fonts among the attachments go with every text track; the blocks never
// become PES packets of their own.
TEST(MkvDemuxerTest, TextTracksAreReadWholeWithTheAttachedFonts)
{
    // (As mkvmerge writes it, its lines ending in CR LF.)
    const std::string header = "[Script Info]\r\nScriptType: v4.00+\r\n\r\n[V4+ Styles]\r\nFormat: Name, Fontname, "
                               "Fontsize\r\nStyle: Default,Velmora,40\r\n\r\n[Events]\r\n";
    const Bytes zlib =
        el(ebml::kContentEncodings,
           el(ebml::kContentEncoding, el(ebml::kContentCompression, uint_el(ebml::kContentCompAlgo, 0))));
    const auto text_track = [](uint64_t number, const std::string& codec, const std::string& language,
                               const Bytes& more) {
        return el(ebml::kTrackEntry, join({uint_el(ebml::kTrackNumber, number), text_el(ebml::kCodecId, codec),
                                           text_el(ebml::kLanguage, language), more}));
    };
    const auto group = [](uint8_t number, int16_t relative, const std::string& text, uint64_t duration) {
        return el(ebml::kBlockGroup,
                  join({el(ebml::kBlock, block_body(number, relative, 0, Bytes(text.begin(), text.end()))),
                        uint_el(ebml::kBlockDuration, duration)}));
    };
    const std::string packed = "Packed <i>cue</i>";
    const Bytes packed_bytes = deflated(Bytes(packed.begin(), packed.end()), 9, Z_DEFAULT_STRATEGY);
    const auto attached = [](const std::string& name, const std::string& mime, const Bytes& data) {
        return el(ebml::kAttachedFile, join({text_el(ebml::kFileName, name), text_el(ebml::kFileMimeType, mime),
                                             el(ebml::kFileData, data)}));
    };
    const auto event = [](const std::string& e) { return Bytes(e.begin(), e.end()); };
    const auto with_settings = [](uint8_t number, int16_t relative, const std::string& text,
                                  const std::string& settings) {
        return el(ebml::kBlockGroup,
                  join({el(ebml::kBlock, block_body(number, relative, 0, Bytes(text.begin(), text.end()))),
                        uint_el(ebml::kBlockDuration, 800),
                        el(ebml::kBlockAdditions, el(ebml::kBlockMore, el(ebml::kBlockAdditional,
                                                                          Bytes(settings.begin(), settings.end()))))}));
    };
    const Bytes segment = join({
        el(ebml::kTracks,
           join({track(1, "A_AC3"), text_track(2, "S_TEXT/UTF8", "ger", {}),
                 text_track(3, "S_TEXT/ASS", "jpn", el(ebml::kCodecPrivate, Bytes(header.begin(), header.end()))),
                 text_track(4, "S_TEXT/UTF8", "eng", zlib), text_track(5, "S_TEXT/WEBVTT", "fra", {}),
                 text_track(6, "D_WEBVTT/SUBTITLES", "ita", {})})),
        el(ebml::kAttachments, join({attached("Velmora.ttf", "application/x-truetype-font", Bytes(64, 0x11)),
                                     attached("cover.jpg", "image/jpeg", Bytes(32, 0x22)),
                                     attached("Other.otf", "application/octet-stream", Bytes(48, 0x33))})),
        cluster(0, join({simple_block(1, 0, 0x80, ac3(1)), group(2, 1000, "Hello <i>there</i>", 1500),
                         simple_block(3, 1200, 0x80, event("1,0,Default,,0,0,0,,A")),
                         el(ebml::kBlockGroup, join({el(ebml::kBlock, block_body(4, 1300, 0, packed_bytes)),
                                                     uint_el(ebml::kBlockDuration, 700)})),
                         with_settings(5, 1400, "Up <b>here</b>", "line:0 align:start\nid1\n"),
                         with_settings(5, 2400, "Down here", ""), group(6, 1500, "id2\nline:0 align:start\nUp", 600),
                         group(6, 2500, "\n\nDown", 600)})),
        cluster(3000, join({group(2, 0, "Second", 1000), simple_block(3, 500, 0x80, event("2,0,Default,,0,0,0,,B"))})),
    });
    auto d = open_bytes(file(segment));
    d->scan();
    ASSERT_EQ(d->streams.size(), 6u);
    for (size_t k = 1; k < 6; ++k) {
        EXPECT_EQ(disc_use(d->streams[k]), DiscUse::graphics);
        EXPECT_EQ(disc_use_reason(d->streams[k]), "converted to presentation graphics");
    }
    EXPECT_EQ(stream_details(d->streams[1]), "SRT, 2 cues, ger");
    EXPECT_EQ(stream_details(d->streams[2]), "ASS, 2 cues, jpn");

    const std::optional<textsub::TextTrack> srt = d->text_track(d->streams[1].pid());
    ASSERT_TRUE(srt);
    EXPECT_EQ(srt->format, textsub::TextFormat::srt);
    EXPECT_EQ(srt->language, "ger");
    ASSERT_EQ(srt->events.size(), 2u);
    EXPECT_EQ(srt->events[0].start_ms, 1000);
    EXPECT_EQ(srt->events[0].duration_ms, 1500);
    EXPECT_EQ(srt->events[1].start_ms, 3000);
    EXPECT_EQ(srt->events[1].duration_ms, 1000);
    // The attachments that are fonts, by type or name, with their bytes.
    ASSERT_EQ(srt->fonts.size(), 2u);
    EXPECT_EQ(srt->fonts[0].name, "Velmora.ttf");
    EXPECT_EQ(srt->fonts[0].bytes, Bytes(64, 0x11));
    EXPECT_EQ(srt->fonts[1].name, "Other.otf");
    const textsub::SubtitleStyle style = textsub::parse_subtitle_style("font=Velmora Sans,size=48");
    EXPECT_EQ(srt->header.find("Velmora Sans"), std::string::npos);
    EXPECT_NE(d->text_track(d->streams[1].pid(), style)->header.find("Velmora Sans,48"), std::string::npos);

    // ASS: CodecPrivate is the header, the blocks are the events as they are;
    // a SimpleBlock lasts to the next cue.
    const std::optional<textsub::TextTrack> ass = d->text_track(d->streams[2].pid());
    ASSERT_TRUE(ass);
    EXPECT_NE(ass->header.find("Style: Default,Velmora,40\n"), std::string::npos) << ass->header;
    EXPECT_TRUE(ass->problems.empty()) << ass->problems.front();
    ASSERT_EQ(ass->events.size(), 2u);
    EXPECT_EQ(ass->events[0].chunk, "1,0,Default,,0,0,0,,A");
    EXPECT_EQ(ass->events[0].start_ms, 1200);
    EXPECT_EQ(ass->events[0].duration_ms, 2300);
    EXPECT_EQ(ass->events[1].start_ms, 3500);
    EXPECT_GT(ass->events[1].duration_ms, 0);

    const std::optional<textsub::TextTrack> zlibbed = d->text_track(d->streams[3].pid());
    ASSERT_TRUE(zlibbed);
    ASSERT_EQ(zlibbed->events.size(), 1u);
    EXPECT_EQ(zlibbed->events[0].start_ms, 1300);
    EXPECT_NE(zlibbed->events[0].chunk.find("cue"), std::string::npos) << zlibbed->events[0].chunk;

    // WebVTT, Matroska's and WebM's: the cue with settings placed at the top
    // left, the other where the style puts it; the identifiers are no text.
    for (size_t k : {4, 5}) {
        const std::optional<textsub::TextTrack> vtt = d->text_track(d->streams[k].pid());
        ASSERT_TRUE(vtt);
        EXPECT_EQ(vtt->format, textsub::TextFormat::webvtt);
        ASSERT_EQ(vtt->events.size(), 2u);
        EXPECT_EQ(vtt->events[0].chunk,
                  textsub::event_chunk(
                      0, textsub::webvtt_cue_to_ass(k == 4 ? "Up <b>here</b>" : "Up", "line:0 align:start")));
        EXPECT_EQ(vtt->events[1].chunk,
                  textsub::event_chunk(1, textsub::webvtt_cue_to_ass(k == 4 ? "Down here" : "Down", "")));
        EXPECT_EQ(vtt->events[0].chunk.find("id"), std::string::npos) << vtt->events[0].chunk;
    }

    // Only the audio comes as PES packets.
    for (const PesPacket& p : read_all(*d))
        EXPECT_EQ(p.pid, d->streams[0].pid());
}
