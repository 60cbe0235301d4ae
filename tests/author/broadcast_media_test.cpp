// Broadcast recordings authored through velmora-cli: services, languages and
// MPEG/AAC audio converted to AC-3, checked with libbluray and ffmpeg; and the
// Matroska audio (Vorbis, Opus, FLAC) converted the same way.

#include "support/run_command.h"
#include "support/scratch_folder.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <libbluray/bluray.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using velmora::test::kCli;
using velmora::test::kFixtures;

using velmora::test::Outcome;
using velmora::test::quoted;
using velmora::test::run;

// Not made: the run creates it.
struct Folder : velmora::test::ScratchFolder {
    explicit Folder(const std::string& name) : ScratchFolder("broadcast", name, false) {}
    fs::path m2ts() const { return path / "BDMV/STREAM/00000.m2ts"; }
};

// ffprobe's streams of a file: codec_type -> their start and duration, in order.
struct Stream {
    std::string type;
    double start = 0, duration = 0;
};
std::vector<Stream> streams_of(const fs::path& file)
{
    const Outcome r =
        run("ffprobe -v error -show_entries stream=codec_type,start_time,duration -of csv=p=0:nk=0 " + quoted(file));
    std::vector<Stream> out;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        Stream s;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, ',');) {
            const size_t eq = field.find('=');
            if (eq == std::string::npos)
                continue;
            const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
            if (key == "codec_type")
                s.type = value;
            else if (key == "start_time" && value != "N/A")
                s.start = std::stod(value);
            else if (key == "duration" && value != "N/A")
                s.duration = std::stod(value);
        }
        if (!s.type.empty())
            out.push_back(s);
    }
    return out;
}
const Stream* nth(const std::vector<Stream>& all, const std::string& type, int n)
{
    for (const Stream& s : all)
        if (s.type == type && n-- == 0)
            return &s;
    return nullptr;
}

// The audio stream decoded to 48 kHz mono.
std::vector<int16_t> decode(const fs::path& file, int audio_index, const std::string& name)
{
    const fs::path raw =
        fs::temp_directory_path() / ("velmora_broadcast_" + std::to_string(::getpid()) + "_" + name + ".raw");
    run("ffmpeg -nostdin -v error -y -i " + quoted(file) + " -map 0:a:" + std::to_string(audio_index) +
        " -ac 1 -ar 48000 -f s16le " + quoted(raw));
    std::ifstream in(raw, std::ios::binary);
    std::vector<int16_t> samples;
    int16_t v;
    while (in.read(reinterpret_cast<char*>(&v), sizeof v))
        samples.push_back(v);
    fs::remove(raw);
    return samples;
}

// Rising zero crossings per second between two times.
double tone_frequency(const std::vector<int16_t>& s, double from, double to)
{
    const size_t a = size_t(from * 48000), b = std::min(s.size(), size_t(to * 48000));
    int crossings = 0;
    size_t first = 0, last = 0;
    for (size_t i = a + 1; i < b; ++i)
        if (s[i - 1] < 0 && s[i] >= 0) {
            if (crossings == 0)
                first = i;
            last = i;
            ++crossings;
        }
    return crossings < 2 ? 0 : (crossings - 1) * 48000.0 / double(last - first);
}

struct Title {
    std::vector<int> audio_codings;
    std::vector<std::string> languages;
    std::vector<std::string> pg_languages;
    int video_aspect = 0;
};
Title title_of(const fs::path& folder)
{
    Title t;
    BLURAY* bd = bd_open(folder.c_str(), nullptr);
    if (!bd)
        return t;
    if (bd_get_titles(bd, TITLES_ALL, 0) >= 1)
        if (BLURAY_TITLE_INFO* info = bd_get_title_info(bd, 0, 0)) {
            const BLURAY_CLIP_INFO& clip = info->clips[0];
            for (int a = 0; a < clip.audio_stream_count; ++a) {
                t.audio_codings.push_back(clip.audio_streams[a].coding_type);
                t.languages.emplace_back(reinterpret_cast<const char*>(clip.audio_streams[a].lang));
            }
            for (int k = 0; k < clip.pg_stream_count; ++k)
                t.pg_languages.emplace_back(reinterpret_cast<const char*>(clip.pg_streams[k].lang));
            if (clip.video_stream_count > 0)
                t.video_aspect = clip.video_streams[0].aspect;
            bd_free_title_info(info);
        }
    bd_close(bd);
    return t;
}

