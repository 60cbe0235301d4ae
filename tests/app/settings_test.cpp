/*
 * Pins down how colour text becomes a number, how a skin's INI file yields three colours, and how
 * sections, keys and values are looked up. Tests that need files write them to a temporary folder
 * of their own, while the lookup rules run on text parsed in memory. What is missing comes back as
 * std::nullopt, as the caller's default or as black, depending on the function asked.
 */
#include "common/ini_file.h"
#include "app/settings.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::TempFolder;

// The first number lands in the lowest byte, so 1,2,3 is 0x030201. Numbers are kept modulo 256
// (300 - 256 = 44, -1 becomes 255), the last one given fills the components left out (10, 20 gives
// 10, 20, 20), and a part without digits counts as 0.
TEST(Color, Conversion)
{
    struct {
        const char* text;
        Color color;
    } cases[] = {
        {"255, 255, 255", make_color(255, 255, 255)},
        {"300", make_color(44, 44, 44)},
        {"128", make_color(128, 128, 128)},
        {"10, 20", make_color(10, 20, 20)},
        {"1,2,3", 0x030201},
        {"  7x, +8 , -1", make_color(7, 8, 255)},
        {"red, , 5", make_color(0, 0, 5)},
        {"", 0},
        // 10^20 - 1 is 255 modulo 256; no overflow on the way.
        {"99999999999999999999, 0, 0", make_color(255, 0, 0)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_color(c.text), c.color) << c.text;
}

TEST(Settings, ReadsTheThreeColoursWithBlackForWhatIsMissing)
{
    TempFolder skin;
    auto file = skin.write("velmora.ini", "[color]\r\n"
                                          "DIALOGBACKGROUNDCOLOR = 255, 255, 255\r\n"
                                          "ButtonTextColor=300\r\n");
    SkinColors colors = read_skin_colors(file);
    EXPECT_EQ(colors.dialog_background_color, make_color(255, 255, 255));
    EXPECT_EQ(colors.button_text_color, make_color(44, 44, 44));
    EXPECT_EQ(colors.static_text_color, 0u);

    // A file that does not exist is no failure here: the caller gets black throughout.
    SkinColors none = read_skin_colors(skin.path() / "missing.ini");
    EXPECT_EQ(none.button_text_color, 0u);
    EXPECT_EQ(none.static_text_color, 0u);
    EXPECT_EQ(none.dialog_background_color, 0u);
}

TEST(IniFile, PrivateProfileRules)
{
    IniFile ini = IniFile::parse("\xEF\xBB\xBF"
                                 "top=ignored, before any section\n"
                                 "[ First ]\n"
                                 "; comment=no\n"
                                 "Key = value with blanks inside  \r\n"
                                 "quoted=\" keeps blanks \"\n"
                                 "empty=\n"
                                 "equals=a=b\n"
                                 "no equals sign\n"
                                 "key=second occurrence\n"
                                 "[second]\n"
                                 "KEY=other section\n");
    // The first of two equal keys wins, names match in either case, and blanks around section
    // names, keys and values are dropped.
    EXPECT_EQ(ini.value("first", "key"), "value with blanks inside");
    EXPECT_EQ(ini.value("FIRST", "Quoted"), " keeps blanks ");
    // An empty value is still a value, unlike the std::nullopt of an absent key.
    EXPECT_EQ(ini.value("First", "empty"), "");
    // Only the first equals sign splits the line.
    EXPECT_EQ(ini.value("First", "equals"), "a=b");
    EXPECT_EQ(ini.value("Second", "key"), "other section");
    EXPECT_EQ(ini.value("First", "top"), std::nullopt);
    EXPECT_EQ(ini.value("First", "; comment"), std::nullopt);
    EXPECT_EQ(ini.value("First", "missing"), std::nullopt);
    EXPECT_EQ(ini.value("Third", "key"), std::nullopt);
}

TEST(IniFile, ValuesAreCutToTheBufferOnACharacterBoundary)
{
    TempFolder folder;
    // 498 ASCII bytes and then a two-byte "ä": a 500-byte buffer holds 499
    // bytes, which would split the "ä".
    auto file = folder.write("t.ini", "[s]\nk=" + std::string(498, 'a') + "\xC3\xA4tail\n");
    std::string value = read_profile_string(file, "s", "k", "", 500);
    EXPECT_EQ(value, std::string(498, 'a'));
    EXPECT_EQ(read_profile_string(file, "s", "missing", "default", 500), "default");
    EXPECT_EQ(read_profile_string(folder.path() / "none.ini", "s", "k", "default", 500), "default");
}

TEST(IniFile, UnreadableFilesAreEmptyWithAReason)
{
    TempFolder folder;
    std::string error;
    EXPECT_EQ(IniFile::load(folder.path(), &error).value("s", "k"), std::nullopt); // a folder
    EXPECT_FALSE(error.empty());
    // Cleared so that the next check proves the second load sets a reason itself.
    error.clear();
    EXPECT_EQ(IniFile::load(folder.path() / "none.ini", &error).value("s", "k"), std::nullopt);
    EXPECT_FALSE(error.empty());
}

} // namespace
} // namespace velmora
