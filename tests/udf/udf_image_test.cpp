#include "udf/udf_image.h"
#include "support/temp_folder.h"
#include "udf/udf_test_tree.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace velmora::udf;
using velmora::test::TempFolder;
using velmora::udf::test_tree::write_file;

namespace {

std::span<const std::uint8_t> sector(const std::vector<std::uint8_t>& img, std::uint64_t n)
{
    return std::span(img).subspan(n * 2048, 2048);
}

bool is_zero(std::span<const std::uint8_t> s)
{
    return std::all_of(s.begin(), s.end(), [](std::uint8_t b) { return b == 0; });
}

// Builds with a fixed build time so that two builds can be compared byte for byte.
UdfImageBuilder build(const std::filesystem::path& folder, const std::filesystem::path& image,
                      const ImageProgress& progress = {})
{
    UdfImageBuilder b{folder, "Label", image, progress, UdfTime{2025, 6, 1, 12, 0, 0, 0}, nullptr, {}};
    b.scan();
    b.write();
    return b;
}

} // namespace

TEST(UdfImage, SectorMapOfTheOneTitleTree)
{
    TempFolder tmp;
    test_tree::make_one_title_tree(tmp.path() / "disc");
    const auto b = build(tmp.path() / "disc", tmp.path() / "disc.iso");
    const UdfLayout& l = b.layout;
    const auto img = velmora::test::read_bytes(tmp.path() / "disc.iso");

    ASSERT_EQ(img.size() % 65536, 0u);
    ASSERT_EQ(img.size() / 2048, l.image_sectors);
    for (int s : {0, 15, 19, 31, 38, 63, 66, 255, 257, 287, 289, 319})
        EXPECT_TRUE(is_zero(sector(img, s))) << s;
    EXPECT_EQ(std::string(sector(img, 16).begin() + 1, sector(img, 16).begin() + 6), "BEA01");
    EXPECT_EQ(std::string(sector(img, 17).begin() + 1, sector(img, 17).begin() + 6), "NSR03");
    EXPECT_EQ(std::string(sector(img, 18).begin() + 1, sector(img, 18).begin() + 6), "TEA01");

    // Tag identifier and location of every descriptor sector.
    const std::pair<std::uint32_t, std::uint16_t> tags[] = {{32, 1}, {33, 4}, {34, 5}, {35, 6}, {36, 7}, {37, 8},
                                                            {48, 1}, {53, 8}, {64, 9}, {65, 8}, {256, 2}};
    for (auto [s, id] : tags) {
        EXPECT_EQ(get_u16(sector(img, s), 0), id) << s;
        EXPECT_EQ(get_u32(sector(img, s), 12), s) << s;
    }
    // The integrity descriptor: one more than the highest unique id, counts, sizes.
    const auto lvid = sector(img, 64);
    EXPECT_EQ(get_u64(lvid, 40), 39u);
    EXPECT_EQ(get_u32(lvid, 88), l.partition_length);
    EXPECT_EQ(get_u32(lvid, 92), 64u);
    EXPECT_EQ(get_u32(lvid, 128), 9u);
    EXPECT_EQ(get_u32(lvid, 132), 15u);
    EXPECT_EQ(get_u16(sector(img, 64), 16), 0x1000); // the build time is UTC

    // The partition: metadata file entry, file set, root entry, the region's end.
    EXPECT_EQ(get_u16(sector(img, 288), 0), 266);
    EXPECT_EQ(get_u16(sector(img, 320), 0), 256);
    EXPECT_EQ(get_u32(sector(img, 321), 12), 1u);
    EXPECT_EQ(get_u16(sector(img, 322), 0), 266);
    EXPECT_EQ(get_u16(sector(img, 360), 0), 266); // metadata block 40, the last one used
    EXPECT_TRUE(is_zero(sector(img, 361)));
    EXPECT_TRUE(is_zero(sector(img, 383)));

    // Anchors: sector 256, right after the file data, and the last sector.
    EXPECT_EQ(get_u16(sector(img, l.data_anchor_sector), 0), 2);
    EXPECT_EQ(l.data_anchor_sector, 288 + l.data_start + l.data_blocks);
    EXPECT_EQ(get_u16(sector(img, l.image_sectors - 1), 0), 2);
    EXPECT_EQ(get_u32(sector(img, l.image_sectors - 1), 12), l.image_sectors - 1);
    EXPECT_TRUE(std::equal(sector(img, 256).begin() + 16, sector(img, 256).end(),
                           sector(img, l.image_sectors - 1).begin() + 16));

    // The reserve sequence is the main one but for its tags.
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(
            std::equal(sector(img, 32 + i).begin() + 16, sector(img, 32 + i).end(), sector(img, 48 + i).begin() + 16))
            << i;
    // The mirror region is a byte copy of the metadata region.
    const auto region = std::span(img).subspan(320 * 2048, 64 * 2048);
    const auto mirror = std::span(img).subspan((288 + std::size_t{l.mirror_start}) * 2048, 64 * 2048);
    EXPECT_TRUE(std::equal(region.begin(), region.end(), mirror.begin()));
    EXPECT_EQ(get_u16(sector(img, 288 + l.mirror_entry_block), 0), 266);
    EXPECT_EQ(sector(img, 288 + l.mirror_entry_block)[16 + 11], 251);
}

