// velmora-cli check on authored discs: every fixture and broadcast recording
// that authors passes it, and a disc made wrong on purpose fails with a line
// naming the fault.

#include "common/clock.h"
#include "common/pes_times.h"
#include "support/run_command.h"
#include "support/scratch_folder.h"
#include "support/fixtures.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

using velmora::test::kFixtures;
const fs::path kCorpus = fs::path(VELMORA_SOURCE_DIR) / "../shared/corpus/broadcast";
using velmora::test::kCli;

using Bytes = std::vector<uint8_t>;

using velmora::test::Outcome;
using velmora::test::quoted;
using velmora::test::run;

// Not made: the run creates it.
struct Folder : velmora::test::ScratchFolder {
    explicit Folder(const std::string& name) : ScratchFolder("check", name, false) {}
};

int pid_of(const uint8_t* sp) { return (sp[5] & 0x1F) << 8 | sp[6]; }

Outcome author(const fs::path& input, const fs::path& out)
{
    return run(kCli + " author " + quoted(input) + " -o " + quoted(out) + " --chapters 1");
}

// A disc from an input within the format passes; one from an input the
// format has no room for (video at a rate no disc has) fails where the run
// itself said it would: the run and the check agree. So they do on titles
// joined from files whose clocks start afresh, a clip for each.
TEST(CheckMedia, EveryDiscThatAuthorsPassesTheCheck)
{
    std::vector<std::string> inputs; // the words of `author` before -o
    for (const fs::path& dir : {kFixtures, kFixtures / "clock", kCorpus}) {
        std::error_code ec;
        for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
            const std::string ext = e.path().extension().string();
            if (ext == ".ts" || ext == ".m2ts" || ext == ".mkv" || ext == ".vob" || ext == ".evob" || ext == ".mp4" ||
                ext == ".mov")
                inputs.push_back(quoted(e.path()));
        }
    }
    std::sort(inputs.begin(), inputs.end());
    const fs::path join = kFixtures / "join";
    for (const auto& [first, second] : {std::pair{join / "rec_part1.ts", join / "rec_part0.ts"},
                                        {join / "mkv_part1.mkv", join / "mkv_part0.mkv"},
                                        {kFixtures / "demo.ts", kFixtures / "h264_1080i2997_ac3_51.ts"}})
        inputs.push_back(quoted(first) + " + " + quoted(second));
    size_t authored = 0;
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        Folder out("all");
        const Outcome a = run(kCli + " author " + input + " -o " + quoted(out.path) + " --chapters 1");
        if (a.status != 0)
            continue; // refused with its reason, which other tests check
        ++authored;
        const bool run_says_it_fails = a.output.find("the disc fails the player check: ") != std::string::npos;
        const Outcome c = run(kCli + " check " + quoted(out.path));
        EXPECT_EQ(c.status != 0, run_says_it_fails) << a.output << c.output;
        // (A format the disc has not, kept as it is; a variable frame rate,
        // whose steps are off any grid.)
        if (run_says_it_fails) {
            EXPECT_TRUE(a.output.find("which is not a Blu-ray video format") != std::string::npos ||
                        a.output.find("off the frame grid") != std::string::npos)
                << a.output;
            continue;
        }
        EXPECT_EQ(c.status, 0) << c.output;
        EXPECT_EQ(c.output.find("FAIL"), std::string::npos) << c.output;
        if (input.find(" + ") != std::string::npos) {
            EXPECT_NE(c.output.find(", 2 clips, "), std::string::npos) << c.output;
        }
        const Outcome j = run(kCli + " check --json " + quoted(out.path));
        EXPECT_EQ(j.status, 0);
        EXPECT_NE(j.output.find("\"ok\": true"), std::string::npos) << j.output;
    }
    EXPECT_GE(authored, 18u) << "the fixtures (and the corpus, when present) were found";
}

// The last byte edit of each kind breaks a disc the check passed.
struct Breakage {
    const char* what;
    std::function<void(const fs::path& bdmv)> edit;
    const char* line; // in the failure
};

