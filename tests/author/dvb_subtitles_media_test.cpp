// DVB subtitles authored into PG streams: ffmpeg makes the DVB stream from
// PG display sets built here (a .sup file, then `-c:s dvbsub`), Velmora
// authors it, and ffmpeg shows both subtitle streams over the same video;
// libbluray lists the PG streams with their languages, and check passes.

#include "support/pg_sup.h"
#include "support/run_command.h"
#include "support/scratch_folder.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>
#include <libbluray/bluray.h>

#include <cmath>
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

using velmora::test::kCli;

struct Folder : velmora::test::ScratchFolder {
    explicit Folder(const std::string& name) : ScratchFolder("dvbsub", name) {}
};

// An object of `colours` bands (palette ids 1..colours), a transparent
// frame of 3 pixels around them.
pg::Object banded(uint16_t id, int width, int height, int colours)
{
    pg::Object o;
    o.id = id;
    o.width = width;
    o.height = height;
    o.pixels.assign(size_t(width) * size_t(height), 0);
    for (int y = 3; y < height - 3; ++y)
        for (int x = 3; x < width - 3; ++x)
            o.pixels[size_t(y) * size_t(width) + size_t(x)] = uint8_t(1 + (x * colours / width) % colours);
    return o;
}

std::vector<pg::PaletteEntry> palette(int colours)
{
    std::vector<pg::PaletteEntry> p = {{0, 16, 128, 128, 0}};
    for (int i = 1; i <= colours; ++i)
        p.push_back({uint8_t(i), uint8_t(40 + (i * 180) / colours), uint8_t(90 + (i * 37) % 80),
                     uint8_t(170 - (i * 53) % 80), 255});
    return p;
}

pg::DisplaySet shown(int w, int h, std::vector<pg::Object> objects, std::vector<std::pair<int, int>> at, int colours)
{
    pg::DisplaySet s;
    s.video_width = w;
    s.video_height = h;
    s.palette = palette(colours);
    for (size_t k = 0; k < objects.size(); ++k) {
        s.windows.push_back({uint8_t(k), at[k].first, at[k].second, objects[k].width, objects[k].height});
        s.composition.push_back({objects[k].id, uint8_t(k), at[k].first, at[k].second});
    }
    s.objects = std::move(objects);
    return s;
}

pg::DisplaySet cleared(const pg::DisplaySet& before)
{
    pg::DisplaySet s;
    s.video_width = before.video_width;
    s.video_height = before.video_height;
    s.composition_state = pg::kNormal;
    s.windows = before.windows;
    return s;
}

// Frames `frames` of a file's video with its first subtitle stream laid
// over it (or the video alone), as RGB.
std::vector<std::vector<uint8_t>> frames_of(const fs::path& file, const std::vector<int>& frames, int w, int h,
                                            bool with_subtitles, const fs::path& scratch)
{
    std::string select;
    // Appended piece by piece: "literal" + a temporary string makes GCC 12 at -O3 warn falsely (-Wrestrict).
    for (int n : frames) {
        if (!select.empty())
            select += '+';
        select += "eq(n\\,";
        select += std::to_string(n);
        select += ')';
    }
    const std::string graph =
        with_subtitles ? "[0:v][0:s:0]overlay=eof_action=pass,select='" + select + "'" : "[0:v]select='" + select + "'";
    const fs::path raw = scratch / "frames.rgb";
    const Outcome r = run("ffmpeg -nostdin -v error -y -threads 1 -i " + quoted(file) + " -filter_complex \"" + graph +
                          "\" -fps_mode passthrough -pix_fmt rgb24 -f rawvideo " + quoted(raw));
    EXPECT_EQ(r.status, 0) << r.output;
    std::ifstream in(raw, std::ios::binary);
    std::vector<std::vector<uint8_t>> out;
    const size_t size = size_t(w) * size_t(h) * 3;
    for (std::vector<uint8_t> f(size); in.read(reinterpret_cast<char*>(f.data()), std::streamsize(size));)
        out.push_back(f);
    fs::remove(raw);
    return out;
}

double mean_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return a.empty() ? 0 : sum / double(a.size());
}
int largest_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    int m = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        m = std::max(m, std::abs(int(a[i]) - int(b[i])));
    return m;
}

