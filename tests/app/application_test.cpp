#include "app/application.h"
#include "app/language.h"
#include "app/log.h"

#include "support/files.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace velmora {
namespace {

using test::read_text;
using test::TempFolder;

// Records the order in which start-up and exit call the plugged-in parts.
struct FakeRecorder : RecorderLibrary {
    // Keeps a reference to the caller's list, which therefore has to outlive the recorder.
    explicit FakeRecorder(std::vector<std::string>& calls, long result) : calls(calls), result(result) {}
    long up_start() override
    {
        // The call is recorded whatever the result, so a failing start shows up in the order too.
        // 0 counts as success; 42 ends up as the exception number in the log.
        calls.push_back("up_start");
        return result;
    }
    void down_shut() override { calls.push_back("down_shut"); }
    std::vector<std::string>& calls;
    long result;
};

class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Nothing may go to the user's home folder.
        ::setenv("XDG_STATE_HOME", state.str().c_str(), 1);
        ::setenv("HOME", state.str().c_str(), 1);
        // ButtonTextColor=300 is a single number above 255. The tests expect 44, 44, 44 from it:
        // 300 - 256 = 44, used for all three parts.
        program.write("skin/Default/velmora/velmora.ini", "[Color]\nDialogBackgroundColor=255, 255, 255\n"
                                                          "ButtonTextColor=300\nStaticTextColor=1,2,3\n");
        // Has no background or static text colour, so with this skin the colour hook gets 0 for
        // both arguments.
        program.write("skin/Blue/velmora/velmora.ini", "[Color]\nButtonTextColor=0, 0, 255\n");
        program.write("language/velmora/german.ini", "[Info]\nLanguage=German\n[VELMORA_DLG]\nbtnUpInfo=Hoch\n");
    }
    void TearDown() override
    {
        // Receivers and the log file name are process-wide, so they are put back here for the next
        // test. This runs while the temporary folders still exist, and the log is closed before
        // its name changes.
        clear_log_receivers();
        close_log();
        set_log_file_name("velmora.log");
    }

    // The lambdas capture the fixture and h.recorder points at its member, so an Application built
    // from these hooks must not outlive the test.
    ApplicationHooks hooks()
    {
        ApplicationHooks h;
        h.start_skin = [this](const std::string& file) { calls.push_back("skin " + file); };
        h.set_dialog_colors = [this](Color background, Color text) {
            calls.push_back("colors " + std::to_string(background) + " " + std::to_string(text));
        };
        h.recorder = &recorder;
        h.show_main_window = [this](Application& app) {
            // at(0) throws if start-up has not queued the file yet, and the button text shows that
            // the language was chosen before the window opens.
            calls.push_back("window " + app.pending_files.at(0) + " " + get_text("VELMORA_DLG", "btnUpInfo"));
            log_message(0, 0, "from the window");
        };
        return h;
    }

    TempFolder program, state;
    std::vector<std::string> calls;
    // Declared after calls, so the list it refers to is built earlier and destroyed later.
    FakeRecorder recorder{calls, 0};
};

TEST_F(ApplicationTest, WithoutAFileNothingStartsAndNothingIsLogged)
{
    // No words at all, a /file with no value, and a language alone all count as having no file.
    for (std::vector<std::string> words : {std::vector<std::string>{}, {"/file"}, {"/lang", "German"}}) {
        Application app(hooks(), program.str());
        // init_instance also returns false after a complete run, as the next test shows. The exit
        // status tells the two apart: 2 here, 0 there.
        EXPECT_FALSE(app.init_instance(words));
        EXPECT_FALSE(app.started());
        EXPECT_EQ(app.exit_instance(), 2);
    }
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(std::filesystem::exists(program.path() / "velmora.log"));
}

