// Text subtitles authored into PG streams, held to what ffmpeg's own libass
// filter draws: a Matroska file's SRT and ASS tracks (the ASS with its own
// attached font, colour and place), and subtitle files named after a
// transport stream (.srt, .ass, .sup). ffmpeg lays the disc's PG streams over
// the disc's video; the frames are compared with the input's video under
// ffmpeg's `subtitles` filter, or with the input's video alone where nothing
// is on screen. Both are composed in planar RGB: on 4:2:0 video ffmpeg's
// overlay puts a picture on even pixels only, a player's graphics plane does
// not. libbluray lists the streams with their languages, and check passes.

#include "support/pg_sup.h"
#include "support/run_command.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>
#include <libbluray/bluray.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using velmora::test::Outcome;
using velmora::test::quoted;
using velmora::test::run;
namespace pg = velmora::pg;

const std::string kCli = std::string(VELMORA_BINARY_DIR) + "/src/cli/velmora-cli";
const fs::path kText = fs::path(VELMORA_FIXTURES) / "text";
constexpr int kWidth = 1920, kHeight = 1080;

struct Folder : velmora::test::ScratchFolder {
    explicit Folder(const std::string& name) : ScratchFolder("textsub", name) {}
    fs::path disc() const { return path / "disc"; }
    fs::path m2ts(int clip = 0) const { return disc() / ("BDMV/STREAM/0000" + std::to_string(clip) + ".m2ts"); }
};

using Frame = std::vector<uint8_t>; // RGB

// Frames of a file (25 fps, counted from its first), through a filter
// graph whose input is [0:v] (and [0:s:N]) and whose output is the picture.
std::vector<Frame> frames(const fs::path& file, const std::string& graph, const std::vector<int>& numbers,
                          const fs::path& scratch)
{
    std::string select;
    for (int n : numbers) {
        if (!select.empty())
            select += '+';
        select += "eq(n\\,";
        select += std::to_string(n);
        select += ')';
    }
    const fs::path raw = scratch / "frames.rgb";
    const Outcome r = run("ffmpeg -nostdin -v error -y -threads 1 -i " + quoted(file) + " -filter_complex \"" + graph +
                          ",select='" + select + "'\" -fps_mode passthrough -pix_fmt rgb24 -f rawvideo " + quoted(raw));
    EXPECT_EQ(r.status, 0) << r.output;
    std::ifstream in(raw, std::ios::binary);
    std::vector<Frame> out;
    const size_t size = size_t(kWidth) * kHeight * 3;
    for (Frame f(size); in.read(reinterpret_cast<char*>(f.data()), std::streamsize(size));)
        out.push_back(f);
    fs::remove(raw);
    EXPECT_EQ(out.size(), numbers.size()) << graph;
    return out;
}

constexpr const char* kPlain = "[0:v]format=gbrp";
std::string overlay(int pg_stream)
{
    return "[0:v]format=gbrp[v];[v][0:s:" + std::to_string(pg_stream) + "]overlay=format=gbrp:eof_action=pass";
}
std::string with_libass(const fs::path& subtitles, int stream)
{
    return "[0:v]format=gbrp,subtitles=f=" + subtitles.string() + ":si=" + std::to_string(stream);
}

// Pixels a subtitle changes: where the reference or the disc differs from
// the video alone; of them, those where the disc is further from the
// reference than `tolerance` (of 255) in a colour.
struct TextPixels {
    size_t text = 0, differing = 0;
};
TextPixels text_pixels(const Frame& plain, const Frame& reference, const Frame& disc, double tolerance)
{
    TextPixels p;
    const int limit = int(tolerance * 255);
    for (size_t i = 0; i + 2 < plain.size(); i += 3) {
        bool text = false, differs = false;
        for (size_t c = 0; c < 3; ++c) {
            text = text || reference[i + c] != plain[i + c] || disc[i + c] != plain[i + c];
            differs = differs || std::abs(int(disc[i + c]) - int(reference[i + c])) > limit;
        }
        p.text += text;
        p.differing += text && differs;
    }
    return p;
}

bool same(const Frame& a, const Frame& b) { return a == b; }

// The disc's PG stream shows what ffmpeg's libass filter draws over the
// input at these frames: at most a quarter of the text's pixels differ by
// more than 8 % in a colour.
void expect_drawn_as_libass(const fs::path& input, const fs::path& subtitles, int subtitle_stream, const Folder& out,
                            int pg_stream, const std::vector<int>& numbers)
{
    const auto plain = frames(input, kPlain, numbers, out.path);
    const auto reference = frames(input, with_libass(subtitles, subtitle_stream), numbers, out.path);
    const auto disc = frames(out.m2ts(), overlay(pg_stream), numbers, out.path);
    ASSERT_EQ(plain.size(), numbers.size());
    ASSERT_EQ(reference.size(), numbers.size());
    ASSERT_EQ(disc.size(), numbers.size());
    for (size_t k = 0; k < numbers.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(numbers[k]));
        const TextPixels p = text_pixels(plain[k], reference[k], disc[k], 0.08);
        EXPECT_GT(p.text, 2000u);
        EXPECT_LE(p.differing * 4, p.text) << p.differing << " of " << p.text << " text pixels differ";
    }
}