struct Case {
    const char* file;
    std::vector<int> audio_codings;
    std::vector<std::string> languages;
    int video_aspect;           // 0: not checked
    std::vector<int> converted; // output audio indexes made by conversion (input index the same)
    double tone;
};

TEST(BroadcastMedia, RecordingsAuthorWithConvertedAudioAndTheirLanguages)
{
    const std::vector<Case> cases = {
        {"bc_mp2_ac3_28106.ts", {0x81, 0x81}, {"deu", "eng"}, BLURAY_ASPECT_RATIO_16_9, {0}, 440},
        {"bc_latm_720p50.ts", {0x81}, {"eng"}, BLURAY_ASPECT_RATIO_16_9, {0}, 440},
        {"bc_mpeg2_mp2.ts", {0x81}, {"eng"}, BLURAY_ASPECT_RATIO_4_3, {0}, 440},
        {"bc_radio_first.ts", {0x81}, {"eng"}, 0, {}, 440}, // the TV service's AC-3, as it is
        {"bc_aac_44k.m2ts", {0x81}, {"eng"}, 0, {0}, 440},  // resampled to 48 kHz
        // 720x576 with a sample aspect of 64:45: 16:9, though SD is 4:3 by default.
        {"bc_h264_sd_169.ts", {0x81}, {"eng"}, BLURAY_ASPECT_RATIO_16_9, {0}, 440},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path input = kFixtures / c.file;
        Folder out(c.file);
        const Outcome r = run(kCli + " author " + quoted(input) + " -o " + quoted(out.path));
        ASSERT_EQ(r.status, 0) << r.output;
        const Title t = title_of(out.path);
        EXPECT_EQ(t.audio_codings, c.audio_codings);
        EXPECT_EQ(t.languages, c.languages);
        if (c.video_aspect) {
            EXPECT_EQ(t.video_aspect, c.video_aspect);
        }
        // ffmpeg decodes the stream file without a complaint.
        const Outcome decoded = run("ffmpeg -nostdin -v error -i " + quoted(out.m2ts()) + " -f null -");
        EXPECT_EQ(decoded.output, "");

        const auto in_streams = streams_of(input), out_streams = streams_of(out.m2ts());
        const Stream* in_video = nth(in_streams, "video", 0);
        const Stream* out_video = nth(out_streams, "video", 0);
        ASSERT_TRUE(in_video && out_video);
        for (int a : c.converted) {
            SCOPED_TRACE("audio " + std::to_string(a));
            const Stream* in_audio = nth(in_streams, "audio", a);
            const Stream* out_audio = nth(out_streams, "audio", a);
            ASSERT_TRUE(in_audio && out_audio);
            // The first AC-3 frame is presented where the first input frame was
            // (to the 90 kHz tick, against the video), and the track decodes
            // to as many samples within one AC-3 frame.
            EXPECT_NEAR(out_audio->start - out_video->start, in_audio->start - in_video->start, 1.5 / 90000);
            const std::vector<int16_t> in_samples = decode(input, a, "in"), out_samples = decode(out.m2ts(), a, "out");
            EXPECT_NEAR(double(out_samples.size()) / 48000, double(in_samples.size()) / 48000, 0.032);
            // The tone keeps its frequency.
            const double heard_in = tone_frequency(in_samples, 0.5, 3.0);
            const double heard_out = tone_frequency(out_samples, 0.5, 3.0);
            EXPECT_NEAR(heard_in, c.tone, c.tone * 0.01);
            EXPECT_NEAR(heard_out, heard_in, c.tone * 0.01);
        }
    }
}