// The input's and the disc's frames with their first subtitle stream laid
// over them: the input shows subtitles over `shown` and none over `blank`,
// and the disc the same, within `largest` of each pixel's value.
void expect_same_subtitles(const fs::path& input, const fs::path& m2ts, const std::vector<int>& shown,
                           const std::vector<int>& blank, int w, int h, const fs::path& scratch, int largest)
{
    std::vector<int> all = shown;
    all.insert(all.end(), blank.begin(), blank.end());
    std::sort(all.begin(), all.end());
    const auto given = frames_of(input, all, w, h, true, scratch);
    const auto disc = frames_of(m2ts, all, w, h, true, scratch);
    const auto plain = frames_of(input, all, w, h, false, scratch);
    ASSERT_EQ(given.size(), all.size());
    ASSERT_EQ(disc.size(), all.size());
    ASSERT_EQ(plain.size(), all.size());
    for (size_t k = 0; k < all.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(all[k]));
        if (std::find(blank.begin(), blank.end(), all[k]) != blank.end())
            EXPECT_EQ(mean_difference(given[k], plain[k]), 0);
        else
            EXPECT_GT(mean_difference(given[k], plain[k]), 0.05);
        EXPECT_LT(mean_difference(disc[k], given[k]), 0.02);
        EXPECT_LE(largest_difference(disc[k], given[k]), largest);
    }
}

struct Listed {
    std::vector<std::string> pg_languages;
};
Listed listed(const fs::path& folder)
{
    Listed l;
    BLURAY* bd = bd_open(folder.c_str(), nullptr);
    if (!bd)
        return l;
    if (bd_get_titles(bd, TITLES_ALL, 0) >= 1)
        if (BLURAY_TITLE_INFO* info = bd_get_title_info(bd, 0, 0)) {
            const BLURAY_CLIP_INFO& clip = info->clips[0];
            for (int k = 0; k < clip.pg_stream_count; ++k)
                l.pg_languages.emplace_back(reinterpret_cast<const char*>(clip.pg_streams[k].lang));
            bd_free_title_info(info);
        }
    bd_close(bd);
    return l;
}

struct Fixture {
    int width, height;
    std::vector<std::pair<double, pg::DisplaySet>> sets; // seconds from the start
    std::vector<int> frames;                             // 25 fps frames to compare
    std::vector<int> blank_frames;                       // frames without subtitles
    bool first_page_times_out = false;                   // after 1 s, its clearing set taken out
};

// Gives the first DVB page of ffmpeg's stream (PID 0x101) a time-out of one
// second and takes the display set after it out (its packets become null
// packets).
void time_out_first_page(const fs::path& ts)
{
    std::fstream f(ts, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    int set = -1;
    bool patched = false;
    for (size_t i = 0; i + 188 <= d.size(); i += 188) {
        uint8_t* p = d.data() + i;
        if ((((p[1] & 0x1F) << 8) | p[2]) != 0x101)
            continue;
        if (p[1] & 0x40)
            ++set;
        if (set == 0 && !patched) {
            // The page composition segment: 0F 10, page 1, length, then page_time_out.
            for (size_t k = 4; k + 7 < 188 && !patched; ++k)
                if (p[k] == 0x0F && p[k + 1] == 0x10 && p[k + 2] == 0x00 && p[k + 3] == 0x01) {
                    p[k + 6] = 1;
                    patched = true;
                }
        } else if (set == 1) {
            p[1] = uint8_t((p[1] & 0xE0) | 0x1F);
            p[2] = 0xFF;
        }
    }
    ASSERT_TRUE(patched);
    f.seekp(0);
    f.write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size()));
}

// A .sup file of display sets at their times (seconds from the start).
bool write_sup(const fs::path& path, const std::vector<std::pair<double, pg::DisplaySet>>& timeline)
{
    std::vector<uint8_t> sup;
    for (const auto& [seconds, set] : timeline)
        velmora::test::append_sup(sup, set, uint32_t(std::lround(seconds * 90000)));
    return velmora::test::write_file(path, sup);
}

