// MP4 and MOV files made by ffmpeg, authored by velmora-cli (with the MP4
// module beside it) and read back by ffmpeg and `velmora-cli check`: one
// title of the input's length, the input's pictures, the audio where the
// input has it; and damaged files refused before anything is written.

#include "demux/media_source.h"
#include "demux/probe.h"
#include "mp4/ffmpeg_mp4_source.h"
#include "support/run_command.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::quoted;

const fs::path kFixtures = VELMORA_FIXTURES;
const fs::path kCli = fs::path(VELMORA_BINARY_DIR) / "src/cli/velmora-cli";

struct Scratch : test::ScratchFolder {
    explicit Scratch(const std::string& name) : ScratchFolder("mp4_input", name) {}
};

// The MD5 of each decoded picture of the first video stream, in order, as
// coded (not turned as its display matrix asks).
std::string picture_hashes(const fs::path& file)
{
    const test::Outcome r = test::run("ffmpeg -v error -threads 1 -noautorotate -i " + quoted(file) +
                                      " -map 0:v:0 -f framemd5 - | grep -v '^#' | awk -F, '{print $6}'");
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
}

// Seconds by which each audio stream's first presentation time follows
// that of the first picture, in the stream order ffprobe reads.
std::vector<double> audio_offsets(const fs::path& file)
{
    const test::Outcome r = test::run("ffprobe -v error -show_entries packet=stream_index,pts_time:stream=index,"
                                      "codec_type -of csv=p=0 " +
                                      quoted(file));
    std::map<int, std::string> kinds;
    std::map<int, double> first;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        int index = 0;
        char kind[16] = {};
        double pts = 0;
        if (std::sscanf(line.c_str(), "%d,%15[a-z]", &index, kind) == 2)
            kinds[index] = kind;
        else if (std::sscanf(line.c_str(), "%d,%lf", &index, &pts) == 2 && (!first.count(index) || pts < first[index]))
            first[index] = pts;
    }
    double video = 0;
    for (const auto& [index, kind] : kinds)
        if (kind == "video" && first.count(index)) {
            video = first[index];
            break;
        }
    std::vector<double> offsets;
    for (const auto& [index, kind] : kinds)
        if (kind == "audio" && first.count(index))
            offsets.push_back(first[index] - video);
    return offsets;
}

double container_seconds(const fs::path& file)
{
    const test::Outcome r =
        test::run("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 " + quoted(file));
    return std::atof(r.output.c_str());
}

struct Authored {
    test::Outcome author, check;
    fs::path stream;
};

Authored author(const fs::path& input, const Scratch& scratch)
{
    Authored a;
    const fs::path disc = scratch.path / "disc";
    a.author = test::run(quoted(kCli) + " author " + quoted(input) + " -o " + quoted(disc));
    a.check = test::run(quoted(kCli) + " check " + quoted(disc));
    a.stream = disc / "BDMV/STREAM/00000.m2ts";
    return a;
}

// The length `check` gives title 1 ("title 1: 00000.mpls, clip 00000, 3.003 s, ...").
double title_seconds(const std::string& check)
{
    const size_t at = check.find("title 1: ");
    const size_t clip = check.find("clip 00000, ", at);
    return at == std::string::npos || clip == std::string::npos ? -1 : std::atof(check.c_str() + clip + 12);
}

struct Case {
    const char* file;
    size_t audio_streams;
    const char* warning; // a text the run must say, or null
};