// The audio after a 2-second drop-out is where the input puts it: the hole
// becomes silence of the same length.
TEST(BroadcastMedia, AHoleInTheAudioBecomesSilenceOfItsLength)
{
    const fs::path input = kFixtures / "bc_mp2_hole.ts";
    Folder out("hole");
    const Outcome r = run(kCli + " author " + quoted(input) + " -o " + quoted(out.path));
    ASSERT_EQ(r.status, 0) << r.output;

    // Where the input resumes: the first audio packet more than a second
    // after the one before it.
    const Outcome packets =
        run("ffprobe -v error -select_streams a:0 -show_entries packet=pts_time -of csv=p=0 " + quoted(input));
    std::istringstream lines(packets.output);
    double previous = -1, resume_in = -1;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line == "N/A")
            continue;
        const double t = std::stod(line);
        if (previous >= 0 && t - previous > 1.0 && resume_in < 0)
            resume_in = t;
        previous = t;
    }
    ASSERT_GT(resume_in, 0) << packets.output;

    // Where the output resumes: the first loud sample after a long silence.
    const std::vector<int16_t> heard = decode(out.m2ts(), 0, "hole");
    size_t quiet = 0, resume_sample = 0;
    for (size_t i = 0; i < heard.size(); ++i) {
        if (std::abs(int(heard[i])) < 300) {
            ++quiet;
        } else {
            if (quiet > 48000 * 3 / 2) {
                resume_sample = i;
                break;
            }
            quiet = 0;
        }
    }
    ASSERT_GT(resume_sample, 0u);
    const auto in_streams = streams_of(input), out_streams = streams_of(out.m2ts());
    const double out_resume = nth(out_streams, "audio", 0)->start + double(resume_sample) / 48000;
    EXPECT_NEAR(out_resume - nth(out_streams, "video", 0)->start, resume_in - nth(in_streams, "video", 0)->start,
                0.032);
    // The silence lasts the hole: 2 s, the frame being cut out on either side.
    EXPECT_NEAR(double(quiet) / 48000, 2.0, 0.1);
}

// ffmpeg's error lines for decoding a file.
int error_lines(const fs::path& file)
{
    const Outcome r = run("ffmpeg -nostdin -v error -i " + quoted(file) + " -f null -");
    int lines = 0;
    for (char ch : r.output)
        lines += ch == '\n';
    return lines;
}

// The PTS of a stream's packets, in file order.
std::vector<int64_t> packet_pts(const fs::path& file, const char* stream)
{
    const Outcome r = run(std::string("ffprobe -v error -select_streams ") + stream +
                          " -show_entries packet=pts -of csv=p=0 " + quoted(file));
    std::vector<int64_t> pts;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
            pts.push_back(std::stoll(line));
    return pts;
}

// Two recordings joined: the input clock jumps by an hour. The AC-3 frames
// after the jump keep their place against the video within half a frame, one
// frame after another, and ffmpeg finds nothing wrong.
TEST(BroadcastMedia, ConvertedAudioKeepsItsPlaceAcrossAClockJump)
{
    const fs::path input = kFixtures / "bc_mp2_jump.ts";
    Folder out("jump");
    const Outcome r = run(kCli + " author " + quoted(input) + " -o " + quoted(out.path));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(error_lines(out.m2ts()), 0);

    // The first picture of the second recording: the 126th in time (5 s at 25 fps).
    auto second_part_video = [](std::vector<int64_t> v) {
        std::sort(v.begin(), v.end());
        return v.size() > 125 ? v[125] : -1;
    };
    const std::vector<int64_t> in_audio = packet_pts(input, "a:0"), out_audio = packet_pts(out.m2ts(), "a:0");
    ASSERT_FALSE(in_audio.empty());
    ASSERT_FALSE(out_audio.empty());
    int64_t in_restart = -1;
    for (size_t k = 1; k < in_audio.size() && in_restart < 0; ++k)
        if (in_audio[k] - in_audio[k - 1] > 90000)
            in_restart = in_audio[k];
    // On the disc the audio goes on one frame after another, across the jump
    // too: the first recording's audio runs past its last picture, and the
    // frames of the second that fall into time already played are left out.
    for (size_t k = 1; k < out_audio.size(); ++k)
        EXPECT_EQ(out_audio[k] - out_audio[k - 1], 2880) << "at " << out_audio[k];
    ASSERT_GT(in_restart, 0);
    // Where the input's audio restarts against its video, the disc has a frame
    // within half a frame (1440 ticks).
    const int64_t expected =
        in_restart - second_part_video(packet_pts(input, "v:0")) + second_part_video(packet_pts(out.m2ts(), "v:0"));
    int64_t nearest = INT64_MAX;
    for (int64_t t : out_audio)
        nearest = std::min(nearest, std::abs(t - expected));
    EXPECT_LE(nearest, 1440 + 2);
}

