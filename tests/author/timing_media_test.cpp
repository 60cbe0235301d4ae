// Discs whose timing a strict player follows, from every kind of input: each
// input is made here with ffmpeg, authored with velmora-cli, and its clip held
// to the format's timing by a reader of its own (support/m2ts_timing) and by
// `velmora-cli check`. An input beyond the format still authors, with a
// warning; --strict then fails the run and leaves nothing.

#include "support/m2ts_timing.h"
#include "support/run_command.h"
#include "support/scratch_folder.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using velmora::test::kCli;

using velmora::test::check_clip_timing;
using velmora::test::ClipTiming;
using velmora::test::Outcome;
using velmora::test::quoted;
using velmora::test::run;

constexpr const char* kPlayerCheck = "the disc fails the player check";

// Every encoder on one thread, so that the inputs are the same everywhere.
const std::string kX264 = "-c:v libx264 -pix_fmt yuv420p -profile:v high -threads 1 ";
const std::string kTone = "-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=8 ";

std::string testsrc(const char* size, const char* rate, int seconds, const std::string& filters = "")
{
    return "-f lavfi -i \"testsrc2=size=" + std::string(size) + ":rate=" + rate +
           ":duration=" + std::to_string(seconds) + filters + "\" ";
}

struct Input {
    const char* name;
    const char* file;         // its name in the scratch folder: the extension tells ffmpeg the container
    std::string ffmpeg;       // everything between "ffmpeg ... -y" and the file; empty: a fixture of that name
    double frame_ticks;       // one frame in 90 kHz ticks
    double audio_frame_ticks; // one audio frame on the disc
};

// 1536 and 512 samples at 48 kHz.
constexpr double kAc3Frame = 2880;
constexpr double kDtsFrame = 960;

void PrintTo(const Input& in, std::ostream* os) { *os << in.name; }

const std::vector<Input> kInputs = {
    // A constant-rate multiplex, half of it null packets, as broadcasters send.
    {"ConstantRate", "cbr.ts",
     testsrc("1280x720", "50", 6) + kTone + kX264 +
         "-preset veryfast -b:v 16M -maxrate 16M -bufsize 8M -g 50 -x264-params threads=1:nal-hrd=cbr "
         "-c:a ac3 -b:a 192k -t 6 -muxrate 36M -f mpegts",
     1800, kAc3Frame},
    // No multiplex rate: a 1.6 MB I-frame of still noise every 50 pictures,
    // 100 KB pictures between them (20 Mbit/s on average).
    {"Bursty", "bursty.ts",
     testsrc("1920x1080", "24000/1001", 6, ",noise=alls=30") + kTone + kX264 +
         "-preset veryfast -crf 16 -g 50 -x264-params threads=1 -c:a ac3 -b:a 384k -t 6 -f mpegts",
     90000.0 * 1001 / 24000, kAc3Frame},
    {"Mbaff1080i", "mbaff.ts",
     testsrc("1920x1080", "30000/1001", 6) + kTone + kX264 +
         "-preset veryfast -b:v 10M -g 30 -flags +ildct+ilme -field_order tt "
         "-x264-params threads=1:interlaced=1:tff=1 -c:a ac3 -b:a 192k -t 6 -f mpegts",
     90000.0 * 1001 / 30000, kAc3Frame},
    {"LongGop", "longgop.ts",
     testsrc("1280x720", "60000/1001", 8) + kTone + kX264 +
         "-preset veryfast -b:v 8M -g 300 -x264-params threads=1:keyint_min=300:scenecut=0 "
         "-c:a ac3 -b:a 192k -t 8 -f mpegts",
     90000.0 * 1001 / 60000, kAc3Frame},
    // Times at the millisecond only, B-frames reordered, DTS audio.
    {"Matroska23976", "bframes.mkv",
     testsrc("1920x1080", "24000/1001", 6) + kTone + kX264 +
         "-preset veryfast -b:v 8M -g 48 -bf 3 -x264-params threads=1:bframes=3 "
         "-c:a dca -strict -2 -ac 2 -b:a 768k -t 6",
     90000.0 * 1001 / 24000, kDtsFrame},
    // A DVD's program stream: MPEG-2 video and MPEG audio (converted to AC-3).
    {"ProgramStream", "dvd.vob",
     testsrc("720x576", "25", 6) + kTone +
         "-c:v mpeg2video -pix_fmt yuv420p -b:v 6M -maxrate 8M -bufsize 1835k -g 12 -flags +ildct+ilme -top 1 "
         "-aspect 16:9 -threads 1 -c:a mp2 -b:a 224k -t 6 -f vob",
     3600, kAc3Frame},
    // MP2 audio with a 2 s drop-out (converted to AC-3, the gap filled with
    // silence), 720p at 25 frames/s.
    {"AudioDropOut", "bc_mp2_hole.ts", "", 3600, kAc3Frame},
};