void author_and_compare(const std::string& name, const Fixture& f)
{
    Folder dir(name);
    ASSERT_TRUE(write_sup(dir.path / "in.sup", f.sets));
    const fs::path input = dir.path / "in.ts";
    const std::string size = std::to_string(f.width) + "x" + std::to_string(f.height);
    const Outcome made =
        run("ffmpeg -nostdin -v error -y -copyts -f lavfi -i testsrc2=size=" + size +
            ":rate=25:duration=4 -fix_sub_duration -i " + quoted(dir.path / "in.sup") +
            " -map 0:v -c:v libx264 -preset ultrafast -threads 1 -g 25 -pix_fmt yuv420p -map 1:s -c:s dvbsub"
            " -metadata:s:s:0 language=deu -disposition:s:0 hearing_impaired -f mpegts " +
            quoted(input));
    ASSERT_EQ(made.status, 0) << made.output;
    if (f.first_page_times_out)
        time_out_first_page(input);

    // Listed with its language and type, selected.
    const Outcome probed = run(kCli + " probe " + quoted(input));
    EXPECT_NE(probed.output.find("DVB Subtitle Stream  stream_type 0x00  selected 1\n"
                                 "      program 1, deu, for the hard of hearing; converted to presentation graphics"),
              std::string::npos)
        << probed.output;

    const fs::path out = dir.path / "disc";
    const Outcome authored = run(kCli + " author " + quoted(input) + " -o " + quoted(out));
    ASSERT_EQ(authored.status, 0) << authored.output;
    const fs::path m2ts = out / "BDMV/STREAM/00000.m2ts";

    expect_same_subtitles(input, m2ts, f.frames, f.blank_frames, f.width, f.height, dir.path, 6);

    EXPECT_EQ(listed(out).pg_languages, std::vector<std::string>{"deu"});
    const Outcome checked = run(kCli + " check " + quoted(out));
    EXPECT_EQ(checked.status, 0) << checked.output;
}

// Two windows of a few colours (2-bit objects in DVB), cleared; then one
// object of many colours (8-bit).
TEST(DvbSubtitlesMedia, SdPagesLookTheSameOnTheDisc)
{
    Fixture f{720, 576, {}, {}, {}};
    const pg::DisplaySet two =
        shown(720, 576, {banded(0, 300, 40, 3), banded(1, 200, 30, 3)}, {{100, 420}, {120, 480}}, 3);
    const pg::DisplaySet many = shown(720, 576, {banded(0, 400, 48, 40)}, {{160, 80}}, 40);
    f.sets = {{0.5, two}, {1.5, cleared(two)}, {2.0, many}, {3.0, cleared(many)}};
    f.frames = {20, 30, 60, 70};
    f.blank_frames = {5, 42, 90};
    author_and_compare("sd", f);
}

// A page that times out with no clearing set after it: it is gone from the
// disc when ffmpeg takes it away from the DVB stream.
TEST(DvbSubtitlesMedia, APageTimesOutWithoutAClearingSet)
{
    Fixture f{720, 576, {}, {}, {}};
    const pg::DisplaySet two =
        shown(720, 576, {banded(0, 300, 40, 3), banded(1, 200, 30, 3)}, {{100, 420}, {120, 480}}, 3);
    const pg::DisplaySet one = shown(720, 576, {banded(0, 400, 48, 20)}, {{160, 80}}, 20);
    f.sets = {{0.5, two}, {2.5, cleared(two)}, {3.0, one}, {3.5, cleared(one)}};
    f.first_page_times_out = true;
    f.frames = {20, 30, 80};
    f.blank_frames = {40, 50, 60};
    author_and_compare("time_out", f);
}

// An HD page: ffmpeg sends a display definition for it.
TEST(DvbSubtitlesMedia, HdPageWithADisplayDefinition)
{
    Fixture f{1920, 1080, {}, {}, {}};
    const pg::DisplaySet page = shown(1920, 1080, {banded(0, 900, 60, 12)}, {{500, 900}}, 12);
    f.sets = {{0.5, page}, {2.5, cleared(page)}};
    f.frames = {20, 50};
    f.blank_frames = {5, 80};
    author_and_compare("hd", f);
}