// A service whose streams change in the middle of the recording: its video
// (with the clock) and its MP2 move to other PIDs, and an AC-3 track joins.
// The probe gives the whole length; the moved streams go on in their tracks
// (the MP2 converted, with the second part's tone), and the track that
// joined is said to be left out.
TEST(BroadcastMedia, AStreamThatMovesToAnotherPidGoesOnInItsTrack)
{
    const fs::path input = kFixtures / "bc_pid_change.ts";
    const Outcome probe = run(kCli + " probe " + quoted(input));
    const size_t said = probe.output.find("duration:");
    ASSERT_NE(said, std::string::npos) << probe.output;
    EXPECT_NEAR(std::stod(probe.output.substr(said + 9)), 10.0, 0.1) << probe.output;
    Folder out("pid_change");
    const Outcome r = run(kCli + " author " + quoted(input) + " -o " + quoted(out.path));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("PID 0x0103 (Dolby Digital Audio Stream, stream type 0x81) is not written: the "
                            "service's streams changed at 5.0 s"),
              std::string::npos)
        << r.output;
    // The packets arrive on the clock, before the move as after it: the
    // middle of the file is about 5 s after its start (a clock reference
    // followed into the second part once and for all would have left the
    // first part's packets waiting, crammed into its last moments).
    {
        std::ifstream m2ts(out.m2ts(), std::ios::binary);
        const std::vector<char> b((std::istreambuf_iterator<char>(m2ts)), {});
        ASSERT_GE(b.size(), 192u * 64);
        const auto ats = [&](size_t k) {
            uint32_t v = 0;
            for (int i = 0; i < 4; ++i)
                v = (v << 8) | uint8_t(b[k * 192 + size_t(i)]);
            return int64_t(v & 0x3FFFFFFF);
        };
        EXPECT_NEAR(double(ats(b.size() / 192 / 2) - ats(0)) / 27e6, 5.0, 1.0);
    }
    EXPECT_EQ(title_of(out.path).audio_codings, std::vector<int>{0x81});
    EXPECT_EQ(error_lines(out.m2ts()), 0);

    const auto streams = streams_of(out.m2ts());
    ASSERT_NE(nth(streams, "audio", 0), nullptr);
    ASSERT_NE(nth(streams, "video", 0), nullptr);
    EXPECT_NEAR(nth(streams, "audio", 0)->duration, 10.0, 0.064);
    EXPECT_NEAR(nth(streams, "video", 0)->duration, 10.0, 0.08);
    const std::vector<int16_t> heard = decode(out.m2ts(), 0, "pid_change");
    EXPECT_NEAR(tone_frequency(heard, 1, 4), 440, 5);
    EXPECT_NEAR(tone_frequency(heard, 6, 9), 880, 5);
}

