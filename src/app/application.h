#pragma once
// The application object: start-up from the command line to the job window,
// and the exit step. The window, the skin and the recorder layer are plugged
// in from outside, so this code needs neither Qt nor the burner.

#include "app/command_line.h"
#include "app/folders.h"
#include "app/settings.h"

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace velmora {

// The project's version, defined once in CMakeLists.txt.
inline constexpr const char* kVersionText = VELMORA_VERSION;

// The recorder layer as start-up sees it: started before the languages are
// loaded, shut down in the exit step.
class RecorderLibrary {
public:
    virtual ~RecorderLibrary() = default;
    // 0 on success, else the library's failure number.
    virtual long up_start() = 0;
    virtual void down_shut() = 0;
};

class Application;

struct ApplicationHooks {
    // Loads the skin file (a style sheet); its result is not used.
    std::function<void(const std::string& skin_file)> start_skin;
    // Background and text colour of every dialog.
    std::function<void(Color background, Color text)> set_dialog_colors;
    RecorderLibrary* recorder = nullptr;
    // Creates the job window, hands it pending_files and runs it modally;
    // returns when it has closed.
    std::function<void(Application&)> show_main_window;
};

class Application {
public:
    explicit Application(ApplicationHooks hooks = {}, std::string program_folder = velmora::program_folder());

    // Start-up; arguments are the words after the program path. Without a
    // file the window opens empty. Returns false always: the program ends
    // when the window closes.
    bool init_instance(std::span<const std::string> arguments);
    // Shuts the recorder layer down, writes the closing banner and closes
    // the log; returns the exit status (0 after a run, 2 when nothing was
    // started).
    int exit_instance();

    bool started() const { return started_; }
    const CommandLine& command_line() const { return command_line_; }
    const std::string& program_folder() const { return program_folder_; }

    std::string skin_folder;
    std::string language_name;
    std::string start_file;
    Color button_text_color = 0;
    Color static_text_color = 0;
    Color dialog_background_color = 0;
    // Files the job window adds 500 ms after it opens.
    std::vector<std::string> pending_files;

private:
    ApplicationHooks hooks_;
    std::string program_folder_;
    CommandLine command_line_;
    bool started_ = false;
    bool recorder_started_ = false;
};

// The whole program around a job window: "--help" and "--version" print and
// return 0, otherwise start-up, the window (empty without a file) and the
// exit step.
int run_application(int argc, const char* const* argv, ApplicationHooks hooks);

} // namespace velmora
