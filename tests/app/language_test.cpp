/*
 * Checks how language files are listed, chosen by name and read, and which text is returned when a
 * file, section or key is missing. Most tests write small INI files to a temporary folder and go
 * through the same order: load the folder, select a name, look up texts. The built-in texts are
 * checked for duplicates and gaps, and then serve as the list of keys that the shipped files must
 * contain.
 */
#include "common/ini_file.h"
#include "app/language.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <set>

namespace velmora {
namespace {

using test::TempFolder;

// Builds a whole file with its name and one text section. The caller ends each key line with a
// line break.
std::string language_file(const std::string& name, const std::string& dialog_texts)
{
    return "[Info]\nLanguage=" + name + "\n[VELMORA_DLG]\n" + dialog_texts;
}

TEST(Language, ChosenByItsExactNameOnly)
{
    // Six files and a folder, of which three are listed: a.ini, b.ini and c.INI, whose extension
    // matches in upper case too. An empty or missing Language entry, another extension and a
    // folder called folder.ini are all left out.
    TempFolder folder;
    folder.write("a.ini", language_file("english", "btnUpInfo=lower-case file\n"));
    folder.write("b.ini", language_file("English", "btnupinfo=right file\n"));
    folder.write("c.INI", language_file("Shouty", ""));
    folder.write("no-name.ini", "[Info]\nLanguage=\n");
    folder.write("no-info.ini", "[VELMORA_DLG]\nbtnUpInfo=x\n");
    folder.write("other.txt", language_file("Text", ""));
    std::filesystem::create_directories(folder.path() / "folder.ini");

    LanguageList list;
    list.load_languages(folder.str() + "/");
    ASSERT_EQ(list.entries().size(), 3u);
    // The entries are in order of file name, which the indexes below rely on.
    EXPECT_EQ(list.entries()[0].name, "english");
    EXPECT_EQ(list.entries()[0].file_name, "a.ini");
    EXPECT_EQ(list.entries()[1].name, "English");
    EXPECT_EQ(list.entries()[2].name, "Shouty");

    // "english" stands first in the list, so a match that ignored case would pick a.ini and return
    // the wrong text.
    list.select_language("English");
    EXPECT_EQ(list.selected_file(), folder.path() / "b.ini");
    // Section and key names in the file match whatever their case.
    EXPECT_EQ(list.get_text("velmora_dlg", "BTNUPINFO", "Up"), "right file");
}

TEST(Language, UnknownOrEmptyNameKeepsEnglishDefaults)
{
    TempFolder folder;
    folder.write("german.ini", language_file("German", "btnUpInfo=Hoch\n"));
    LanguageList list;
    list.load_languages(folder.str() + "/");
    list.select_language("Klingon");
    // The unknown name is remembered although no file belongs to it, and lookups then return the
    // default passed in.
    EXPECT_TRUE(list.selected_file().empty());
    EXPECT_EQ(list.selected_name(), "Klingon");
    EXPECT_EQ(list.get_text("VELMORA_DLG", "btnUpInfo", "Up"), "Up");

    list.select_language("German");
    list.select_language(""); // does nothing
    EXPECT_EQ(list.selected_name(), "German");
    EXPECT_EQ(list.get_text("VELMORA_DLG", "btnUpInfo", "Up"), "Hoch");
}

TEST(Language, TwoFilesWithTheSameNameUseTheFirstByName)
{
    TempFolder folder;
    // Written in reverse order, so that creation order is less likely to give the right answer by
    // chance.
    folder.write("z-second.ini", language_file("German", "btnUpInfo=from z\n"));
    folder.write("a-first.ini", language_file("German", "btnUpInfo=from a\n"));
    LanguageList list;
    list.load_languages(folder.str() + "/");
    list.select_language("German");
    EXPECT_EQ(list.get_text("VELMORA_DLG", "btnUpInfo", "Up"), "from a");
}

TEST(Language, EscapeCodesAndMissingKeys)
{
    TempFolder folder;
    // #13 becomes a line feed, #19 a tab and #17 a carriage return.
    folder.write("t.ini", language_file("Test", "strInputInfo=two#13lines#19tab#17cr\n"
                                                "strSizeInfo=\n"));
    LanguageList list;
    list.load_languages(folder.str() + "/");
    list.select_language("Test");
    EXPECT_EQ(list.get_text("VELMORA_DLG", "strInputInfo", "x"), "two\nlines\ttab\rcr");
    // A key that is there but empty is an empty text, as a profile read gives.
    EXPECT_EQ(list.get_text("VELMORA_DLG", "strSizeInfo", "Size"), "");
    // Missing key and missing section give the default, its escape codes replaced too.
    EXPECT_EQ(list.get_text("VELMORA_DLG", "strTrackInfo", "Tr#13ack"), "Tr\nack");
    // Without a default argument the built-in text is used, here for a section the file does not
    // have.
    EXPECT_EQ(list.get_text("DEVICE_INFO", "strNoDeviceInfo"), "There is no device !");
    // Order of replacement: "#13" first, so "#1#139" keeps its first "#1".
    EXPECT_EQ(replace_escape_codes("#1#139"), "#1\n9");

    // The file is read on every lookup.
    folder.write("t.ini", language_file("Test", "strInputInfo=changed\n"));
    // The new text appears without loading or selecting again.
    EXPECT_EQ(list.get_text("VELMORA_DLG", "strInputInfo", "x"), "changed");
}

TEST(Language, NoFolderMeansEnglish)
{
    LanguageList list;
    // Neither an empty path nor a missing folder may throw; both leave the list empty.
    list.load_languages("");
    list.load_languages("/nonexistent/language/velmora/");
    list.select_language("English");
    EXPECT_TRUE(list.entries().empty());
    // The blank at the end belongs to the built-in text.
    EXPECT_EQ(list.get_text("VELMORA_DLG", "strNoDiscInfo"), "Disc is no writable or there is no disc in drive ");
    // A key without a built-in text gives an empty string, not an error.
    EXPECT_EQ(default_text("VELMORA_DLG", "strUnknown"), "");
}

TEST(Language, BuiltInDefaultsCoverBothSections)
{
    std::set<std::pair<std::string_view, std::string_view>> keys;
    for (const TextDefault& entry : text_defaults()) {
        // insert reports false in second when the pair is already there, so a key listed twice in
        // one section fails here.
        EXPECT_TRUE(keys.insert({entry.section, entry.key}).second) << entry.key;
        EXPECT_FALSE(entry.text.empty()) << entry.key;
    }
    EXPECT_EQ(keys.count({kDialogSection, "btnRa1Info"}), 1u);
    EXPECT_EQ(keys.count({kDeviceSection, "strNoDiscInfo"}), 1u);
    EXPECT_EQ(default_text(kDeviceSection, "strNoSelectDeviceInfo"), "There is no selected device ! ");
}

// The shipped language files: every one names its language and has every
// key of both sections; the English one says the built-in texts, with the
// mnemonics' "&" added and tooltips that explain instead of naming the button.
TEST(Language, ShippedFilesAreComplete)
{
    const std::filesystem::path folder = std::filesystem::path(VELMORA_SOURCE_DIR) / "data/language/velmora/";
    LanguageList list;
    list.load_languages(folder);
    // Stops the test if the folder was not found, as the loop below would otherwise pass without
    // checking anything.
    ASSERT_GE(list.entries().size(), 3u);
    bool found_english = false;
    for (const LanguageEntry& entry : list.entries()) {
        // Read directly and not through get_text, which would cover a missing key with its
        // default.
        IniFile ini = IniFile::load(folder / entry.file_name);
        bool english = entry.name == "English";
        found_english |= english;
        for (const TextDefault& text : text_defaults()) {
            std::optional<std::string> value = ini.value(text.section, text.key);
            // Has to be an ASSERT, because the value is dereferenced right after it.
            ASSERT_TRUE(value) << entry.file_name << ": " << text.section << "/" << text.key;
            EXPECT_FALSE(value->empty()) << entry.file_name << ": " << text.key;
            if (english && !text.key.ends_with("Tooltip")) {
                std::string plain = *value;
                // For example, "&Up" is compared as "Up".
                std::erase(plain, '&');
                EXPECT_EQ(plain, text.text) << text.key;
            }
        }
    }
    // Without an English entry the comparison with the built-in texts would never have run.
    EXPECT_TRUE(found_english);
}

} // namespace
} // namespace velmora