// The same edit of a database file and of its copy in BACKUP ("CLIPINF/00000.clpi").
void edit_both(const fs::path& bdmv, const std::string& name, const std::function<void(Bytes&)>& edit)
{
    for (const fs::path& file : {bdmv / name, bdmv / "BACKUP" / name}) {
        Bytes b = velmora::test::read_bytes(file);
        edit(b);
        velmora::test::write_bytes(file, b);
    }
}

// Every PMT packet but the first becomes a null packet.
void remove_pmt(const fs::path& bdmv)
{
    const fs::path m2ts = bdmv / "STREAM/00000.m2ts";
    Bytes b = velmora::test::read_bytes(m2ts);
    bool first = true;
    for (size_t at = 0; at + 192 <= b.size(); at += 192)
        if (pid_of(&b[at]) == 0x0100) {
            if (first) {
                first = false;
                continue;
            }
            b[at + 5] = 0x1F;
            b[at + 6] = 0xFF;
        }
    velmora::test::write_bytes(m2ts, b);
}

// TS_recording_rate halved, in the clip and its backup.
void halve_rate(const fs::path& bdmv)
{
    edit_both(bdmv, "CLIPINF/00000.clpi", [](Bytes& b) {
        uint32_t rate = uint32_t(b[52]) << 24 | uint32_t(b[53]) << 16 | uint32_t(b[54]) << 8 | b[55];
        rate /= 2;
        for (int k = 0; k < 4; ++k)
            b[size_t(52 + k)] = uint8_t(rate >> (24 - 8 * k));
    });
}

// TS_recording_rate 56 Mbit/s, above the format's, in the clip and its backup.
void raise_rate(const fs::path& bdmv)
{
    edit_both(bdmv, "CLIPINF/00000.clpi", [](Bytes& b) {
        for (int k = 0; k < 4; ++k)
            b[size_t(52 + k)] = uint8_t(7000000u >> (24 - 8 * k));
    });
}

// The edit of the transport packet that begins the n-th PES packet (from 1)
// of a PID in a stream file.
void edit_pes_start(const fs::path& bdmv, int pid, int n, const std::function<void(uint8_t* packet)>& edit,
                    const std::string& clip = "00000")
{
    const fs::path m2ts = bdmv / "STREAM" / (clip + ".m2ts");
    Bytes b = velmora::test::read_bytes(m2ts);
    int starts = 0;
    for (size_t at = 0; at + 192 <= b.size(); at += 192)
        if (pid_of(&b[at]) == pid && (b[at + 5] & 0x40) && ++starts == n) {
            edit(&b[at + 4]);
            break;
        }
    velmora::test::write_bytes(m2ts, b);
}

// The second audio PES joins the first: its header becomes stuffing of its
// first packet's adaptation field, its payload follows the first frame.
void join_two_frames(const fs::path& bdmv)
{
    edit_pes_start(bdmv, 0x1100, 2, [](uint8_t* p) {
        const size_t old_af = (p[3] & 0x20) ? size_t(p[4]) + 1 : 0;
        const size_t header = size_t(9) + p[4 + old_af + 8];
        p[1] &= uint8_t(~0x40);
        p[3] |= 0x20;
        p[4] = uint8_t(old_af + header - 1);
        if (old_af <= 1)
            p[5] = 0x00; // no adaptation flags
        for (size_t i = 4 + std::max<size_t>(old_af, 2); i < 4 + old_af + header; ++i)
            p[i] = 0xFF;
    });
}

// The first chapter mark 0.1 s later, off its entry point.
void move_mark(const fs::path& bdmv)
{
    edit_both(bdmv, "PLAYLIST/00000.mpls", [](Bytes& b) {
        const size_t marks = size_t(b[12]) << 24 | size_t(b[13]) << 16 | size_t(b[14]) << 8 | b[15];
        const size_t at = marks + 4 + 2 + 4;
        uint32_t t = uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
        t += 4500;
        for (int k = 0; k < 4; ++k)
            b[at + size_t(k)] = uint8_t(t >> (24 - 8 * k));
    });
}