// A DVB capture of 204-byte packets (each with 16 bytes of Reed-Solomon
// parity) authors into the stream file the same recording of 188-byte
// packets gives.
TEST(BroadcastMedia, ACaptureOf204BytePacketsAuthorsAsThe188ByteOne)
{
    const fs::path input = kFixtures / "bc_mp2_ac3_28106.ts";
    std::ifstream in(input, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    Folder out188("p188"), out204("p204");
    const velmora::test::ScratchFolder made("broadcast", "capture204");
    const fs::path capture = made.path / "capture204.ts";
    {
        std::ofstream to(capture, std::ios::binary);
        for (size_t at = 0; at + 188 <= bytes.size(); at += 188) {
            to.write(bytes.data() + at, 188);
            to.write(std::string(16, '\0').data(), 16);
        }
    }
    const Outcome probe = run(kCli + " probe " + quoted(capture));
    EXPECT_NE(probe.output.find("204-byte packets"), std::string::npos) << probe.output;
    ASSERT_EQ(run(kCli + " author " + quoted(input) + " -o " + quoted(out188.path)).status, 0);
    const Outcome r = run(kCli + " author " + quoted(capture) + " -o " + quoted(out204.path));
    ASSERT_EQ(r.status, 0) << r.output;
    std::ifstream a(out188.m2ts(), std::ios::binary), b(out204.m2ts(), std::ios::binary);
    EXPECT_TRUE(std::equal(std::istreambuf_iterator<char>(a), {}, std::istreambuf_iterator<char>(b), {}));
}

TEST(BroadcastMedia, ServicesOnTheCommandLine)
{
    const fs::path input = kFixtures / "bc_radio_first.ts";
    // The probe lists both services; the JSON has programs[] and the new
    // per-stream fields beside the old ones.
    const Outcome text = run(kCli + " probe " + quoted(input));
    ASSERT_EQ(text.status, 0) << text.output;
    EXPECT_NE(text.output.find("program 4006 (PMT PID 0x1000)  \"Radio\""), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("program 28106 (PMT PID 0x1001)  \"TV\"  chosen"), std::string::npos) << text.output;
    const Outcome json = run(kCli + " probe --json " + quoted(input));
    for (const char* key : {"\"programs\": [{\"program_number\": 4006", "\"service_name\": \"TV\"",
                            "\"language\": ", "\"channels\": 2", "\"sample_rate\": 48000", "\"width\": 1280",
                            "\"height\": 720", "\"converted\": true", "\"sampling_frequency\": "})
        EXPECT_NE(json.output.find(key), std::string::npos) << key << "\n" << json.output;

    // The radio service chosen: refused before anything is written.
    Folder radio("radio");
    const Outcome refused = run(kCli + " author " + quoted(input) + " --program 4006 -o " + quoted(radio.path));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("service 4006 has no video (a radio service)"), std::string::npos) << refused.output;
    EXPECT_FALSE(fs::exists(radio.path));

    // The TV service by number: the radio stream is named as not written.
    Folder tv("tv");
    const Outcome authored = run(kCli + " author " + quoted(input) + " --program 28106 -o " + quoted(tv.path));
    ASSERT_EQ(authored.status, 0) << authored.output;
    EXPECT_NE(authored.output.find("PID 0x0101 (MPEG1 Audio Stream, stream type 0x03) is not written: belongs to "
                                   "service 4006, not the chosen one"),
              std::string::npos)
        << authored.output;
    EXPECT_EQ(title_of(tv.path).audio_codings, std::vector<int>{0x81});
}

