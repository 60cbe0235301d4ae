// The drive list of the job window: the drive chosen there is the one every
// check, erase and burn uses; a refresh reads the discs again; the size
// gauge measures the titles against the chosen disc.

#include "ui/job_dialog.h"

#include "app/language.h"
#include "app/log.h"
#include "job/disc_size.h"
#include "ui/drive_entry.h"
#include "ui/size_gauge.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>

#include <algorithm>

namespace velmora::ui {

// Keeps the drive buttons, the tooltip and the size gauge in step with the device list's current
// device. chosen_disc() turns that device into an optional record, and its callers take an empty
// one as "no disc to work on". A new choice moves the list's current device first, then refreshes
// the buttons and the gauge. An erase goes from the button through a question to the Eraser, and
// marks the window busy only once the erase has started.
std::optional<DiscInfo> JobDialog::chosen_disc() const
{
    // Empty until on_open makes the list, and still empty if making it throws.
    if (!device_list_)
        return std::nullopt;
    DiscInfo info;
    if (device_list_->disc_info(device_list_->current_device(), &info) != 0)
        return std::nullopt;
    return info;
}

void JobDialog::on_drive_chosen(int index)
{
    if (!device_list_)
        return;
    // Must come before chosen_disc(), which reads the list's current device.
    device_list_->select_device(index);
    if (const std::optional<DiscInfo> info = chosen_disc()) {
        // Left unchanged when no record is found, so the last known address survives.
        chosen_drive_ = info->address.device;
        device_combo_->setToolTip(drive_entry_text(*info));
    } else {
        device_combo_->setToolTip({});
    }
    update_drive_controls();
    update_size_gauge();
}

void JobDialog::on_refresh_drives()
{
    if (busy_ || scanning_ || !device_list_)
        return;
    start_device_scan();
}

void JobDialog::update_drive_controls()
{
    const bool idle = !busy_;
    // Probing blocks Start alone here, because a probe and authoring share the single current
    // input.
    control<QWidget>(kStartButton)->setEnabled(idle && !scanning_ && !probing_);
    control<QWidget>(kRefreshButton)->setEnabled(idle && !scanning_);
    const std::optional<DiscInfo> info = chosen_disc();
    control<QWidget>(kEraseButton)->setEnabled(idle && !scanning_ && info && is_erasable(*info));
    device_combo_->setEnabled(idle && !scanning_);
    // An erase also sets busy_, so erasing_ is what keeps Cancel off during it.
    control<QWidget>(kCancelButton)->setEnabled(busy_ && !erasing_);
}

void JobDialog::on_erase_clicked()
{
    if (busy_ || scanning_)
        return;
    if (const std::optional<DiscInfo> info = chosen_disc())
        offer_erase(*info, {});
}

void JobDialog::offer_erase(const DiscInfo& info, const std::string& first_line, bool for_start)
{
    if (!is_erasable(info)) {
        if (!first_line.empty())
            show_box(first_line);
        show_box(get_text(kDeviceSection, "strEraseFailInfo", "The disc can't be erased !"));
        return;
    }
    // The buttons say what they do, and Enter erases nothing.
    const std::string question = (first_line.empty() ? "" : first_line + "\n\n") + erase_question(info);
    const BoxButtons buttons{get_text(kDialogSection, "btnEraseDiscInfo", "Erase"), "",
                             get_text(kDialogSection, "btnEraseCancelInfo", "Cancel"), BoxAnswer::cancel};
    if (prompter_.ask(question, buttons) != BoxAnswer::yes)
        return;
    if (!eraser_)
        eraser_ = std::make_unique<Eraser>(*device_list_, prompter_);
    if (device_list_->current_device() < 0 || eraser_->prepare_erase() != 0)
        return;
    log_message(0, 0, "Erasing the disc in %s", drive_name(info).c_str());
    if (eraser_->start_erase(this) == 0) {
        // Nothing else runs while the disc is emptied; Start's job goes on
        // once it is blank.
        erasing_ = true;
        start_after_erase_ = for_start;
        set_controls_busy(true);
    }
}

std::pair<std::optional<int64_t>, std::string> JobDialog::gauge_disc() const
{
    auto* targets = control<QComboBox>(kTargetCombo);
    const int target = targets ? targets->currentIndex() : -1;
    if (target >= 1 && target <= int(std::size(kDiscTargets)))
        return {kDiscTargets[target - 1].bytes, kDiscTargets[target - 1].name};
    if (const std::optional<DiscInfo> info = chosen_disc()) {
        if (info->blank && info->free_bytes > 0)
            return {info->free_bytes, info->media_name};
        return {std::nullopt, medium_text(*info)};
    }
    return {std::nullopt, get_text(kDialogSection, "strGaugeNoDrive", "no drive")};
}

VideoChoice JobDialog::video_choice() const
{
    VideoChoice v;
    auto* combo = control<QComboBox>(kVideoCombo);
    auto* quality = control<QSpinBox>(kQualitySpin);
    const int row = combo ? combo->currentIndex() : 0;
    v.keep_as_is = row == int(VideoChoiceRow::keep);
    if (quality)
        v.quality = quality->value();
    if (row == int(VideoChoiceRow::fit))
        if (const auto [capacity, name] = gauge_disc(); capacity) {
            v.fit_bytes = uint64_t(*capacity);
            v.fit_name = name;
        }
    return v;
}

void JobDialog::update_size_gauge()
{
    auto* gauge = control<QProgressBar>(kSizeGauge);
    auto* targets = control<QComboBox>(kTargetCombo);
    if (!gauge || !targets)
        return;
    // The job's own estimate, the one Start holds against the disc (where it
    // counts other services' packets too, it is no rule there): a title whose
    // video is encoded anew takes what the chosen quality makes of it, or,
    // to fill the disc, the disc less the encoder's margin.
    const job::DiscSize size = input_records_.empty() ? job::DiscSize{} : job::estimated_disc_size(job_request());
    const int64_t needed = size.image_bytes;
    const auto [capacity, name] = gauge_disc();
    const bool fits = !capacity || needed <= *capacity || size.may_be_far_above;
    gauge->setValue(gauge_fill(needed, capacity));
    const QString words = QString::fromStdString(gauge_text(needed, capacity, name, !size.may_be_far_above));
    gauge->setFormat(QString(words).replace('%', "%%"));
    // As wide as its words: the chapter list beside it gives way.
    gauge->setMinimumWidth(std::max(140, gauge->fontMetrics().horizontalAdvance(words) + 16));
    gauge->setToolTip(get_text(kDialogSection, "strGaugeTooltip",
                               "What the titles will take on the disc (an estimate until the image is made), "
                               "against the free space of the chosen disc")
                          .c_str());
    QPalette palette = gauge->palette();
    palette.setColor(QPalette::Highlight, fits ? QColor(0x30, 0x90, 0x30) : QColor(0xC0, 0x20, 0x20));
    gauge->setPalette(palette);
    // The skin's style sheet colours the bar by this property
    // (QProgressBar[fits="false"]::chunk): it is read again when it changes.
    if (gauge->property("fits").toBool() != fits || !gauge->property("fits").isValid()) {
        gauge->setProperty("fits", fits);
        gauge->style()->unpolish(gauge);
        gauge->style()->polish(gauge);
        gauge->update();
    }
}

} // namespace velmora::ui