// The third picture's times 1 s earlier: due before the one before it, and
// before it has arrived.
void advance_a_picture(const fs::path& bdmv)
{
    edit_pes_start(bdmv, 0x1011, 3, [](uint8_t* p) {
        const size_t at = 4 + ((p[3] & 0x20) ? size_t(p[4]) + 1 : 0);
        uint8_t* pes = p + at;
        const velmora::PesTimes t = velmora::read_pes_times(pes, 188 - at);
        velmora::clock::replace_pes_time(pes + 9, t.pts - 90000);
        if (t.has_dts)
            velmora::clock::replace_pes_time(pes + 14, t.dts - 90000);
    });
}

// The third picture's PTS and DTS moved by these ticks of 90 kHz.
void move_a_picture(const fs::path& bdmv, int64_t pts_by, int64_t dts_by)
{
    edit_pes_start(bdmv, 0x1011, 3, [&](uint8_t* p) {
        const size_t at = 4 + ((p[3] & 0x20) ? size_t(p[4]) + 1 : 0);
        uint8_t* pes = p + at;
        const velmora::PesTimes t = velmora::read_pes_times(pes, 188 - at);
        velmora::clock::replace_pes_time(pes + 9, uint64_t(int64_t(t.pts) + pts_by));
        if (t.has_dts)
            velmora::clock::replace_pes_time(pes + 14, uint64_t(int64_t(t.dts) + dts_by));
    });
}