// Real captures: every one with video authors, with one audio stream per
// audio track of the chosen service (converted ones as AC-3) and the
// recording's languages, and its DVB subtitles as PG streams of their
// languages (these captures hold no page to show: the streams stay empty);
// ffmpeg finds no more faults than in the recording. One with tables only is
// refused with its reason.
TEST(BroadcastMedia, RealCapturesAuthorOrAreRefusedWithAReason)
{
    const fs::path corpus = VELMORA_CORPUS;
    if (!fs::exists(corpus))
        GTEST_SKIP() << "no broadcast corpus at " << corpus;
    struct Capture {
        const char* file;
        int status;
        std::vector<int> audio_codings;
        std::vector<std::string> languages;
        const char* message;
        std::vector<std::string> pg_languages = {};
    };
    const std::vector<Capture> captures = {
        {"broadcast-025.ts", 0, {0x81}, {"eng"}, ""}, // MP2, converted
        // Two DVB subtitle streams (for the hard of hearing, normal); the
        // audio description's ISO 639 code is "qad", its supplementary audio
        // descriptor's "fra"; the original version stays "qaa".
        // (Dolby Digital Plus without a Dolby Digital core, converted.)
        {"broadcast-026.ts", 0, {0x81, 0x81, 0x81}, {"fre", "fra", "qaa"}, "", {"fra", "fra"}},
        {"broadcast-030.ts", 1, {}, {}, "holds tables only: no service of its PAT sends audio or video"},
        {"broadcast-064.ts", 0, {0x81}, {"und"}, ""},
        {"broadcast-072.ts", 0, {0x81}, {"eng"}, ""}, // AAC listed as MPEG-2 audio
        // The first of two services, whose video carries no picture (ffprobe reads none either).
        {"broadcast-103.ts", 1, {}, {}, "no picture in the selected streams"},
        // A contribution feed: its video is of MPEG-2's 4:2:2 profile, which
        // no player decodes: it is encoded anew.
        {"broadcast-139.ts", 0, {0x86, 0x81}, {"eng", "eng"}, "the title is only 0.17 s long"},
    };
    for (const Capture& c : captures) {
        SCOPED_TRACE(c.file);
        const fs::path input = corpus / c.file;
        Folder out(c.file);
        const Outcome r = run(kCli + " author " + quoted(input) + " -o " + quoted(out.path));
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        if (c.status != 0) {
            EXPECT_FALSE(fs::exists(out.path));
            continue;
        }
        const Title t = title_of(out.path);
        EXPECT_EQ(t.audio_codings, c.audio_codings);
        EXPECT_EQ(t.languages, c.languages);
        EXPECT_EQ(t.pg_languages, c.pg_languages);
        EXPECT_LE(error_lines(out.m2ts()), error_lines(input));
    }
}

// The time of the first decoded frame of an audio stream, as ffmpeg reads it.
double first_frame_time(const fs::path& file, int audio_index)
{
    const Outcome r = run("ffprobe -v error -select_streams a:" + std::to_string(audio_index) +
                          " -show_entries frame=pts_time -of csv=p=0 " + quoted(file));
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && (std::isdigit(static_cast<unsigned char>(line[0])) || line[0] == '-'))
            return std::stod(line);
    return -1e9;
}

// The first sample louder than silence, in 48 kHz samples; -1 if none.
long first_sound(const std::vector<int16_t>& s)
{
    for (size_t i = 0; i < s.size(); ++i)
        if (std::abs(int(s[i])) > 1600)
            return long(i);
    return -1;
}

