/*
 * Checks how command-line words become a file, a skin and a language, and how the program, skin,
 * language and log folders are found. The parsing tests are tables of words and expected fields,
 * each row parsed into a new CommandLine. The folder tests build small trees in temporary folders
 * and compare the returned paths as text, so a trailing slash matters. The log test also changes
 * environment variables, which belong to the whole process.
 */
#include "app/command_line.h"
#include "app/folders.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace velmora {
namespace {

using test::TempFolder;

struct CommandLineCase {
    // Printed when a check fails, since the loop would otherwise not tell which row it was at.
    const char* what;
    std::vector<std::string> words;
    // The expected return value of parse_command_line: whether a non-empty file name was found.
    // The other fields are filled in either way, as in the row with German but no file.
    bool has_file;
    std::string file;
    std::string skin;
    std::string lang;
};

TEST(CommandLine, ArgvCases)
{
    // A value runs on until the next option, its words joined by one blank. Only known names count
    // as options in the slash form, so /usr/share/x.ts and /German stay values, while any word in
    // the -- form here starts an option, known or not.
    const CommandLineCase cases[] = {
        {"no options", {}, false, "", "", ""},
        {"order free", {"/lang", "English", "/file", "/media/a.ts"}, true, "/media/a.ts", "", "English"},
        // The shell split an unquoted name at its blank.
        {"blank inside a value",
         {"/file", "/home/me/My", "Videos/a.ts", "/skin", "skin/Blue"},
         true,
         "/home/me/My Videos/a.ts",
         "skin/Blue",
         ""},
        {"blank inside one word", {"/file", "/home/me/My Videos/a.ts"}, true, "/home/me/My Videos/a.ts", "", ""},
        {"quotes kept", {"/file", "\"x.ts\""}, true, "\"x.ts\"", "", ""},
        {"unix path is no option",
         {"/file", "/usr/share/x.ts", "/lang", "/German"},
         true,
         "/usr/share/x.ts",
         "",
         "/German"},
        {"empty file", {"/file", ""}, false, "", "", ""},
        {"file without value", {"/lang", "German", "/file"}, false, "", "", "German"},
        {"last one wins",
         {"/file", "a.ts", "--file", "b.ts", "/lang", "French", "--lang=German"},
         true,
         "b.ts",
         "",
         "German"},
        {"gnu forms", {"--file=/tmp/x y.ts", "--skin", "skin/Blue/"}, true, "/tmp/x y.ts", "skin/Blue/", ""},
        {"options are case-sensitive", {"/FILE", "a.ts"}, false, "", "", ""},
        {"unknown -- option takes its words", {"--geometry", "800x600", "/file", "a.ts"}, true, "a.ts", "", ""},
        {"words before the first option", {"stray", "/file", "a.ts"}, true, "a.ts", "", ""},
    };
    for (const CommandLineCase& c : cases) {
        // A new object for each row, so that no value from the row before can hide a field left
        // unset.
        CommandLine line;
        EXPECT_EQ(parse_command_line(c.words, line), c.has_file) << c.what;
        EXPECT_EQ(line.start_file, c.file) << c.what;
        EXPECT_EQ(line.skin, c.skin) << c.what;
        EXPECT_EQ(line.language_name, c.lang) << c.what;
    }
}

TEST(CommandLine, HelpAndVersion)
{
    CommandLine line;
    // False only because no file was given; the help flag is reported separately.
    EXPECT_FALSE(parse_command_line(std::vector<std::string>{"--help"}, line));
    EXPECT_TRUE(line.help);
    CommandLine version;
    // Returns true because there is a file, so a caller has to look at the version flag before it
    // starts anything with that file.
    EXPECT_TRUE(parse_command_line(std::vector<std::string>{"/file", "a.ts", "--version"}, version));
    EXPECT_TRUE(version.version);
}

TEST(CommandLine, ArgumentWordsSkipTheProgramPath)
{
    const char* argv[] = {"/usr/bin/velmora", "/file", "a.ts"};
    // The first element of argv is the program path and is dropped, so a count of 3 gives two
    // words.
    EXPECT_EQ(argument_words(3, argv), (std::vector<std::string>{"/file", "a.ts"}));
}

TEST(Folders, SkinFolderRules)
{
    TempFolder program;
    // Only Default and Blue are created. skin/Missing still gives a path below the program folder,
    // so a returned folder need not exist.
    std::filesystem::create_directories(program.path() / "skin/Default/velmora");
    std::filesystem::create_directories(program.path() / "skin/Blue/velmora");
    const std::string p = program.str();
    struct {
        std::string option;
        std::string folder;
    } cases[] = {
        {"", p + "/skin/Default/velmora/"},
        {"skin/Blue", p + "/skin/Blue/velmora/"},
        {"skin/Blue/", p + "/skin/Blue/velmora/"},
        {"/opt/skins/Red", "/opt/skins/Red/velmora/"}, // absolute: used as it stands
        {"skin/Missing", p + "/skin/Missing/velmora/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(skin_folder(p, c.option), c.folder) << c.option;
}

TEST(Folders, DataFolderFallsBackToTheInstalledShareFolder)
{
    TempFolder prefix;
    // The installed layout: for a program in prefix/bin the data lies in prefix/share/velmora,
    // next to bin and not below it.
    std::filesystem::create_directories(prefix.path() / "bin");
    std::filesystem::create_directories(prefix.path() / "share/velmora/language/velmora");
    std::filesystem::create_directories(prefix.path() / "share/velmora/skin/Blue/velmora");
    const std::string bin = prefix.str() + "/bin";
    // Falls back because bin has no language folder at this point.
    EXPECT_EQ(language_folder(bin), prefix.str() + "/share/velmora/language/velmora/");
    EXPECT_EQ(skin_folder(bin, "skin/Blue"), prefix.str() + "/share/velmora/skin/Blue/velmora/");
    // The program folder comes first.
    std::filesystem::create_directories(prefix.path() / "bin/language/velmora");
    // The same argument now gives another answer, so the lookup has to test the disk on each call
    // and not remember its first result.
    EXPECT_EQ(language_folder(bin), bin + "/language/velmora/");
}

TEST(Folders, ProgramFolderIsTheFolderOfThisTest)
{
    std::string folder = program_folder();
    // Looks for this test's own executable by name, so renaming the test program means changing
    // the name here.
    EXPECT_TRUE(std::filesystem::exists(folder + "/app_command_line_test")) << folder;
    // Without a slash at the end, because callers append "/..." themselves.
    EXPECT_NE(folder.back(), '/');
}

TEST(Folders, LogGoesToTheStateFolderWhenTheProgramFolderIsNotWritable)
{
    TempFolder program, state;
    // A writable program folder wins, whatever the environment says.
    EXPECT_EQ(log_file_path(program.str()), program.path() / "velmora.log");

    ::setenv("XDG_STATE_HOME", state.str().c_str(), 1);
    // A folder that does not exist stands for one that cannot be written.
    EXPECT_EQ(log_file_path(program.str() + "/not-there"), state.path() / "velmora" / "velmora.log");
    // The lookup creates the velmora folder itself, so the log can be opened straight away.
    EXPECT_TRUE(std::filesystem::is_directory(state.path() / "velmora"));

    // A relative XDG_STATE_HOME is ignored, as XDG asks.
    ::setenv("XDG_STATE_HOME", "relative", 1);
    ::setenv("HOME", state.str().c_str(), 1);
    // With the relative value ignored, the path is built from HOME and .local/state.
    EXPECT_EQ(log_file_path(program.str() + "/not-there"), state.path() / ".local/state/velmora/velmora.log");
    ::unsetenv("XDG_STATE_HOME");
}

} // namespace
} // namespace velmora
