// The ISO 639-2 codes a language option takes.

#include "common/iso639.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace velmora {
namespace {

// Checks is_iso639_2_code against a short table and then against every three-letter combination.
// The table holds both codes of languages that have two, such as deu and ger, the ends of the
// local range with its outer neighbours pzz and qua, and wrong case or length. The second test
// reads its expected answers from an installed list and is skipped without it.
TEST(Iso639, CodesOfTheStandardAndItsLocalRange)
{
    const struct {
        const char* code;
        bool listed;
    } cases[] = {
        {"deu", true},  {"ger", true},  {"fra", true},   {"fre", true},  {"zho", true},  {"chi", true},  {"tlh", true},
        {"cnr", true},  {"und", true},  {"mul", true},   {"zxx", true},  {"mis", true},  {"qaa", true},  {"qtz", true},
        {"qmo", true},  {"qua", false}, {"pzz", false},  {"xyz", false}, {"mol", false}, {"scc", false}, {"scr", false},
        {"DEU", false}, {"de", false},  {"deut", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_iso639_2_code(c.code), c.listed) << c.code;
}

// Debian's iso-codes carries the registration authority's list: every three
// letters are a code exactly when it names them (or they lie in qaa-qtz).
TEST(Iso639, TheSameCodesAsDebiansIsoCodes)
{
    std::ifstream in("/usr/share/iso-codes/json/iso_639-2.json");
    if (!in)
        GTEST_SKIP() << "iso-codes is not installed";
    std::stringstream text;
    text << in.rdbuf();
    const std::string json = text.str();
    std::set<std::string> listed;
    // The closing quote right after three letters keeps longer values, such as a range, out of the
    // set.
    const std::regex code("\"(alpha_3|bibliographic)\": \"([a-z]{3})\"");
    for (auto m = std::sregex_iterator(json.begin(), json.end(), code); m != std::sregex_iterator(); ++m)
        listed.insert((*m)[2]);
    // Stops here if the pattern matched too little, rather than failing once for each code in the
    // loops below.
    ASSERT_GT(listed.size(), 400u);
    std::string c = "aaa";
    for (c[0] = 'a'; c[0] <= 'z'; ++c[0])
        for (c[1] = 'a'; c[1] <= 'z'; ++c[1])
            for (c[2] = 'a'; c[2] <= 'z'; ++c[2]) {
                // Comparing the second letter is enough, since the third may be anything from a to
                // z: 20 * 26 = 520 codes.
                const bool local = c[0] == 'q' && c[1] <= 't';
                EXPECT_EQ(is_iso639_2_code(c), listed.count(c) == 1 || local) << c;
            }
}

} // namespace
} // namespace velmora
