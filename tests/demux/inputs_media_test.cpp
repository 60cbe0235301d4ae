// Matroska files and program streams made by ffmpeg (and mkvmerge for the
// laced one), probed and checked against ffprobe's report, then authored
// with velmora-cli into a folder that libbluray's bd_list_titles reads and
// whose stream file ffmpeg decodes without a message.

#include "demux/mkv_demuxer.h"
#include "demux/probe.h"
#include "fixtures/ffprobe_json.h"
#include "support/fixtures.h"
#include "support/run_command.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace velmora {
namespace {

// What the probe must report for one stream. Fields that belong to the other kind of stream are 0
// and are compared too, so a video stream must leave its audio fields at 0.
struct ExpectedStream {
    uint16_t pid;
    int stream_type;
    const char* codec; // ffprobe's codec_name
    int video_format, frame_rate, aspect_ratio;
    int audio_presentation, sampling_frequency;
};

struct Fixture {
    const char* file;
    InputKind kind;
    // In the order of ffprobe's report: the test pairs entry i here with entry i of the report,
    // the catalogue and the demuxer.
    std::vector<ExpectedStream> streams;
};

// Matroska streams are numbered by track, program-stream ones by stream_id or
// private-stream-1 substream.
const std::vector<Fixture> kFixtures = {
    {"mkv_h264_ac3_51.mkv", InputKind::Matroska, {{1, 0x1B, "h264", 6, 1, 3, 0, 0}, {2, 0x81, "ac3", 0, 0, 0, 6, 1}}},
    {"mkv_mpeg2_ac3_20.mkv",
     InputKind::Matroska,
     {{1, 0x02, "mpeg2video", 2, 3, 3, 0, 0}, {2, 0x81, "ac3", 0, 0, 0, 3, 1}}},
    {"mkv_laced_ac3.mkv", InputKind::Matroska, {{1, 0x1B, "h264", 5, 3, 3, 0, 0}, {2, 0x81, "ac3", 0, 0, 0, 3, 1}}},
    {"vob_mpeg2_ac3.vob",
     InputKind::ProgramStream,
     {{0xE0, 0x02, "mpeg2video", 2, 3, 2, 0, 0}, {0x80, 0x81, "ac3", 0, 0, 0, 3, 1}}},
    {"evob_mpeg2_dts.evob",
     InputKind::ProgramStream,
     {{0xE0, 0x02, "mpeg2video", 1, 4, 3, 0, 0}, {0x88, 0x85, "dts", 0, 0, 0, 6, 1}}},
};

// GoogleTest finds this overload by argument type and prints the file name as the parameter, where
// it would otherwise dump the bytes of the struct.
void PrintTo(const Fixture& f, std::ostream* os) { *os << f.file; }

using velmora::test::fixture;

// The first and last SCR of a program stream, found by walking its packs.
std::pair<int64_t, int64_t> pack_scr_range(const std::string& path)
{
    const std::vector<uint8_t> f = test::read_bytes(path);
    int64_t first = -1, last = -1;
    // Every offset is tried. The ten bytes needed are the start code's four and the six that hold
    // the SCR, so a header cut off by the end is left out.
    for (size_t i = 0; i + 10 <= f.size(); ++i) {
        if (f[i] != 0 || f[i + 1] != 0 || f[i + 2] != 1 || f[i + 3] != 0xBA)
            continue;
        const uint8_t* b = &f[i + 4];
        // The 33-bit base lies in pieces between marker bits, which the masks and shifts drop. The
        // bytes 44 00 04 00 0C 03 (hex) give base 1 and extension 1, so the SCR is 1 * 300 + 1 =
        // 301.
        const int64_t base = (int64_t((b[0] >> 3) & 7) << 30) | (int64_t(b[0] & 3) << 28) | (int64_t(b[1]) << 20) |
                             (int64_t(b[2] >> 3) << 15) | (int64_t(b[2] & 3) << 13) | (int64_t(b[3]) << 5) |
                             (b[4] >> 3);
        // The base counts at 90 kHz and the extension adds the 27 MHz ticks between, hence the
        // factor of 300.
        const int64_t scr = base * 300 + (((b[4] & 3) << 7) | (b[5] >> 1));
        // An SCR is never negative, so -1 can stand for none seen yet; a file without packs gives
        // -1 for both.
        if (first < 0)
            first = scr;
        last = scr;
    }
    return {first, last};
}

class InputsMediaTest : public testing::TestWithParam<Fixture> {};

TEST_P(InputsMediaTest, ProbeMatchesFfprobe)
{
    const Fixture& f = GetParam();
    const std::string path = fixture(f.file);
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " missing; run tests/fixtures/make_input_fixtures.sh";
    const fixtures::Json report = fixtures::read_json_file(path + ".ffprobe.json");
    const auto& ff_streams = report.at("streams").items;
    const double ff_duration = std::strtod(report.at("format").str("duration").c_str(), nullptr);
    ASSERT_EQ(ff_streams.size(), f.streams.size());

    // The raw pointers below borrow from this object, which has to outlive them.
    ProbedInput probed = probe_input(path);
    InputCatalogue* catalogue = probed.catalogue.get();
    ASSERT_NE(catalogue, nullptr);
    Demuxer* input = probed.demuxer.get();
    EXPECT_EQ(input->kind, f.kind);
    EXPECT_EQ(catalogue->packet_format, 0);

    if (f.kind == InputKind::Matroska) {
        EXPECT_NEAR(catalogue->duration_seconds, ff_duration, 0.1);
    } else {
        // A program stream's clock range is its pack SCRs, which lead the
        // presentation times by the multiplexer's preload (0.5 s in ffmpeg):
        // ffprobe's duration, from the presentation times, is shorter.
        const auto [first, last] = pack_scr_range(path);
        // Compared exactly: the demuxer's clock range has to be in 27 MHz ticks with the extension
        // kept, as the SCRs are here.
        EXPECT_EQ(input->first_pcr, first);
        EXPECT_EQ(input->last_pcr, last);
        EXPECT_NEAR(catalogue->duration_seconds, ff_duration, 0.6);
    }

    // An ASSERT, because the loop below indexes the catalogue's streams by the expected count.
    ASSERT_EQ(catalogue->stream_count, int(f.streams.size()));
    for (size_t i = 0; i < f.streams.size(); ++i) {
        const ExpectedStream& want = f.streams[i];
        SCOPED_TRACE(want.codec);
        EXPECT_EQ(ff_streams[i].str("codec_name"), want.codec);
        EXPECT_EQ(catalogue->streams[i].pid, want.pid);
        EXPECT_EQ(catalogue->streams[i].stream_type, want.stream_type);
        EXPECT_EQ(catalogue->streams[i].selected, 1);
        const EsEntry& es = input->streams[i];
        EXPECT_EQ(es.video_format, want.video_format);
        EXPECT_EQ(es.frame_rate, want.frame_rate);
        EXPECT_EQ(es.aspect_ratio, want.aspect_ratio);
        EXPECT_EQ(es.audio_presentation, want.audio_presentation);
        EXPECT_EQ(es.sampling_frequency, want.sampling_frequency);
    }

    // The input is left at its start: the first packet of each stream carries
    // the stream's first time, ffprobe's start_time (Matroska stores whole
    // milliseconds, and its frames are shown a fixed delay later).
    std::map<int, uint64_t> first_pts;
    // Reads only until each stream has a time, or the input ends. Packets without a PTS are passed
    // over, and later times of a stream do not replace its first.
    for (PesBatch batch = input->read_pes_batch(); !batch.empty() && first_pts.size() < f.streams.size();
         batch = input->read_pes_batch())
        for (const PesPacket& packet : batch)
            if (!first_pts.count(packet.pid))
                if (auto header = parse_pes_header(packet); header && header->has_pts())
                    first_pts[packet.pid] = header->pts();
    for (size_t i = 0; i < f.streams.size(); ++i) {
        SCOPED_TRACE(f.streams[i].codec);
        ASSERT_TRUE(first_pts.count(f.streams[i].pid));
        const double start = std::strtod(ff_streams[i].str("start_time").c_str(), nullptr);
        const bool matroska = f.kind == InputKind::Matroska;
        // In 90 kHz ticks: 450 is 5 ms, room for Matroska's rounded times, and 1 covers the
        // rounding of ffprobe's decimal seconds. A Matroska start_time of 0.007 is 630 ticks, so
        // 180 to 1080 passes once the delay is taken off.
        EXPECT_NEAR(double(first_pts[f.streams[i].pid] - (matroska ? MkvDemuxer::kShownLater : 0)), start * 90000,
                    matroska ? 450 : 1);
    }
}

// Runs the command-line program as a user would and judges the folder only through outside tools,
// so a mistake shared by the project's own reader and writer can still show.
TEST_P(InputsMediaTest, AuthoredFolderPlays)
{
    const Fixture& f = GetParam();
    const std::string& cli = test::kCli;
    if (!std::filesystem::exists(cli))
        GTEST_SKIP() << cli << " not built";
    // The process id and the fixture's name keep test processes that run side by side out of each
    // other's folders.
    const std::filesystem::path out =
        std::filesystem::path(testing::TempDir()) / ("velmora_inputs_" + std::to_string(::getpid()) + "_" + f.file);
    std::filesystem::remove_all(out);
    const auto [author_rc, author_text] =
        test::run("'" + cli + "' author '" + fixture(f.file) + "' -o '" + out.string() + "'");
    // Without a folder the checks below mean nothing, so the test ends here and leaves whatever
    // was written. The EXPECTs after it carry on to the removal at the end.
    ASSERT_EQ(author_rc, 0) << author_text;

    const auto [titles_rc, titles] = test::run("bd_list_titles '" + out.string() + "'");
    EXPECT_EQ(titles_rc, 0) << titles;
    // Matched against the tool's own layout, spaces included. The time has whole seconds only, so
    // this does not pin the exact length.
    EXPECT_NE(titles.find("index:   1 duration: 00:00:03"), std::string::npos) << titles;
    EXPECT_NE(titles.find("V:1 A:1"), std::string::npos) << titles;

    const std::string m2ts = (out / "BDMV" / "STREAM" / "00000.m2ts").string();
    const auto [decode_rc, decode] = test::run("ffmpeg -nostdin -hide_banner -v error -i '" + m2ts + "' -f null -");
    EXPECT_EQ(decode_rc, 0);
    // The exit code alone is not enough: ffmpeg can conceal damaged frames, go on and still return
    // 0. At this log level a stream without errors prints nothing.
    EXPECT_EQ(decode, "") << "ffmpeg says:\n" << decode;
    const auto [probe_rc, codecs] =
        test::run("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + m2ts + "'");
    // Looks for each codec's name anywhere in the list, so the order of the streams in the
    // authored file is not checked.
    for (const ExpectedStream& s : f.streams)
        EXPECT_NE(codecs.find(s.codec), std::string::npos) << codecs;
    std::filesystem::remove_all(out);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, InputsMediaTest, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<Fixture>& info) {
                             std::string name = info.param.file;
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, and they must differ: mkv_laced_ac3.mkv becomes
                             // mkv_laced_ac3_mkv. Keeping the extension in the name helps tell
                             // files apart.
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

} // namespace
} // namespace velmora
