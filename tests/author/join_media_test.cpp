// Joined titles and chapters, read back by the real clients: libbluray plays
// the title (its play items in order), ffmpeg decodes what it read, and
// `velmora-cli check` holds each disc to a player's rules.

#include "support/run_command.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>
#include <libbluray/bluray.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kJoin = fs::path(VELMORA_FIXTURES) / "join";
const std::string kCli = std::string(VELMORA_BINARY_DIR) + "/src/cli/velmora-cli";

using velmora::test::Outcome;
using velmora::test::quoted;
using velmora::test::run;
using velmora::test::ScratchFolder;

using Bluray = std::unique_ptr<BLURAY, void (*)(BLURAY*)>;
using TitleInfo = std::unique_ptr<BLURAY_TITLE_INFO, void (*)(BLURAY_TITLE_INFO*)>;

// The md5 of each decoded picture of a file's video, in order.
std::vector<std::string> picture_md5s(const fs::path& file)
{
    const Outcome r = run("ffmpeg -nostdin -v error -threads 1 -i " + quoted(file) +
                          " -map 0:v:0 -fps_mode passthrough -f framemd5 -");
    std::vector<std::string> md5s;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#')
            md5s.push_back(line.substr(line.rfind(',') + 1));
    return md5s;
}

// A disc authored by the command line, its only title as libbluray sees it,
// and what libbluray reads when it plays the title.
struct Disc {
    Disc(const std::string& name, const std::string& args) : folder("join", name, false)
    {
        authored = run(kCli + " author " + args + " -o " + quoted(folder.path));
    }
    ScratchFolder folder;
    Outcome authored;
    Bluray bd{nullptr, bd_close};
    TitleInfo info{nullptr, bd_free_title_info};
    fs::path played; // the title's source packets, as a player gets them

    bool open()
    {
        bd.reset(bd_open(folder.path.c_str(), nullptr));
        if (!bd || bd_get_titles(bd.get(), TITLES_ALL, 0) != 1)
            return false;
        info.reset(bd_get_title_info(bd.get(), 0, 0));
        if (!info || bd_select_playlist(bd.get(), 0) != 1)
            return false;
        played = folder.path.parent_path() / (folder.path.filename().string() + ".played.m2ts");
        std::ofstream out(played, std::ios::binary);
        std::vector<unsigned char> buf(6144 * 16);
        for (int n; (n = bd_read(bd.get(), buf.data(), int(buf.size()))) > 0;)
            out.write(reinterpret_cast<const char*>(buf.data()), n);
        return true;
    }
    ~Disc()
    {
        std::error_code ec;
        if (!played.empty() && !std::getenv("VELMORA_KEEP_TEST_FILES"))
            fs::remove(played, ec);
    }
};

// The marks' times from the title's start (90 kHz): libbluray's chapters.
std::vector<int64_t> chapter_starts(const BLURAY_TITLE_INFO& info)
{
    std::vector<int64_t> starts;
    for (uint32_t i = 0; i < info.chapter_count; ++i)
        starts.push_back(int64_t(info.chapters[i].start));
    return starts;
}

void expect_check_passes(const fs::path& disc)
{
    const Outcome checked = run(kCli + " check " + quoted(disc));
    EXPECT_EQ(checked.status, 0) << checked.output;
}

constexpr int64_t kFrame = 1800; // 90 kHz ticks of a 50 frames/s picture

