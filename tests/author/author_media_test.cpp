// Authored folders read back by the real clients: libbluray opens them as a
// disc, ffmpeg decodes the stream files, and the walker checks their clock.

#include "support/m2ts_check.h"

#include "support/run_command.h"
#include "support/scratch_folder.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>
#include <libbluray/bluray.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using velmora::test::kFixtures;
const fs::path kClockFixtures = kFixtures / "clock";
using velmora::test::kCli;

using velmora::test::Outcome;
using velmora::test::quoted;
using velmora::test::run;

// A disc folder as libbluray opens it, and the information of its only
// title; `info` stays null (after a failure) when it is not a one-title disc.
struct OnlyTitle {
    // Members are destroyed in reverse order, so the title information is freed before the disc is
    // closed.
    std::unique_ptr<BLURAY, void (*)(BLURAY*)> bd{nullptr, bd_close};
    std::unique_ptr<BLURAY_TITLE_INFO, void (*)(BLURAY_TITLE_INFO*)> info{nullptr, bd_free_title_info};
};

// Checks with EXPECT because a function that returns a value cannot use ASSERT. A failure thus
// comes back as a null info, and callers must test that before they read a clip.
OnlyTitle only_title(const fs::path& folder)
{
    OnlyTitle t;
    t.bd.reset(bd_open(folder.c_str(), nullptr));
    EXPECT_NE(t.bd, nullptr) << folder;
    if (!t.bd)
        return t;
    // bd_get_titles builds the title list that bd_get_title_info takes its index from, so it has
    // to come first.
    EXPECT_EQ(bd_get_titles(t.bd.get(), TITLES_ALL, 0), 1u) << folder;
    t.info.reset(bd_get_title_info(t.bd.get(), 0, 0));
    EXPECT_NE(t.info, nullptr) << folder;
    return t;
}

// What ffprobe sees of a file's first video stream and its audio streams.
struct Probe {
    std::string video_codec;
    int height = 0;
    bool interlaced = false;
    std::string rate;
    long video_frames = 0;
    struct Audio {
        std::string codec;
        int channels = 0;
        int sample_rate = 0;
        long frames = 0;
    };
    std::vector<Audio> audio;
    std::string maps; // -map options for the streams a decoder can set up
};