// Matroska audio a disc cannot hold (E-AC-3 without an AC-3 core too) is
// converted to AC-3 in its place, with the track's language and layout; each
// tone starts where ffmpeg hears it in the input. Tracks that can be neither written nor
// converted are named as left out (an SRT track becomes presentation graphics).
TEST(MatroskaAudio, AudioIsConvertedOrCopiedInPlace)
{
    struct Track {
        int channels;
        const char* codec = "ac3"; // on the disc
    };
    struct MkvCase {
        const char* file;
        std::vector<std::string> languages;
        std::vector<Track> tracks; // the audio on the disc, in order, as in the input
        std::vector<const char*> notices;
    };
    const std::vector<MkvCase> cases = {
        {"mkv_vorbis_44k.mkv", {"ger"}, {{2}}, {}},
        // (The last Opus block ends in padding, DiscardPadding, that is dropped.)
        {"mkv_opus_flac.mkv", {"eng", "fre", "und"}, {{2}, {6}, {2}}, {}},
        // E-AC-3 and TrueHD without the AC-3 frames a disc's carry, and
        // 24-bit mono PCM (no Channels element: 1).
        {"mkv_eac3_truehd.mkv", {"eng", "ger", "und"}, {{2}, {2}, {1}}, {}},
    };
    for (const MkvCase& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path input = kFixtures / c.file;
        Folder out(c.file);
        const Outcome r = run(kCli + " author " + quoted(input) + " -o " + quoted(out.path));
        ASSERT_EQ(r.status, 0) << r.output;
        for (const char* notice : c.notices)
            EXPECT_NE(r.output.find(notice), std::string::npos) << notice << "\n" << r.output;
        EXPECT_EQ(r.output.find("is not written"), std::string::npos) << r.output;
        const Title t = title_of(out.path);
        std::vector<int> codings;
        for (const Track& track : c.tracks)
            codings.push_back(std::string(track.codec) == "eac3" ? 0x84 : 0x81);
        EXPECT_EQ(t.audio_codings, codings);
        EXPECT_EQ(t.languages, c.languages);
        EXPECT_EQ(run("ffmpeg -nostdin -v error -i " + quoted(out.m2ts()) + " -f null -").output, "");

        const auto in_streams = streams_of(input), out_streams = streams_of(out.m2ts());
        const double in_video = nth(in_streams, "video", 0)->start, out_video = nth(out_streams, "video", 0)->start;
        for (size_t a = 0; a < c.tracks.size(); ++a) {
            SCOPED_TRACE("audio " + std::to_string(a));
            const int index = int(a);
            const Outcome layout =
                run("ffprobe -v error -select_streams a:" + std::to_string(index) +
                    " -show_entries stream=codec_name,channels,sample_rate -of csv=p=0 " + quoted(out.m2ts()));
            EXPECT_EQ(layout.output.substr(0, layout.output.find('\n')),
                      std::string(c.tracks[a].codec) + ",48000," + std::to_string(c.tracks[a].channels));
            // The first frame where ffmpeg's first decoded frame of the input
            // is (Matroska times are whole milliseconds), and the tone's start
            // where ffmpeg hears it in the input, against the video.
            const double in_first = first_frame_time(input, index), out_first = first_frame_time(out.m2ts(), index);
            EXPECT_NEAR(out_first - out_video, in_first - in_video, 0.0015);
            const std::vector<int16_t> in_samples = decode(input, index, "mkv_in");
            const std::vector<int16_t> out_samples = decode(out.m2ts(), index, "mkv_out");
            const long in_onset = first_sound(in_samples), out_onset = first_sound(out_samples);
            ASSERT_GT(in_onset, 0);
            ASSERT_GT(out_onset, 0);
            EXPECT_NEAR(out_first + out_onset / 48000.0 - out_video, in_first + in_onset / 48000.0 - in_video, 0.0015);
            EXPECT_NEAR(double(out_samples.size()) / 48000, double(in_samples.size()) / 48000, 0.032);
            const double heard_in = tone_frequency(in_samples, 0.8, 2.5);
            const double heard_out = tone_frequency(out_samples, 0.8, 2.5);
            EXPECT_NEAR(heard_in, 440, 4.4);
            EXPECT_NEAR(heard_out, heard_in, 4.4);
        }
    }

    // Kept as they are, they cannot go on the disc: left out, and said so.
    Folder kept("mkv_kept");
    const Outcome r = run(kCli + " author " + quoted(kFixtures / "mkv_opus_flac.mkv") + " --keep-audio-as-is -o " +
                          quoted(kept.path));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("PID 0x0002 (Opus Audio Stream, Matroska codec A_OPUS) is not written: left out"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(title_of(kept.path).audio_codings.empty());
}

// A DVD's LPCM (its own sample header, not a Blu-ray one) is converted to
// AC-3 in its place; its tone starts where ffmpeg hears it in the input.
TEST(ProgramStreamAudio, DvdLpcmIsConvertedInPlace)
{
    const velmora::test::ScratchFolder dir("broadcast", "dvd_lpcm");
    const fs::path input = dir.path / "lpcm.vob";
    const Outcome made =
        run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x576:rate=25:duration=3 -f lavfi -i "
            "\"aevalsrc=if(gte(t\\,0.5)\\,0.5*sin(2*PI*440*t)\\,0):s=48000:d=3\" -map 0:v -c:v mpeg2video -b:v 2M "
            "-threads 1 -map 1:a -c:a pcm_dvd -ac 2 -f vob " +
            quoted(input));
    ASSERT_EQ(made.status, 0) << made.output;
    const Outcome probed = run(kCli + " probe " + quoted(input));
    EXPECT_NE(probed.output.find("Lossless PCM Audio Stream  stream_type 0x80  selected 1\n"
                                 "      stereo, 48 kHz; converted to AC-3"),
              std::string::npos)
        << probed.output;
    Folder out("dvd_lpcm_disc");
    const Outcome r = run(kCli + " author " + quoted(input) + " -o " + quoted(out.path));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(title_of(out.path).audio_codings, std::vector<int>{0x81});
    const Outcome layout =
        run("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,channels,sample_rate"
            " -of csv=p=0 " +
            quoted(out.m2ts()));
    EXPECT_EQ(layout.output.substr(0, layout.output.find('\n')), "ac3,48000,2");
    EXPECT_EQ(run("ffmpeg -nostdin -v error -i " + quoted(out.m2ts()) + " -f null -").output, "");

    const auto in_streams = streams_of(input), out_streams = streams_of(out.m2ts());
    const double in_video = nth(in_streams, "video", 0)->start, out_video = nth(out_streams, "video", 0)->start;
    const double in_first = first_frame_time(input, 0), out_first = first_frame_time(out.m2ts(), 0);
    const std::vector<int16_t> in_samples = decode(input, 0, "lpcm_in"),
                               out_samples = decode(out.m2ts(), 0, "lpcm_out");
    const long in_onset = first_sound(in_samples), out_onset = first_sound(out_samples);
    ASSERT_GT(in_onset, 0);
    ASSERT_GT(out_onset, 0);
    EXPECT_NEAR(out_first + out_onset / 48000.0 - out_video, in_first + in_onset / 48000.0 - in_video, 0.0015);
    EXPECT_NEAR(double(out_samples.size()) / 48000, double(in_samples.size()) / 48000, 0.032);
    EXPECT_NEAR(tone_frequency(out_samples, 0.8, 2.5), 440, 4.4);
}