// Two parts cut from one recording (by ffmpeg's segment muxer; by mkvmerge
// --split --link): one title of one clip, with every picture of the
// recording once, and a chapter where the second starts.
TEST(JoinMedia, PartsOfOneRecordingBecomeOneClip)
{
    struct Case {
        const char* name;
        fs::path recording, first, second;
        std::vector<int64_t> marks; // 90 kHz from the title's start
    };
    const std::vector<Case> cases = {
        {"ts", kJoin / "rec.ts", kJoin / "rec_part0.ts", kJoin / "rec_part1.ts", {0, 4 * 90000}},
        // (with the chapters the parts carry)
        {"mkv",
         kJoin / "chapters.mkv",
         kJoin / "mkv_part0.mkv",
         kJoin / "mkv_part1.mkv",
         {0, 225000, 4 * 90000, 450000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Disc disc(std::string("segments_") + c.name, quoted(c.first) + " + " + quoted(c.second));
        ASSERT_EQ(disc.authored.status, 0) << disc.authored.output;
        EXPECT_EQ(disc.authored.output.find("warning"), std::string::npos) << disc.authored.output;
        ASSERT_TRUE(disc.open());
        ASSERT_EQ(disc.info->clip_count, 1u);
        EXPECT_TRUE(fs::exists(disc.folder.path / "BDMV/STREAM/00000.m2ts"));
        EXPECT_FALSE(fs::exists(disc.folder.path / "BDMV/STREAM/00001.m2ts"));

        const std::vector<std::string> recording = picture_md5s(c.recording);
        ASSERT_EQ(recording.size(), 400u);
        EXPECT_EQ(picture_md5s(disc.played), recording) << "a picture lost or repeated at the join";
        ASSERT_EQ(picture_md5s(c.first).size(), 200u);
        const std::vector<int64_t> marks = chapter_starts(*disc.info);
        ASSERT_EQ(marks.size(), c.marks.size());
        for (size_t i = 0; i < marks.size(); ++i)
            EXPECT_NEAR(double(marks[i]), double(c.marks[i]), double(kFrame)) << i;
        EXPECT_NEAR(double(disc.info->duration), 8.0 * 90000, double(kFrame));
        expect_check_passes(disc.folder.path);
    }
}

// Files whose clocks do not continue: one title of two play items, which
// libbluray plays one after the other, a chapter at the start of each.
TEST(JoinMedia, UnrelatedFilesBecomePlayItemsPlayedInOrder)
{
    const fs::path a = kJoin / "rec_part0.ts", b = kJoin / "other.ts";
    Disc disc("unrelated", quoted(a) + " + " + quoted(b));
    ASSERT_EQ(disc.authored.status, 0) << disc.authored.output;
    ASSERT_TRUE(disc.open());
    ASSERT_EQ(disc.info->clip_count, 2u);
    EXPECT_STREQ(disc.info->clips[0].clip_id, "00000");
    EXPECT_STREQ(disc.info->clips[1].clip_id, "00001");
    // Every picture of each, the first file's first (libbluray hides the
    // packets of a play item outside its IN and OUT: the bytes are not the
    // clips' own).
    std::vector<std::string> both = picture_md5s(a);
    const std::vector<std::string> second = picture_md5s(b);
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(picture_md5s(disc.played), both);

    ASSERT_EQ(disc.info->chapter_count, 2u);
    EXPECT_EQ(disc.info->chapters[0].clip_ref, 0u);
    EXPECT_EQ(disc.info->chapters[1].clip_ref, 1u);
    EXPECT_EQ(int64_t(disc.info->chapters[1].start),
              int64_t(disc.info->clips[0].out_time - disc.info->clips[0].in_time));
    expect_check_passes(disc.folder.path);

    // The image of the same title plans the second clip's files.
    const ScratchFolder images("join", "unrelated_image");
    const fs::path image = images.path / "disc.iso";
    const Outcome made = run(kCli + " make " + quoted(a) + " + " + quoted(b) + " -o " + quoted(image));
    ASSERT_EQ(made.status, 0) << made.output;
    const Outcome listed = run("7zz l " + quoted(image));
    EXPECT_NE(listed.output.find("BDMV/STREAM/00001.m2ts"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("BDMV/BACKUP/CLIPINF/00001.clpi"), std::string::npos) << listed.output;
    expect_check_passes(image);
}

// The chapters a Matroska file marks (a nested one among them, a hidden one
// left out), and those a list gives: each on the entry point at or before
// it, within a frame of its time.
TEST(JoinMedia, ChaptersOfTheFileOrOfTheListAreMarks)
{
    struct Case {
        const char* name;
        std::string args;
        std::vector<int64_t> marks; // 90 kHz from the title's start
        std::string said;
    };
    const std::vector<Case> cases = {
        {"mkv", quoted(kJoin / "chapters.mkv"), {0, 225000, 450000}, ""},
        // 5.2 s goes back to the key frame at 5 s; a time past the end is said.
        {"list",
         quoted(kJoin / "rec.ts") + " --chapters-at 0:00,0:02.5,0:05.2,1:05:00.5",
         {0, 225000, 450000},
         "the chapter mark at 1:05:00.5 is after the title's end (0:08): left out"},
        // The list takes the place of the file's own chapters; marks less
        // than a second apart are one.
        {"mkv_list", quoted(kJoin / "chapters.mkv") + " --chapters-at 1.5,2,6", {0, 135000, 540000}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Disc disc(c.name, c.args);
        ASSERT_EQ(disc.authored.status, 0) << disc.authored.output;
        EXPECT_NE(disc.authored.output.find(c.said), std::string::npos) << disc.authored.output;
        ASSERT_TRUE(disc.open());
        const std::vector<int64_t> marks = chapter_starts(*disc.info);
        ASSERT_EQ(marks.size(), c.marks.size());
        for (size_t i = 0; i < marks.size(); ++i)
            EXPECT_NEAR(double(marks[i]), double(c.marks[i]), double(kFrame)) << i;
        // (check fails a mark that is not on an entry point)
        expect_check_passes(disc.folder.path);
    }
}

TEST(JoinMedia, ProbeShowsTheJoinedTitleAndTheChapters)
{
    const Outcome r =
        run(kCli + " probe --json " + quoted(kJoin / "rec_part0.ts") + " + " + quoted(kJoin / "rec_part1.ts") + " " +
            quoted(kJoin / "chapters.mkv") + " + " + quoted(kJoin / "other.ts"));
    ASSERT_EQ(r.status, 0) << r.output;
    const ScratchFolder dir("join", "probe");
    std::ofstream(dir.path / "probe.json") << r.output;
    std::ofstream(dir.path / "check.py") << R"(import json, sys
doc = json.load(open(sys.argv[1]))
t = doc["titles"]
assert [x["parts"] for x in t] == [[0, 1], [2, 3]], t
assert t[0]["clips"] == 1 and t[0]["problem"] == "" and abs(t[0]["duration_seconds"] - 7.9) < 0.1, t[0]
# The Matroska file's tracks are not the transport stream's PIDs.
assert "part 2 of the joined title differs" in t[1]["problem"], t[1]
c = doc["files"][2]["chapters"]
assert [(x["time"], x["name"]) for x in c] == [("0:00", "Start"), ("0:02.5", "Inside"), ("0:05", "Later")], c
assert doc["files"][0]["chapters"] == []
)";
    const Outcome checked = run("python3 " + quoted(dir.path / "check.py") + " " + quoted(dir.path / "probe.json"));
    EXPECT_EQ(checked.status, 0) << checked.output << r.output;
}

// What cannot be one title, or is no chapter list, is refused before
// anything is written, naming the part and its stream, or the item.
TEST(JoinMedia, RefusalsNameThePartOrTheItem)
{
    const fs::path mp2 = fs::path(VELMORA_FIXTURES) / "h264_576i25_mp2_aac.ts";
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {quoted(kJoin / "rec_part0.ts") + " + " + quoted(mp2), 1,
         mp2.string() +
             ": part 2 of the joined title differs from part 1 (rec_part0.ts): its PID 0x0101 (MPEG1 "
             "Audio Stream, stream type 0x03) is of another kind than part 1's (Dolby Digital Audio Stream)"},
        {quoted(kJoin / "rec.ts") + " --chapters-at 0:00,12:3x,1:00", 2,
         "--chapters-at: \"12:3x\" is not a time like 12:30, 1:05:00.5 or 90"},
        {quoted(kJoin / "rec.ts") + " --chapters-at 1:75", 2, "\"1:75\" is not a time"},
        {quoted(kJoin / "rec.ts") + " +", 2, "a '+' stands between two files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Disc disc("refused", c.args);
        EXPECT_EQ(disc.authored.status, c.status) << disc.authored.output;
        EXPECT_NE(disc.authored.output.find(c.message), std::string::npos) << disc.authored.output;
        EXPECT_FALSE(fs::exists(disc.folder.path)) << "nothing is written";
    }
}

} // namespace
