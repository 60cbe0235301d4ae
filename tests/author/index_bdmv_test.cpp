/*
 * Checks the bytes that build_index_bdmv returns for a title count, and the file that
 * write_index_bdmv makes of them. A second, independent construction of the index serves as the
 * reference for whole-buffer comparison, while literal sizes and bytes worked out by hand guard
 * against a mistake shared by both. The remaining tests cover the accepted range of counts and the
 * error text when the file can't be created.
 */
#include "author/index_bdmv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "support/byte_layout.h"

#include <unistd.h>

namespace velmora {
namespace {

using testing::Layout;

// index.bdmv as the format table lays it out for n titles.
std::vector<uint8_t> expected_index(uint32_t n)
{
    Layout e(504 + 22 * n);
    e.text(0, "INDX0200");
    e.be(8, 78, 4);
    e.be(12, 108 + 12 * n, 4);
    e.be(40, 34, 4);
    e.text(46, "QUORVAN");
    // Counts the bytes after this field up to x: 82 + 26 + 12n = 108 + 12n. The lengths at x, x +
    // 20 and x + 378 likewise count from just past themselves, but to the end of the buffer, so a
    // change in entry size must reach all of them.
    e.be(78, 26 + 12 * n, 4);
    e.hex(82, "40 00 00 00 00 00 00 00 00 00 00 00");
    e.hex(94, "40 00 00 00 40 00 00 00 00 00 00 00");
    e.be(106, n, 2);
    for (uint32_t i = 0; i < n; ++i) {
        e.hex(108 + 12 * i, "40 00 00 00");
        e.be(108 + 12 * i + 6, i, 2);
    }
    const size_t x = 108 + 12 * n;
    e.be(x, 392 + 10 * n, 4);
    e.be(x + 4, 24, 4);
    e.hex(x + 11, "01 10 00 01 00 00 00 00 18");
    e.be(x + 20, 372 + 10 * n, 4);
    const size_t b = x + 24;
    e.text(b, "IDEX");
    e.hex(b + 8, "00 00 01 62");
    e.hex(b + 40, "00 00 01 36 10 13 00 01");
    e.text(b + 48, "QV 2.0.0.0");
    e.hex(b + 80, "00 06 FF FF 42 20 07 08 08 00");
    e.text(b + 90, "TS");
    e.hex(b + 92, "00 90 0A");
    e.text(b + 95, "QV 2.0.0.0");
    e.be(x + 378, 14 + 10 * n, 4);
    e.hex(x + 382, "00 00 00 02 00 00 00 00 00 02");
    e.be(x + 392, n, 4);
    // Ten bytes per entry: five digits, 0x01, then j in four bytes. The last one ends at x + 396 +
    // 10n = 504 + 22n, exactly the size allocated above.
    for (uint32_t j = 0; j < n; ++j) {
        char name[16];
        std::snprintf(name, sizeof name, "%05u", j);
        e.text(x + 396 + 10 * j, name);
        e.bytes[x + 396 + 10 * j + 5] = 0x01;
        e.be(x + 396 + 10 * j + 6, j, 4);
    }
    return e.bytes;
}

TEST(IndexBdmv, MatchesTheLayoutForOneThreeAnd999Titles)
{
    struct Case {
        int n;
        size_t size;
    };
    for (Case c : {Case{1, 526}, Case{3, 570}, Case{999, 22482}}) {
        SCOPED_TRACE(c.n);
        const auto index = build_index_bdmv(c.n);
        // Compared with a literal so that the size doesn't rest on the formula in expected_index;
        // 504 + 22 * 3 = 570.
        EXPECT_EQ(index.size(), c.size);
        EXPECT_EQ(index, expected_index(uint32_t(c.n)));
    }
}

TEST(IndexBdmv, WorkedExamplesByHand)
{
    // N = 1: the one playlist table entry is "00000", 0x01, 0.
    const auto index = build_index_bdmv(1);
    const std::string tail(index.end() - 10, index.end());
    // The explicit length keeps the four zero bytes, at which a plain literal would end.
    EXPECT_EQ(tail, std::string("00000\x01\0\0\0\0", 10));

    // N = 999: the last title runs movie object 998 and the last playlist entry is 00998.
    const auto big = build_index_bdmv(999);
    // Titles count from 0, so the 999th has index 998 = 0x03E6, high byte first.
    const size_t last_title = 108 + 12 * 998;
    EXPECT_EQ(big[last_title + 6], 0x03);
    EXPECT_EQ(big[last_title + 7], 0xE6);
    EXPECT_EQ(std::string(big.end() - 10, big.end() - 5), "00998");
    // The ExtensionData start address is where its length field is.
    const uint32_t ext = uint32_t(big[12]) << 24 | uint32_t(big[13]) << 16 | uint32_t(big[14]) << 8 | big[15];
    EXPECT_EQ(ext, 108u + 12 * 999);
}

TEST(IndexBdmv, RefusesTitleCountsOutsideOneTo999)
{
    for (int n : {0, -1, 1000})
        EXPECT_THROW(build_index_bdmv(n), Error);
}

TEST(IndexBdmv, WritesTheFileAndReportsACreationFailure)
{
    const auto dir = std::filesystem::path(::testing::TempDir()) / ("velmora_index_test_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    write_index_bdmv(dir / "index.bdmv", 3);
    std::ifstream in(dir / "index.bdmv", std::ios::binary);
    // Stream-buffer iterators take every byte, whitespace included; a file that failed to open
    // gives an empty vector and fails the comparison.
    const std::vector<uint8_t> written{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(written, build_index_bdmv(3));

    auto text_of = [](auto&& f) {
        try {
            f();
        } catch (const Error& e) {
            return std::string(e.what());
        }
        // Reached only if nothing was thrown, so a missing error shows up as a text mismatch.
        return std::string("no error");
    };
    // Never created, so opening a file inside it must fail.
    const auto missing = dir / "no such folder";
    EXPECT_EQ(text_of([&] { write_index_bdmv(missing / "index.bdmv", 1); }), "create index.bdmv error");
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace velmora