// The probe lists every Matroska track, those it cannot use unselected with
// their reason, in text and JSON.
TEST(MatroskaAudio, TheProbeListsEveryTrack)
{
    const fs::path input = kFixtures / "mkv_opus_flac.mkv";
    const Outcome text = run(kCli + " probe " + quoted(input));
    ASSERT_EQ(text.status, 0) << text.output;
    for (const char* line :
         {"PID 0x0002 (2)  Opus Audio Stream  codec A_OPUS  selected 1", "stereo, 48 kHz, eng; converted to AC-3",
          "PID 0x0003 (3)  FLAC Audio Stream  codec A_FLAC  selected 1", "5.1, 48 kHz, fre",
          "PID 0x0004 (4)  PCM Audio Stream  codec A_PCM/INT/LIT  selected 1",
          "PID 0x0005 (5)  Text Subtitle Stream (SRT)  codec S_TEXT/UTF8  selected 1",
          "SRT, 1 cue, und; converted to presentation graphics"})
        EXPECT_NE(text.output.find(line), std::string::npos) << line << "\n" << text.output;
    const Outcome json = run(kCli + " probe --json " + quoted(input));
    for (const char* key : {"\"codec_id\": \"A_OPUS\"", "\"converted\": true, \"codec_id\": \"A_FLAC\"",
                            "\"codec_id\": \"S_TEXT/UTF8\"", "\"text_format\": \"SRT\"", "\"cues\": 1"})
        EXPECT_NE(json.output.find(key), std::string::npos) << key << "\n" << json.output;
}

} // namespace
