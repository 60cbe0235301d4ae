// The chapter list as the user writes it, on the command line and in the
// window's field.

#include "job/job_request.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace velmora::job {
namespace {

TEST(ChapterList, TimesAreSecondsMinutesOrHoursWithAFraction)
{
    struct Case {
        const char* text;
        std::vector<int64_t> times; // 90 kHz
    };
    const Case cases[] = {
        {"0:00,12:30,1:05:00.5", {0, 750 * 90000, 3900 * 90000 + 45000}},
        {" 90 , 1:30 ", {90 * 90000}}, // the same time twice is one mark
        {"2.5,0.000011", {1, 225000}}, // sorted; fractions to the nearest tick
        {"100:00", {6000 * 90000}},    // minutes beyond an hour
        {"", {}},
        {"  ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_chapter_list(c.text);
        ASSERT_TRUE(std::holds_alternative<std::vector<int64_t>>(parsed)) << std::get<std::string>(parsed);
        EXPECT_EQ(std::get<std::vector<int64_t>>(parsed), c.times);
    }
}

TEST(ChapterList, AnItemThatIsNoTimeIsNamed)
{
    for (const char* item : {"12:3x", "", "1:75", "12:3", "-5", "1:2:3:4", "1.", ".5x", "1:00:60", "a"}) {
        SCOPED_TRACE(item);
        std::string list = "0:00, ";
        list += item;
        const auto parsed = parse_chapter_list(list + ", 9:00");
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
        std::string said(1, '"'); // (GCC 12 at -O3 warns falsely of a literal + a temporary)
        said += item;
        EXPECT_EQ(std::get<std::string>(parsed), said + "\" is not a time like 12:30, 1:05:00.5 or 90");
    }
}

} // namespace
} // namespace velmora::job
