/*
 * Shows Qt's modal boxes and choosers and turns what the user pressed into plain answers. The
 * MessageBoxPrompter methods build, run and destroy their box inside a lambda passed to
 * on_window_thread, so a worker that asks stays blocked until the box closes. WindowPrompter's own
 * versions are the plain fallback, built on show or on no box at all. The QtFileChooser methods
 * make no such thread switch and have to be called on the application's thread.
 */
#include "ui/dialogs.h"

#include "app/language.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace velmora::ui {
namespace {

// Runs f on the application's thread and returns its result.
template <typename F>
auto on_window_thread(F f) -> decltype(f())
{
    // A blocking queued call to the thread it is made from would deadlock, so here f runs
    // directly.
    if (QThread::currentThread() == qApp->thread())
        return f();
    // The result is built first and assigned later, so f must return a default-constructible type
    // and not void; lambdas with nothing to report return an int.
    decltype(f()) result{};
    // The wait keeps f and everything it captured by reference alive until it has run. It ends
    // only if the application's thread is serving its event loop.
    QMetaObject::invokeMethod(
        qApp, [&] { result = f(); }, Qt::BlockingQueuedConnection);
    return result;
}

// Any button besides Yes, No and Cancel counts as ok.
BoxAnswer answer_of(int button)
{
    switch (button) {
    case QMessageBox::Yes: return BoxAnswer::yes;
    case QMessageBox::No: return BoxAnswer::no;
    case QMessageBox::Cancel: return BoxAnswer::cancel;
    default: return BoxAnswer::ok;
    }
}

// Null when none of the application's windows is active; the box then has no parent. It touches
// widgets, so it is called inside the lambdas.
QWidget* box_owner() { return QApplication::activeWindow(); }

QString qtext(const std::string& text) { return QString::fromStdString(text); }

QMessageBox::Icon icon_of(BoxIcon icon)
{
    return icon == BoxIcon::information   ? QMessageBox::Information
           : icon == BoxIcon::exclamation ? QMessageBox::Warning
                                          : QMessageBox::NoIcon;
}

// More lines than this go under "Show Details...": the box stays on the screen.
constexpr size_t kLinesShown = 10;

} // namespace

QString application_title() { return QStringLiteral("Velmora"); }

// Folds the summary into one text for show: "Failed" with the lines "a" and "b" becomes three
// lines. The log file is not offered here.
void WindowPrompter::show_job_end(const JobEnd& end)
{
    std::string text = end.headline;
    for (const std::string& line : end.lines)
        text += "\n" + line;
    show(text, end.icon);
}

// Answers at once as if the time had run out, without waiting or asking.
bool WindowPrompter::count_down(const std::string&, int, const std::string&) { return true; }

void MessageBoxPrompter::show(const std::string& text, BoxIcon icon)
{
    on_window_thread([&] {
        QMessageBox box(icon_of(icon), application_title(), qtext(text), QMessageBox::Ok, box_owner());
        // The value is returned only because on_window_thread needs one.
        return box.exec();
    });
}

BoxAnswer MessageBoxPrompter::ask_yes_no(const std::string& text)
{
    return on_window_thread([&] {
        QMessageBox box(QMessageBox::Question, application_title(), qtext(text), QMessageBox::Yes | QMessageBox::No,
                        box_owner());
        // Enter changes nothing: closing, replacing and erasing take a Yes.
        box.setDefaultButton(QMessageBox::No);
        // Escape and closing the box count as No.
        box.setEscapeButton(QMessageBox::No);
        return answer_of(box.exec());
    });
}