// The disc's PG stream shows something at `shown` and nothing at `blank`.
void expect_on_screen(const Folder& out, int pg_stream, const std::vector<int>& shown, const std::vector<int>& blank,
                      int clip = 0)
{
    std::vector<int> all = shown;
    all.insert(all.end(), blank.begin(), blank.end());
    std::sort(all.begin(), all.end()); // the order they come in
    const auto plain = frames(out.m2ts(clip), kPlain, all, out.path);
    const auto disc = frames(out.m2ts(clip), overlay(pg_stream), all, out.path);
    ASSERT_EQ(plain.size(), all.size());
    ASSERT_EQ(disc.size(), all.size());
    for (size_t k = 0; k < all.size(); ++k) {
        const bool is_shown = std::find(shown.begin(), shown.end(), all[k]) != shown.end();
        EXPECT_EQ(same(plain[k], disc[k]), !is_shown)
            << "PG stream " << pg_stream << ", frame " << all[k] << (is_shown ? ": nothing shown" : ": something shown")
            << " (clip " << clip << ")";
    }
}

std::vector<std::string> pg_languages(const fs::path& disc)
{
    std::vector<std::string> languages;
    BLURAY* bd = bd_open(disc.c_str(), nullptr);
    if (!bd)
        return languages;
    if (bd_get_titles(bd, TITLES_ALL, 0) >= 1)
        if (BLURAY_TITLE_INFO* info = bd_get_title_info(bd, 0, 0)) {
            const BLURAY_CLIP_INFO& clip = info->clips[0];
            for (int k = 0; k < clip.pg_stream_count; ++k)
                languages.emplace_back(reinterpret_cast<const char*>(clip.pg_streams[k].lang));
            bd_free_title_info(info);
        }
    bd_close(bd);
    return languages;
}

void expect_check_passes(const Folder& out, int pg_streams)
{
    const Outcome check = run(kCli + " check " + quoted(out.disc()));
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_NE(check.output.find("presentation graphics: " + std::to_string(pg_streams) + " streams"), std::string::npos)
        << check.output;
}

// A .sup file: a 240x120 box at `at` (90 kHz), cleared a second later.
std::vector<uint8_t> box_sup(uint64_t at)
{
    pg::DisplaySet box;
    box.video_width = kWidth;
    box.video_height = kHeight;
    box.palette = {{0, 16, 128, 128, 0}, {1, 180, 60, 200, 255}};
    pg::Object o;
    o.width = 240;
    o.height = 120;
    o.pixels.assign(size_t(o.width) * size_t(o.height), 1);
    box.windows = {{0, 800, 700, o.width, o.height}};
    box.composition = {{0, 0, 800, 700}};
    box.objects = {o};
    pg::DisplaySet clear = box;
    clear.composition_number = 1;
    clear.composition_state = pg::kNormal;
    clear.palette.clear();
    clear.objects.clear();
    clear.composition.clear();
    std::vector<uint8_t> sup;
    velmora::test::append_sup(sup, box, at);
    velmora::test::append_sup(sup, clear, at + 90000);
    return sup;
}

size_t count_of(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The Matroska file's SRT track (eng) and ASS track (deu, its attached font
// VelmoraSerif, yellow at \pos(300,200)), in the order of the file.
TEST(TextSubtitles, MatroskaTracksAreDrawnAsLibassDrawsThem)
{
    const fs::path input = kText / "text_tracks.mkv";
    Folder out("mkv");
    const Outcome r = run(kCli + " author " + quoted(input) + " -o " + quoted(out.disc()));
    ASSERT_EQ(r.status, 0) << r.output;
    // The attached font is found: nothing stands in for it.
    EXPECT_EQ(r.output.find("VelmoraSerif"), std::string::npos) << r.output;
    EXPECT_EQ(pg_languages(out.disc()), (std::vector<std::string>{"eng", "ger"}));
    expect_check_passes(out, 2);

    // ASS: the sign (1-3 s), then the line at the bottom (4-6 s).
    expect_drawn_as_libass(input, input, 1, out, 1, {30, 70, 105, 145});
    // SRT: the cues at 1-2.5 s and 4-5.2 s, nothing before, between or after.
    expect_on_screen(out, 0, {27, 45, 60, 102, 127}, {10, 22, 66, 90, 98, 132, 170});
    expect_on_screen(out, 1, {27, 72, 102, 148}, {10, 78, 98, 152, 180});
}

// Subtitle files named after a transport stream join its title: an SRT
// (its language from its name), an ASS (--language for its PID; its font is
// not installed, and said once) and a .sup file; their time 0 is the
// title's start, as in a player.
TEST(TextSubtitles, SubtitleFilesJoinTheTitleOfTheVideoBeforeThem)
{
    Folder out("side");
    const fs::path input = kText / "side.ts";
    // A .sup: a 240x120 box at 2.0 s, cleared at 3.0 s.
    const fs::path sup_file = out.path / "box.sup";
    ASSERT_TRUE(velmora::test::write_file(sup_file, box_sup(2 * 90000)));

    const Outcome r =
        run(kCli + " author " + quoted(input) + " " + quoted(kText / "side.fra.srt") + " " +
            quoted(kText / "side.ass") + " " + quoted(sup_file) + " --language 0x1F01=deu -o " + quoted(out.disc()));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("(1 title)"), std::string::npos) << r.output;
    EXPECT_EQ(count_of(r.output, "\"VelmoraSerif\""), 1u) << r.output;
    EXPECT_EQ(pg_languages(out.disc()), (std::vector<std::string>{"fra", "deu", "und"}));
    expect_check_passes(out, 3);

    expect_on_screen(out, 0, {27, 45, 60, 102, 127}, {10, 22, 66, 90, 98, 132, 170});
    expect_drawn_as_libass(input, kText / "side.ass", 0, out, 1, {30, 70, 105, 145});
    expect_on_screen(out, 2, {53, 60, 72}, {45, 48, 77, 90});
}