Probe ffprobe(const fs::path& file)
{
    Probe p;
    // -count_frames makes ffprobe decode the file, so nb_read_frames is what a decoder really got.
    // nk=0 keeps the names, giving fields such as codec_name=h264, because the fields present
    // differ between video and audio.
    const Outcome r =
        run("ffprobe -v error -count_frames -show_entries "
            "stream=index,codec_type,codec_name,height,field_order,r_frame_rate,channels,sample_rate,nb_read_frames "
            "-of csv=p=0:nk=0 " +
            quoted(file));
    std::istringstream lines(r.output);
    std::string line;
    std::vector<std::string> seen; // ffprobe lists each stream again under its program
    while (std::getline(lines, line)) {
        std::map<std::string, std::string> f;
        std::istringstream fields(line);
        std::string kv;
        while (std::getline(fields, kv, ',')) {
            const size_t eq = kv.find('=');
            if (eq != std::string::npos)
                f[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        // Lines without an index and streams already listed are passed over; counting one twice
        // would upset the audio comparison in check_title.
        if (f.count("index") == 0 || std::find(seen.begin(), seen.end(), f["index"]) != seen.end())
            continue;
        seen.push_back(f["index"]);
        // The reader adds an empty AC-3 stream on a TrueHD PID; nothing decodes it.
        if (f["codec_type"] == "video" || std::atoi(f["sample_rate"].c_str()) > 0)
            p.maps += " -map 0:" + f["index"];
        // Only the first video stream is described, while audio streams are all kept if at least
        // one frame was decoded. An audio stream that yields none is left out, on the input side
        // and the disc side alike.
        if (f["codec_type"] == "video" && p.video_codec.empty()) {
            p.video_codec = f["codec_name"];
            p.height = std::atoi(f["height"].c_str());
            p.interlaced = f["field_order"] == "tt" || f["field_order"] == "bb";
            p.rate = f["r_frame_rate"];
            p.video_frames = std::atol(f["nb_read_frames"].c_str());
        } else if (f["codec_type"] == "audio" && std::atol(f["nb_read_frames"].c_str()) > 0) {
            p.audio.push_back({f["codec_name"], std::atoi(f["channels"].c_str()), std::atoi(f["sample_rate"].c_str()),
                               std::atol(f["nb_read_frames"].c_str())});
        }
    }
    return p;
}

// The clip information codes of what ffprobe reports.
int coding_type(const std::string& codec)
{
    static const std::map<std::string, int> types = {{"h264", 0x1B},      {"mpeg2video", 0x02}, {"ac3", 0x81},
                                                     {"eac3", 0x84},      {"dts", 0x82},        {"truehd", 0x83},
                                                     {"pcm_bluray", 0x80}};
    auto it = types.find(codec);
    // -1 is not a coding type of the disc, so an unlisted codec fails the comparison.
    return it == types.end() ? -1 : it->second;
}

int video_format(const Probe& p)
{
    if (p.height == 1080)
        return p.interlaced ? 4 : 6;
    if (p.height == 720)
        return 5;
    if (p.height == 576)
        return p.interlaced ? 2 : 7;
    return p.interlaced ? 1 : 3;
}

struct Rate {
    const char* text;
    int code;
    double fps;
};
constexpr Rate kRates[] = {{"24000/1001", 1, 24000.0 / 1001}, {"24/1", 2, 24}, {"25/1", 3, 25},
                           {"30000/1001", 4, 30000.0 / 1001}, {"50/1", 6, 50}, {"60000/1001", 7, 60000.0 / 1001}};

const Rate* rate_of(const std::string& text)
{
    for (const Rate& r : kRates)
        if (text == r.text)
            return &r;
    return nullptr;
}

int audio_format(int channels) { return channels == 1 ? 1 : channels == 2 ? 3 : 6; }
int sampling_code(int rate) { return rate == 96000 ? 4 : rate == 192000 ? 5 : 1; }

// Not made: the run creates it.
struct AuthoredFolder : velmora::test::ScratchFolder {
    explicit AuthoredFolder(const std::string& name) : ScratchFolder("author", name, false) {}
};

// One input authored as one title, checked through every client.
void check_title(const fs::path& input, int chapter_minutes)
{
    // A fatal check returns from this function alone; the caller's loop goes on, and the trace
    // names the input that failed.
    SCOPED_TRACE(input.filename().string());
    AuthoredFolder out(input.filename().string());
    const Outcome authored = run(kCli + " author " + quoted(input) + " -o " + quoted(out.path) + " --chapters " +
                                 std::to_string(chapter_minutes));
    ASSERT_EQ(authored.status, 0) << authored.output;
    const fs::path m2ts = out.path / "BDMV/STREAM/00000.m2ts";
    ASSERT_TRUE(fs::exists(m2ts));
    // A disc's stream file consists of aligned units of 6144 bytes, 32 packets of 192 bytes.
    ASSERT_EQ(fs::file_size(m2ts) % 6144, 0u);

    const velmora::test::M2tsCheck walk = velmora::test::check_m2ts(m2ts);
    EXPECT_TRUE(walk.ok()) << walk.summary();

    const Probe in = ffprobe(input), got = ffprobe(m2ts);
    // At the error level ffmpeg prints nothing when all goes well, so output of any kind fails the
    // next check. The maps limit decoding to the streams that ffprobe found usable.
    const Outcome decoded = run("ffmpeg -nostdin -v error -i " + quoted(m2ts) + got.maps + " -f null -");
    EXPECT_EQ(decoded.output, "") << "ffmpeg reports problems";
    EXPECT_EQ(got.video_frames, in.video_frames);
    ASSERT_EQ(got.audio.size(), in.audio.size());
    // ffmpeg's E-AC-3 and TrueHD have no AC-3 core: they are converted to
    // AC-3 (TrueHD's frames are 1/1200 s, AC-3's 1536 samples).
    auto on_disc = [](const std::string& codec) { return codec == "eac3" || codec == "truehd" ? "ac3" : codec; };
    // A TrueHD frame lasts 1/1200 s and an AC-3 frame of 1536 samples 32 ms, about 38 times as
    // long, so conversion changes the frame count for that codec. The others keep their count,
    // converted E-AC-3 included.
    for (size_t i = 0; i < in.audio.size(); ++i) {
        if (in.audio[i].codec != "truehd") {
            EXPECT_EQ(got.audio[i].frames, in.audio[i].frames) << in.audio[i].codec;
        }
    }

    const OnlyTitle title = only_title(out.path);
    ASSERT_NE(title.info, nullptr);
    const BLURAY_TITLE_INFO* info = title.info.get();
    const Rate* rate = rate_of(in.rate);
    ASSERT_NE(rate, nullptr) << in.rate;
    // A frame in 90 kHz ticks, 3600 at 25 frames per second. The title's length may differ from
    // the input's by one frame and a tick of rounding.
    const double frame = 90000 / rate->fps;
    const double video_duration = double(in.video_frames) * frame;
    EXPECT_NEAR(double(info->duration), video_duration, frame + 1);
    // A mark every interval, none in the last second.
    const double interval = chapter_minutes * 60.0 * 90000;
    // With a mark each minute the interval is 5400000 ticks. A title of exactly two minutes gives
    // floor(10710000 / 5400000) + 1 = 2: the start and minute one, since a mark at minute two
    // would lie past the limit.
    EXPECT_EQ(info->chapter_count, uint32_t(std::floor((double(info->duration) - 90000) / interval)) + 1);
    ASSERT_EQ(info->clip_count, 1u);
    const BLURAY_CLIP_INFO& clip = info->clips[0];
    ASSERT_EQ(clip.video_stream_count, 1);
    EXPECT_EQ(clip.video_streams[0].coding_type, coding_type(in.video_codec));
    EXPECT_EQ(clip.video_streams[0].format, video_format(in));
    EXPECT_EQ(clip.video_streams[0].rate, rate->code);
    ASSERT_EQ(clip.audio_stream_count, in.audio.size());
    for (size_t i = 0; i < in.audio.size(); ++i) {
        const std::string codec = on_disc(in.audio[i].codec);
        EXPECT_EQ(clip.audio_streams[i].coding_type, coding_type(codec));
        EXPECT_EQ(clip.audio_streams[i].format, audio_format(in.audio[i].channels));
        // A converted stream is expected at 48 kHz whatever the input had; an unchanged codec
        // keeps the input's rate. The 96 kHz TrueHD fixture therefore gives code 1.
        EXPECT_EQ(clip.audio_streams[i].rate,
                  sampling_code(codec == in.audio[i].codec ? in.audio[i].sample_rate : 48000));
    }

    BLURAY* bd = title.bd.get();
    ASSERT_EQ(bd_select_playlist(bd, 0), 1);
    // A multiple of 6144, so that a read can take whole aligned units.
    std::vector<unsigned char> buf(6144 * 16);
    uint64_t total = 0;
    // bd_read returns 0 at the end and a negative number on an error. Both end the loop, and a
    // read cut short shows up as a wrong total.
    for (int n; (n = bd_read(bd, buf.data(), int(buf.size()))) > 0;)
        total += uint64_t(n);
    EXPECT_EQ(total, walk.packets * 192) << "the playlist reads the whole stream file";
}

} // namespace

TEST(AuthorMedia, EveryFixtureAuthorsIntoAPlayableTitle)
{
    for (const char* name :
         {"h264_1080i2997_ac3_51.ts", "h264_1080p23976_eac3_51.m2ts", "h264_720p5994_ac3_20.ts",
          "h264_576i25_dts_51.ts", "mpeg2_576i25_ac3_10.ts", "mpeg2_480i2997_ac3_20.m2ts",
          "h264_1080p23976_truehd_96k.m2ts", "h264_1080i2997_lpcm_20.m2ts", "h264_1080p23976_ac3_mux20m.ts"})
        check_title(kFixtures / name, 1);
    check_title(kFixtures / "demo.ts", 5);
}

TEST(AuthorMedia, AwkwardInputClocksStayOnOneClock)
{
    for (const char* name : {"clock_20000s.ts", "clock_jump.ts", "clock_wrap.ts"}) {
        ASSERT_TRUE(fs::exists(kClockFixtures / name)) << name << ": made by ctest's make_clock_fixtures";
        check_title(kClockFixtures / name, 1);
    }
}

TEST(AuthorMedia, WhatTheDiscCannotFixIsSaid)
{
    // ffmpeg's TrueHD encoder writes no AC-3 frames: kept as it is, the title
    // authors, and says so.
    AuthoredFolder out("truehd");
    const fs::path input = kFixtures / "h264_1080p23976_truehd_96k.m2ts";
    const Outcome r = run(kCli + " author --keep-audio-as-is " + quoted(input) + " -o " + quoted(out.path));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("h264_1080p23976_truehd_96k.m2ts: warning: TrueHD stream 0x1100 has no AC-3 frames: "
                            "players that decode only the AC-3 part stay silent"),
              std::string::npos)
        << r.output;
    // A recording within the format's timing warns of nothing.
    AuthoredFolder quiet("quiet");
    const Outcome q =
        run(kCli + " author " + quoted(kFixtures / "h264_1080p23976_ac3_mux20m.ts") + " -o " + quoted(quiet.path));
    ASSERT_EQ(q.status, 0) << q.output;
    EXPECT_EQ(q.output.find("warning"), std::string::npos) << q.output;
}

