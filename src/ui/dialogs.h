#pragma once
// Everything the job window asks the user through a modal dialog: message
// boxes (the burner's Prompter) and the file and folder choosers. The window
// takes both as interfaces so that tests can answer them.

#include "burn/listener.h"

#include <QString>
#include <QStringList>

class QWidget;

namespace velmora::ui {

// Message boxes with the application's title. Safe to call from any thread:
// a worker's call is carried to the window's thread and waits for the answer.
class MessageBoxPrompter : public Prompter {
public:
    void show(const std::string& text, BoxIcon icon) override;
    BoxAnswer ask_yes_no(const std::string& text) override;
    BoxAnswer ask_yes_no_cancel(const std::string& text) override;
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
