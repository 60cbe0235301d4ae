/*
 * Runs ClipWriter against a throwaway BDMV folder and reads back the playlist and clip information
 * files it leaves there. Tree makes and deletes that folder, ten_gops supplies entry points on the
 * 90 kHz clock, and be32 picks single fields out of the written bytes. Times are checked in 45 kHz
 * units, half the input's ticks. The failure tests break one thing at a time, and which files
 * exist afterwards shows how far the writer got.
 */
#include "author/clip_writer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "author/clip_info_clpi.h"
#include "author/playlist_mpls.h"
#include "common/error.h"
#include "support/files.h"

#include <unistd.h>

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Reads a big-endian 32-bit field. at() makes a file that is too short throw and fail the test,
// where plain indexing would read past the end.
uint32_t be32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b.at(at)) << 24 | uint32_t(b.at(at + 1)) << 16 | uint32_t(b.at(at + 2)) << 8 | b.at(at + 3);
}

// Fills in the video and the audio attributes whatever the type is, so one helper serves both
// kinds of stream.
EsEntry stream(uint8_t type, uint16_t pid)
{
    EsEntry e = EsEntry::made_up(type, pid);
    e.video_format = video_format::p1080;
    e.frame_rate = frame_rate::r25;
    e.aspect_ratio = aspect_ratio::a16_9;
    e.audio_presentation = audio_presentation::stereo;
    e.sampling_frequency = sampling_frequency::f48k;
    return e;
}

const std::vector<EsEntry> avc_and_ac3 = {stream(0x1B, 0x1011), stream(0x81, 0x1100)};

// Offsets in the written files: the play item's IN and OUT times, the clip's
// presentation start and end times, the mark count.
constexpr size_t mpls_in_time = 58 + 10 + 14, mpls_out_time = mpls_in_time + 4;
constexpr size_t clpi_start_time = 238, clpi_end_time = 242;

// The process id in the folder name keeps test processes running at the same time apart. The
// constructor also empties the folder first, since a run that died would not have reached the
// destructor.
struct Tree {
    fs::path root;
    explicit Tree(const char* name)
        : root(fs::path(testing::TempDir()) / (std::string(name) + "_" + std::to_string(::getpid())))
    {
        fs::remove_all(root);
        for (const char* d : {"BDMV/PLAYLIST", "BDMV/CLIPINF", "BDMV/BACKUP/PLAYLIST", "BDMV/BACKUP/CLIPINF"})
            fs::create_directories(root / d);
    }
    ~Tree() { fs::remove_all(root); }
    fs::path mpls(int k, bool backup = false) const { return file("PLAYLIST", k, ".mpls", backup); }
    fs::path clpi(int k, bool backup = false) const { return file("CLIPINF", k, ".clpi", backup); }
    fs::path file(const char* dir, int k, const char* ext, bool backup) const
    {
        return root / "BDMV" / (backup ? fs::path("BACKUP") / dir : fs::path(dir)) / (five_digits(k) + ext);
    }
};

// Only Error is caught; an exception of another type leaves this function and fails the test. A
// call that succeeds yields "no error", which matches none of the expected messages.
std::string error_text(const auto& f)
{
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "no error";
}

// 25 fps, a GOP every 2 s, 20 s in all.
std::vector<EntryPoint> ten_gops(uint64_t first_pts)
{
    // 180000 ticks are 2 s at 90 kHz. The times are not reduced modulo 2^33: starting 10 s before
    // the wrap, entries 5 to 9 lie at or beyond it.
    std::vector<EntryPoint> eps;
    for (uint32_t g = 0; g < 10; ++g)
        eps.push_back({first_pts + g * 180000, g * 4000});
    return eps;
}