// Audio a disc can hold but a standalone player may not play is converted to
// AC-3 at 48 kHz: Dolby Digital Plus without the AC-3 core a player's decoder
// wants (as ffmpeg and broadcasters send it), and Dolby Digital or DTS at
// 44.1 kHz. It is kept as it is when asked, or when no converter can be
// loaded, rather than left out.
TEST(AuthorMedia, AudioAPlayerMayNotPlayIsConvertedOrKept)
{
    const velmora::test::ScratchFolder dir("author", "strict_audio");
    auto make_input = [&](const std::string& name, const std::string& codec) {
        const fs::path input = dir.path / name;
        const Outcome made = run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=24000/1001:"
                                 "duration=2 -f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -map 0:v "
                                 "-c:v libx264 -preset ultrafast -threads 1 -map 1:a -ac 2 -threads 1 " +
                                 codec + " -f mpegts " + quoted(input));
        EXPECT_EQ(made.status, 0) << made.output;
        return input;
    };
    const struct Input {
        fs::path file;
        int coding_type, format, rate; // as it is on the disc when kept
    } inputs[] = {
        {kFixtures / "h264_1080p23976_eac3_51.m2ts", 0x84, 6, 1},
        {make_input("ac3_44k.ts", "-c:a ac3 -b:a 192k"), 0x81, 3, 0},
        {make_input("dts_44k.ts", "-c:a dca -strict -2"), 0x82, 3, 0},
        {kFixtures / "h264_1080p23976_truehd_96k.m2ts", 0x83, 6, 4},
    };
    const struct Case {
        std::string run;
        bool converted;
    } cases[] = {
        {kCli + " author ", true},
        {kCli + " author --keep-audio-as-is ", false},
        {"VELMORA_CONVERT_MODULE=/nonexistent/module.so " + kCli + " author ", false},
    };
    for (const Input& in : inputs)
        for (const Case& c : cases) {
            SCOPED_TRACE(in.file.filename().string() + ": " + c.run);
            AuthoredFolder out("strict");
            const Outcome r = run(c.run + quoted(in.file) + " -o " + quoted(out.path));
            ASSERT_EQ(r.status, 0) << r.output;
            const OnlyTitle title = only_title(out.path);
            ASSERT_NE(title.info, nullptr);
            ASSERT_EQ(title.info->clips[0].audio_stream_count, 1);
            const BLURAY_STREAM_INFO& audio = title.info->clips[0].audio_streams[0];
            EXPECT_EQ(audio.coding_type, c.converted ? 0x81 : in.coding_type);
            EXPECT_EQ(audio.format, in.format);               // 6 multi-channel, 3 stereo
            EXPECT_EQ(audio.rate, c.converted ? 1 : in.rate); // 1: 48 kHz
            // Kept as it is, the check says the disc is one a player may not play.
            const Outcome checked = run(kCli + " check " + quoted(out.path));
            EXPECT_EQ(checked.status, 0) << checked.output;
            EXPECT_EQ(checked.output.find("a standalone player") == std::string::npos, c.converted) << checked.output;
        }
}

