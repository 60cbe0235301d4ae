/*
 * Runs the program from its argument words to its exit status. run_application answers the two
 * printing options itself; otherwise it builds an Application, whose init_instance settles folders
 * and colours, opens the log, starts the recorder layer, loads the languages and then waits in the
 * window hook. Hooks are optional, so each is tested before use. exit_instance then closes what
 * the two started flags say was opened.
 */
#include "app/application.h"

#include "app/language.h"
#include "app/log.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace velmora {

Application::Application(ApplicationHooks hooks, std::string program_folder)
    : hooks_(std::move(hooks)), program_folder_(std::move(program_folder))
{
}

bool Application::init_instance(std::span<const std::string> arguments)
{
    // Without a file the window opens empty: the desktop's menu starts it so.
    parse_command_line(arguments, command_line_);
    start_file = command_line_.start_file;
    language_name = command_line_.language_name;
    if (language_name.empty())
        language_name = "English";

    skin_folder = velmora::skin_folder(program_folder_, command_line_.skin);

    SkinColors colors = read_skin_colors(skin_folder + "velmora.ini");
    button_text_color = colors.button_text_color;
    static_text_color = colors.static_text_color;
    dialog_background_color = colors.dialog_background_color;
    if (hooks_.set_dialog_colors)
        hooks_.set_dialog_colors(dialog_background_color, make_color(0, 0, 0));

    if (hooks_.start_skin)
        hooks_.start_skin(skin_folder + "velmoraskin.urf");

    // Clearing first keeps a repeated start-up from registering write_log_line a second time.
    clear_log_receivers();
    add_log_receiver(write_log_line, 0);
    set_log_file_name(log_file_path(program_folder_));
    started_ = true;
    log_message(0, 0, "********** Report session started **********");
    log_message(0, 0, "Version: %s", kVersionText);

    if (hooks_.recorder) {
        long result = hooks_.recorder->up_start();
        // Set even when up_start reports failure, so exit_instance calls down_shut in that case
        // too; the failure is only logged and start-up goes on.
        recorder_started_ = true;
        if (result != 0)
            log_message(0, 3, "DeviceInfoThread: StarBurn_UpStart() failed, exception %ld", result);
    }

    LanguageList& languages = language_list();
    // Emptied before loading, so that no languages stay from an earlier start-up.
    languages = LanguageList{};
    languages.load_languages(language_folder(program_folder_));
    languages.select_language(language_name);

    // The error_code overload makes a path that cannot be examined count as missing instead of
    // throwing.
    pending_files = start_files(command_line_, [](const std::string& path) {
        std::error_code ec;
        return std::filesystem::exists(path, ec);
    });
    if (hooks_.show_main_window)
        hooks_.show_main_window(*this);
    return false;
}

int Application::exit_instance()
{
    if (!started_)
        return 2;
    // Only a layer that was started is shut down.
    if (recorder_started_ && hooks_.recorder)
        hooks_.recorder->down_shut();
    // With the flags cleared, a second call returns 2 and does not shut the recorder down again.
    recorder_started_ = false;
    log_message(0, 0, "********** Report session closed **********");
    close_log();
    started_ = false;
    return 0;
}

int run_application(int argc, const char* const* argv, ApplicationHooks hooks)
{
    std::vector<std::string> arguments = argument_words(argc, argv);
    // A separate parse, so that help and version answer before a log is opened or a hook called;
    // init_instance parses the same words again.
    CommandLine peek;
    parse_command_line(arguments, peek);
    if (peek.help) {
        std::printf("usage: velmora [FILE...] [/file PATH...] [/skin FOLDER] [/lang LANGUAGE]\n"
                    "  FILE, /file, --file     input files to list as the window opens (.ts, .m2ts, .mts, .mkv,\n"
                    "                          .mp4, .mov, .vob, .evob or .sup); without one the window opens empty\n"
                    "  /skin, --skin FOLDER    skin folder, relative to the program's data folder\n"
                    "  /lang, --lang LANGUAGE  language name as written in the language files\n");
        return 0;
    }
    if (peek.version) {
        std::printf("Velmora %s\n", kVersionText);
        return 0;
    }

    Application application(std::move(hooks));
    application.init_instance(arguments);
    return application.exit_instance();
}

} // namespace velmora