TEST(ClipWriter, WritesPlaylistClipAndBackupsEndingAfterTheLastFrame)
{
    Tree t("velmora_clip_writer_files");
    const ClipWriter w(t.root, 1, 7);
    // The last entry point is at 900000 + 9 * 180000 = 2520000. Its GOP has 50 frames of 3600
    // ticks, so the end is 2700000, or 1350000 in 45 kHz units: 20 s after the start at 450000.
    const auto eps = ten_gops(900000);
    // The last entry point's GOP runs on to the end of the last frame.
    const uint64_t end_pts = eps.back().pts + 49 * 3600 + 3600;
    w.write_clip_and_playlist(eps, avc_and_ac3, 40032, {.end_pts = end_pts});

    const auto mpls = velmora::test::read_bytes(t.mpls(7));
    const auto clpi = velmora::test::read_bytes(t.clpi(7));
    // Comparing with the builders' output pins the arguments the writer passes them; the be32
    // checks below pin the stored numbers without relying on the builders.
    EXPECT_EQ(mpls, build_playlist_mpls(avc_and_ac3, 7, 450000, uint32_t(end_pts / 2), 1));
    EXPECT_EQ(clpi, build_clip_info_clpi(eps, avc_and_ac3, 40032, 450000, uint32_t(end_pts / 2)));
    EXPECT_EQ(velmora::test::read_bytes(t.mpls(7, true)), mpls);
    EXPECT_EQ(velmora::test::read_bytes(t.clpi(7, true)), clpi);
    EXPECT_EQ(be32(mpls, mpls_out_time), 450000u + 20 * 45000);
    EXPECT_EQ(be32(clpi, clpi_end_time), 450000u + 20 * 45000);
    EXPECT_EQ(be32(clpi, 56), 40032u);
}