TEST(AuthorMedia, SeveralInputsBecomeTitlesInOrder)
{
    AuthoredFolder out("several");
    const fs::path a = kFixtures / "h264_720p5994_ac3_20.ts", b = kFixtures / "mpeg2_576i25_ac3_10.ts";
    const Outcome r = run(kCli + " author " + quoted(a) + " " + quoted(b) + " -o " + quoted(out.path));
    ASSERT_EQ(r.status, 0) << r.output;
    BLURAY* bd = bd_open(out.path.c_str(), nullptr);
    ASSERT_NE(bd, nullptr);
    EXPECT_EQ(bd_get_titles(bd, TITLES_ALL, 0), 2u);
    BLURAY_TITLE_INFO* second = bd_get_title_info(bd, 1, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->clips[0].video_streams[0].coding_type, 0x02);
    bd_free_title_info(second);
    bd_close(bd);
}

TEST(AuthorMedia, CommandLineFailuresNameTheFileAndTheReason)
{
    const fs::path mp2 = kFixtures / "h264_576i25_mp2_aac.ts";
    // A recording whose only video is HEVC (as DVB-T2 sends it).
    const velmora::test::ScratchFolder dir("author", "failures");
    const fs::path hevc = dir.path / "hevc.ts";
    const Outcome made =
        run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25:duration=1 -f lavfi "
            "-i sine=sample_rate=48000:duration=1 -map 0:v -c:v libx265 -preset ultrafast -x265-params "
            "pools=1:frame-threads=1:log-level=none -map 1:a -c:a ac3 -f mpegts " +
            quoted(hevc));
    ASSERT_EQ(made.status, 0) << made.output;
    struct Case {
        std::string args;
        int status;
        std::string message;
        bool writes_nothing;
    };
    const std::vector<Case> cases = {
        {quoted(hevc), 1,
         "hevc.ts: no picture in the selected streams (PID 0x0100 (HEVC Video Stream, stream type 0x24): HEVC video "
         "cannot go on a Blu-ray disc)",
         true},
        {quoted(mp2) + " --program 9", 1, mp2.string() + ": the file has no service with this program number", true},
        {quoted(kFixtures / "missing.ts"), 1, "missing.ts: no such file", true},
        {quoted(mp2) + " --chapters 0", 2, "chapter interval below 1 minute", true},
        {quoted(fs::path(VELMORA_SOURCE_DIR) / "CMakeLists.txt"), 1, "CMakeLists.txt: ", true},
    };
    for (const Case& c : cases) {
        AuthoredFolder out("fail");
        const Outcome r = run(kCli + " author " + c.args + " -o " + quoted(out.path));
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        if (c.writes_nothing) {
            EXPECT_FALSE(fs::exists(out.path)) << c.args;
        }
    }

    // MPEG and AAC audio are converted to AC-3; leaving them out, by PID or
    // by keeping audio as it is, makes the same file a video-only title, and
    // each stream left out is named with its reason.
    struct Choice {
        std::string args;
        int audio_streams;
        std::vector<std::string> named;
    };
    const std::vector<Choice> choices = {
        {"", 2, {}},
        {" --exclude 0x101,0x102",
         0,
         {"PID 0x0101 (MPEG1 Audio Stream, stream type 0x03) is not written: left out by choice",
          "PID 0x0102 (AAC Audio Stream (ADTS), stream type 0x0F) is not written: left out by choice"}},
        {" --keep-audio-as-is",
         0,
         {"PID 0x0101 (MPEG1 Audio Stream, stream type 0x03) is not written: left out: audio is kept as it is"}},
    };
    for (const Choice& c : choices) {
        SCOPED_TRACE(c.args);
        AuthoredFolder out("choice");
        const Outcome r = run(kCli + " author " + quoted(mp2) + " -o " + quoted(out.path) + c.args);
        ASSERT_EQ(r.status, 0) << r.output;
        for (const std::string& text : c.named)
            EXPECT_NE(r.output.find(mp2.string() + ": " + text), std::string::npos) << r.output;
        const OnlyTitle title = only_title(out.path);
        ASSERT_NE(title.info, nullptr);
        EXPECT_EQ(title.info->clips[0].audio_stream_count, c.audio_streams);
        for (int a = 0; a < title.info->clips[0].audio_stream_count; ++a)
            EXPECT_EQ(title.info->clips[0].audio_streams[a].coding_type, 0x81);
    }
}