TEST_F(ApplicationTest, StartUpRunsItsStepsInOrderAndTheLogIsFramed)
{
    program.write("velmora.log", "last run\r\n");
    Application app(hooks(), program.str());
    // The file name arrives as two words and is joined again with one blank; the skin path is
    // relative to the program folder.
    std::vector<std::string> words{"/skin", "skin/Blue/", "/lang", "German", "/file", "/media/My", "Videos/a.ts"};
    EXPECT_FALSE(app.init_instance(words));
    EXPECT_EQ(app.start_file, "/media/My Videos/a.ts");
    EXPECT_EQ(app.language_name, "German");
    EXPECT_EQ(app.skin_folder, program.str() + "/skin/Blue/velmora/");
    EXPECT_EQ(app.button_text_color, make_color(0, 0, 255));
    EXPECT_EQ(app.exit_instance(), 0);

    // Compared after exit_instance, since down_shut is recorded only there.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "colors 0 0",
                         "skin " + program.str() + "/skin/Blue/velmora/velmoraskin.urf",
                         "up_start",
                         "window /media/My Videos/a.ts Hoch",
                         "down_shut",
                     }));

    std::string log = read_text(program.path() / "velmora.log");
    ASSERT_TRUE(log.starts_with("last run\r\n")) << log;
    std::vector<std::string> texts;
    // Keeps what follows the second tab, so stamp and level drop out. For a line without tabs the
    // inner find gives npos, and npos + 1 wraps to 0; the outer find then fails as well and the
    // line is kept whole, as with "last run".
    for (size_t start = 0, at; (at = log.find("\r\n", start)) != std::string::npos; start = at + 2) {
        std::string line = log.substr(start, at - start);
        size_t tab = line.find('\t', line.find('\t') + 1);
        texts.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
    }
    EXPECT_EQ(texts,
              (std::vector<std::string>{"last run", "********** Report session started **********", "Version: 2.00",
                                        "from the window", "********** Report session closed **********", "", ""}));
    EXPECT_TRUE(log.ends_with("closed **********\r\n\r\n\r\n"));
}

TEST_F(ApplicationTest, DefaultsAndAFailingRecorder)
{
    FakeRecorder failing{calls, 42};
    ApplicationHooks h = hooks();
    h.recorder = &failing;
    Application app(h, program.str());
    // /lang comes last without a value, which leaves the language at English.
    app.init_instance(std::vector<std::string>{"/file", "a.ts", "/lang"});
    EXPECT_EQ(app.language_name, "English");
    EXPECT_EQ(app.skin_folder, program.str() + "/skin/Default/velmora/");
    EXPECT_EQ(app.dialog_background_color, make_color(255, 255, 255));
    EXPECT_EQ(app.button_text_color, make_color(44, 44, 44));
    EXPECT_EQ(app.static_text_color, make_color(1, 2, 3));
    EXPECT_EQ(calls.at(0), "colors " + std::to_string(make_color(255, 255, 255)) + " 0");
    // No English file here: the built-in text.
    EXPECT_EQ(calls.at(3), "window a.ts Up");
    app.exit_instance();

    std::string log = read_text(program.path() / "velmora.log");
    EXPECT_NE(log.find("\terror\tDeviceInfoThread: StarBurn_UpStart() failed, exception 42\r\n"), std::string::npos);
}

TEST_F(ApplicationTest, RunWithoutAFileEndsWithItsStatus)
{
    // Help and version end with 0 even when a file is given, and without starting anything; a
    // missing file gives 2.
    struct {
        std::vector<const char*> argv;
        int status;
    } cases[] = {
        {{"velmora", "--help"}, 0},
        {{"velmora", "--version", "/file", "a.ts"}, 0},
        {{"velmora"}, 2},
        {{"velmora", "/lang", "German"}, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_application(int(c.argv.size()), c.argv.data(), hooks()), c.status) << c.argv.back();
    }
    EXPECT_TRUE(calls.empty());
}

TEST_F(ApplicationTest, TheShippedDataIsFoundFromTheBuildTree)
{
    // The build tree links the source data where the installed layout has it.
    const std::string programs = std::string(VELMORA_BINARY_DIR) + "/src/cli";
    // Needs the build tree on disk, because VELMORA_BINARY_DIR is a path fixed when the test is
    // compiled.
    EXPECT_TRUE(std::filesystem::exists(skin_folder(programs, "") + "btn_start_m.bmp"));
    EXPECT_TRUE(std::filesystem::exists(language_folder(programs) + "english.ini"));
}

} // namespace
} // namespace velmora