uint32_t be32(const Bytes& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The PTS and DTS of the pictures from the third to the seventh of a clip
// 2^32 ticks (13 hours) on: their top bit flipped.
void flip_pts_run(const fs::path& bdmv, const std::string& clip)
{
    for (int n = 3; n <= 7; ++n)
        edit_pes_start(
            bdmv, 0x1011, n,
            [](uint8_t* p) {
                const size_t at = 4 + ((p[3] & 0x20) ? size_t(p[4]) + 1 : 0);
                uint8_t* pes = p + at;
                const velmora::PesTimes t = velmora::read_pes_times(pes, 188 - at);
                velmora::clock::replace_pes_time(pes + 9, t.pts ^ (uint64_t(1) << 32));
                if (t.has_dts)
                    velmora::clock::replace_pes_time(pes + 14, t.dts ^ (uint64_t(1) << 32));
            },
            clip);
}

// An edit of the k-th playlist mark (from 0): its 14 bytes.
void edit_mark(const fs::path& bdmv, size_t k, const std::function<void(uint8_t* mark)>& edit)
{
    edit_both(bdmv, "PLAYLIST/00000.mpls", [&](Bytes& b) { edit(&b[be32(b, 12) + 4 + 2 + 14 * k]); });
}

// The k-th playlist mark this many ticks of 45 kHz later.
void shift_mark(const fs::path& bdmv, size_t k, uint32_t ticks)
{
    edit_mark(bdmv, k, [&](uint8_t* m) {
        const uint32_t t = (uint32_t(m[4]) << 24 | uint32_t(m[5]) << 16 | uint32_t(m[6]) << 8 | m[7]) + ticks;
        for (int i = 0; i < 4; ++i)
            m[4 + i] = uint8_t(t >> (24 - 8 * i));
    });
}

// The connection condition of the playlist's k-th play item (from 0).
void set_connection_condition(const fs::path& bdmv, size_t k, uint8_t condition)
{
    edit_both(bdmv, "PLAYLIST/00000.mpls", [&](Bytes& b) {
        size_t item = be32(b, 8) + 4 + 2 + 2 + 2;
        for (size_t i = 0; i < k; ++i)
            item += 2 + (size_t(b[item]) << 8 | b[item + 1]);
        // length, clip name, codec identifier, then 12 bits and the condition
        uint8_t& flags = b[item + 2 + 5 + 4 + 1];
        flags = uint8_t((flags & 0xF0) | condition);
    });
}

// The video's format in the clip information becomes 0 (none), its rate kept.
void clear_video_format(const fs::path& bdmv)
{
    edit_both(bdmv, "CLIPINF/00000.clpi", [](Bytes& b) {
        const size_t program = size_t(b[12]) << 24 | size_t(b[13]) << 16 | size_t(b[14]) << 8 | b[15];
        // length, reserved, one sequence: SPN, PMT PID, stream count, reserved;
        // then the first stream (the video): PID, coding info length, type.
        const size_t codes = program + 4 + 1 + 1 + 4 + 2 + 1 + 1 + 2 + 1 + 1;
        b[codes] &= 0x0F;
    });
}

TEST(CheckMedia, DiscsMadeWrongOnPurposeFailWithALineNamingTheFault)
{
    const Breakage cases[] = {
        {"a table removed", remove_pmt, "FAIL: title 1 (00000.mpls): PMT absent for"},
        {"the rate halved", halve_rate, "sooner than TS_recording_rate allows"},
        {"two frames in one packet", join_two_frames, "FAIL: title 1 (00000.mpls): audio 0x1100 AC-3: 1 of"},
        {"a mark moved off its entry point", move_mark, "1 chapter marks are not on an entry point (first: mark 1"},
        {"a picture due before the one before it", advance_a_picture,
         "1 pictures do not decode after the one before them (DTS, or PTS where there is none; first: packet"},
        {"a picture due before it arrives", advance_a_picture, "1 pictures arrive after their decode time (up to"},
        {"the rate above the format's", raise_rate,
         "FAIL: title 1 (00000.mpls): TS_recording_rate is 56.00 Mbit/s, above the format's 48 Mbit/s"},
        // (Its DTS is one frame before its PTS: two frames earlier, it is shown first.)
        {"a picture shown before it is decoded", [](const fs::path& b) { move_a_picture(b, -6006, 0); },
         "1 pictures are presented before they are decoded (PTS < DTS, up to 33.4 ms; first: packet"},
        {"a picture half a millisecond off the frame grid", [](const fs::path& b) { move_a_picture(b, 45, 45); },
         "2 presentation steps are off the frame grid of 29.97 frames/s (whole half frames of 1501.500 ticks of "
         "90 kHz, within 2; first:"},
        {"no video format", clear_video_format,
         "FAIL: title 1 (00000.mpls): video 0x1011: the clip information gives no video format (video_format 0)"},
    };
    for (const Breakage& c : cases) {
        SCOPED_TRACE(c.what);
        Folder out("broken");
        const Outcome a = author(kFixtures / "h264_1080i2997_ac3_51.ts", out.path);
        ASSERT_EQ(a.status, 0) << a.output;
        c.edit(out.path / "BDMV");
        const Outcome r = run(kCli + " check " + quoted(out.path));
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(c.line), std::string::npos) << r.output;
    }
}