TEST(UdfImage, FileDataIsPaddedAndInOrder)
{
    TempFolder tmp;
    write_file(tmp.path() / "d" / "a", 2049, 3);
    write_file(tmp.path() / "d" / "b", 0);
    write_file(tmp.path() / "d" / "c", 5, 9);
    const auto b = build(tmp.path() / "d", tmp.path() / "d.iso");
    const auto img = velmora::test::read_bytes(tmp.path() / "d.iso");
    const auto a = velmora::test::read_bytes(tmp.path() / "d" / "a");
    const std::size_t start = (288 + std::size_t{b.layout.data_start}) * 2048;
    EXPECT_TRUE(std::equal(a.begin(), a.end(), img.begin() + start));
    EXPECT_TRUE(is_zero(std::span(img).subspan(start + 2049, 2047)));
    // The empty file takes no block, "c" follows in the third block.
    EXPECT_EQ(img[start + 4096], 9);
    EXPECT_EQ(b.layout.data_blocks, 3u);
}

TEST(UdfImage, SameFolderSameImage)
{
    TempFolder tmp;
    test_tree::make_one_title_tree(tmp.path() / "disc");
    build(tmp.path() / "disc", tmp.path() / "1.iso");
    build(tmp.path() / "disc/", tmp.path() / "2.iso");
    EXPECT_EQ(velmora::test::read_bytes(tmp.path() / "1.iso"), velmora::test::read_bytes(tmp.path() / "2.iso"));
}

// Two images made in the same second still differ in their volume set
// identifier, in both volume descriptor sequences.
TEST(UdfImage, EveryImageHasAVolumeSetIdentifierOfItsOwn)
{
    TempFolder tmp;
    test_tree::make_one_title_tree(tmp.path() / "a");
    test_tree::make_one_title_tree(tmp.path() / "b");
    write_file(tmp.path() / "b" / "BDMV" / "STREAM" / "00001.m2ts", 192);
    build(tmp.path() / "a", tmp.path() / "a.iso");
    build(tmp.path() / "b", tmp.path() / "b.iso");
    const auto identifier = [](const std::vector<std::uint8_t>& img, std::uint64_t s) {
        return std::string(sector(img, s).begin() + 73, sector(img, s).begin() + 89);
    };
    const auto a = velmora::test::read_bytes(tmp.path() / "a.iso"), b = velmora::test::read_bytes(tmp.path() / "b.iso");
    EXPECT_EQ(identifier(a, 32), identifier(a, 48));
    EXPECT_EQ(identifier(b, 32), identifier(b, 48));
    EXPECT_EQ(identifier(a, 32).substr(0, 8), identifier(b, 32).substr(0, 8)) << "the same build time";
    EXPECT_NE(identifier(a, 32), identifier(b, 32));
}

TEST(UdfImage, ProgressRisesAndNeverReaches100)
{
    TempFolder tmp;
    write_file(tmp.path() / "d" / "big", 40u << 20);
    write_file(tmp.path() / "d" / "small", 100);
    std::vector<int> seen;
    build(tmp.path() / "d", tmp.path() / "d.iso", [&seen](int percent, const char* text) {
        EXPECT_STREQ(text, "UDF building...");
        seen.push_back(percent);
        return 0;
    });
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), 0);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_LT(seen.back(), 100);
}

