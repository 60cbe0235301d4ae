// The drive list of the job window: the drive chosen there is the one every
// check, erase and burn uses; a refresh reads the discs again; the size
// gauge measures the titles against the chosen disc.

#include "ui/job_dialog.h"

#include "app/language.h"
#include "app/log.h"
#include "ui/drive_entry.h"
#include "ui/size_gauge.h"

#include <QSpinBox>

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace velmora::ui {

std::optional<DiscInfo> JobDialog::chosen_disc() const
{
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
    device_list_->select_device(index);
    if (const std::optional<DiscInfo> info = chosen_disc()) {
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
    control<QWidget>(kStartButton)->setEnabled(idle && !scanning_ && !probing_);
    control<QWidget>(kRefreshButton)->setEnabled(idle && !scanning_);
    const std::optional<DiscInfo> info = chosen_disc();
    control<QWidget>(kEraseButton)->setEnabled(idle && !scanning_ && info && is_erasable(*info));
    device_combo_->setEnabled(idle && !scanning_);
    control<QWidget>(kCancelButton)->setEnabled(busy_ && !erasing_);
}

void JobDialog::on_erase_clicked()
{
    if (busy_ || scanning_)
        return;
    if (const std::optional<DiscInfo> info = chosen_disc())
        offer_erase(*info, {});
}

void JobDialog::offer_erase(const DiscInfo& info, const std::string& first_line)
{
    if (!is_erasable(info)) {
        if (!first_line.empty())
            show_box(first_line);
        show_box(get_text(kDeviceSection, "strEraseFailInfo", "The disc can't be erased !"));
        return;
    }
    const std::string question = (first_line.empty() ? "" : first_line + "\n\n") + erase_question(info);
    if (prompter_.ask_yes_no(question) != BoxAnswer::yes)
        return;
    if (!eraser_)
        eraser_ = std::make_unique<Eraser>(*device_list_, prompter_);
    if (device_list_->current_device() < 0 || eraser_->prepare_erase() != 0)
        return;
    log_message(0, 0, "Erasing the disc in %s", drive_name(info).c_str());
    if (eraser_->start_erase(this) == 0) {
        // Nothing else runs while the disc is emptied.
        erasing_ = true;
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
    const auto [capacity, name] = gauge_disc();
    // A title whose video is encoded anew takes what the chosen quality
    // makes of it; to fill the disc, the disc (less the encoder's margin).
    const VideoChoice video = video_choice();
    std::vector<int64_t> titles;
    bool encoded = false;
    for (const auto& record : input_records_) {
        const InputCatalogue* catalogue = record->job.catalogue;
        const StreamInfo* reencoded = nullptr;
        if (catalogue && !video.keep_as_is)
            for (const StreamInfo& s : catalogue->streams)
                if (s.selected > 0 && s.reencoded && !reencoded)
                    reencoded = &s;
        encoded = encoded || reencoded;
        titles.push_back(reencoded
                             ? estimated_encoded_title_bytes(catalogue->duration_seconds, reencoded->width,
                                                             reencoded->height, video.quality)
                             : estimated_title_bytes(record->size_bytes, catalogue ? catalogue->packet_format : 0));
    }
    int64_t needed = estimated_disc_bytes(titles);
    if (encoded && video.fit_bytes > 0)
        needed = int64_t(double(video.fit_bytes) * 0.985);
    const bool fits = !capacity || needed <= *capacity;
    gauge->setValue(gauge_fill(needed, capacity));
    gauge->setFormat(QString::fromStdString(gauge_text(needed, capacity, name)).replace('%', "%%"));
    gauge->setToolTip(get_text(kDialogSection, "strGaugeTooltip",
                               "What the titles will take on the disc (an estimate until the image is made), "
                               "against the free space of the chosen disc")
                          .c_str());
    QPalette palette = gauge->palette();
    palette.setColor(QPalette::Highlight, fits ? QColor(0x30, 0x90, 0x30) : QColor(0xC0, 0x20, 0x20));
    gauge->setPalette(palette);
    gauge->setProperty("fits", fits);
}

} // namespace velmora::ui
