// The probe on real transport streams made by ffmpeg, checked against what
// ffprobe reports for the same files and against the program tables and
// clock references read here straight from the packets.

#include "demux/probe.h"
#include "fixtures/ffprobe_json.h"
#include "support/fixtures.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace velmora {
namespace {

// What one stream of a fixture must come out as. `pmt_type` is the stream_type
// ffmpeg's muxer writes into the program map table; `stream_type` is the
// catalogue's (0 for a type outside the Blu-ray table).
struct ExpectedStream {
    uint16_t pid;
    const char* codec; // ffprobe's codec_name
    int pmt_type;
    int stream_type;
    const char* name;
    int video_format, frame_rate, aspect_ratio;
    int audio_presentation, sampling_frequency;
};

struct Fixture {
    const char* file;
    InputKind kind;
    int packet_format;
    std::vector<ExpectedStream> streams;
};

constexpr const char* kAvc = "AVC Video Stream";
constexpr const char* kMpeg2 = "MPEG2 Video Stream";
constexpr const char* kAc3 = "Dolby Digital Audio Stream";

// ffmpeg's muxer puts the streams of a .ts on PIDs 0x100, 0x101, ... and those
// of an .m2ts on the Blu-ray PIDs 0x1011 (video) and 0x1100 (audio).
// LPCM, MPEG audio and unknown types get no attribute codes.
const std::vector<Fixture> kFixtures = {
    {"h264_1080i2997_ac3_51.ts",
     InputKind::Ts188,
     1,
     {{0x100, "h264", 0x1B, 0x1B, kAvc, 4, 4, 3, 0, 0}, {0x101, "ac3", 0x81, 0x81, kAc3, 0, 0, 0, 6, 1}}},
    {"h264_1080p23976_eac3_51.m2ts",
     InputKind::Ts192,
     2,
     {{0x1011, "h264", 0x1B, 0x1B, kAvc, 6, 1, 3, 0, 0},
      {0x1100, "eac3", 0x84, 0x84, "Dolby Digital Plus Audio Stream", 0, 0, 0, 6, 1}}},
    {"h264_720p5994_ac3_20.ts",
     InputKind::Ts188,
     1,
     {{0x100, "h264", 0x1B, 0x1B, kAvc, 5, 7, 3, 0, 0}, {0x101, "ac3", 0x81, 0x81, kAc3, 0, 0, 0, 3, 1}}},
    {"h264_576i25_dts_51.ts",
     InputKind::Ts188,
     1,
     {{0x100, "h264", 0x1B, 0x1B, kAvc, 2, 3, 2, 0, 0}, {0x101, "dts", 0x82, 0x82, "DTS Audio Stream", 0, 0, 0, 6, 1}}},
    {"h264_576i25_mp2_aac.ts",
     InputKind::Ts188,
     1,
     {{0x100, "h264", 0x1B, 0x1B, kAvc, 2, 3, 2, 0, 0},
      {0x101, "mp2", 0x03, 0x03, "MPEG1 Audio Stream", 0, 0, 0, 0, 0},
      {0x102, "aac", 0x0F, 0x0F, "AAC Audio Stream (ADTS)", 0, 0, 0, 0, 0}}},
    {"mpeg2_576i25_ac3_10.ts",
     InputKind::Ts188,
     1,
     {{0x100, "mpeg2video", 0x02, 0x02, kMpeg2, 2, 3, 3, 0, 0}, {0x101, "ac3", 0x81, 0x81, kAc3, 0, 0, 0, 1, 1}}},
    {"mpeg2_480i2997_ac3_20.m2ts",
     InputKind::Ts192,
     2,
     {{0x1011, "mpeg2video", 0x02, 0x02, kMpeg2, 1, 4, 2, 0, 0}, {0x1100, "ac3", 0x81, 0x81, kAc3, 0, 0, 0, 3, 1}}},
    {"h264_1080p23976_truehd_96k.m2ts",
     InputKind::Ts192,
     2,
     {{0x1011, "h264", 0x1B, 0x1B, kAvc, 6, 1, 3, 0, 0},
      {0x1100, "truehd", 0x83, 0x83, "Dolby True HD Audio Stream", 0, 0, 0, 6, 4}}},
    {"h264_1080i2997_lpcm_20.m2ts",
     InputKind::Ts192,
     2,
     {{0x1011, "h264", 0x1B, 0x1B, kAvc, 4, 4, 3, 0, 0},
      {0x1100, "pcm_bluray", 0x80, 0x80, "Lossless PCM Audio Stream", 0, 0, 0, 3, 1}}},
    {"demo.ts",
     InputKind::Ts188,
     1,
     {{0x100, "h264", 0x1B, 0x1B, kAvc, 4, 4, 3, 0, 0}, {0x101, "ac3", 0x81, 0x81, kAc3, 0, 0, 0, 6, 1}}},
};

// The program tables and clock range of a transport stream, read packet by
// packet with no help from the code under test.
struct TsTables {
    std::vector<std::pair<int, int>> pmt_streams; // PID, stream_type
    std::optional<std::vector<uint8_t>> dtcp;     // program-level descriptor 0x88 with CA_System_ID 0x0FFF
    int pcr_pid = -1;
    int64_t first_pcr = -1, last_pcr = -1; // first PCR in the file, last one on its PID
};

TsTables read_ts_tables(const std::string& path, size_t packet_size)
{
    const std::vector<uint8_t> file = test::read_bytes(path);
    const size_t prefix = packet_size - 188;
    TsTables t;
    int pmt_pid = -1;
    bool have_pmt = false;
    for (size_t at = 0; at + packet_size <= file.size(); at += packet_size) {
        const uint8_t* p = file.data() + at + prefix;
        if (p[0] != 0x47)
            ADD_FAILURE() << path << ": no sync byte at " << at;
        const int pid = ((p[1] & 0x1F) << 8) | p[2];
        size_t payload = 4;
        if (p[3] & 0x20) {
            const int af_length = p[4];
            if (af_length > 0 && (p[5] & 0x10)) {
                const int64_t base = (int64_t(p[6]) << 25) | (p[7] << 17) | (p[8] << 9) | (p[9] << 1) | (p[10] >> 7);
                const int64_t pcr = base * 300 + (((p[10] & 1) << 8) | p[11]);
                if (t.pcr_pid < 0) {
                    t.pcr_pid = pid;
                    t.first_pcr = pcr;
                }
                if (pid == t.pcr_pid)
                    t.last_pcr = pcr;
            }
            payload = 5 + size_t(af_length);
        }
        if (!(p[1] & 0x40) || payload >= 188 || (pid != 0 && pid != pmt_pid) || have_pmt)
            continue;
        // One section, whole in this packet (ffmpeg's tables are small).
        const size_t s = payload + 1 + p[payload];
        if (s + 12 > 188)
            continue;
        const uint8_t* sec = p + s;
        const size_t end = std::min<size_t>(188, s + 3 + (((sec[1] & 0x0F) << 8) | sec[2])) - s - 4; // before the CRC
        if (pid == 0 && sec[0] == 0x00) {
            for (size_t e = 8; e + 4 <= end; e += 4)
                if (((sec[e] << 8) | sec[e + 1]) != 0) {
                    pmt_pid = ((sec[e + 2] & 0x1F) << 8) | sec[e + 3];
                    break;
                }
        } else if (pid == pmt_pid && sec[0] == 0x02) {
            have_pmt = true;
            const size_t program_info_length = ((sec[10] & 0x0F) << 8) | sec[11];
            for (size_t d = 12; d + 2 <= 12 + program_info_length && d + 2 + sec[d + 1] <= end; d += 2 + sec[d + 1])
                if (sec[d] == 0x88 && sec[d + 1] >= 4 && sec[d + 2] == 0x0F && sec[d + 3] == 0xFF)
                    t.dtcp = std::vector<uint8_t>(sec + d, sec + d + 2 + sec[d + 1]);
            for (size_t e = 12 + program_info_length; e + 5 <= end; e += 5 + (((sec[e + 3] & 0x0F) << 8) | sec[e + 4]))
                t.pmt_streams.emplace_back(((sec[e + 1] & 0x1F) << 8) | sec[e + 2], sec[e]);
        }
    }
    return t;
}

// Names the case by its file in test output.
void PrintTo(const Fixture& f, std::ostream* os) { *os << f.file; }

using velmora::test::fixture;

// A file name of this process's own in the temporary folder, so that two
// build trees testing at once do not share it.
std::string scratch_path(const char* tag, const char* file)
{
    return testing::TempDir() + "velmora_" + std::to_string(::getpid()) + "_" + tag + file;
}

class ProbeMediaTest : public testing::TestWithParam<Fixture> {};

// The fixture is what its table row says: ffprobe sees these PIDs and codecs,
// and the program map table carries these stream types. A failure here is a
// fixture (or ffmpeg) problem, not a probe fault.
TEST_P(ProbeMediaTest, FixtureIsWhatTheTableSays)
{
    const Fixture& f = GetParam();
    const std::string path = fixture(f.file);
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " missing; run tests/fixtures/make_fixtures.sh";
    const auto report = fixtures::read_ffprobe_report(path + ".ffprobe.json");
    ASSERT_EQ(report.streams.size(), f.streams.size());
    const TsTables tables = read_ts_tables(path, f.kind == InputKind::Ts192 ? 192 : 188);
    ASSERT_EQ(tables.pmt_streams.size(), f.streams.size());
    for (size_t i = 0; i < f.streams.size(); ++i) {
        SCOPED_TRACE("stream " + std::to_string(i));
        EXPECT_EQ(report.streams[i].pid, f.streams[i].pid);
        EXPECT_EQ(report.streams[i].codec_name, f.streams[i].codec);
        EXPECT_EQ(tables.pmt_streams[i].first, f.streams[i].pid);
        EXPECT_EQ(tables.pmt_streams[i].second, f.streams[i].pmt_type);
    }
    EXPECT_GT(tables.last_pcr, tables.first_pcr);
}

TEST_P(ProbeMediaTest, CatalogueAndAttributesMatchFfprobe)
{
    const Fixture& f = GetParam();
    const std::string path = fixture(f.file);
    const auto report = fixtures::read_ffprobe_report(path + ".ffprobe.json");
    const TsTables tables = read_ts_tables(path, f.kind == InputKind::Ts192 ? 192 : 188);

    ProbedInput probed = probe_input(path);
    InputCatalogue* catalogue = probed.catalogue.get();
    ASSERT_NE(catalogue, nullptr);
    Demuxer* input = probed.demuxer.get();
    ASSERT_NE(input, nullptr);

    EXPECT_EQ(input->kind, f.kind);
    EXPECT_EQ(catalogue->packet_format, f.packet_format);
    // The duration is the PCR span: exact against the PCRs in the file, and
    // within 0.1 s of ffprobe's (which also counts the last frame's length).
    EXPECT_EQ(input->first_pcr, tables.first_pcr);
    EXPECT_EQ(input->last_pcr, tables.last_pcr);
    EXPECT_NEAR(catalogue->duration_seconds, double(tables.last_pcr - tables.first_pcr) / 27e6, 1e-4);
    EXPECT_NEAR(catalogue->duration_seconds, report.duration, 0.1);
    EXPECT_EQ(input->dtcp_descriptor(), tables.dtcp);

    ASSERT_EQ(catalogue->stream_count, int(f.streams.size()));
    ASSERT_EQ(catalogue->streams.size(), f.streams.size());
    ASSERT_EQ(input->streams.size(), f.streams.size());
    for (size_t i = 0; i < f.streams.size(); ++i) {
        const ExpectedStream& want = f.streams[i];
        SCOPED_TRACE(std::string("stream ") + std::to_string(i) + " (" + want.codec + ")");
        const StreamInfo& row = catalogue->streams[i];
        EXPECT_EQ(row.pid, want.pid);
        EXPECT_EQ(row.stream_type, want.stream_type);
        EXPECT_EQ(row.name, want.name);
        EXPECT_EQ(row.selected, want.stream_type != 0 ? 1 : 0);

        const EsEntry& es = input->streams[i];
        EXPECT_EQ(es.pid(), want.pid);
        EXPECT_EQ(es.stream_type(), want.pmt_type);
        EXPECT_EQ(es.video_format, want.video_format);
        EXPECT_EQ(es.frame_rate, want.frame_rate);
        EXPECT_EQ(es.aspect_ratio, want.aspect_ratio);
        EXPECT_EQ(es.audio_presentation, want.audio_presentation);
        EXPECT_EQ(es.sampling_frequency, want.sampling_frequency);
    }

    // The probe leaves the input at its start: the first PES packet of each
    // stream carries the stream's first timestamp, ffprobe's start_time.
    std::map<int, uint64_t> first_pts;
    for (PesBatch batch = input->read_pes_batch(); !batch.empty() && first_pts.size() < f.streams.size();
         batch = input->read_pes_batch())
        for (const PesPacket& packet : batch)
            if (!first_pts.count(packet.pid))
                if (auto header = parse_pes_header(packet); header && header->has_pts())
                    first_pts[packet.pid] = header->pts();
    for (const auto& s : report.streams) {
        SCOPED_TRACE(s.codec_name);
        ASSERT_TRUE(first_pts.count(s.pid)) << "no PES packet with a PTS on PID " << s.pid;
        EXPECT_EQ(first_pts[s.pid], uint64_t(std::llround(s.start_time * 90000)));
    }
}

// A recording cut off in the middle of a packet (a full disk, a stopped
// capture) keeps its streams, and its last PCR is the last one in a whole
// packet before the cut: a 0x47 in the partial last packet is no packet
// start (demo.ts cut at 100,000 bytes once gave 60,814 s, one of the
// broadcast captures at 250,000 bytes 4,512 s).
TEST(ProbeMediaCut, RecordingCutMidPacketKeepsStreamsAndLastPcr)
{
    struct Case {
        const char* file;
        size_t size; // of the cut; 0: half the file and 77 bytes of a packet
    };
    for (const Case c :
         {Case{"h264_1080i2997_ac3_51.ts", 0}, Case{"h264_1080p23976_eac3_51.m2ts", 0}, Case{"demo.ts", 100000},
          Case{"bc_mp2_ac3_28106.ts", 250000}, Case{"h264_1080p23976_eac3_51.m2ts", 100000}}) {
        SCOPED_TRACE(testing::Message() << c.file << " cut at " << c.size);
        const std::string source = fixture(c.file);
        const size_t packet_size = std::string(c.file).ends_with(".m2ts") ? 192 : 188;
        std::ifstream in(source, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GT(bytes.size(), 4 * packet_size);
        bytes.resize(c.size ? c.size : bytes.size() / 2 / packet_size * packet_size + 77);
        ASSERT_NE(bytes.size() % packet_size, 0u);
        const std::string cut = scratch_path("cut_", c.file);
        std::ofstream(cut, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        const TsTables tables = read_ts_tables(cut, packet_size);

        const ProbedInput probed = probe_input(cut);
        const InputCatalogue* catalogue = probed.catalogue.get();
        ASSERT_NE(catalogue, nullptr);
        EXPECT_EQ(catalogue->stream_count, int(tables.pmt_streams.size()));
        EXPECT_EQ(probed.demuxer->first_pcr, tables.first_pcr);
        EXPECT_EQ(probed.demuxer->last_pcr, tables.last_pcr);
        EXPECT_NEAR(catalogue->duration_seconds, double(tables.last_pcr - tables.first_pcr) / 27e6, 0.001);
        std::filesystem::remove(cut);
    }
}

// A Matroska file cut at 1 %, inside the Vorbis set-up of its track list:
// the reason says what kind of file it is and what is missing (it was the
// transport streams' "no valid PAT/PMT").
TEST(ProbeMediaCut, MatroskaCutBeforeItsTracksEndSaysSo)
{
    std::ifstream in(fixture("mkv_vorbis_44k.mkv"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes.resize(bytes.size() / 100);
    const std::string cut = scratch_path("cut_", "mkv_vorbis_44k.mkv");
    std::ofstream(cut, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    EXPECT_STREQ(probe_input(cut).no_streams, kNoTracksMessage);
    std::filesystem::remove(cut);
}

// With its PAT and PMT packets removed, an input still yields its streams,
// recognised from the first PES packet of each PID, in the order those
// packets come; a DTS stream found this way is listed as DTS-HD (0x85).
TEST(ProbeMediaWithoutTables, StreamsComeFromPesHeaders)
{
    struct Case {
        const char* file;
        std::map<int, int> types;                 // PID -> stream_type
        std::map<int, std::pair<int, int>> audio; // PID -> presentation, sampling
    };
    const Case cases[] = {
        {"h264_1080i2997_ac3_51.ts", {{0x100, 0x1B}, {0x101, 0x81}}, {{0x101, {6, 1}}}},
        {"h264_576i25_dts_51.ts", {{0x100, 0x1B}, {0x101, 0x85}}, {{0x101, {6, 1}}}},
        {"h264_1080p23976_eac3_51.m2ts", {{0x1011, 0x1B}, {0x1100, 0x84}}, {{0x1100, {6, 1}}}},
        {"h264_1080p23976_truehd_96k.m2ts", {{0x1011, 0x1B}, {0x1100, 0x83}}, {{0x1100, {6, 4}}}},
        {"mpeg2_576i25_ac3_10.ts", {{0x100, 0x02}, {0x101, 0x81}}, {{0x101, {1, 1}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const size_t packet_size = std::string(c.file).ends_with(".m2ts") ? 192 : 188;
        const size_t prefix = packet_size - 188;
        std::ifstream in(fixture(c.file), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Drop PID 0 and the PMT PID; note the order of the first PES start of each stream.
        const int pmt_pid = packet_size == 192 ? 0x100 : 0x1000;
        std::string stripped;
        std::vector<int> order;
        for (size_t at = 0; at + packet_size <= bytes.size(); at += packet_size) {
            const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at + prefix);
            const int pid = ((p[1] & 0x1F) << 8) | p[2];
            if (pid == 0 || pid == pmt_pid)
                continue;
            if ((p[1] & 0x40) && c.types.count(pid) && std::find(order.begin(), order.end(), pid) == order.end())
                order.push_back(pid);
            stripped.append(bytes, at, packet_size);
        }
        ASSERT_EQ(order.size(), c.types.size());
        const std::string path = scratch_path("bare_", c.file);
        std::ofstream(path, std::ios::binary).write(stripped.data(), std::streamsize(stripped.size()));

        ProbedInput probed = probe_input(path);
        const InputCatalogue* catalogue = probed.catalogue.get();
        ASSERT_NE(catalogue, nullptr);
        Demuxer* input = probed.demuxer.get();
        ASSERT_EQ(input->streams.size(), order.size());
        for (size_t i = 0; i < order.size(); ++i) {
            const EsEntry& es = input->streams[i];
            EXPECT_EQ(es.pid(), order[i]);
            EXPECT_EQ(es.stream_type(), c.types.at(order[i]));
            EXPECT_EQ(catalogue->streams[i].selected, 1);
            if (auto a = c.audio.find(order[i]); a != c.audio.end()) {
                EXPECT_EQ(es.audio_presentation, a->second.first);
                EXPECT_EQ(es.sampling_frequency, a->second.second);
            } else {
                EXPECT_NE(es.video_format, 0);
            }
        }
        EXPECT_GT(catalogue->duration_seconds, 2.5f);
        std::filesystem::remove(path);
    }
}

std::string fixture_name(const testing::TestParamInfo<Fixture>& info)
{
    std::string name = info.param.file;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ProbeMediaTest, testing::ValuesIn(kFixtures), fixture_name);

// A demultiplexer told to keep some PIDs gives exactly the packets of those
// PIDs that a whole read gives, in the same order: a second reader of the
// converted audio relies on it. Transport streams of both packet sizes and
// Matroska skip the rest early; a program stream reads it all.
TEST(KeepOnly, GivesThePacketsOfTheKeptPidsOfAWholeRead)
{
    for (const char* name : {"bc_mp2_ac3_28106.ts", "bc_aac_44k.m2ts", "mkv_opus_flac.mkv", "vob_mpeg2_ac3.vob"}) {
        SCOPED_TRACE(name);
        const std::string path = fixture(name);
        std::unique_ptr<Demuxer> whole = open_input(path);
        std::unique_ptr<Demuxer> kept = open_input(path);
        std::vector<uint16_t> pids;
        for (const EsEntry& e : whole->streams)
            if (e.width == 0) // every stream but the video
                pids.push_back(uint16_t(e.pid()));
        ASSERT_FALSE(pids.empty());
        kept->keep_only(pids);
        const auto packets = [](Demuxer& d, const std::vector<uint16_t>& only) {
            std::vector<std::pair<uint16_t, std::vector<uint8_t>>> out;
            d.seek_to_pcr(-1);
            for (PesBatch batch = d.read_pes_batch(); !batch.empty(); batch = d.read_pes_batch())
                for (const PesPacket& p : batch)
                    if (std::find(only.begin(), only.end(), p.pid) != only.end())
                        out.emplace_back(p.pid, p.bytes);
            return out;
        };
        const auto expected = packets(*whole, pids);
        EXPECT_GT(expected.size(), 10u);
        EXPECT_TRUE(packets(*kept, pids) == expected);
    }
}

} // namespace
} // namespace velmora