// Presentation graphics from Matroska (S_HDMV/PGS, which mkvmerge stores
// zlib-compressed) go on the disc segment for segment: ffmpeg shows the same
// subtitles over the same frames from the disc as from the input.
TEST(DvbSubtitlesMedia, MatroskaPresentationGraphicsGoOnTheDisc)
{
    Folder dir("mkv_pgs");
    const pg::DisplaySet two =
        shown(720, 576, {banded(0, 300, 40, 3), banded(1, 200, 30, 3)}, {{100, 420}, {120, 480}}, 3);
    const pg::DisplaySet many = shown(720, 576, {banded(0, 400, 48, 40)}, {{160, 80}}, 40);
    ASSERT_TRUE(write_sup(dir.path / "in.sup", {{0.5, two}, {1.5, cleared(two)}, {2.0, many}, {3.0, cleared(many)}}));
    const fs::path video = dir.path / "video.mkv", input = dir.path / "in.mkv";
    Outcome made = run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x576:rate=25:duration=4"
                       " -c:v libx264 -preset ultrafast -threads 1 -g 25 -pix_fmt yuv420p " +
                       quoted(video));
    ASSERT_EQ(made.status, 0) << made.output;
    made = run("mkvmerge -q -o " + quoted(input) + " " + quoted(video) + " --language 0:fre " +
               quoted(dir.path / "in.sup"));
    ASSERT_EQ(made.status, 0) << made.output;

    const Outcome probed = run(kCli + " probe " + quoted(input));
    EXPECT_NE(probed.output.find("Presentation Graphics Stream  stream_type 0x90  selected 1"), std::string::npos)
        << probed.output;
    const fs::path out = dir.path / "disc";
    const Outcome authored = run(kCli + " author " + quoted(input) + " -o " + quoted(out));
    ASSERT_EQ(authored.status, 0) << authored.output;

    expect_same_subtitles(input, out / "BDMV/STREAM/00000.m2ts", {20, 30, 60, 70}, {5, 42, 90}, 720, 576, dir.path, 0);
    EXPECT_EQ(listed(out).pg_languages, std::vector<std::string>{"fre"});
    const Outcome checked = run(kCli + " check " + quoted(out));
    EXPECT_EQ(checked.status, 0) << checked.output;
}

// Matroska's VobSub (DVD subpictures, S_VOBSUB, with the palette of their
// .idx in CodecPrivate; zlib-compressed by mkvmerge) becomes presentation
// graphics: ffmpeg shows the same subtitles over the same frames from the
// disc as from the input, within the rounding of the colours' conversion.
TEST(DvbSubtitlesMedia, MatroskaVobSubBecomesPresentationGraphics)
{
    Folder dir("mkv_vobsub");
    const pg::DisplaySet two =
        shown(720, 576, {banded(0, 300, 40, 3), banded(1, 200, 30, 3)}, {{100, 420}, {120, 480}}, 3);
    const pg::DisplaySet one = shown(720, 576, {banded(0, 400, 48, 3)}, {{160, 80}}, 3);
    ASSERT_TRUE(write_sup(dir.path / "in.sup", {{0.5, two}, {1.5, cleared(two)}, {2.0, one}, {3.0, cleared(one)}}));
    const fs::path made_mkv = dir.path / "made.mkv", input = dir.path / "in.mkv";
    // (-fix_sub_duration gives each subpicture its stop at the clearing set.)
    Outcome made = run("ffmpeg -nostdin -v error -y -copyts -f lavfi -i testsrc2=size=720x576:rate=25:duration=4"
                       " -fix_sub_duration -i " +
                       quoted(dir.path / "in.sup") +
                       " -map 0:v -c:v libx264 -preset ultrafast -threads 1 -g 25 -pix_fmt yuv420p -map 1:s -c:s dvdsub"
                       " -metadata:s:s:0 language=deu " +
                       quoted(made_mkv));
    ASSERT_EQ(made.status, 0) << made.output;
    made = run("mkvmerge -q -o " + quoted(input) + " " + quoted(made_mkv));
    ASSERT_EQ(made.status, 0) << made.output;

    const Outcome probed = run(kCli + " probe " + quoted(input));
    EXPECT_NE(probed.output.find("DVD Subtitle Stream  codec S_VOBSUB  selected 1\n"
                                 "      ger; converted to presentation graphics"),
              std::string::npos)
        << probed.output;
    const fs::path out = dir.path / "disc";
    const Outcome authored = run(kCli + " author " + quoted(input) + " -o " + quoted(out));
    ASSERT_EQ(authored.status, 0) << authored.output;

    expect_same_subtitles(input, out / "BDMV/STREAM/00000.m2ts", {20, 30, 60, 70}, {5, 42, 90}, 720, 576, dir.path, 6);
    // (mkvmerge writes the language as ISO 639-2/B.)
    EXPECT_EQ(listed(out).pg_languages, std::vector<std::string>{"ger"});
    const Outcome checked = run(kCli + " check " + quoted(out));
    EXPECT_EQ(checked.status, 0) << checked.output;
}

} // namespace