TEST(UdfImage, FailuresAreReportedWithTheFileName)
{
    TempFolder tmp;
    write_file(tmp.path() / "d" / "a", 3000);
    write_file(tmp.path() / "d" / "b", 10);
    std::string why;

    EXPECT_EQ(build_udf_image("", "x", tmp.path() / "x.iso", {}), -1);
    EXPECT_EQ(build_udf_image(tmp.path() / "d", "x", "", {}), -1);

    EXPECT_EQ(build_udf_image(tmp.path() / "nothing", "x", tmp.path() / "x.iso", {}, &why), 1);
    EXPECT_NE(why.find("nothing"), std::string::npos) << why;

    EXPECT_EQ(build_udf_image(tmp.path() / "d", "x", tmp.path() / "no" / "dir" / "x.iso", {}, &why), 1);
    EXPECT_NE(why.find("cannot create image file"), std::string::npos) << why;

    // The image may not go inside the folder it packs; nothing there is touched.
    EXPECT_EQ(build_udf_image(tmp.path() / "d", "x", tmp.path() / "d" / "b", {}, &why), 1);
    EXPECT_EQ(std::filesystem::file_size(tmp.path() / "d" / "b"), 10u);

    // A file that goes away after the scan fails the build, and no half image stays.
    const auto image = tmp.path() / "gone.iso";
    const ImageProgress remove_b = [&](int, const char*) {
        std::filesystem::remove(tmp.path() / "d" / "b");
        return 0;
    };
    EXPECT_EQ(build_udf_image(tmp.path() / "d", "x", image, remove_b, &why), 1);
    EXPECT_NE(why.find("d/b: cannot open file"), std::string::npos) << why;
    EXPECT_FALSE(std::filesystem::exists(image));

    // A file that shrinks after the scan does too.
    write_file(tmp.path() / "d" / "b", 10);
    const ImageProgress shrink_b = [&](int, const char*) {
        std::filesystem::resize_file(tmp.path() / "d" / "b", 4);
        return 0;
    };
    EXPECT_EQ(build_udf_image(tmp.path() / "d", "x", image, shrink_b, &why), 1);
    EXPECT_NE(why.find("d/b: file became shorter"), std::string::npos) << why;

    // A good build replaces an earlier image.
    write_file(image, 7);
    EXPECT_EQ(build_udf_image(tmp.path() / "d", "x", image, {}, &why), 0) << why;
    EXPECT_EQ(std::filesystem::file_size(image) % 65536, 0u);

    // A file another program puts at the image's path while the image is
    // made is not replaced: only what was there when the run claimed it.
    const auto fresh = tmp.path() / "fresh.iso";
    const ImageProgress someone_writes = [&](int, const char*) {
        if (!std::filesystem::exists(fresh))
            write_file(fresh, 5);
        return 0;
    };
    EXPECT_EQ(build_udf_image(tmp.path() / "d", "x", fresh, someone_writes, &why), 1);
    EXPECT_NE(why.find("a file appeared there while the image was made"), std::string::npos) << why;
    EXPECT_EQ(std::filesystem::file_size(fresh), 5u);
}

// A link inside the folder would put whatever it points to into the image: a
// private file, or a whole folder elsewhere.
TEST(UdfImage, AFolderWithASymbolicLinkIsRefusedNamingTheLink)
{
    TempFolder tmp;
    write_file(tmp.path() / "private" / "secret", 100);
    struct Case {
        const char* link;
        std::filesystem::path target;
    } cases[] = {
        {"BDMV/STREAM/00000.m2ts", tmp.path() / "private" / "secret"},
        {"BDMV/META", tmp.path() / "private"},
        {"BDMV/gone", tmp.path() / "nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        const auto disc = tmp.path() / "disc";
        std::filesystem::remove_all(disc);
        test_tree::make_one_title_tree(disc);
        std::filesystem::remove_all(disc / c.link);
        std::filesystem::create_symlink(c.target, disc / c.link);
        std::string why;
        EXPECT_EQ(build_udf_image(disc, "x", tmp.path() / "x.iso", {}, &why), 1);
        EXPECT_EQ(why, (disc / c.link).string() + ": is a symbolic link (an image holds no links)");
        EXPECT_FALSE(std::filesystem::exists(tmp.path() / "x.iso"));
    }
}
