// What the window does when the workers report: the recorders found, the
// erase's progress and end, the end of a burn with the actions chosen for
// it, the removal of the work files, and powering the computer off.

#include "ui/job_dialog.h"

#include "app/language.h"
#include "app/log.h"
#include "ui/power_off.h"

#include <QCheckBox>
#include <QComboBox>
#include <QProgressBar>
#include <QThread>

#include <filesystem>

namespace velmora::ui {

int JobDialog::on_devices_found()
{
    const int n = device_list_ ? device_list_->device_count() : 0;
    if (n <= 0) {
        device_combo_->setCurrentIndex(-1);
        if (device_list_)
            device_list_->select_device(-1);
        return 0;
    }
    for (int i = 0; i < n; ++i) {
        DiscInfo info;
        device_list_->disc_info(i, &info);
        device_combo_->addItem(QString::fromStdString("Info:<" + info.media_name + "> Size:<" + info.size_text +
                                                      "> Label:<" + info.volume_label + ">"));
    }
    device_combo_->setCurrentIndex(0);
    device_list_->select_device(0);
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
    show_box(get_text(kDialogSection, "strEraseSuccessInfo"));
    if (!device_list_) {
        try {
            device_list_ = std::make_unique<DeviceList>(prompter_);
        } catch (const std::exception&) {
            return 1;
        }
    }
    for (int i = device_combo_->count() - 1; i >= 0; --i)
        device_combo_->removeItem(i);
    start_device_scan();
    return 1;
}

void JobDialog::on_erase_failed(const std::string& /*text*/)
{
    // The erase has shown its own box. The disc may have changed: look again.
    erase_timer_.stop();
    progress_->setValue(0);
    for (int i = device_combo_->count() - 1; i >= 0; --i)
        device_combo_->removeItem(i);
    if (device_list_)
        start_device_scan();
}

int JobDialog::on_burn_done()
{
    log_message(0, 0, "Burning completed...");
    const std::string text = get_text(kDialogSection, "strBurnSuccessInfo");
    set_controls_busy(false);
    if (control<QCheckBox>(kDeleteCheck)->isChecked())
        delete_work_files(true);
    if (control<QCheckBox>(kShutDownCheck)->isChecked())
        shut_down_computer();
    else if (control<QCheckBox>(kCloseCheck)->isChecked())
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    else
        show_box(text);
    finish_job();
    return 1;
}

void JobDialog::on_burn_failed(const std::string& text)
{
    // The burner has logged the failure and cleared its burning flag.
    show_box(text, BoxIcon::exclamation);
    set_controls_busy(false);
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
    if (!power_.schedule_power_off("After a few minutes,\nthe system will auto shutdown,\nplease save all files!", 30)) {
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
    QMetaObject::invokeMethod(this, [this] { on_devices_found(); }, Qt::QueuedConnection);
}

void JobDialog::erase_done()
{
    QMetaObject::invokeMethod(this, [this] { on_erase_done(); }, Qt::QueuedConnection);
}

void JobDialog::erase_started(unsigned seconds)
{
    // The erase waits until the window has started its timer.
    if (QThread::currentThread() == thread())
        on_erase_started(seconds);
    else
        QMetaObject::invokeMethod(this, [this, seconds] { on_erase_started(seconds); }, Qt::BlockingQueuedConnection);
}

void JobDialog::burn_done()
{
    QMetaObject::invokeMethod(this, [this] { on_burn_done(); }, Qt::QueuedConnection);
}

void JobDialog::burn_failed(const std::string& text)
{
    QMetaObject::invokeMethod(this, [this, text] { on_burn_failed(text); }, Qt::QueuedConnection);
}

void JobDialog::erase_failed(const std::string& text)
{
    QMetaObject::invokeMethod(this, [this, text] { on_erase_failed(text); }, Qt::QueuedConnection);
}

} // namespace velmora::ui
