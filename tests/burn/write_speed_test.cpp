// A speed as typed, and the offered speed a burn takes for it.

#include "burn/media.h"
#include "burn/write_speed.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Takes typed text to a row of a drive's speed list in two tables of cases: parse_speed_request
// gives the fastest flag or a factor, and choose_write_speed picks a row for such a request. The
// second test writes its requests by hand, so its results do not depend on the parser.
TEST(WriteSpeed, WhatIsASpeed)
{
    struct Case {
        const char* text;
        bool fastest;
        double factor; // 0: no speed
    };
    const Case cases[] = {
        {"4", false, 4},
        {"4x", false, 4},
        {"4.0x", false, 4},
        {"4.0X", false, 4},
        {"2.4x", false, 2.4},
        {"0.5", false, 0.5},
        {"100x", false, 100},
        {"max", true, 0},
        {"MAX", true, 0},
        // Junk: none of these is a speed.
        {"fast", false, 0},
        {"0", false, 0},
        {"0.0x", false, 0},
        {"-1", false, 0},
        {"", false, 0},
        {"x", false, 0},
        {"4.", false, 0},
        {".5", false, 0},
        {"4.0xx", false, 0},
        {"4 x", false, 0},
        {"1e3", false, 0},
        {"4,0x", false, 0},
        {"+4", false, 0},
        {"9999999x", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto request = parse_speed_request(c.text);
        // "max" has factor 0 and must still parse, so either field makes a case a speed. A
        // mismatch here ends the whole test, not just the case.
        ASSERT_EQ(request.has_value(), c.fastest || c.factor > 0);
        if (!request)
            continue;
        EXPECT_EQ(request->fastest, c.fastest);
        EXPECT_DOUBLE_EQ(request->factor, c.factor);
    }
}

TEST(WriteSpeed, TheFastestOfferedAtOrBelowTheRequest)
{
    SpeedList bd;
    for (const SpeedRow& row : bd_speed_table())
        bd.push_back({row.kbps, std::string(row.text)});
    // Another drive offers fewer steps, fastest first.
    const SpeedList sparse = {{35968, "8.0x (35968 KB/s)"}, {17984, "4.0x (17984 KB/s)"}, {8992, "2.0x (8992 KB/s)"}};
    struct Case {
        const SpeedList* list;
        SpeedRequest request;
        int kbps;
        bool offered;
        bool below_slowest;
    };
    // A request of 5 falls back to the 4x row: 17984, with offered false as no row is 5x. At 0.5
    // there is nothing at or below it, so the slowest row, 4496, is taken and below_slowest is
    // set. The same 1x is offered by the BD table but lies below the slowest of three, 8992.
    const Case cases[] = {
        {&bd, {false, 4}, 17984, true, false},      {&bd, {false, 1}, 4496, true, false},
        {&bd, {false, 5}, 17984, false, false},     {&bd, {false, 100}, 71936, false, false},
        {&bd, {true, 0}, 71936, true, false},       {&bd, {false, 0.5}, 4496, false, true},
        {&sparse, {false, 6}, 17984, false, false}, {&sparse, {false, 8}, 35968, true, false},
        {&sparse, {false, 1}, 8992, false, true},   {&sparse, {true, 0}, 35968, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.request.factor) + (c.list == &bd ? " of the BD table" : " of three"));
        const SpeedChoice choice = choose_write_speed(*c.list, c.request);
        // A null record would be dereferenced below, so it ends the test here.
        ASSERT_NE(choice.record, nullptr);
        EXPECT_EQ(choice.record->kbps, c.kbps);
        EXPECT_EQ(choice.offered, c.offered);
        EXPECT_EQ(choice.below_slowest, c.below_slowest);
    }
    // With no rows there is nothing to fall back to, even for the fastest.
    EXPECT_EQ(choose_write_speed({}, {true, 0}).record, nullptr);
}

} // namespace
} // namespace velmora
