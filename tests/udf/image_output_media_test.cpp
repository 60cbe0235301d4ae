// A tree written straight into an image: a stream file over 4 GiB (sparse,
// so the test stays small on disk) crosses the extent and 32-bit limits, and
// 7-Zip and udfinfo read it back; an unfinished or incomplete image leaves
// nothing behind.

#include "udf/image_output.h"
#include "support/temp_folder.h"
#include "udf/udf_test_tree.h"

#include "support/run_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>

#include <sys/stat.h>

namespace velmora::udf {
namespace {

namespace fs = std::filesystem;
using test::quoted;
using test::run_command;
using velmora::test::TempFolder;

// Paths the image will hold, true for a folder and false for a file, with parents ahead of their
// contents and the root as the empty path.
const std::vector<std::pair<std::string, bool>> kPlan = {
    {"", true}, {"BDMV", true}, {"BDMV/STREAM", true}, {"BDMV/index.bdmv", false}, {"BDMV/STREAM/00000.m2ts", false},
};

TEST(ImageOutput, AStreamFileOverFourGibibytesReadsBack)
{
    TempFolder tmp;
    const fs::path image = tmp.path() / "big.iso";
    constexpr std::uint64_t kSize = 5'000'000'001;
    {
        ImageOutput out(image, "BIG", kPlan);
        out.create_folder("BDMV");
        out.write_file("BDMV/index.bdmv", {'I', 'N', 'D', 'X'}, "create index.bdmv error");
        auto stream = out.create_stream("BDMV/STREAM/00000.m2ts", "create m2ts error");
        std::FILE* f = stream->stream();
        ASSERT_EQ(std::fputs("head", f), 1);
        ASSERT_EQ(fseeko(f, static_cast<off_t>(kSize - 8), SEEK_CUR), 0);
        ASSERT_EQ(std::fputs("tail", f), 1);
        std::error_code ec;
        ASSERT_TRUE(stream->commit(ec)) << ec.message();
        out.finish();
    }
    EXPECT_EQ(fs::file_size(image) % 65536, 0u);
    const std::string udfinfo = run_command("udfinfo '" + image.string() + "'");
    EXPECT_NE(udfinfo.find("exit=0"), std::string::npos) << udfinfo;
    const std::string list = run_command("7zz l -slt '" + image.string() + "'");
    EXPECT_NE(list.find("Size = " + std::to_string(kSize)), std::string::npos) << list;
    EXPECT_NE(list.find("Size = 4\n"), std::string::npos) << list;
    const std::string ends = run_command("7zz e -so '" + image.string() +
                                         "' BDMV/STREAM/00000.m2ts | "
                                         "{ head -c 4; tail -c 4; }");
    EXPECT_EQ(ends.substr(0, 8), "headtail") << ends.substr(0, 200);
    const std::string small = run_command("7zz e -so '" + image.string() + "' BDMV/index.bdmv");
    EXPECT_EQ(small.substr(0, 4), "INDX");
}

// The descriptors a reader checks, read from the image file: the volume
// structures, the metadata file and its mirror with every descriptor in their
// region (file set, file entries with their extended attribute headers,
// file identifiers), and the anchors after the file data. Each must carry its
// own location and a right checksum and CRC; returns the tags checked.
struct CheckedTag {
    std::uint64_t sector;
    std::uint32_t location;
};

class ImageReader {
public:
    explicit ImageReader(const fs::path& image) : file_(std::fopen(image.c_str(), "rb")) {}
    ~ImageReader()
    {
        if (file_)
            std::fclose(file_);
    }
    Sector sector(std::uint64_t n) const
    {
        Sector s{};
        if (fseeko(file_, static_cast<off_t>(n * kSectorSize), SEEK_SET) != 0 ||
            std::fread(s.data(), 1, s.size(), file_) != s.size())
            ADD_FAILURE() << "cannot read sector " << n;
        return s;
    }

private:
    std::FILE* file_;
};

void expect_tag(std::span<const std::uint8_t> d, std::uint32_t location, const std::string& where,
                std::vector<CheckedTag>& checked, std::uint64_t sector)
{
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i)
        sum += i == 4 ? 0 : d[i];
    EXPECT_EQ(d[4], sum & 0xFF) << where << ": tag checksum";
    EXPECT_EQ(get_u16(d, 2), 3) << where;
    const std::uint16_t crc_length = get_u16(d, 10);
    ASSERT_LE(16u + crc_length, d.size()) << where;
    EXPECT_EQ(get_u16(d, 8), crc_ccitt(d.subspan(16, crc_length))) << where << ": CRC";
    EXPECT_EQ(get_u32(d, 12), location) << where << ": location";
    checked.push_back({sector, get_u32(d, 12)});
}

// Every descriptor of the metadata region at physical block `start` of the
// partition (R blocks).
void expect_region(const ImageReader& image, std::uint32_t start, std::uint32_t blocks, const char* name,
                   std::vector<CheckedTag>& checked)
{
    for (std::uint32_t k = 0; k < blocks; ++k) {
        const std::uint64_t at = kPartitionStart + std::uint64_t{start} + k;
        const Sector s = image.sector(at);
        if (std::all_of(s.begin(), s.end(), [](std::uint8_t b) { return b == 0; }))
            continue;
        const std::string where = std::string(name) + " block " + std::to_string(k);
        const std::uint16_t id = get_u16(s, 0);
        if (id == 257) { // file identifiers, one after another
            for (std::size_t off = 0; off + 38 <= s.size() && get_u16(s, off) == 257;) {
                expect_tag(std::span(s).subspan(off), k, where + " identifier at " + std::to_string(off), checked, at);
                off += (38 + s[off + 19] + get_u16(s, off + 36) + 3) / 4 * 4;
            }
            continue;
        }
        expect_tag(s, k, where, checked, at);
        if (id == 266 && get_u32(s, 208) >= 24) // the extended attribute header
            expect_tag(std::span(s).subspan(216), k, where + " attributes", checked, at);
    }
}

std::vector<CheckedTag> expect_every_descriptor(const fs::path& path)
{
    std::vector<CheckedTag> checked;
    const ImageReader image(path);
    const std::uint64_t last = fs::file_size(path) / kSectorSize - 1;
    for (std::uint64_t s : {32, 33, 34, 35, 36, 37, 48, 49, 50, 51, 52, 53, 64, 65, 256})
        expect_tag(image.sector(s), static_cast<std::uint32_t>(s), "sector " + std::to_string(s), checked, s);
    expect_tag(image.sector(last), static_cast<std::uint32_t>(last), "the last anchor", checked, last);
    const Sector lvd = image.sector(35);
    const std::uint32_t mirror_entry = get_u32(lvd, 446 + 44);
    expect_tag(image.sector(kPartitionStart + mirror_entry - 1), kPartitionStart + mirror_entry - 1,
               "the anchor after the data", checked, kPartitionStart + mirror_entry - 1);
    const std::pair<const char*, std::uint32_t> entries[] = {{"metadata", 0}, {"mirror", mirror_entry}};
    for (const auto& [name, block] : entries) {
        const Sector entry = image.sector(kPartitionStart + std::uint64_t{block});
        expect_tag(entry, block, std::string(name) + " file entry", checked, kPartitionStart + block);
        expect_region(image, get_u32(entry, 220), get_u32(entry, 216) / kSectorSize, name, checked);
    }
    return checked;
}

bool holes_stay_holes(const fs::path& folder)
{
    const fs::path probe = folder / "sparse_probe";
    std::FILE* f = std::fopen(probe.c_str(), "wb");
    if (!f)
        return false;
    const bool written = fseeko(f, 64 << 20, SEEK_SET) == 0 && std::fputc(1, f) == 1 && std::fclose(f) == 0;
    struct stat st {};
    const bool sparse = written && ::stat(probe.c_str(), &st) == 0 && st.st_blocks * 512 < (1 << 20);
    fs::remove(probe);
    return sparse;
}

// An image past 32 GiB: its closing descriptors (the anchor after the data,
// the metadata mirror's file entry, the last anchor) have locations with a
// top byte, and readers check the checksum over it. The stream file is
// written with a hole, so the image is sparse: a few MiB on disk. (A folder
// packed by `image` would not do: the kernel's copy writes a sparse file's
// holes as zeros, 33 GiB of them.)
TEST(ImageOutput, AnImagePast32GibibytesHasEveryDescriptorRight)
{
    TempFolder tmp;
    if (!holes_stay_holes(tmp.path()))
        GTEST_SKIP() << tmp.path() << ": files here do not keep holes (the image would take 33 GiB)";
    if (fs::space(tmp.path()).available < (std::uint64_t{1} << 30))
        GTEST_SKIP() << tmp.path() << ": less than 1 GiB free";
    const fs::path image = tmp.path() / "bd50.iso";
    constexpr std::uint64_t kSize = (std::uint64_t{33} << 30) + 5;
    {
        ImageOutput out(image, "BD50", kPlan);
        out.write_file("BDMV/index.bdmv", {'I', 'N', 'D', 'X'}, "create index.bdmv error");
        auto stream = out.create_stream("BDMV/STREAM/00000.m2ts", "create m2ts error");
        std::FILE* f = stream->stream();
        ASSERT_EQ(std::fputs("head", f), 1);
        ASSERT_EQ(fseeko(f, static_cast<off_t>(kSize - 8), SEEK_CUR), 0);
        ASSERT_EQ(std::fputs("tail", f), 1);
        std::error_code ec;
        ASSERT_TRUE(stream->commit(ec)) << ec.message();
        out.finish();
    }
    struct stat st {};
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    EXPECT_LT(st.st_blocks * 512, 64 << 20) << "the image is not sparse";
    ASSERT_GT(fs::file_size(image), std::uint64_t{0x01000000} * kSectorSize);

    const std::vector<CheckedTag> checked = expect_every_descriptor(image);
    const auto past_32_gib =
        std::count_if(checked.begin(), checked.end(), [](const CheckedTag& t) { return t.location >= 0x01000000; });
    EXPECT_EQ(past_32_gib, 3) << "the two anchors after the data and the mirror's file entry";

    const std::string udfinfo = run_command("udfinfo " + quoted(image));
    EXPECT_NE(udfinfo.find("exit=0"), std::string::npos) << udfinfo;
    EXPECT_NE(udfinfo.find("integrity=closed"), std::string::npos) << udfinfo;
    EXPECT_NE(udfinfo.find("numfiles=2\n"), std::string::npos) << udfinfo;
    const std::string list = run_command("7zz l -slt " + quoted(image));
    EXPECT_NE(list.find("exit=0"), std::string::npos) << list;
    EXPECT_EQ(list.find("ERROR"), std::string::npos) << list;
    EXPECT_EQ(list.find("Headers Error"), std::string::npos) << list;
    EXPECT_NE(list.find("Size = " + std::to_string(kSize)), std::string::npos) << list;
    // The small file lies after the stream file's data, past 32 GiB.
    EXPECT_EQ(run_command("7zz e -so " + quoted(image) + " BDMV/index.bdmv").substr(0, 4), "INDX");
}

TEST(ImageOutput, AnUnfinishedOrIncompleteImageLeavesNothing)
{
    TempFolder tmp;
    {
        ImageOutput out(tmp.path() / "a.iso", "A", kPlan);
        auto stream = out.create_stream("BDMV/STREAM/00000.m2ts", "create m2ts error");
        std::fputs("data", stream->stream());
    } // dropped mid-stream
    {
        ImageOutput out(tmp.path() / "b.iso", "B", kPlan);
        out.write_file("BDMV/index.bdmv", {1}, "create index.bdmv error");
        EXPECT_THROW(out.finish(), Error); // the stream file was never written
        EXPECT_THROW(out.write_file("BDMV/other.bdmv", {1}, "create other error"), Error);
    }
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

} // namespace
} // namespace velmora::udf
