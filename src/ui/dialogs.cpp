/*
 * Shows modal message boxes and file choosers and turns their results into plain values. Each
 * message box is built and run inside a function handed to on_window_thread, so a worker can ask
 * and is blocked until the user has answered. The file choosers do not take that path and must be
 * called on the application's thread.
 */
#include "ui/dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QThread>

namespace velmora::ui {
namespace {

// Runs f on the application's thread and returns its result.
template <typename F>
auto on_window_thread(F f) -> decltype(f())
{
    // A direct call is required here: a blocking queued call to one's own thread would wait for
    // itself forever.
    if (QThread::currentThread() == qApp->thread())
        return f();
    // Needs a result type that can be default-constructed, so f may not return void. Capturing by
    // reference is sound because this frame waits until f has finished. The application's thread
    // must be running its event loop, or the caller keeps waiting.
    decltype(f()) result{};
    QMetaObject::invokeMethod(
        qApp, [&] { result = f(); }, Qt::BlockingQueuedConnection);
    return result;
}

// Any button not listed, Ok included, becomes ok.
BoxAnswer answer_of(int button)
{
    switch (button) {
    case QMessageBox::Yes: return BoxAnswer::yes;
    case QMessageBox::No: return BoxAnswer::no;
    case QMessageBox::Cancel: return BoxAnswer::cancel;
    default: return BoxAnswer::ok;
    }
}

// Null when no window of the application is active; the box then has no parent. It is called
// inside the functions passed on, so it runs on the application's thread.
QWidget* box_owner() { return QApplication::activeWindow(); }

} // namespace

QString application_title() { return QStringLiteral("Velmora"); }

void MessageBoxPrompter::show(const std::string& text, BoxIcon icon)
{
    on_window_thread([&] {
        QMessageBox::Icon kind = icon == BoxIcon::information   ? QMessageBox::Information
                                 : icon == BoxIcon::exclamation ? QMessageBox::Warning
                                                                : QMessageBox::NoIcon;
        QMessageBox box(kind, application_title(), QString::fromStdString(text), QMessageBox::Ok, box_owner());
        // The result is not used, but on_window_thread needs a value to return.
        return box.exec();
    });
}

BoxAnswer MessageBoxPrompter::ask_yes_no(const std::string& text)
{
    return on_window_thread([&] {
        // With just these two buttons, Escape or closing the box counts as No.
        QMessageBox box(QMessageBox::Question, application_title(), QString::fromStdString(text),
                        QMessageBox::Yes | QMessageBox::No, box_owner());
        return answer_of(box.exec());
    });
}

BoxAnswer MessageBoxPrompter::ask_yes_no_cancel(const std::string& text)
{
    return on_window_thread([&] {
        // Here Escape or closing the box counts as Cancel.
        QMessageBox box(QMessageBox::Warning, QString(), QString::fromStdString(text),
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        return answer_of(box.exec());
    });
}

QStringList QtFileChooser::open_files(QWidget* owner, const QString& title, const QString& folder,
                                      const QString& filter)
{
    return QFileDialog::getOpenFileNames(owner, title, folder, filter);
}

QString QtFileChooser::save_file(QWidget* owner, const QString& filter, const QString& from)
{
    // QFileDialog asks before replacing an existing file.
    return QFileDialog::getSaveFileName(owner, QString(), from, filter);
}

QString QtFileChooser::choose_folder(QWidget* owner, const QString& caption, const QString& instruction,
                                     const QString& from)
{
    QFileDialog chooser(owner, caption);
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setOption(QFileDialog::ShowDirsOnly);
    chooser.setLabelText(QFileDialog::LookIn, instruction);
    // A folder that no longer exists is replaced by the home folder.
    chooser.setDirectory(QDir(from).exists() ? from : QDir::homePath());
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty())
        return {};
    return chooser.selectedFiles().first();
}

} // namespace velmora::ui
