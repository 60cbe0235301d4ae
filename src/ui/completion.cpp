// What the window does when the workers report: the recorders found, the
// erase's progress and end (Start's job going on after it), the end of a job
// with the actions chosen for it, the removal of the work files, and
// powering the computer off after a countdown.

#include "ui/job_dialog.h"

#include "app/language.h"
#include "app/log.h"
#include "job/medium.h"
#include "ui/drive_entry.h"
#include "ui/power_off.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QAbstractItemView>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QThread>

#include <filesystem>

namespace velmora::ui {

int JobDialog::on_devices_found()
{
    scanning_ = false;
    const int n = device_list_ ? device_list_->device_count() : 0;
    {
        // Refilling the list is not the user choosing a drive.
        const QSignalBlocker quiet(device_combo_);
        device_combo_->clear();
        std::vector<DiscInfo> drives(size_t(std::max(n, 0)));
        int chosen = -1;
        for (int i = 0; i < n; ++i) {
            DiscInfo& info = drives[size_t(i)];
            device_list_->disc_info(i, &info);
            device_combo_->add_drive(info);
            // The drive chosen before the rescan stays chosen.
            if (!chosen_drive_.empty() && info.address.device == chosen_drive_)
                chosen = i;
        }
        // Else the job's choice: a blank disc before a used rewritable one.
        if (chosen < 0 && n > 0)
            chosen = std::max(job::preferred_drive(drives), 0);
        device_combo_->setCurrentIndex(chosen);
        // The list that opens has each entry whole.
        device_combo_->view()->setMinimumWidth(device_combo_->view()->sizeHintForColumn(0) +
                                               device_combo_->view()->verticalScrollBar()->sizeHint().width());
    }
    on_drive_chosen(device_combo_->currentIndex());
    choose_default_output_kind();
    if (start_after_scan_) {
        // Start was pressed: its checks read the disc as the scan found it.
        start_after_scan_ = false;
        scanned_for_start_ = true;
        on_start();
        scanned_for_start_ = false;
    }
    return 0;
}

int JobDialog::on_erase_started(unsigned seconds)
{
    // 100 steps of the bar over the expected duration.
    erase_timer_.start(int(double(seconds) * 10.0));
    return 1;
}

void JobDialog::on_timer(int id)
{
    if (id == 102) {
        if (progress_->value() >= 99)
            erase_timer_.stop();
        else
            progress_->setValue(progress_->value() + 1);
    } else if (id == 103) {
        open_timer_.stop();
        on_open_timer();
    }
}

int JobDialog::on_erase_done()
{
    erase_timer_.stop();
    erasing_ = false;
    set_controls_busy(false);
    const std::string erased = get_text(kDialogSection, "strEraseSuccessInfo");
    // The user asked to close meanwhile: the erase has ended.
    if (close_after_job_) {
        close_after_job_ = false;
        close_confirmed_ = true;
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        return 1;
    }
    // Start asked for the erase: its job goes on once the scan reads the
    // blank disc, without a box to press first.
    const bool for_start = start_after_erase_;
    start_after_erase_ = false;
    if (for_start)
        status_->setText(QString::fromStdString(erased));
    else
        show_box(erased);
    if (!device_list_) {
        try {
            device_list_ = std::make_unique<DeviceList>(prompter_, window_burn_context());
        } catch (const std::exception&) {
            return 1;
        }
    }
    start_after_scan_ = for_start;
    start_device_scan();
    return 1;
}

void JobDialog::on_erase_failed(const std::string& /*text*/)
{
    // The erase has shown its own box. The disc may have changed: look again.
    erase_timer_.stop();
    erasing_ = false;
    start_after_erase_ = false;
    set_controls_busy(false);
    progress_->setValue(0);
    if (close_after_job_) {
        close_after_job_ = false;
        close_confirmed_ = true;
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        return;
    }
    if (device_list_)
        start_device_scan();
}

int JobDialog::on_burn_done()
{
    log_message(0, 0, "Burning completed...");
    set_controls_busy(false);
    // The disc has changed: read it again.
    if (device_list_)
        start_device_scan();
    after_success();
    return 1;
}

void JobDialog::after_success()
{
    // Whatever the job made, the options chosen for its end apply. The
    // summary is shown unless the user asked to be gone by then (the log
    // keeps it).
    const bool shut_down = control<QCheckBox>(kShutDownCheck)->isChecked();
    const bool close = control<QCheckBox>(kCloseCheck)->isChecked();
    const bool burnt = job_output_ == 0;
    show_final_state(!shut_down && !close);
    // Only a burn leaves something to delete: the image it wrote.
    if (burnt && control<QCheckBox>(kDeleteCheck)->isChecked())
        delete_work_files(true);
    if (shut_down) {
        shut_down_computer();
    } else if (close) {
        // The user asked for this close when the job was set up.
        close_confirmed_ = true;
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
    finish_job();
}

void JobDialog::update_option_controls()
{
    // The image of a burn is what "Delete folder when finished" removes; an
    // image or a folder made for itself is the job's output.
    auto* remove = control<QCheckBox>(kDeleteCheck);
    const bool burn = burn_radio_->isChecked();
    remove->setEnabled(!busy_ && burn);
    remove->setToolTip(burn ? QString()
                            : QString::fromStdString(get_text(
                                  kDialogSection, "btnDeleteTooltip",
                                  "Only a burn leaves something to delete: its image, once it is on the disc")));
}

void JobDialog::on_burn_failed(const std::string& text)
{
    // The burner has logged the failure and cleared its burning flag.
    job::JobFailure failure = job::JobFailure::make(job::JobFailure::Problem::burn, "", text);
    show_failure(failure);
    set_controls_busy(false);
    // Part of the disc may have been written: read it again.
    if (device_list_)
        start_device_scan();
    finish_job();
}

void JobDialog::delete_work_files(bool delete_image)
{
    // The job's work folder went when the image was made; what is left of
    // this job is the image it wrote.
    if (delete_image && !image_path_.empty()) {
        std::error_code ec;
        std::filesystem::remove(image_path_, ec);
    }
}

namespace {

// Each step of the power-off: the log keeps the original program's words for
// it, the box says in this system's what could not be done.
struct PowerStep {
    const char* logged;
    const char* key;
    const char* english;
};
constexpr PowerStep kReachSession{"OpenProcessToken   failed!", "strPowerNoSession",
                                  "The computer cannot be powered off: the session manager (systemd-logind) "
                                  "cannot be reached."};
constexpr PowerStep kMayPowerOff{"AdjustTokenPrivileges   enable   failed!", "strPowerNotAllowed",
                                 "The computer cannot be powered off: this user may not power it off."};
constexpr PowerStep kSchedule{"InitiateSystemShutdown   failed.", "strPowerRefused",
                              "The computer cannot be powered off: the session manager refused the power-off."};
constexpr PowerStep kGiveBack{"AdjustTokenPrivileges disable failed.", "strPowerLastStep",
                              "The power-off is asked for, but its last step failed."};

} // namespace

int JobDialog::shut_down_computer()
{
    const auto failed = [this](const PowerStep& step) {
        log_message(0, 3, "%s", step.logged);
        show_box(get_text(kDialogSection, step.key, step.english), BoxIcon::exclamation);
        return 0;
    };
    if (!power_.open_session())
        return failed(kReachSession);
    if (!power_.enable_privilege())
        return failed(kMayPowerOff);
    constexpr int kSeconds = 30;
    if (!power_.schedule_power_off("After a few minutes,\nthe system will auto shutdown,\nplease save all files!",
                                   kSeconds))
        return failed(kSchedule);
    if (!power_.disable_privilege())
        return failed(kGiveBack);
    // The seconds the system waits, counted down; Cancel keeps the computer on.
    if (!prompter_.count_down(get_text(kDialogSection, "strPowerCountdown", "The computer powers off in %1 s."),
                              kSeconds, get_text(kDialogSection, "btnPowerCancelInfo", "Cancel the power-off"))) {
        const bool kept = power_.cancel_power_off();
        log_message(0, kept ? 0 : 3, kept ? "Power-off cancelled" : "The power-off could not be cancelled");
        status_->setText(
            QString::fromStdString(kept ? get_text(kDialogSection, "strPowerCancelled", "The power-off was cancelled.")
                                        : get_text(kDialogSection, "strPowerNotCancelled",
                                                   "The power-off could not be cancelled: save your work now.")));
        if (!kept)
            show_box(get_text(kDialogSection, "strPowerNotCancelled",
                              "The power-off could not be cancelled: save your work now."),
                     BoxIcon::exclamation);
        return 0;
    }
    return 1;
}

// The workers' messages, carried to the window's thread.
void JobDialog::devices_found()
{
    QMetaObject::invokeMethod(
        this, [this] { on_devices_found(); }, Qt::QueuedConnection);
}

void JobDialog::erase_done()
{
    QMetaObject::invokeMethod(
        this, [this] { on_erase_done(); }, Qt::QueuedConnection);
}

void JobDialog::erase_started(unsigned seconds)
{
    // The erase waits until the window has started its timer.
    if (QThread::currentThread() == thread())
        on_erase_started(seconds);
    else
        QMetaObject::invokeMethod(
            this, [this, seconds] { on_erase_started(seconds); }, Qt::BlockingQueuedConnection);
}

void JobDialog::burn_done()
{
    QMetaObject::invokeMethod(
        this, [this] { on_burn_done(); }, Qt::QueuedConnection);
}

void JobDialog::burn_failed(const std::string& text)
{
    QMetaObject::invokeMethod(
        this, [this, text] { on_burn_failed(text); }, Qt::QueuedConnection);
}

void JobDialog::erase_failed(const std::string& text)
{
    QMetaObject::invokeMethod(
        this, [this, text] { on_erase_failed(text); }, Qt::QueuedConnection);
}

} // namespace velmora::ui
