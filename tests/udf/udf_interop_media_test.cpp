// The real readers say whether an image works: udfinfo (udftools), 7-Zip and
// libbluray, which opens the image file itself through libudfread as a player does.

#include "author/author.h"
#include "support/files.h"
#include "support/run_command.h"
#include "support/temp_folder.h"
#include "udf/udf_image.h"
#include "udf/udf_test_tree.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <libbluray/bluray.h>

using namespace velmora::udf;
using velmora::test::quoted;
using velmora::test::read_text;
using velmora::test::run_command;
using velmora::test::TempFolder;
using velmora::udf::test_tree::write_file;

namespace {

// A tree with a folder too big for one block and files of 0, 1 and 2049 bytes.
void make_mixed_tree(const std::filesystem::path& root)
{
    test_tree::make_one_title_tree(root);
    // Each record in META takes 60 bytes (38 plus a 19 or 20 byte identifier, rounded up to 4), so
    // 50 of them need 3000 bytes, more than one 2048-byte block. The sizes run from 0 to 4753
    // bytes.
    for (int i = 0; i < 50; ++i)
        write_file(root / "BDMV" / "META" / ("entry_number_" + std::to_string(i) + ".xml"), i * 97, i);
    // A folder with no entries at all, so readers also meet a directory that holds nothing but its
    // parent record.
    std::filesystem::create_directories(root / "BDMV" / "JAR" / "empty");
}

} // namespace

TEST(UdfInterop, UdfinfoReadsTheVolume)
{
    TempFolder tmp;
    make_mixed_tree(tmp.path() / "disc");
    std::string why;
    // The 32-character label is longer than the volume identifier can hold, so the checks below
    // see both the full and the cut form.
    ASSERT_EQ(build_udf_image(tmp.path() / "disc", std::string(32, 'L'), tmp.path() / "d.iso", {}, &why), 0) << why;
    const std::string out = run_command("udfinfo " + quoted(tmp.path() / "d.iso"));
    EXPECT_NE(out.find("udfrev=2.50"), std::string::npos) << out;
    EXPECT_NE(out.find("integrity=closed"), std::string::npos) << out;
    EXPECT_NE(out.find("lvid=" + std::string(32, 'L') + "\n"), std::string::npos) << out;
    // The volume identifier is a 32-byte field that gives one byte to the character code and one
    // to the length, which leaves 30 characters. The closing newline matters: without it the
    // "lvid=" line with its 32 letters would match too.
    EXPECT_NE(out.find("vid=" + std::string(30, 'L') + "\n"), std::string::npos) << out;
    // The one-title tree has 9 files and 15 folders; the 50 added files and the one empty folder
    // make 59 and 16.
    EXPECT_NE(out.find("numfiles=59\n"), std::string::npos) << out;
    EXPECT_NE(out.find("numdirs=16\n"), std::string::npos) << out;
    EXPECT_NE(out.find("type=RVDS"), std::string::npos) << out;
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
}

// blkid gives the first 16 characters of the volume set identifier as the
// volume's UUID (what /dev/disk/by-uuid and automounters go by): each image
// has its own.
TEST(UdfInterop, BlkidGivesEachImageItsOwnUuid)
{
    TempFolder tmp;
    make_mixed_tree(tmp.path() / "one");
    make_mixed_tree(tmp.path() / "two");
    // The trees must differ in content here, because both builds can fall in the same second and
    // the build time alone would not tell them apart.
    write_file(tmp.path() / "two" / "BDMV" / "AUXDATA" / "sound.bdmv", 10);
    std::string uuids[2];
    for (int i = 0; i < 2; ++i) {
        const auto image = tmp.path() / (i ? "two.iso" : "one.iso");
        ASSERT_EQ(build_udf_image(tmp.path() / (i ? "two" : "one"), "BDVideo", image, {}), 0);
        // With -p blkid probes the image itself instead of answering from its cache.
        const std::string out = run_command("blkid -p -o value -s UUID " + quoted(image));
        ASSERT_NE(out.find("exit=0"), std::string::npos) << out;
        uuids[i] = out.substr(0, out.find('\n'));
        // Sector 32 holds the primary volume descriptor. Its volume set identifier starts at byte
        // 72 with a character code byte, so the text begins at 73.
        EXPECT_EQ(uuids[i], read_text(image).substr(32 * 2048 + 73, 16));
    }
    EXPECT_EQ(uuids[0].size(), 16u);
    EXPECT_NE(uuids[0], uuids[1]);
    EXPECT_NE(uuids[0], "51554f5256414e2d"); // what every image had
}

