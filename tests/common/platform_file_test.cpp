#include "common/platform_file.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

using namespace velmora;
namespace fs = std::filesystem;

namespace {

struct stat stat_of(std::FILE* f)
{
    struct stat st {};
    EXPECT_EQ(::fstat(::fileno(f), &st), 0);
    return st;
}

} // namespace

// The muxer claims space far ahead of what it writes: the claim must not
// show in the file's size (an image's layout depends on it), and what is not
// written must not stay with the file.
TEST(PlatformFile, SpaceClaimedAheadKeepsTheSizeAndWhatIsLeftIsGivenBack)
{
    const fs::path path = fs::temp_directory_path() / ("velmora_reserve_" + std::to_string(::getpid()));
    fs::remove(path);
    std::error_code ec;
    std::FILE* f = platform::create_new_file(path, ec);
    ASSERT_NE(f, nullptr) << ec.message();

    std::vector<unsigned char> bytes(100000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, 1000, f), 1000u);
    constexpr off_t kClaim = off_t(8) << 20;
    platform::reserve_space(f, 1000, kClaim);
    EXPECT_EQ(stat_of(f).st_size, 1000);
    ASSERT_EQ(std::fwrite(bytes.data() + 1000, 1, bytes.size() - 1000, f), bytes.size() - 1000);

    platform::release_unused_space(f, 1000 + uint64_t(kClaim));
    const struct stat st = stat_of(f);
    EXPECT_EQ(st.st_size, off_t(bytes.size()));
    EXPECT_LT(off_t(st.st_blocks) * 512, kClaim / 8) << "the claim past the end was kept";
    std::fclose(f);

    const std::vector<unsigned char> back = velmora::test::read_bytes(path);
    EXPECT_EQ(back, bytes);
    fs::remove(path);
}

// An image's files start on any sector: a copy that starts off the image's
// 8 MiB steps takes a first piece up to the next one, and every byte still
// lands where it belongs, the rest of the image untouched. A start mid-page
// (2048) and a source on another file system (/dev/shm, where it is one)
// take the read-and-write path instead of the kernel's copy.
TEST(PlatformFile, ACopyIntoTheImageStartsAnywhereAndLandsEveryByte)
{
    const std::string name = "velmora_copy_" + std::to_string(::getpid());
    const fs::path dir = fs::temp_directory_path() / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<fs::path> sources = {dir / "source"};
    struct Cleanup {
        const fs::path& dir;
        const std::vector<fs::path>& sources;
        ~Cleanup()
        {
            std::error_code ec;
            for (const fs::path& from : sources)
                fs::remove(from, ec);
            fs::remove_all(dir, ec);
        }
    } cleanup{dir, sources};
    struct stat here {};
    struct stat there {};
    if (::stat(dir.c_str(), &here) == 0 && ::stat("/dev/shm", &there) == 0 && S_ISDIR(there.st_mode) &&
        here.st_dev != there.st_dev && ::access("/dev/shm", W_OK) == 0)
        sources.push_back(fs::path("/dev/shm") / name);
    constexpr std::size_t kStep = std::size_t(8) << 20;
    std::vector<unsigned char> source(2 * kStep + 3001);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<unsigned char>(i * 131 + i / 4099);
    for (const fs::path& from : sources)
        std::ofstream(from, std::ios::binary)
            .write(reinterpret_cast<const char*>(source.data()), std::streamsize(source.size()));

    for (const fs::path& from : sources)
        for (const std::size_t start : {std::size_t(0), std::size_t(2048), std::size_t(806912), kStep - 2048}) {
            SCOPED_TRACE(from.string() + " into the image at " + std::to_string(start));
            std::error_code ec;
            std::FILE* image = platform::create_new_file(dir / "image", ec);
            ASSERT_NE(image, nullptr) << ec.message();
            const std::vector<unsigned char> head(start, 0xA5);
            if (!head.empty()) {
                ASSERT_EQ(std::fwrite(head.data(), 1, head.size(), image), head.size());
            }
            std::vector<std::uint64_t> steps;
            const platform::CopyResult r =
                platform::copy_file_into(from, image, source.size(), [&](std::uint64_t n) { steps.push_back(n); });
            EXPECT_EQ(r.copied, source.size());
            EXPECT_EQ(r.write_errno, 0);
            ASSERT_EQ(std::fputc(0x5A, image), 0x5A); // the position follows the copy
            std::fclose(image);

            // No piece runs across one of the image's 8 MiB steps.
            ASSERT_FALSE(steps.empty());
            EXPECT_EQ(steps.back(), source.size());
            for (size_t k = 0; k < steps.size(); ++k) {
                const std::uint64_t from_byte = start + (k ? steps[k - 1] : 0);
                EXPECT_EQ(from_byte / kStep, (start + steps[k] - 1) / kStep) << "piece " << k;
            }
            std::ifstream in(dir / "image", std::ios::binary);
            const std::vector<unsigned char> back((std::istreambuf_iterator<char>(in)),
                                                  std::istreambuf_iterator<char>());
            ASSERT_EQ(back.size(), start + source.size() + 1);
            EXPECT_TRUE(std::equal(head.begin(), head.end(), back.begin()));
            EXPECT_TRUE(std::equal(source.begin(), source.end(), back.begin() + std::ptrdiff_t(start)));
            EXPECT_EQ(back.back(), 0x5A);
            fs::remove(dir / "image");
        }
}

// The handler that keeps a cut-short input from killing the process must
// leave every other bus error as it was: a mapping of someone else's that
// loses its file still ends the process, instead of faulting for ever.
TEST(PlatformFileDeathTest, ABusErrorOutsideTheInputWindowsStillEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path path = fs::temp_directory_path() / ("velmora_bus_" + std::to_string(::getpid()));
    {
        std::ofstream(path, std::ios::binary) << std::string(1 << 16, 'x');
    }
    const auto touch_lost_page = [&] {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        platform::FileWindow window; // installs the handler
        if (!f || !window.view(::fileno(f), 0, 100, 1 << 16))
            std::_Exit(3);
        void* other = ::mmap(nullptr, 1 << 16, PROT_READ, MAP_SHARED, ::fileno(f), 0);
        if (other == MAP_FAILED || ::truncate(path.c_str(), 0) != 0)
            std::_Exit(4);
        std::printf("%d\n", static_cast<volatile const char*>(other)[8192]);
        std::_Exit(0);
    };
    // (Under the address sanitizer, its report of the bus error ends the
    // process instead: an exit or an abort, by its options.)
    const auto ended_by_the_fault = [](int status) {
        return (WIFSIGNALED(status) && (WTERMSIG(status) == SIGBUS || WTERMSIG(status) == SIGABRT)) ||
               (WIFEXITED(status) && WEXITSTATUS(status) == 1);
    };
    EXPECT_EXIT(touch_lost_page(), ended_by_the_fault, "");
    fs::remove(path);
}
