#pragma once
// Everything the job window asks the user through a modal dialog: message
// boxes (the burner's Prompter, with the window's own end-of-job summary and
// power-off countdown) and the file and folder choosers. The window takes
// both as interfaces so that tests can answer them.

#include "burn/listener.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

class QWidget;

namespace velmora::ui {

// The end of a job as the user reads it: the headline ("Completed",
// "Completed with 2 warnings", "Failed: ...", "Cancelled"), a line for each
// thing worth knowing, and the log that has the rest.
struct JobEnd {
    std::string headline;
    std::vector<std::string> lines;
    BoxIcon icon = BoxIcon::none;
    std::string log_file;
};

// The window's boxes beyond the burner's.
class WindowPrompter : public Prompter {
public:
    // The summary at the end of a job, with a way to open the log.
    virtual void show_job_end(const JobEnd& end);
    // A countdown: text holds "%1" for the seconds left; true when it ran
    // out, false when the user pressed `cancel`.
    virtual bool count_down(const std::string& text, int seconds, const std::string& cancel);
};

// Message boxes with the application's title. Safe to call from any thread:
// a worker's call is carried to the window's thread and waits for the answer.
// A question's default is the answer that changes nothing (No, Cancel).
class MessageBoxPrompter : public WindowPrompter {
public:
    void show(const std::string& text, BoxIcon icon) override;
    BoxAnswer ask_yes_no(const std::string& text) override;
    BoxAnswer ask_yes_no_cancel(const std::string& text) override;
    BoxAnswer ask(const std::string& text, const BoxButtons& buttons) override;
    void show_job_end(const JobEnd& end) override;
    bool count_down(const std::string& text, int seconds, const std::string& cancel) override;
};

// The application's title on every box.
QString application_title();

class FileChooser {
public:
    virtual ~FileChooser() = default;
    // Existing files of the filter; empty when cancelled.
    virtual QStringList open_files(QWidget* owner, const QString& title, const QString& folder,
                                   const QString& filter) = 0;
    // A file name to save as (the user confirmed replacing an existing file),
    // the dialog opened at `from`; empty when cancelled.
    virtual QString save_file(QWidget* owner, const QString& filter, const QString& from) = 0;
    // An existing folder, the chooser opened at `from`; empty when cancelled.
    virtual QString choose_folder(QWidget* owner, const QString& caption, const QString& instruction,
                                  const QString& from) = 0;
};

class QtFileChooser : public FileChooser {
public:
    QStringList open_files(QWidget* owner, const QString& title, const QString& folder, const QString& filter) override;
    QString save_file(QWidget* owner, const QString& filter, const QString& from) override;
    QString choose_folder(QWidget* owner, const QString& caption, const QString& instruction,
                          const QString& from) override;
};

} // namespace velmora::ui