// Faststart, fragments, PCM kept as LPCM, AAC's priming edit list behind a
// start offset, converted ALAC, FLAC, Opus and MP3 beside chapters and a
// turned picture, MPEG-2 with E-AC-3.
TEST(Mp4Input, EachBecomesOneTitleWithItsPicturesAndAudioInSync)
{
    const Case cases[] = {
        {"mp4_faststart.mp4", 2, nullptr},
        {"mp4_fragmented.mp4", 1, nullptr},
        {"mov_pcm.mov", 1, nullptr},
        {"mp4_aac_priming.mp4", 1, nullptr},
        {"mp4_chapters_rotated.mp4", 4, "is to be shown turned by 90 degrees"},
        {"mov_mpeg2_eac3.mov", 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path input = kFixtures / c.file;
        Scratch scratch(fs::path(c.file).stem().string());
        const Authored a = author(input, scratch);
        ASSERT_EQ(a.author.status, 0) << a.author.output;
        EXPECT_EQ(c.warning != nullptr, a.author.output.find("warning") != std::string::npos) << a.author.output;
        if (c.warning) {
            EXPECT_NE(a.author.output.find(c.warning), std::string::npos) << a.author.output;
        }
        EXPECT_NE(a.check.output.find("passes"), std::string::npos) << a.check.output;
        EXPECT_EQ(a.check.output.find("title 2:"), std::string::npos) << a.check.output;
        // The title lasts what the input does, within a frame.
        EXPECT_NEAR(title_seconds(a.check.output), container_seconds(input), 0.05) << a.check.output;
        const std::string pictures = picture_hashes(input);
        EXPECT_GT(pictures.size(), 33u * 70);
        EXPECT_EQ(picture_hashes(a.stream), pictures);
        // Each audio stream starts where the input's does beside the
        // pictures, within one audio frame (an AC-3 frame: 32 ms).
        const std::vector<double> in = audio_offsets(input), out = audio_offsets(a.stream);
        ASSERT_EQ(in.size(), c.audio_streams);
        ASSERT_EQ(out.size(), c.audio_streams);
        for (size_t k = 0; k < in.size(); ++k)
            EXPECT_NEAR(out[k], in[k], 0.032) << "audio " << k;
    }
}

// The exact offsets: AAC priming skipped by the edit list and the audio's
// empty edit of 0.2 s; LPCM samples as the input's.
TEST(Mp4Input, EditListsAndPcmAreKeptToTheSample)
{
    {
        Scratch scratch("priming");
        const Authored a = author(kFixtures / "mp4_aac_priming.mp4", scratch);
        const std::vector<double> in = audio_offsets(kFixtures / "mp4_aac_priming.mp4"), out = audio_offsets(a.stream);
        ASSERT_EQ(in.size(), 1u);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_GT(in[0], 0.15);
        EXPECT_NEAR(out[0], in[0], 1.0 / 48000);
    }
    {
        Scratch scratch("lpcm");
        const Authored a = author(kFixtures / "mov_pcm.mov", scratch);
        EXPECT_NE(a.check.output.find("LPCM"), std::string::npos) << a.check.output;
        const auto samples = [](const fs::path& file) {
            return test::run("ffmpeg -v error -i " + quoted(file) + " -map 0:a:0 -c:a pcm_s24le -f md5 -").output;
        };
        EXPECT_EQ(samples(a.stream), samples(kFixtures / "mov_pcm.mov"));
    }
}

TEST(Mp4Input, ChaptersAreInTheCatalogue)
{
    set_mp4_source_factory(open_ffmpeg_mp4_source);
    const ProbedInput probed = probe_input((kFixtures / "mp4_chapters_rotated.mp4").string());
    ASSERT_TRUE(probed.catalogue);
    const std::vector<ChapterMark>& marks = probed.catalogue->chapters;
    ASSERT_EQ(marks.size(), 3u);
    const int64_t starts[] = {0, 90000, 225000};
    const char* names[] = {"Opening", "Middle", "End"};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(marks[k].start_90k, starts[k]);
        EXPECT_EQ(marks[k].name, names[k]);
    }
    EXPECT_EQ(probed.catalogue->streams.size(), 5u); // the chapter track is none of them
    set_mp4_source_factory(nullptr);
}

TEST(Mp4Input, VariableFrameRateIsSaidWithItsRates)
{
    Scratch scratch("vfr");
    const Authored a = author(kFixtures / "mp4_vfr.mp4", scratch);
    EXPECT_NE(a.author.output.find("has a variable frame rate (25 to 30 frames a second)"), std::string::npos)
        << a.author.output;
}

TEST(Mp4Input, ProbeShowsTheKindAndCodecs)
{
    const test::Outcome r = test::run(quoted(kCli) + " probe --json " + quoted(kFixtures / "mp4_chapters_rotated.mp4"));
    EXPECT_EQ(r.status, 0) << r.output;
    for (const char* part :
         {"\"kind\": \"Mp4\"", "\"codec_id\": \"alac\"", "\"codec_id\": \"opus\"", "\"name\": \"FLAC Audio Stream\""})
        EXPECT_NE(r.output.find(part), std::string::npos) << part << "\n" << r.output;
}

// One line naming the file and the damage; no output folder.
TEST(Mp4Input, DamagedFilesAreRefusedBeforeAnythingIsWritten)
{
    const std::pair<const char*, const char*> cases[] = {
        {"mp4_bad_no_moov.mp4", "has no movie box (moov)"},
        {"mp4_bad_mdat_cut.mp4", "is cut short: its mdat box"},
        {"mp4_bad_past_end.mp4", "sample table points past its end"},
        {"mp4_bad_huge_sample.mp4", "a size of 4294967295 bytes"},
    };
    for (const auto& [file, reason] : cases) {
        SCOPED_TRACE(file);
        Scratch scratch(fs::path(file).stem().string());
        const fs::path disc = scratch.path / "disc";
        const test::Outcome r = test::run(quoted(kCli) + " author " + quoted(kFixtures / file) + " -o " + quoted(disc));
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.output.find(std::string(file) + ": "), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(reason), std::string::npos) << r.output;
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
        EXPECT_FALSE(fs::exists(disc));
    }
}

} // namespace
} // namespace velmora
