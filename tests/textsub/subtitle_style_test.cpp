// The style override of SRT and WebVTT: what it takes and the item it names
// when it cannot.

#include "textsub/subtitle_style.h"

#include "common/error.h"

#include <gtest/gtest.h>

namespace {

using namespace velmora;
using namespace velmora::textsub;

// Feeds style strings to parse_subtitle_style and checks the fields set, or the start of the Error
// thrown. The fields are optional, so an item that is not given can be told from one set to zero.
TEST(SubtitleStyle, TakesEachItem)
{
    // Spaces around an item are dropped but the one inside the font name stays, and Colour matches
    // whatever its case.
    const SubtitleStyle s = parse_subtitle_style("font=DejaVu Sans, size=48 ,Colour=#FFFF00,margin=40");
    EXPECT_EQ(s.font, "DejaVu Sans");
    EXPECT_EQ(s.size, 48);
    EXPECT_EQ(s.colour, 0xFFFF00u);
    EXPECT_EQ(s.margin, 40);
    EXPECT_EQ(parse_subtitle_style("color=yellow").colour, 0xFFFF00u);
    EXPECT_EQ(parse_subtitle_style("colour=00ff80").colour, 0x00FF80u);
    const SubtitleStyle none = parse_subtitle_style("");
    EXPECT_FALSE(none.font || none.size || none.colour || none.margin);
}

TEST(SubtitleStyle, NamesTheItemItCannotTake)
{
    // The message quotes only the item at fault: the valid size=48 before weight=3 does not
    // appear. Some entries stop early, since only the start of the message is compared.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"size=48,weight=3", "subtitle style: \"weight=3\" is none of font, size, colour, margin"},
        {"bold", "subtitle style: \"bold\" is not an item of the form name=value"},
        {"size=4", "subtitle style: \"size=4\": the size is a whole number of pixels from 8 to 400"},
        {"size=4x", "subtitle style: \"size=4x\": the size"},
        {"colour=#12", "subtitle style: \"colour=#12\": a colour is #RRGGBB or a name"},
        {"colour=mauvish", "subtitle style: \"colour=mauvish\": a colour"},
        {"margin=-1", "subtitle style: \"margin=-1\": the margin is a whole number of pixels from 0 to 500"},
        {"font=", "subtitle style: \"font=\": the font needs a name"},
    };
    for (const auto& c : cases) {
        try {
            parse_subtitle_style(c.text);
            ADD_FAILURE() << c.text;
        } catch (const Error& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with(c.error)) << e.what();
        }
    }
}

} // namespace
