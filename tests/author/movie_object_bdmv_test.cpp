/*
 * Checks the MovieObject.bdmv builder against an independently computed layout, then against bytes
 * written out by hand for one and three titles. The computed layout covers the sizes 1, 3 and 999,
 * while the hand-written bytes guard against the same mistake sitting in both the builder and the
 * layout formula. The remaining tests cover title counts just outside the range and a file that
 * cannot be created.
 */
#include "author/movie_object_bdmv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "support/byte_layout.h"

namespace velmora {
namespace {

using testing::Layout;

// MovieObject.bdmv: object 0 plays every playlist, object m plays playlist m.
std::vector<uint8_t> expected_movie_objects(uint32_t n)
{
    // The size is 54 bytes up to the first command, 12 per command of object 0 and 16 for each of
    // the n - 1 other objects: 54 + 12n + 16(n - 1) = 38 + 28n, so 122 for n = 3.
    Layout e(38 + 28 * n);
    e.text(0, "MOBJ0100");
    // The length counts the bytes after its own field, which ends at 44: 38 + 28n - 44 = 28n - 6,
    // or 22 for n = 1.
    e.be(40, 28 * n - 6, 4);
    e.be(48, n, 2);
    e.hex(50, "80 00");
    e.be(52, n, 2);
    for (uint32_t i = 0; i < n; ++i) {
        e.hex(54 + 12 * i, "22 80 00 00");
        e.be(54 + 12 * i + 4, i, 4);
    }
    for (uint32_t m = 1; m < n; ++m) {
        // Object m follows the n commands of object 0. With n = 3, objects 1 and 2 start at 90 and
        // 106, and the second ends at 122, the file size.
        const size_t at = 54 + 12 * n + 16 * (m - 1);
        e.hex(at, "80 00 00 01 22 80 00 00");
        e.be(at + 8, m, 4);
    }
    return e.bytes;
}

TEST(MovieObjectBdmv, MatchesTheLayoutForOneThreeAnd999Titles)
{
    struct Case {
        int n;
        size_t size;
    };
    for (Case c : {Case{1, 66}, Case{3, 122}, Case{999, 28010}}) {
        SCOPED_TRACE(c.n);
        const auto objects = build_movie_object_bdmv(c.n);
        EXPECT_EQ(objects.size(), c.size);
        EXPECT_EQ(objects, expected_movie_objects(uint32_t(c.n)));
    }
}

TEST(MovieObjectBdmv, WorkedExamplesByHand)
{
    // N = 1: object 0 holds the single command "play playlist 0".
    const std::vector<uint8_t> object0 = {0x80, 0x00, 0x00, 0x01, 0x22, 0x80, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
    const auto one = build_movie_object_bdmv(1);
    EXPECT_EQ(std::vector<uint8_t>(one.begin() + 50, one.end()), object0);

    // N = 3: object 0 plays 0, 1, 2; objects 1 and 2 play their own playlist.
    const auto three = build_movie_object_bdmv(3);
    const std::vector<uint8_t> objects = {
        0x00, 0x03,             // three objects
        0x80, 0x00, 0x00, 0x03, // object 0, three commands
        0x22, 0x80, 0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0x22, 0x80, 0, 0, 0, 0,
        0,    1,    0,    0,    0,    0,    0x22, 0x80, 0, 0, 0, 0, 0,    2,    0, 0, 0, 0,
        0x80, 0x00, 0x00, 0x01, 0x22, 0x80, 0,    0,    0, 0, 0, 1, 0,    0,    0, 0, // object 1
        0x80, 0x00, 0x00, 0x01, 0x22, 0x80, 0,    0,    0, 0, 0, 2, 0,    0,    0, 0, // object 2
    };
    EXPECT_EQ(std::vector<uint8_t>(three.begin() + 48, three.end()), objects);
}

TEST(MovieObjectBdmv, RefusesTitleCountsOutsideOneTo999)
{
    for (int n : {0, -1, 1000})
        EXPECT_THROW(build_movie_object_bdmv(n), Error);
}

TEST(MovieObjectBdmv, ReportsACreationFailure)
{
    try {
        // The parent folder does not exist and 3 is a valid count, so the error can come from
        // creating the file and not from the range check.
        write_movie_object_bdmv("/nonexistent-velmora/MovieObject.bdmv", 3);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "create MovieObject.bdmv error");
    }
}

} // namespace
} // namespace velmora
