/*
 * Drives the job window through one image job without a user, and measures whether its captions
 * fit. A 100 ms timer calls poll, which looks at the current step, acts once its condition holds,
 * and returns, so the window's own event loop keeps running between looks. The timer also fires
 * inside the loop of a modal box, which is how a box that blocks its caller can be pictured and
 * then closed. The picture of the running job comes from the progress_shown signal instead, and
 * the two share step_, busy_saved_ and busy_fallback_.
 */
#include "ui/shots.h"

#include "ui/about_box.h"
#include "ui/drive_entry.h"
#include "ui/job_dialog.h"
#include "ui/skin_button.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTreeWidget>

namespace velmora::ui {

// Each kind of control has its own estimate of the width its text needs, and the first cast that
// matches decides. Kinds with a single caption fall through to the comparison at the end; the
// drive list and the tree lists measure against their own room and skip it.
QStringList cut_texts(const QWidget& window)
{
    QStringList cut;
    // The whole window on its screen: Start and the progress must be reachable.
    if (const QScreen* screen = window.screen()) {
        const QSize room = screen->availableGeometry().size();
        // Either side alone is enough: a 1000x800 window on a 1280x720 screen is reported for its
        // height.
        if (window.width() > room.width() || window.height() > room.height())
            cut << QString("the window %1x%2 is larger than the screen %3x%4")
                       .arg(window.width())
                       .arg(window.height())
                       .arg(room.width())
                       .arg(room.height());
    }
    for (const QWidget* w : window.findChildren<QWidget*>()) {
        // Children count as visible only while the window itself is shown, so call this on an open
        // window. The object name identifies the control in the report, so one without a name is
        // passed over.
        if (!w->isVisible() || w->objectName().isEmpty())
            continue;
        QString text;
        int needed = 0;
        if (const auto* label = qobject_cast<const QLabel*>(w)) {
            // A wrapping label puts long text on further lines, so its width alone says nothing.
            if (label->wordWrap())
                continue;
            text = label->text();
            needed = label->sizeHint().width();
        } else if (const auto* group = qobject_cast<const QGroupBox*>(w)) {
            text = group->title();
            needed = group->fontMetrics().horizontalAdvance(text) + 16;
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
            text = button->text();
            // A skinned button is measured by its bare text and 8 pixels, a plain one by the size
            // its style asks for.
            needed = qobject_cast<const SkinButton*>(w) ? button->fontMetrics().horizontalAdvance(text) + 8
                                                        : button->sizeHint().width();
        } else if (const auto* drives = qobject_cast<const DriveCombo*>(w)) {
            // The closed drive list: the address and the disc, in the room
            // beside its arrow.
            text = drives->closed_text();
            // Measured against the room beside the arrow, not the width of the whole control, so
            // the general check below must not run.
            needed = drives->fontMetrics().horizontalAdvance(text);
            if (!text.isEmpty() && needed > drives->closed_room())
                cut << QString("%1 '%2' needs %3 px, has %4")
                           .arg(w->objectName(), text)
                           .arg(needed)
                           .arg(drives->closed_room());
            continue;
        } else if (const auto* combo = qobject_cast<const QComboBox*>(w)) {
            text = combo->currentText();
            needed = combo->fontMetrics().horizontalAdvance(text) + 36; // the arrow and the padding
        } else if (const auto* bar = qobject_cast<const QProgressBar*>(w)) {
            // The disc gauge's words inside its bar.
            if (!bar->isTextVisible())
                continue;
            text = bar->text();
            needed = bar->fontMetrics().horizontalAdvance(text) + 8;
        } else if (const auto* list = qobject_cast<const QTreeWidget*>(w)) {
            // The cells, each in its column, from the second: the track
            // list's first is its tick, the input list's the path, cut in its
            // middle on purpose and whole in its tooltip.
            // The delegate's margin on each side of a cell's text.
            const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
            for (int row = 0; row < list->topLevelItemCount(); ++row) {
                const QTreeWidgetItem* item = list->topLevelItem(row);
                for (int column = 1; column < list->columnCount(); ++column) {
                    const QString cell = item->text(column);
                    const int room = list->columnWidth(column);
                    // The margin counts on both sides: text 90 wide with a margin of 3 needs 96,
                    // so a column of 95 cuts it and one of 96 does not.
                    const int wide = QFontMetrics(item->font(column)).horizontalAdvance(cell) + 2 * margin;
                    if (!cell.isEmpty() && wide > room)
                        cut << QString("%1 row %2 column %3 '%4' needs %5 px, has %6")
                                   .arg(w->objectName())
                                   .arg(row)
                                   .arg(column)
                                   .arg(cell)
                                   .arg(wide)
                                   .arg(room);
                }
            }
            continue;
        } else {
            continue;
        }
        // An exact fit passes; only text wider than the control is listed.
        if (!text.isEmpty() && needed > w->width())
            cut << QString("%1 '%2' needs %3 px, has %4").arg(w->objectName(), text).arg(needed).arg(w->width());
    }
    return cut;
}

ShotDirector::ShotDirector(JobDialog& dialog, QString folder) : dialog_(dialog), folder_(std::move(folder))
{
    QDir().mkpath(folder_);
    connect(&poll_, &QTimer::timeout, this, &ShotDirector::poll);
    // Saves the first progress report above zero as the busy picture. show_progress emits the
    // signal after setting the bar and the text, so the grab already has the new values.
    connect(&dialog_, &JobDialog::progress_shown, this, [this](int value) {
        if (step_ != Step::running || busy_saved_ || !dialog_.busy())
            return;
        if (value > 0) {
            save(dialog_.grab(), "shot_busy.png");
            busy_saved_ = true;
        } else if (busy_fallback_.isNull()) {
            // Only the first such report is kept, for a job that ends without one above zero.
            busy_fallback_ = dialog_.grab();
        }
    });
    poll_.start(100);
}

QPixmap ShotDirector::grab_screen()
{
    // The whole primary screen, so a box is pictured together with what lies around it. Without a
    // screen the picture is null.
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(0) : QPixmap();
}

void ShotDirector::save(const QPixmap& picture, const char* name) { picture.save(folder_ + "/" + name, "PNG"); }

void ShotDirector::poll()
{
    // Counts polls, not time: steps that wait for painting set it back to 0 on entry, and 5 polls
    // are then about half a second.
    ++ticks_;
    switch (step_) {
    case Step::wait_for_input: {
        // The open timer adds the start file half a second after opening.
        auto* inputs = dialog_.control<QTreeWidget>(kInputList);
        // At least 15 polls, about 1.5 seconds, and then until an input is listed and no file is
        // being probed or still pending.
        if (ticks_ < 15 || inputs->topLevelItemCount() == 0 || dialog_.probing() || !dialog_.pending_files.empty())
            return;
        inputs->setCurrentItem(inputs->topLevelItem(0));
        // Handles what the selection has queued, so that the picture shows its result.
        QApplication::processEvents();
        save(dialog_.grab(), "shot_idle.png");
        // Every caption whole: what does not fit is listed, one per line.
        {
            QFile report(folder_ + "/cut_texts.txt");
            if (report.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                const QStringList cut = cut_texts(dialog_);
                report.write((cut.join('\n') + (cut.isEmpty() ? "" : "\n")).toUtf8());
            }
        }
        // The kind is chosen before the path is set, because on_image_chosen can rewrite the path.
        dialog_.control<QRadioButton>(kImageRadio)->click();
        QDir().mkpath(folder_ + "/shots-output");
        dialog_.control<QLineEdit>(kOutputPathEdit)->setText(folder_ + "/shots-output/output.iso");
        // Set before the click, since progress reports are ignored in any other step.
        step_ = Step::running;
        dialog_.control<QPushButton>(kStartButton)->click();
        return;
    }
    case Step::running:
        // A modal message box is the sign that the job has come to its end.
        if (qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            if (!busy_saved_ && !busy_fallback_.isNull())
                save(busy_fallback_, "shot_busy.png");
            step_ = Step::finished_box;
            ticks_ = 0;
        }
        return;
    case Step::finished_box:
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            if (ticks_ < 5)
                return; // let the box paint
            save(grab_screen(), "shot_finished.png");
            // The step stays as it is: a further box is accepted in the same way, and its picture
            // replaces this one. Only with no box open and the job over does the tour go on.
            box->accept();
            return;
        }
        if (dialog_.busy())
            return;
        step_ = Step::about_box;
        ticks_ = 0;
        // Queued, so that poll returns before the modal box starts a loop of its own.
        QTimer::singleShot(0, &dialog_, [this] { dialog_.on_about(); });
        return;
    case Step::about_box:
        if (auto* about = qobject_cast<AboutBox*>(QApplication::activeModalWidget())) {
            if (ticks_ < 5)
                return;
            // Only the box itself, unlike the pictures taken from the screen.
            save(about->grab(), "shot_about.png");
            about->accept();
            step_ = Step::close_box;
            ticks_ = 0;
            // Files are listed: closing asks first.
            QTimer::singleShot(0, &dialog_, [this] { dialog_.close(); });
        }
        return;
    case Step::close_box:
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            if (ticks_ < 5)
                return;
            save(grab_screen(), "shot_close.png");
            // Its default: the window stays.
            if (QAbstractButton* stay = box->defaultButton())
                stay->click();
            else
                box->reject();
            step_ = Step::done;
        }
        return;
    case Step::done:
        // Reached one poll after the closing question was answered, so that its box is gone before
        // the window ends.
        poll_.stop();
        dialog_.accept();
        return;
    }
}

} // namespace velmora::ui