BoxAnswer MessageBoxPrompter::ask_yes_no_cancel(const std::string& text)
{
    return on_window_thread([&] {
        QMessageBox box(QMessageBox::Warning, QString(), qtext(text),
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        // Escape needs no setting here: Qt takes a box's Cancel button for it.
        box.setDefaultButton(QMessageBox::Cancel);
        return answer_of(box.exec());
    });
}

// The buttons carry custom texts and so have no standard value for answer_of; the answer is found
// by comparing the clicked button's pointer.
BoxAnswer MessageBoxPrompter::ask(const std::string& text, const BoxButtons& buttons)
{
    return on_window_thread([&] {
        QMessageBox box(QMessageBox::Warning, application_title(), qtext(text), QMessageBox::NoButton, box_owner());
        QPushButton* yes = box.addButton(qtext(buttons.yes), QMessageBox::AcceptRole);
        // An empty text leaves the No button out, and the pointer stays null for the checks below.
        QPushButton* no = buttons.no.empty() ? nullptr : box.addButton(qtext(buttons.no), QMessageBox::AcceptRole);
        QPushButton* cancel = box.addButton(qtext(buttons.cancel), QMessageBox::RejectRole);
        yes->setObjectName("yes");
        if (no)
            no->setObjectName("no");
        cancel->setObjectName("cancel");
        // A default of no without a No button gives null here, and Cancel becomes the default, as
        // it does for any other answer.
        QPushButton* fallback = buttons.default_answer == BoxAnswer::yes  ? yes
                                : buttons.default_answer == BoxAnswer::no ? no
                                                                          : nullptr;
        box.setDefaultButton(fallback ? fallback : cancel);
        // Closing the box then reports Cancel as the clicked button.
        box.setEscapeButton(cancel);
        box.exec();
        return box.clickedButton() == yes  ? BoxAnswer::yes
               : box.clickedButton() == no ? BoxAnswer::no
                                           : BoxAnswer::cancel;
    });
}

void MessageBoxPrompter::show_job_end(const JobEnd& end)
{
    on_window_thread([&] {
        QMessageBox box(icon_of(end.icon), application_title(), qtext(end.headline), QMessageBox::Ok, box_owner());
        box.setObjectName("job_end");
        QStringList lines;
        for (const std::string& line : end.lines)
            lines << qtext(line);
        // Ten lines are still shown in full. With eleven, the box shows the first ten and the
        // details hold all eleven, so they can be read there without a gap.
        if (size_t(lines.size()) <= kLinesShown) {
            box.setInformativeText(lines.join('\n'));
        } else {
            box.setInformativeText(QStringList(lines.mid(0, int(kLinesShown))).join('\n'));
            box.setDetailedText(lines.join('\n'));
        }
        // Wide enough for a path and a verdict on a line, where the screen is.
        if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
            // A message box sizes itself to its layout, so the width is forced by an empty spacer
            // in a new row across all columns. A screen 1920 wide gives min(520, 1280) = 520, one
            // 600 wide gives 400.
            const QScreen* screen = box.screen();
            const int width = std::min(520, screen ? screen->availableGeometry().width() * 2 / 3 : 520);
            grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                          grid->columnCount());
        }
        QPushButton* log = nullptr;
        if (!end.log_file.empty())
            log = box.addButton(qtext(get_text(kDialogSection, "btnOpenLogInfo", "Open the log")),
                                QMessageBox::ActionRole);
        box.setDefaultButton(QMessageBox::Ok);
        box.exec();
        // The log opens after the box has closed. Testing the pointer first keeps a missing button
        // from matching a null clicked button.
        if (log && box.clickedButton() == log)
            QDesktopServices::openUrl(QUrl::fromLocalFile(qtext(end.log_file)));
        return 0;
    });
}

// The text keeps its "%1" and is filled anew for each number. With 3 seconds the box shows 3, 2, 1
// and closes on the third tick; with zero or less it closes on the first.
bool MessageBoxPrompter::count_down(const std::string& text, int seconds, const std::string& cancel)
{
    return on_window_thread([&] {
        QMessageBox box(QMessageBox::Warning, application_title(), QString(), QMessageBox::NoButton, box_owner());
        box.setObjectName("count_down");
        QPushButton* stop = box.addButton(qtext(cancel), QMessageBox::RejectRole);
        box.setDefaultButton(stop);
        box.setEscapeButton(stop);
        int left = seconds;
        const QString words = qtext(text);
        box.setText(words.arg(left));
        // Set by the timer alone, so the button, Escape and closing the box all leave it false.
        bool ran_out = false;
        QTimer tick;
        // The lambda uses the locals by reference: it runs inside exec's event loop, on this same
        // thread, while they are alive.
        QObject::connect(&tick, &QTimer::timeout, &box, [&] {
            if (--left <= 0) {
                ran_out = true;
                box.done(0);
                return;
            }
            box.setText(words.arg(left));
        });
        tick.start(1000);
        box.exec();
        return ran_out;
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
    // A starting folder that no longer exists is replaced by the home folder.
    chooser.setDirectory(QDir(from).exists() ? from : QDir::homePath());
    // Accepting with nothing selected is treated like cancelling.
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty())
        return {};
    return chooser.selectedFiles().first();
}

} // namespace velmora::ui
