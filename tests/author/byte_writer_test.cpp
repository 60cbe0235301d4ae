#include "author/byte_writer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/resource.h>

#include <unistd.h>

namespace velmora {
namespace {

TEST(ByteWriter, NestedBlocksGetTheirLengthsAndAddressesPatched)
{
    ByteWriter w;
    w.be32(0);             // an address field
    auto outer = w.open(); // 4-byte length
    w.u8(0xAA);
    auto inner = w.open(2); // 2-byte length
    w.be32(0x01020304);
    w.close(inner);
    w.close(outer);
    w.patch_here(0);
    const std::vector<uint8_t> expected = {0, 0, 0, 15, 0, 0, 0, 7, 0xAA, 0, 4, 1, 2, 3, 4};
    EXPECT_EQ(w.bytes(), expected);
}

// A write that the file system refuses part-way (the file-size limit acts as
// a full disk, without root rights) raises the caller's text and leaves no
// truncated file.
TEST(ByteWriter, AWriteFailureRaisesAndLeavesNoPartialFile)
{
    const auto path =
        std::filesystem::path(testing::TempDir()) / ("velmora_byte_writer_full_" + std::to_string(::getpid()) + ".bin");
    std::filesystem::remove(path);
    auto write_past_the_limit = [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            write_file(path, std::vector<uint8_t>(100000, 0x47), "create test error");
        } catch (const Error& e) {
            std::exit(std::strcmp(e.what(), "create test error") == 0 && !std::filesystem::exists(path) ? 0 : 1);
        }
        std::exit(2);
    };
    EXPECT_EXIT(write_past_the_limit(), ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
} // namespace velmora