// A title joined from files whose clocks do not continue is one playlist of
// several play items, each its own clip: check reads every one of them, says
// each under its title, and holds each to the rules a title's only clip is
// held to. A title of one play item beside it is said as it always was.
TEST(CheckMedia, EveryPlayItemOfATitleIsChecked)
{
    const fs::path join = kFixtures / "join";
    Folder out("items");
    // (Title 1's second clip is numbered after the last title: 00002.)
    const Outcome a = run(kCli + " author " + quoted(join / "rec_part0.ts") + " + " + quoted(join / "other.ts") + " " +
                          quoted(join / "rec_part1.ts") + " -o " + quoted(out.path));
    ASSERT_EQ(a.status, 0) << a.output;
    EXPECT_EQ(a.output.find("the disc fails the player check"), std::string::npos) << a.output;
    const Outcome c = run(kCli + " check " + quoted(out.path));
    EXPECT_EQ(c.status, 0) << c.output;
    for (const char* line : {"\ntitle 1: 00000.mpls, 2 clips, 7.000 s, 2 chapters, passes\n"
                             "  play items: 2; connection conditions after the first: 1\n"
                             "  clip 00000: 4.000 s, 1 chapters, passes\n"
                             "    tables: PAT 46, PMT 46, SIT 5;",
                             "\n  clip 00002: 3.000 s, 1 chapters, passes\n    tables: ",
                             "    entry points: 6 on PID 0x1011, 150 pictures\n",
                             "    chapters: 1; IN 1.740 s, OUT 4.740 s\n"
                             "title 2: 00001.mpls, clip 00001, 4.000 s, 1 chapters, passes\n"
                             "  tables: "})
        EXPECT_NE(c.output.find(line), std::string::npos) << line << "\n" << c.output;

    velmora::test::ScratchFolder work("check", "items_json", true);
    const Outcome j = run(kCli + " check --json " + quoted(out.path));
    EXPECT_EQ(j.status, 0);
    std::ofstream(work.path / "check.json") << j.output;
    std::ofstream(work.path / "read.py") << R"(import json, sys
doc = json.load(open(sys.argv[1]))
one, two = doc["titles"]
assert doc["ok"] and "clip" not in one and one["duration_seconds"] == 7.0 and one["chapters"] == 2, one
assert [(c["clip"], c["duration_seconds"], c["chapters"], c["entry_points"]) for c in one["clips"]] == \
    [("00000", 4.0, 1, 8), ("00002", 3.0, 1, 6)], one["clips"]
assert one["notes"] == ["play items: 2; connection conditions after the first: 1"], one["notes"]
assert all(c["failures"] == [] and c["tables"]["pcr"] > 0 and c["audio"] for c in one["clips"]), one["clips"]
assert two["clip"] == "00001" and "clips" not in two and two["packets"] > 0, two
)";
    const Outcome read = run("python3 " + quoted(work.path / "read.py") + " " + quoted(work.path / "check.json"));
    EXPECT_EQ(read.status, 0) << read.output << j.output;
}

// Damage in a later clip of a title, or in how its playlist ties the clips
// together, fails the title with a line naming the clip (or the mark, or
// the play item); the clip before it still passes.
TEST(CheckMedia, ALaterPlayItemMadeWrongFailsNamingItsClip)
{
    const fs::path join = kFixtures / "join";
    struct Case {
        const char* what;
        std::function<void(const fs::path& bdmv)> edit;
        const char* line; // a line of the report
        size_t chapters = 2;
    };
    const Case cases[] = {
        {"a run of PTS flipped in the second clip", [](const fs::path& b) { flip_pts_run(b, "00001"); },
         "FAIL: title 1 (00000.mpls), clip 00001: 2 pictures do not decode after the one before them"},
        {"the second stream file cut short",
         [](const fs::path& b) {
             const fs::path m2ts = b / "STREAM/00001.m2ts";
             fs::resize_file(m2ts, fs::file_size(m2ts) / 2 + 100);
         },
         "FAIL: title 1 (00000.mpls), clip 00001: the clip counts 1664 source packets, the stream file has 832"},
        {"the second clip information missing",
         [](const fs::path& b) {
             fs::remove(b / "CLIPINF/00001.clpi");
             fs::remove(b / "BACKUP/CLIPINF/00001.clpi");
         },
         "FAIL: title 1 (00000.mpls), clip 00001: 00001.clpi: cannot read BDMV/CLIPINF/00001.clpi"},
        {"the second stream file missing", [](const fs::path& b) { fs::remove(b / "STREAM/00001.m2ts"); },
         "FAIL: title 1 (00000.mpls), clip 00001: stream file 00001.m2ts is missing"},
        {"the second clip's mark off its entry point", [](const fs::path& b) { shift_mark(b, 1, 4500); },
         "FAIL: title 1 (00000.mpls), clip 00001: 1 chapter marks are not on an entry point (first: mark 2 at 1.840 s)"},
        {"the second clip's mark after its play item's OUT", [](const fs::path& b) { shift_mark(b, 1, 10 * 45000); },
         "FAIL: title 1 (00000.mpls), clip 00001: 1 chapter marks are outside their play item's IN..OUT (first: "
         "mark 2 at 11.740 s)"},
        {"a mark pointing at a play item the playlist does not have",
         [](const fs::path& b) { edit_mark(b, 1, [](uint8_t* m) { m[3] = 2; }); },
         "FAIL: title 1 (00000.mpls): 1 playlist marks point at a play item the playlist does not have (first: "
         "mark 2 points at play item 2; its play items are 0 to 1)",
         1},
        {"a connection condition the format does not have",
         [](const fs::path& b) { set_connection_condition(b, 1, 3); },
         "FAIL: title 1 (00000.mpls): play item 1 (clip 00001) has connection condition 3: after the first, a play "
         "item's is 1, 5 or 6"},
    };
    Folder made("items_made");
    const Outcome a = run(kCli + " author " + quoted(join / "rec_part0.ts") + " + " + quoted(join / "other.ts") +
                          " -o " + quoted(made.path));
    ASSERT_EQ(a.status, 0) << a.output;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder out("items_broken");
        fs::copy(made.path, out.path, fs::copy_options::recursive);
        c.edit(out.path / "BDMV");
        const Outcome r = run(kCli + " check " + quoted(out.path));
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(c.line), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("title 1: 00000.mpls, 2 clips, 7.000 s, " + std::to_string(c.chapters) +
                                " chapters, FAILS\n"),
                  std::string::npos)
            << r.output;
        // (and no line of the first clip but its own)
        EXPECT_NE(r.output.find("\n  clip 00000: 4.000 s, 1 chapters, passes\n"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("clip 00000: "), r.output.find("clip 00000: 4.000 s")) << r.output;
        const Outcome j = run(kCli + " check --json " + quoted(out.path));
        EXPECT_NE(j.output.find("\"ok\": false"), std::string::npos) << j.output;
    }
}

