// The JSON strings of every --json output: escapes, and names that are not UTF-8.

#include "common/json_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace velmora {
namespace {

TEST(JsonText, EscapesAndBytesThatAreNoUtf8)
{
    const struct {
        std::string text;
        std::string json;
    } cases[] = {
        {"plain.ts", "\"plain.ts\""},
        {"a \"b\" \\c", "\"a \\\"b\\\" \\\\c\""},
        {"tab\there\nnew\r\x01\x7f", "\"tab\\there\\nnew\\r\\u0001\\u007f\""},
        {"Stra\xc3\x9f"
         "e \xe2\x82\xac \xf0\x9f\x8e\xac",
         "\"Stra\xc3\x9f"
         "e \xe2\x82\xac \xf0\x9f\x8e\xac\""},
        // Latin-1 names, a cut sequence, an overlong form, a surrogate, above U+10FFFF.
        {"caf\xe9.ts", "\"caf\\udce9.ts\""},
        {"\xe2\x82", "\"\\udce2\\udc82\""},
        {"\xc0\xaf", "\"\\udcc0\\udcaf\""},
        {"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},
        {"\xf4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""},
        {"\xff"
         "x",
         "\"\\udcffx\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_string(c.text), c.json) << c.text;
}

TEST(JsonText, NumbersWithTheirPlaces)
{
    EXPECT_EQ(json_number(3.92, 3), "3.920");
    EXPECT_EQ(json_number(0, 0), "0");
    EXPECT_EQ(json_number(std::numeric_limits<double>::infinity(), 2), "null");
}

} // namespace
} // namespace velmora
