// A tree written straight into an image: a stream file over 4 GiB (sparse,
// so the test stays small on disk) crosses the extent and 32-bit limits, and
// 7-Zip and udfinfo read it back; an unfinished or incomplete image leaves
// nothing behind.

#include "udf/image_output.h"
#include "udf/udf_test_tree.h"

#include "support/run_command.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>

namespace velmora::udf {
namespace {

namespace fs = std::filesystem;
using test::quoted;
using test::run_command;
using test_tree::TempDir;

// Paths the image will hold, true for a folder and false for a file, with parents ahead of their
// contents and the root as the empty path.
const std::vector<std::pair<std::string, bool>> kPlan = {
    {"", true}, {"BDMV", true}, {"BDMV/STREAM", true}, {"BDMV/index.bdmv", false}, {"BDMV/STREAM/00000.m2ts", false},
};

TEST(ImageOutput, AStreamFileOverFourGibibytesReadsBack)
{
    TempDir tmp;
    const fs::path image = tmp.path() / "big.iso";
    // Above 2^32 (4,294,967,296), and odd, so the file cannot end on a sector boundary.
    constexpr std::uint64_t kSize = 5'000'000'001;
    {
        ImageOutput out(image, "BIG", kPlan);
        out.create_folder("BDMV");
        out.write_file("BDMV/index.bdmv", {'I', 'N', 'D', 'X'}, "create index.bdmv error");
        auto stream = out.create_stream("BDMV/STREAM/00000.m2ts", "create m2ts error");
        std::FILE* f = stream->stream();
        ASSERT_EQ(std::fputs("head", f), 1);
        // The position is 4 after "head", so this moves to kSize - 4 and "tail" ends exactly at
        // kSize. The seek is relative because the stream need not start at offset 0 of the image.
        ASSERT_EQ(fseeko(f, static_cast<off_t>(kSize - 8), SEEK_CUR), 0);
        ASSERT_EQ(std::fputs("tail", f), 1);
        std::error_code ec;
        ASSERT_TRUE(stream->commit(ec)) << ec.message();
        out.finish();
    }
    // 65536 bytes are 32 sectors of 2048.
    EXPECT_EQ(fs::file_size(image) % 65536, 0u);
    const std::string udfinfo = run_command("udfinfo '" + image.string() + "'");
    EXPECT_NE(udfinfo.find("exit=0"), std::string::npos) << udfinfo;
    const std::string list = run_command("7zz l -slt '" + image.string() + "'");
    EXPECT_NE(list.find("Size = " + std::to_string(kSize)), std::string::npos) << list;
    // The line break keeps sizes that merely begin with 4 from matching.
    EXPECT_NE(list.find("Size = 4\n"), std::string::npos) << list;
    const std::string ends = run_command("7zz e -so '" + image.string() +
                                         "' BDMV/STREAM/00000.m2ts | "
                                         "{ head -c 4; tail -c 4; }");
    // Only the first eight bytes are compared, since run_command adds its exit line after them.
    EXPECT_EQ(ends.substr(0, 8), "headtail") << ends.substr(0, 200);
    const std::string small = run_command("7zz e -so '" + image.string() + "' BDMV/index.bdmv");
    EXPECT_EQ(small.substr(0, 4), "INDX");
}

// Each output lives in its own block, so its destructor has run before the folder is checked for
// leftovers.
TEST(ImageOutput, AnUnfinishedOrIncompleteImageLeavesNothing)
{
    TempDir tmp;
    {
        ImageOutput out(tmp.path() / "a.iso", "A", kPlan);
        auto stream = out.create_stream("BDMV/STREAM/00000.m2ts", "create m2ts error");
        std::fputs("data", stream->stream());
    } // dropped mid-stream
    {
        ImageOutput out(tmp.path() / "b.iso", "B", kPlan);
        out.write_file("BDMV/index.bdmv", {1}, "create index.bdmv error");
        EXPECT_THROW(out.finish(), Error); // the stream file was never written
        // This path is not in kPlan, and the output has already failed to finish.
        EXPECT_THROW(out.write_file("BDMV/other.bdmv", {1}, "create other error"), Error);
    }
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

} // namespace
} // namespace velmora::udf
