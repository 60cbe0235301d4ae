#pragma once
// Helpers of the window tests: the application on the offscreen platform,
// a prompter and file chooser that tests answer, a fake power-off, and a
// job window over the source tree's default skin.

#include "app/language.h"
#include "app/log.h"
#include "support/temp_folder.h"
#include "demux/probe.h"
#include "ui/dialogs.h"
#include "ui/job_dialog.h"
#include "ui/power_off.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <stdlib.h>

namespace velmora::ui::test {

using velmora::test::TempFolder;

// One application for the whole test program, never on a real display.
inline QApplication& app()
{
    static int argc = 1;
    static char name[] = "velmora-ui-test";
    static char* argv[] = {name, nullptr};
    static QApplication* application = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *application;
}

// Waits, serving the window's events, until done() holds or ms have passed.
inline bool wait_until(const std::function<bool()>& done, int ms = 20000) { return QTest::qWaitFor(done, ms); }

struct ScriptedPrompter : Prompter {
    std::vector<std::string> boxes;
    std::deque<BoxAnswer> answers; // for the questions; yes when empty
    std::function<void(const std::string&)> on_box;

    void show(const std::string& text, BoxIcon) override { record(text); }
    BoxAnswer ask_yes_no(const std::string& text) override { return answer(text); }
    BoxAnswer ask_yes_no_cancel(const std::string& text) override { return answer(text); }

private:
    void record(const std::string& text)
    {
        // Boxes may come from the workers' threads.
        std::lock_guard lock(mutex);
        boxes.push_back(text);
        if (on_box)
            on_box(text);
    }
    BoxAnswer answer(const std::string& text)
    {
        record(text);
        std::lock_guard lock(mutex);
        if (answers.empty())
            return BoxAnswer::yes;
        BoxAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    std::recursive_mutex mutex;
};

struct FakeChooser : FileChooser {
    QStringList files;
    QString save_name;
    QString folder;
    QString last_open_folder;
    QString last_filter;
    QString last_save_from;
    QString last_folder_from;

    QStringList open_files(QWidget*, const QString&, const QString& from, const QString& filter) override
    {
        last_open_folder = from;
        last_filter = filter;
        return files;
    }
    QString save_file(QWidget*, const QString&, const QString& from) override
    {
        last_save_from = from;
        return save_name;
    }
    QString choose_folder(QWidget*, const QString&, const QString&, const QString& from) override
    {
        last_folder_from = from;
        return folder;
    }
};

// Records the steps of a power-off; fail_at names the step that fails.
struct FakePower : PowerControl {
    std::vector<std::string> calls;
    std::string fail_at;
    std::string message;
    int seconds = 0;

    bool step(const char* name)
    {
        calls.push_back(name);
        return fail_at != name;
    }
    bool open_session() override { return step("open"); }
    bool enable_privilege() override { return step("enable"); }
    bool schedule_power_off(const std::string& text, int in_seconds) override
    {
        message = text;
        seconds = in_seconds;
        return step("schedule");
    }
    bool disable_privilege() override { return step("disable"); }
};

// A job window over the default skin of the source tree, with the recorders
// of a simulated configuration (none unless a test writes some).
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        ::setenv("XDG_STATE_HOME", temp.str().c_str(), 1);
        ::setenv("VELMORA_EXTRA_DRIVES", "", 1);
        set_recorders("[Recorders]\ncount=0\n");
        language_list() = LanguageList{};
    }
    void TearDown() override
    {
        window.reset();
        ::unsetenv("VELMORA_SIMULATED_RECORDERS");
    }

    void set_recorders(const std::string& ini)
    {
        // A new name each time: the backend is made once per file name.
        static int serial = 0;
        const std::string name = "recorders" + std::to_string(++serial) + ".ini";
        ::setenv("VELMORA_SIMULATED_RECORDERS", temp.write(name, ini).c_str(), 1);
    }

    // Opens the window and waits for its device scan to be shown.
    JobDialog& open(std::vector<std::string> pending = {})
    {
        JobDialogSettings settings;
        settings.program_folder = temp.str();
        settings.skin_folder = std::string(VELMORA_SOURCE_DIR) + "/data/skin/Default/velmora/";
        settings.button_text_color = make_color(255, 255, 255);
        settings.static_text_color = make_color(1, 2, 3);
        settings.default_output = temp.str() + "/output.iso";
        window = std::make_unique<JobDialog>(settings, prompter, chooser, power);
        window->pending_files = std::move(pending);
        window->show();
        window->device_list()->wait_for_scan();
        QTest::qWait(20);
        return *window;
    }

    template <typename T>
    T* control(int id) const
    {
        return window->control<T>(id);
    }
    // Near the left end, where a radio's or a check box's text is.
    void click(int id)
    {
        QWidget* w = control<QWidget>(id);
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(12, w->height() / 2));
    }

    TempFolder temp;
    ScriptedPrompter prompter;
    FakeChooser chooser;
    FakePower power;
    std::unique_ptr<JobDialog> window;
};

} // namespace velmora::ui::test