// A title of two play items (the same recording twice: the second's clock
// does not continue the first's) takes its subtitle files over both: each
// clip shows the cues of its own part of the title's time, a cue over the
// cut in both, and the .sup file's display sets likewise.
TEST(TextSubtitles, SubtitleFilesOfAJoinedTitleGoOverItsClips)
{
    Folder out("joined");
    const fs::path input = kText / "side.ts"; // 8 s
    const fs::path srt = out.path / "both.srt", sup = out.path / "late.sup";
    std::ofstream(srt) << "1\n00:00:01,000 --> 00:00:02,000\nIn the first\n\n"
                          "2\n00:00:07,500 --> 00:00:08,500\nOver the cut\n\n"
                          "3\n00:00:09,500 --> 00:00:10,500\nIn the second\n";
    ASSERT_TRUE(velmora::test::write_file(sup, box_sup(uint64_t(9.5 * 90000))));
    const Outcome r = run(kCli + " author " + quoted(input) + " + " + quoted(input) + " " + quoted(srt) + " " +
                          quoted(sup) + " -o " + quoted(out.disc()));
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(fs::exists(out.m2ts(1))) << r.output;
    EXPECT_EQ(r.output.find("after the title's end"), std::string::npos) << r.output;
    const Outcome check = run(kCli + " check " + quoted(out.disc()));
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(count_of(check.output, "presentation graphics: 2 streams"), 2u) << check.output;

    expect_on_screen(out, 0, {37, 195}, {10, 75, 150}, 0);
    expect_on_screen(out, 0, {5, 50}, {25, 75}, 1);
    expect_on_screen(out, 1, {}, {37, 60, 195}, 0);
    expect_on_screen(out, 1, {50}, {25, 75}, 1);
}

// Bad lines of a subtitle file are said and left out, the rest authored; a
// file that holds no cues is said (once) and not written; one that is not text is
// refused with its name before anything is written.
TEST(TextSubtitles, BadSubtitleFilesAreSaidAndTheTitleAuthored)
{
    Folder out("bad");
    const fs::path input = kText / "side.ts";
    const fs::path bad = out.path / "bad.srt", empty = out.path / "empty.srt", binary = out.path / "binary.srt";
    std::ofstream(bad) << "1\n00:00:03,000 --> 00:00:02,000\nEnds before it starts\n\n"
                          "2\n00:00:04,000 --> 00:00:05,000\nA good cue\n";
    std::ofstream(empty) << "";
    {
        std::ofstream b(binary, std::ios::binary);
        b.write("\x00\x01\x02\xFF\xFE\x00garbage", 12);
    }
    const Outcome r =
        run(kCli + " author " + quoted(input) + " " + quoted(bad) + " " + quoted(empty) + " -o " + quoted(out.disc()));
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<std::string> warnings;
    for (size_t at = r.output.find("warning: "); at != std::string::npos; at = r.output.find("warning: ", at + 1))
        warnings.push_back(r.output.substr(at, r.output.find('\n', at) - at));
    const auto said = [&](const std::string& file) {
        return std::any_of(warnings.begin(), warnings.end(),
                           [&](const std::string& w) { return w.find(file) != std::string::npos; });
    };
    EXPECT_TRUE(said("bad.srt")) << r.output;
    EXPECT_TRUE(said("empty.srt")) << r.output;
    EXPECT_EQ(count_of(r.output, "no cues"), 1u) << r.output; // said once
    EXPECT_EQ(pg_languages(out.disc()).size(), 1u);
    expect_on_screen(out, 0, {105}, {80});

    Folder refused("refused");
    const Outcome no = run(kCli + " author " + quoted(input) + " " + quoted(binary) + " -o " + quoted(refused.disc()));
    EXPECT_EQ(no.status, 1) << no.output;
    EXPECT_NE(no.output.find(binary.string() + ": "), std::string::npos) << no.output;
    EXPECT_FALSE(fs::exists(refused.disc()));
}

} // namespace