// The run holds every clip of a title to the rules check holds it to: where
// a later part of a joined title fails them, the run says so (naming that
// part) as check does (naming its clip).
TEST(CheckMedia, TheRunSaysALaterClipFailsWhereCheckFailsIt)
{
    velmora::test::ScratchFolder work("check", "later_clip_input", true);
    // 50 frames a second, then 60 (as a phone records): off the frame grid.
    const fs::path vfr = work.path / "vfr.ts";
    const Outcome made =
        run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=1280x720:rate=50:duration=3 -f lavfi -i "
            "sine=frequency=440:sample_rate=48000:duration=3 -map 0:v -c:v libx264 -preset veryfast -pix_fmt yuv420p "
            "-profile:v high -b:v 1M -x264-params keyint=25:min-keyint=25:scenecut=0:threads=1 -aspect 16:9 "
            "-vf \"settb=1/90000,setpts='if(lt(N,50),N/50,1+(N-50)/60)/TB'\" -fps_mode vfr -enc_time_base 1/90000 "
            "-map 1:a -c:a ac3 -ac 2 -b:a 192k -threads 1 -f mpegts " +
            quoted(vfr));
    ASSERT_EQ(made.status, 0) << made.output;
    Folder out("later_clip");
    const Outcome a = run(kCli + " author " + quoted(kFixtures / "join/rec_part0.ts") + " + " + quoted(vfr) + " -o " +
                          quoted(out.path));
    ASSERT_EQ(a.status, 0) << a.output;
    EXPECT_NE(a.output.find(vfr.string() + ": warning: the disc fails the player check: "), std::string::npos)
        << a.output;
    const Outcome c = run(kCli + " check " + quoted(out.path));
    EXPECT_EQ(c.status, 1) << c.output;
    EXPECT_NE(c.output.find("FAIL: title 1 (00000.mpls), clip 00001: "), std::string::npos) << c.output;
    EXPECT_NE(c.output.find("presentation steps are off the frame grid"), std::string::npos) << c.output;
    EXPECT_NE(c.output.find("\n  clip 00000: 4.000 s, 1 chapters, passes\n"), std::string::npos) << c.output;
}

