// The job window's life: made, opened (the drives scanned, the skin and the
// language's texts applied), its keys, and closed only when no job holds it.

#include "ui/job_dialog.h"

#include "app/log.h"
#include "ui/about_box.h"
#include "ui/dialogs.h"
#include "ui/drive_entry.h"
#include "ui/skin.h"
#include "ui/skin_button.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QProgressBar>
#include <QTreeWidget>

#include <exception>

namespace velmora::ui {

JobDialog::JobDialog(JobDialogSettings settings, Prompter& prompter, FileChooser& chooser, PowerControl& power,
                     QWidget* parent)
    : QDialog(parent), settings_(std::move(settings)), prompter_(prompter), chooser_(chooser), power_(power)
{
    setWindowTitle("Velmora");
    setFont(QFont("Verdana", 8));
    setAcceptDrops(true);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(QIcon(":/velmora/velmora.png"));
    apply_dialog_colors(this);
    build_controls();

    erase_timer_.setObjectName("102");
    open_timer_.setObjectName("103");
    clock_timer_.setInterval(1000);
    connect(&clock_timer_, &QTimer::timeout, this, &JobDialog::show_job_progress);
    connect(this, &JobDialog::job_finished, this, &JobDialog::on_job_finished);
    connect(&erase_timer_, &QTimer::timeout, this, [this] { on_timer(102); });
    connect(&open_timer_, &QTimer::timeout, this, [this] { on_timer(103); });
}

JobDialog::~JobDialog()
{
    // A worker still authoring or imaging ends before the records go; its
    // end message is served here (it may wait for the window's thread).
    closing_ = true;
    while (job_running_)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (worker_.joinable())
        worker_.join();
    // The workers end before the window goes.
    burner_.reset();
    eraser_.reset();
    device_list_.reset();
}

void JobDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!opened_) {
        opened_ = true;
        on_open();
    }
}

bool JobDialog::on_open()
{
    control<QWidget>(kAboutButton)->hide();
    progress_->setRange(0, 100);
    set_picture_context(&prompter_, settings_.program_folder);
    skin_buttons();
    output_path_->setText(QString::fromStdString(settings_.default_output));
    default_output_shown_ = settings_.default_output;

    try {
        device_list_ = std::make_unique<DeviceList>(prompter_, window_burn_context());
        burner_ = std::make_unique<Burner>(window_burn_context());
    } catch (const std::exception& e) {
        log_message(0, 3, "JobDialog: %s", e.what());
        return false;
    }
    burner_->set_message_callback(
        [this](int code, int value, const std::string& text) { burn_progress(code, value, text); });
    start_device_scan();

    SpeedList speeds;
    device_list_->default_speeds(speeds);
    speed_combo_->addItem("Max");
    for (const SpeedRecord& record : speeds)
        speed_combo_->addItem(QString::fromStdString(speed_key(record.text)));
    const int four = speed_combo_->findText("4.0x");
    speed_combo_->setCurrentIndex(four >= 0 ? four : 0);

    apply_language_texts();
    // The translated captions may need wider buttons: their bitmaps follow.
    fit_skin_buttons();
    skin_buttons();
    skin_window(this, kSkinDialog);
    skin_window(progress_, kSkinProgressBar);
    open_timer_.start(500);
    return true;
}

bool JobDialog::start_device_scan()
{
    // Start stays off until the new list is shown: a job must see the disc
    // as it is now.
    scanning_ = true;
    update_drive_controls();
    if (device_list_->start_device_scan(this, 4) != 0)
        progress_->setValue(0);
    return true;
}

bool JobDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut) {
        if (watched == track_list_)
            on_tracks_left();
        else if (watched == chapter_edit_)
            on_chapter_left();
        else if (watched == chapter_list_edit_)
            on_chapter_list_left();
    } else if (event->type() == QEvent::KeyPress && watched == input_list_ &&
               static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        if (!busy_)
            on_remove();
        return true;
    } else if (event->type() == QEvent::KeyPress && watched == track_list_ &&
               static_cast<QKeyEvent*>(event)->key() == Qt::Key_F2) {
        edit_track_language();
        return true;
    } else if (event->type() == QEvent::KeyPress && watched == chapter_edit_) {
        // The arrow keys step the interval, as the spin button does.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            control<SpinButton>(kChapterSpin)->step(key == Qt::Key_Up ? 1 : -1);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void JobDialog::on_about()
{
    AboutBox box(settings_.skin_folder, settings_.button_text_color, this);
    box.exec();
}

void JobDialog::show_box(const std::string& text, BoxIcon icon)
{
    // The end of a job: the status line says what was made while the box shows.
    if (text == "Completed!")
        show_final_state();
    prompter_.show(text, icon);
}

void JobDialog::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter ends the edit of a field and nothing more.
        if (focusWidget() == chapter_edit_)
            on_chapter_left();
        if (focusWidget() == chapter_list_edit_)
            on_chapter_list_left();
        event->accept();
        return;
    case Qt::Key_Escape:
        event->accept();
        close();
        return;
    default: QDialog::keyPressEvent(event);
    }
}

void JobDialog::done(int result)
{
    // A running job keeps the window: its worker and its records live here.
    if (busy_)
        return;
    QDialog::done(result);
}

void JobDialog::closeEvent(QCloseEvent* event)
{
    // A probe on its worker fills a record of this window.
    if (probing_) {
        event->ignore();
        return;
    }
    if (!close_confirmed_ && !may_close()) {
        event->ignore();
        return;
    }
    if (busy_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace velmora::ui
