// What the window does when the workers report: the recorders found, the
// erase's progress and end, the end of a burn with the actions chosen for
// it, the removal of the work files, and powering the computer off.

#include "ui/job_dialog.h"

#include "app/language.h"
#include "app/log.h"
#include "ui/drive_entry.h"
#include "ui/power_off.h"

#include <QCheckBox>
#include <QComboBox>
#include <QProgressBar>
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
        int chosen = n > 0 ? 0 : -1;
        for (int i = 0; i < n; ++i) {
            DiscInfo info;
            device_list_->disc_info(i, &info);
            device_combo_->addItem(drive_entry_text(info));
            // The drive chosen before the rescan stays chosen.
            if (!chosen_drive_.empty() && info.address.device == chosen_drive_)
                chosen = i;
        }
        device_combo_->setCurrentIndex(chosen);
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
    show_box(get_text(kDialogSection, "strEraseSuccessInfo"));
    if (!device_list_) {
        try {
            device_list_ = std::make_unique<DeviceList>(prompter_, window_burn_context());
        } catch (const std::exception&) {
            return 1;
        }
    }
    start_device_scan();
    return 1;
}

void JobDialog::on_erase_failed(const std::string& /*text*/)
{
    // The erase has shown its own box. The disc may have changed: look again.
    erase_timer_.stop();
    erasing_ = false;
    set_controls_busy(false);
    progress_->setValue(0);
    if (device_list_)
        start_device_scan();
}

int JobDialog::on_burn_done()
{
    log_message(0, 0, "Burning completed...");
    const std::string text = get_text(kDialogSection, "strBurnSuccessInfo");
    set_controls_busy(false);
    show_final_state();
    if (control<QCheckBox>(kDeleteCheck)->isChecked())
        delete_work_files(true);
    // The disc has changed: read it again.
    if (device_list_)
        start_device_scan();
    if (control<QCheckBox>(kShutDownCheck)->isChecked()) {
        shut_down_computer();
    } else if (control<QCheckBox>(kCloseCheck)->isChecked()) {
        // The user asked for this close when the job was set up.
        close_confirmed_ = true;
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    } else {
        show_box(text);
    }
    finish_job();
    return 1;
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

int JobDialog::shut_down_computer()
{
    if (!power_.open_session()) {
        show_box("OpenProcessToken   failed!");
        return 0;
    }
    if (!power_.enable_privilege()) {
        show_box("AdjustTokenPrivileges   enable   failed!");
        return 0;
    }
    if (!power_.schedule_power_off("After a few minutes,\nthe system will auto shutdown,\nplease save all files!",
                                   30)) {
        show_box("InitiateSystemShutdown   failed.");
        return 0;
    }
    if (!power_.disable_privilege()) {
        show_box("AdjustTokenPrivileges disable failed.");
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