// A picture format outside the disc format's list authors, with a warning
// from the run and from the check; the check still passes. Interlaced HD is
// one of the format's, and gets none.
// Video a disc cannot hold is encoded anew, and that disc passes; kept as it
// is, the run warns of it and check fails the disc, naming the rule.
TEST(CheckMedia, AVideoFormatTheDiscDoesNotHaveFailsTheCheck)
{
    struct Case {
        const char* fixture;
        const char* run_warning; // null: none
        const char* check_failure;
    };
    const Case cases[] = {
        {"bc_mp2_hole.ts",
         "is 720p (1280x720) at 25 frames/s, which is not a Blu-ray video format: a standalone player "
         "may refuse the title (Blu-ray video is 1920x1080 or 1440x1080",
         "FAIL: title 1 (00000.mpls): video 0x1011 is 720p (1280x720) at 25 frames/s, which is not a Blu-ray video "
         "format"},
        {"h264_1080i2997_ac3_51.ts", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        Folder out("format");
        const Outcome a = run(kCli + " author " + quoted(kFixtures / c.fixture) + " -o " + quoted(out.path) +
                              " --chapters 1 --keep-video-as-is");
        ASSERT_EQ(a.status, 0) << a.output;
        const Outcome r = run(kCli + " check " + quoted(out.path));
        if (c.run_warning) {
            EXPECT_EQ(r.status, 1) << r.output;
            EXPECT_NE(a.output.find(c.run_warning), std::string::npos) << a.output;
            EXPECT_NE(r.output.find(c.check_failure), std::string::npos) << r.output;
            const Outcome j = run(kCli + " check --json " + quoted(out.path));
            EXPECT_NE(j.output.find("\"video 0x1011 is 720p (1280x720) at 25 frames/s"), std::string::npos) << j.output;
            // Encoded anew, it passes.
            Folder encoded("format_encoded");
            ASSERT_EQ(author(kFixtures / c.fixture, encoded.path).status, 0);
            EXPECT_EQ(run(kCli + " check " + quoted(encoded.path)).status, 0);
        } else {
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_EQ(a.output.find("not a Blu-ray video format"), std::string::npos) << a.output;
            EXPECT_EQ(r.output.find("warning"), std::string::npos) << r.output;
        }
    }

    // H.264 above level 4.1 (1080p50, as cameras record it) is said as well.
    velmora::test::ScratchFolder work("check", "level_input", true);
    const fs::path input = work.path / "1080p50.ts";
    const Outcome made = run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=50:duration=1 -c:v "
                             "libx264 -threads 1 -preset ultrafast -f mpegts " +
                             quoted(input));
    ASSERT_EQ(made.status, 0) << made.output;
    Folder out("level");
    const Outcome a =
        run(kCli + " author " + quoted(input) + " -o " + quoted(out.path) + " --chapters 1 --keep-video-as-is");
    ASSERT_EQ(a.status, 0) << a.output;
    EXPECT_NE(a.output.find("is 1080p (1920x1080) at 50 frames/s, which is not a Blu-ray video format"),
              std::string::npos)
        << a.output;
    EXPECT_NE(a.output.find("is H.264 of level 4.2, above the 4.1 of Blu-ray video: a standalone player may refuse "
                            "the title"),
              std::string::npos)
        << a.output;
    const Outcome r = run(kCli + " check " + quoted(out.path));
    EXPECT_NE(r.output.find("video 0x1011 is H.264 level 4.2 (a disc's is at most 4.1)"), std::string::npos)
        << r.output;
}

// The longest time between two clock references of a stream file, in ms.
double longest_pcr_gap(const fs::path& m2ts)
{
    const Bytes b = velmora::test::read_bytes(m2ts);
    int64_t clock = 0, last = -1, longest = 0;
    uint32_t prev = 0;
    for (size_t at = 0; at + 192 <= b.size(); at += 192) {
        const uint32_t ats =
            (uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3]) & 0x3FFFFFFF;
        if (at > 0)
            clock += (int64_t(ats) - prev + (1 << 30)) % (1 << 30);
        prev = ats;
        const uint8_t* p = &b[at + 4];
        if ((p[3] & 0x20) && p[4] >= 7 && (p[5] & 0x10)) {
            if (last >= 0)
                longest = std::max(longest, clock - last);
            last = clock;
        }
    }
    return double(longest) / 27000;
}