TEST(UdfInterop, SevenZipExtractsEveryFileUnchanged)
{
    TempFolder tmp;
    make_mixed_tree(tmp.path() / "disc");
    ASSERT_EQ(build_udf_image(tmp.path() / "disc", "BDVideo", tmp.path() / "d.iso", {}), 0);
    const std::string out = run_command("7zz x -y -o" + quoted(tmp.path() / "x") + " " + quoted(tmp.path() / "d.iso"));
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    int files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(tmp.path() / "disc")) {
        const auto rel = std::filesystem::relative(e.path(), tmp.path() / "disc");
        const auto copy = tmp.path() / "x" / rel;
        ASSERT_TRUE(std::filesystem::exists(copy)) << rel;
        // Folders, the empty one included, only have to exist in the copy; files must match byte
        // for byte.
        if (e.is_regular_file()) {
            EXPECT_EQ(read_text(e.path()), read_text(copy)) << rel;
            ++files;
        }
    }
    // Shows that the loop really compared the whole tree: 9 files plus the 50 added ones.
    EXPECT_EQ(files, 59);
}

TEST(UdfInterop, LibblurayPlaysEachTitleFromTheImage)
{
    const std::filesystem::path& fixtures = velmora::test::kFixtures;
    const std::filesystem::path inputs[] = {fixtures / "h264_720p5994_ac3_20.ts",
                                            fixtures / "mpeg2_480i2997_ac3_20.m2ts"};
    for (const auto& in : inputs)
        ASSERT_TRUE(std::filesystem::exists(in)) << in;
    TempFolder tmp;
    std::vector<velmora::AuthorJob> jobs(2);
    velmora::AuthorJobList list;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        jobs[i].input_path = inputs[i].string();
        // The list keeps pointers into the vector, so jobs must not grow or go away before
        // author_titles returns.
        list.jobs.push_back(&jobs[i]);
    }
    velmora::JobContext context;
    ASSERT_EQ(velmora::author_titles(tmp.path() / "work", list, context), 0);
    std::string why;
    ASSERT_EQ(build_udf_image(tmp.path() / "work", "BDVideo", tmp.path() / "disc.iso", {}, &why), 0) << why;

    BLURAY* bd = bd_open((tmp.path() / "disc.iso").c_str(), nullptr);
    ASSERT_NE(bd, nullptr);
    const BLURAY_DISC_INFO* info = bd_get_disc_info(bd);
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->bluray_detected);
    EXPECT_EQ(info->num_hdmv_titles, 2u);
    ASSERT_EQ(bd_get_titles(bd, TITLES_ALL, 0), 2u);
    for (std::uint32_t t = 0; t < 2; ++t) {
        SCOPED_TRACE(t);
        // The argument is a playlist number, not a title index. The result is allocated by
        // libbluray and has to be freed by the caller.
        BLURAY_TITLE_INFO* ti = bd_get_playlist_info(bd, t, 0);
        ASSERT_NE(ti, nullptr);
        ASSERT_EQ(ti->clip_count, 1u);
        bd_free_title_info(ti);
        ASSERT_EQ(bd_select_playlist(bd, t), 1);
        // The whole stream file comes out of the image through the playlist.
        const auto expected =
            read_text(tmp.path() / "work" / "BDMV" / "STREAM" / (t == 0 ? "00000.m2ts" : "00001.m2ts"));
        std::string got;
        // 6144 bytes are one aligned unit of 32 source packets of 192 bytes.
        std::array<unsigned char, 6144> buf;
        // Both the end of the title (0) and a read error (negative) end the loop; the size check
        // below catches a read that stopped early.
        for (int n; (n = bd_read(bd, buf.data(), static_cast<int>(buf.size()))) > 0;)
            got.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n));
        // libbluray clears the copy permission bits of each source packet's
        // header and turns packets outside the play item's times into null
        // packets (PID 0x1FFF); every other packet must be the file's own.
        ASSERT_EQ(got.size(), expected.size());
        std::size_t same = 0, nulled = 0, packets = expected.size() / 192;
        for (std::size_t at = 0; at < expected.size(); at += 192) {
            std::string want = expected.substr(at, 192);
            // The copy permission bits are the top two of the first header byte, so 0xC5 becomes
            // 0x05.
            want[0] = static_cast<char>(want[0] & 0x3F);
            const std::string have = got.substr(at, 192);
            // The PID follows the 4-byte header and the sync byte: the low five bits of byte 5,
            // then byte 6. A null packet that was already in the file compares equal first and
            // counts as same.
            if (have == want)
                ++same;
            else if ((static_cast<unsigned char>(have[5]) & 0x1F) == 0x1F &&
                     static_cast<unsigned char>(have[6]) == 0xFF)
                ++nulled;
        }
        EXPECT_EQ(same + nulled, packets);
        // Keeps a stream that came back mostly as null packets from passing: of 1000 packets at
        // least 901 must be unchanged.
        EXPECT_GT(same, packets * 9 / 10);
    }
    bd_close(bd);
}