TEST(ClipWriter, PresentationTimes)
{
    constexpr uint64_t wrap = uint64_t(1) << 33;
    struct Case {
        const char* what;
        std::vector<EntryPoint> eps;
        ClipTimes times;
        uint32_t in, out;
        size_t marks; // one a minute
    };
    // In the wrap case the out time (450000) is smaller than the in time (4294517296), yet the
    // title still counts as 20 s with one mark. The 150 s range gets marks at 0, 60 and 120 s,
    // hence three.
    const Case cases[] = {
        {"without an end time: the last entry point", ten_gops(0), {}, 0, 9 * 90000, 1},
        {"the clock of the stream file, not re-based",
         ten_gops(20000ull * 90000),
         {.end_pts = 20000ull * 90000 + 20 * 90000},
         20000u * 45000,
         20020u * 45000,
         1},
        {"across the 2^33 wrap",
         ten_gops(wrap - 10 * 90000),
         {.end_pts = 10 * 90000},
         uint32_t((wrap - 10 * 90000) / 2),
         10 * 45000,
         1},
        {"no video: the range the remuxer gives",
         {},
         {.start_pts = 180000, .end_pts = 180000 + 150 * 90000},
         90000,
         90000 + 150 * 45000,
         3},
        {"no video and no range", {}, {}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tree t("velmora_clip_writer_times");
        ClipWriter(t.root, 1, 0).write_clip_and_playlist(c.eps, avc_and_ac3, 64, c.times);
        const auto mpls = velmora::test::read_bytes(t.mpls(0));
        const auto clpi = velmora::test::read_bytes(t.clpi(0));
        EXPECT_EQ(be32(mpls, mpls_in_time), c.in);
        EXPECT_EQ(be32(mpls, mpls_out_time), c.out);
        EXPECT_EQ(be32(clpi, clpi_start_time), c.in);
        EXPECT_EQ(be32(clpi, clpi_end_time), c.out);
        // Byte 12 holds the address of the mark section, whose 4-byte length comes before a 2-byte
        // count. Only the low byte of the count is read, so a case must stay below 256 marks.
        EXPECT_EQ(mpls[be32(mpls, 12) + 5], c.marks);
    }
}

TEST(ClipWriter, RefusesABadIntervalOrTitleNumberBeforeWriting)
{
    // The constructor alone has to throw, as nothing is written here. Title 100000 is the first
    // that needs more than the five digits of a file name.
    EXPECT_EQ(error_text([] { ClipWriter("/nonexistent", 0, 0); }), "chapter interval below 1 minute");
    EXPECT_EQ(error_text([] { ClipWriter("/nonexistent", -1, 0); }), "chapter interval below 1 minute");
    EXPECT_EQ(error_text([] { ClipWriter("/nonexistent", 5, -1); }), "title index out of range");
    EXPECT_EQ(error_text([] { ClipWriter("/nonexistent", 5, 100000); }), "title index out of range");
}

TEST(ClipWriter, FailuresNameTheFileThatCouldNotBeWritten)
{
    const auto eps = ten_gops(0);
    {
        Tree t("velmora_clip_writer_no_playlist");
        fs::remove_all(t.root / "BDMV/PLAYLIST");
        EXPECT_EQ(error_text([&] { ClipWriter(t.root, 5, 0).write_clip_and_playlist(eps, avc_and_ac3, 64); }),
                  "create mpls error");
        EXPECT_FALSE(fs::exists(t.clpi(0)));
    }
    {
        Tree t("velmora_clip_writer_no_clipinf");
        fs::remove_all(t.root / "BDMV/CLIPINF");
        EXPECT_EQ(error_text([&] { ClipWriter(t.root, 5, 0).write_clip_and_playlist(eps, avc_and_ac3, 64); }),
                  "create clpi error");
        // The playlist is written before the clip information, and it stays when the second file
        // fails.
        EXPECT_TRUE(fs::exists(t.mpls(0)));
    }
    {
        // Without the backup folders the title is still complete.
        Tree t("velmora_clip_writer_no_backup");
        fs::remove_all(t.root / "BDMV/BACKUP");
        // Called without error_text, so an exception over the missing backup folders would fail
        // the test.
        ClipWriter(t.root, 5, 0).write_clip_and_playlist(eps, avc_and_ac3, 64);
        EXPECT_TRUE(fs::exists(t.mpls(0)));
        EXPECT_TRUE(fs::exists(t.clpi(0)));
    }
    {
        // A stream the playlist cannot describe: neither file is written.
        Tree t("velmora_clip_writer_mpeg_audio");
        EXPECT_EQ(
            error_text([&] {
                ClipWriter(t.root, 5, 0).write_clip_and_playlist(eps, {stream(0x1B, 0x1011), stream(0x03, 0x1100)}, 64);
            }),
            "Audio stream of type 0x03 (PID 0x1100) is not supported by Blu Ray");
        EXPECT_FALSE(fs::exists(t.mpls(0)));
        EXPECT_FALSE(fs::exists(t.clpi(0)));
    }
}

// The disk fills up while the clip information file is written (a file-size
// limit stands in for the full disk): the error is raised and no truncated
// file stays behind.
TEST(ClipWriter, AFullDiskRaisesTheClipError)
{
    Tree t("velmora_clip_writer_full");
    std::vector<EntryPoint> eps;
    // 500 entry points make the clip information outgrow the 1024-byte limit set below, while the
    // playlist, which does not list them, still fits.
    for (uint32_t i = 0; i < 500; ++i)
        eps.push_back({uint64_t(i) * 45045, i * 500});
    auto write_with_a_full_disk = [&] {
        // By default SIGXFSZ kills the process; with the signal ignored, the write past the limit
        // fails with an error the writer can report.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1024, 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        const std::string text =
            error_text([&] { ClipWriter(t.root, 5, 0).write_clip_and_playlist(eps, avc_and_ac3, 250016); });
        // The limit holds for the whole process, so this runs in the child of EXPECT_EXIT and
        // hands its verdict back as the exit code. std::exit skips the destructors of locals,
        // which leaves deleting the folder to the parent's Tree.
        std::exit(text == "create clpi error" && !fs::exists(t.clpi(0)) && fs::exists(t.mpls(0)) ? 0 : 1);
    };
    EXPECT_EXIT(write_with_a_full_disk(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace velmora