// Inputs that give the muxer their clock now and then (a Matroska file's
// packets, a program stream's packs around a pause) still give a disc whose
// clock references are at most 100 ms apart, as MPEG systems require. (The
// Vorbis file's audio comes in blocks 150 ms apart; the VOB pauses 0.5 s.)
TEST(CheckMedia, ClockReferencesComeAtMost100MsApart)
{
    for (const char* fixture :
         {"mkv_vorbis_44k.mkv", "mkv_h264_ac3_51.mkv", "vob_mpeg2_ac3.vob", "evob_mpeg2_dts.evob"}) {
        SCOPED_TRACE(fixture);
        Folder out("pcr");
        const Outcome a = author(kFixtures / fixture, out.path);
        ASSERT_EQ(a.status, 0) << a.output;
        EXPECT_LE(longest_pcr_gap(out.path / "BDMV/STREAM/00000.m2ts"), 100.0);
    }
}

TEST(CheckMedia, ReadsTheDiscImageLikeItsFolder)
{
    Folder out("image");
    fs::create_directories(out.path);
    // (ffmpeg's E-AC-3 kept as it is: without the AC-3 core a player wants.)
    ASSERT_EQ(run(kCli + " author " + quoted(kFixtures / "h264_1080p23976_eac3_51.m2ts") + " -o " +
                  quoted(out.path / "disc") + " --keep-audio-as-is")
                  .status,
              0);
    const fs::path image = out.path / "disc.iso";
    ASSERT_EQ(run(kCli + " image " + quoted(out.path / "disc") + " -o " + quoted(image)).status, 0);
    const Outcome folder = run(kCli + " check " + quoted(out.path / "disc"));
    const Outcome from_image = run(kCli + " check " + quoted(image));
    EXPECT_EQ(from_image.status, 0) << from_image.output;
    // The same findings, line for line, after the first (the path) and the size.
    auto body = [](const std::string& report) {
        const size_t first = report.find('\n') + 1;
        return report.substr(first, report.find("size:") - first);
    };
    EXPECT_EQ(body(from_image.output), body(folder.output));
    EXPECT_NE(body(folder.output).find("audio 0x1100 E-AC-3"), std::string::npos) << folder.output;
    EXPECT_NE(from_image.output.find("warning: title 1 (00000.mpls): audio 0x1100 E-AC-3 has no Dolby Digital core"),
              std::string::npos)
        << from_image.output;

    // A disc made wrong is as wrong in its image.
    halve_rate(out.path / "disc/BDMV");
    ASSERT_EQ(run(kCli + " image " + quoted(out.path / "disc") + " -o " + quoted(out.path / "halved.iso")).status, 0);
    const Outcome halved = run(kCli + " check " + quoted(out.path / "halved.iso"));
    EXPECT_EQ(halved.status, 1);
    EXPECT_NE(halved.output.find("sooner than TS_recording_rate allows"), std::string::npos) << halved.output;

    velmora::test::write_bytes(out.path / "not.iso", Bytes(600000, 0x00));
    const Outcome not_udf = run(kCli + " check " + quoted(out.path / "not.iso"));
    EXPECT_EQ(not_udf.status, 1);
    EXPECT_NE(not_udf.output.find("FAIL: the image cannot be read: not a UDF image"), std::string::npos)
        << not_udf.output;
}

TEST(CheckMedia, ExitStatusesOfTheCommand)
{
    EXPECT_EQ(run(kCli + " check").status, 2);
    EXPECT_EQ(run(kCli + " check --bogus /tmp").status, 2);
    const Outcome missing = run(kCli + " check /nonexistent-velmora-disc");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("/nonexistent-velmora-disc: no such file or folder"), std::string::npos);
    Folder empty("empty");
    fs::create_directories(empty.path);
    const Outcome none = run(kCli + " check " + quoted(empty.path));
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.output.find("FAIL: no BDMV folder"), std::string::npos) << none.output;
}

} // namespace