fs::path make_input(const fs::path& folder, const char* file, const std::string& args)
{
    const fs::path out = folder / file;
    const Outcome r = run("ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " " + quoted(out));
    EXPECT_EQ(r.status, 0) << r.output;
    return out;
}

ClipTiming clip_timing(const fs::path& disc, double frame_ticks, double audio_frame_ticks = 0)
{
    return check_clip_timing(disc / "BDMV/CLIPINF/00000.clpi", disc / "BDMV/STREAM/00000.m2ts", frame_ticks,
                             audio_frame_ticks);
}

// The lines of a run's output that say the disc fails the player check.
std::string player_check_lines(const std::string& output)
{
    std::istringstream lines(output);
    std::string found;
    for (std::string line; std::getline(lines, line);)
        if (line.find(kPlayerCheck) != std::string::npos)
            found += line + "\n";
    return found;
}

class TimingMedia : public testing::TestWithParam<Input> {};

// The input fits the format, so its disc must too: the run says nothing of
// the player check, the clip keeps every timing rule, and `check` passes it.
TEST_P(TimingMedia, TheDiscKeepsThePlayersTiming)
{
    const Input& in = GetParam();
    const velmora::test::ScratchFolder dir("timing", in.name);
    const fs::path input =
        in.ffmpeg.empty() ? velmora::test::kFixtures / in.file : make_input(dir.path, in.file, in.ffmpeg);
    const fs::path disc = dir.path / "disc";

    const Outcome authored = run(kCli + " author " + quoted(input) + " -o " + quoted(disc));
    ASSERT_EQ(authored.status, 0) << authored.output;
    EXPECT_EQ(player_check_lines(authored.output), "") << authored.output;

    const ClipTiming t = clip_timing(disc, in.frame_ticks, in.audio_frame_ticks);
    EXPECT_LE(t.recording_rate, 6000000u) << t.summary();
    EXPECT_EQ(t.close_pairs, 0u) << t.summary();
    EXPECT_LE(t.widest_pcr_gap, 27000000 / 10) << t.summary();
    ASSERT_FALSE(t.streams.empty()) << t.summary();
    for (const velmora::test::StreamTiming& s : t.streams) {
        SCOPED_TRACE("PID " + std::to_string(s.pid));
        EXPECT_GT(s.units, 0u);
        EXPECT_EQ(s.late, 0u) << t.summary();
        EXPECT_EQ(s.early, 0u) << t.summary();
        EXPECT_EQ(s.shown_before_decoded, 0u) << t.summary();
        EXPECT_EQ(s.off_grid, 0u) << t.summary();
    }
    EXPECT_TRUE(t.ok()) << t.summary();

    const Outcome checked = run(kCli + " check " + quoted(disc));
    EXPECT_EQ(checked.status, 0) << checked.output;
}

INSTANTIATE_TEST_SUITE_P(Inputs, TimingMedia, testing::ValuesIn(kInputs),
                         [](const testing::TestParamInfo<Input>& info) { return std::string(info.param.name); });

// Its first second holds 170 Mbit/s of noise: more than a player's buffer
// takes at 48 Mbit/s. The disc is written as near the model as it gets and
// the run says it fails the player check; `check` fails it too, and with
// --strict the run fails and leaves nothing, folder or image.
TEST(TimingMedia, AnInputBeyondTheFormatIsWrittenWithAWarningOrRefusedWithStrict)
{
    const velmora::test::ScratchFolder dir("timing", "beyond");
    const fs::path input =
        make_input(dir.path, "beyond.ts",
                   testsrc("1920x1080", "24000/1001", 6, ",noise=alls=10:allf=t:enable='lt(t,1)'") + kTone + kX264 +
                       "-preset ultrafast -crf 23 -g 24 -x264-params threads=1:zones=0,23,q=20 -c:a ac3 -b:a 192k "
                       "-t 6 -f mpegts");

    const fs::path disc = dir.path / "disc";
    const Outcome authored = run(kCli + " author " + quoted(input) + " -o " + quoted(disc));
    EXPECT_EQ(authored.status, 0) << authored.output;
    EXPECT_NE(player_check_lines(authored.output), "") << authored.output;
    // The reader of the clip sees the late pictures the run warned of.
    const ClipTiming t = clip_timing(disc, 90000.0 * 1001 / 24000);
    const velmora::test::StreamTiming* video = t.stream(0x1011);
    ASSERT_NE(video, nullptr) << t.summary();
    EXPECT_GT(video->late, 0u) << t.summary();
    const Outcome checked = run(kCli + " check " + quoted(disc));
    EXPECT_NE(checked.status, 0) << checked.output;

    struct Strict {
        const char* command;
        const char* output;
    };
    for (const Strict& s : {Strict{"author", "strict_disc"}, Strict{"make", "strict.iso"}}) {
        SCOPED_TRACE(s.command);
        const Outcome r =
            run(kCli + " " + s.command + " " + quoted(input) + " -o " + quoted(dir.path / s.output) + " --strict");
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(kPlayerCheck), std::string::npos) << r.output;
        // Nothing under the output's name, nor beside it.
        for (const fs::directory_entry& e : fs::directory_iterator(dir.path)) {
            const std::string name = e.path().filename().string();
            EXPECT_TRUE(name == "beyond.ts" || name == "disc") << name;
        }
    }
}

// Real broadcast captures: each authors or is refused with its reason,
// never a crash, and a disc that authors keeps the same timing rules and
// passes `check`. One line per capture says what became of it.
TEST(TimingMedia, EveryCaptureThatAuthorsKeepsThePlayersTiming)
{
    const fs::path corpus = VELMORA_CORPUS;
    if (!fs::exists(corpus))
        GTEST_SKIP() << "no broadcast corpus at " << corpus;
    std::vector<fs::path> captures;
    for (const fs::directory_entry& e : fs::directory_iterator(corpus))
        if (const std::string ext = e.path().extension().string(); ext == ".ts" || ext == ".m2ts" || ext == ".mts")
            captures.push_back(e.path());
    std::sort(captures.begin(), captures.end());
    ASSERT_FALSE(captures.empty());
    for (const fs::path& capture : captures) {
        const std::string name = capture.filename().string();
        SCOPED_TRACE(name);
        const velmora::test::ScratchFolder dir("timing_corpus", name, false);
        const Outcome authored = run(kCli + " author " + quoted(capture) + " -o " + quoted(dir.path));
        ASSERT_TRUE(authored.status == 0 || authored.status == 1) << authored.output;
        if (authored.status != 0) {
            // The last line is "velmora-cli: FILE: reason", and nothing is written.
            const std::string named = "velmora-cli: " + capture.string() + ": ";
            const size_t at = authored.output.rfind(named);
            ASSERT_NE(at, std::string::npos) << authored.output;
            const std::string reason = authored.output.substr(at + named.size());
            EXPECT_GT(reason.size(), 1u) << authored.output;
            EXPECT_FALSE(fs::exists(dir.path));
            std::printf("%s: refused: %s", name.c_str(), reason.c_str());
            continue;
        }
        // A capture whose video runs at a rate the clip cannot name (30.000
        // frames/s, which it calls 29.97) keeps its own grid, not the clip's:
        // the run and `check` warn of the format and pass its timing.
        EXPECT_EQ(player_check_lines(authored.output), "") << authored.output;
        if (authored.output.find("which is not a Blu-ray video format") != std::string::npos) {
            const Outcome checked = run(kCli + " check " + quoted(dir.path));
            EXPECT_EQ(checked.status, 0) << checked.output;
            std::printf("%s: authored outside the disc's formats; check %s\n", name.c_str(),
                        checked.status == 0 ? "passes" : "fails");
            continue;
        }
        const ClipTiming t = clip_timing(dir.path, 0);
        EXPECT_TRUE(t.ok()) << t.summary();
        const Outcome checked = run(kCli + " check " + quoted(dir.path));
        EXPECT_EQ(checked.status, 0) << checked.output;
        std::printf("%s: authored; check %s; timing %s\n", name.c_str(), checked.status == 0 ? "passes" : "fails",
                    t.ok() ? "keeps the rules" : t.faults.front().c_str());
    }
}

} // namespace
