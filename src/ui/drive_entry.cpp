#include "ui/drive_entry.h"

#include "app/language.h"
#include "app/log.h"
#include "burn/erase.h"
#include "burn/media.h"
#include "job/disc_size.h"

#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace velmora::ui {

BurnContext window_burn_context() { return {section_texts(kDeviceSection), section_texts(kDialogSection), log_line}; }

std::string byte_size_text(int64_t bytes) { return job::byte_size_text(bytes); }

std::string drive_name(const DiscInfo& info)
{
    std::string model = info.vendor;
    if (!info.product.empty())
        model += (model.empty() ? "" : " ") + info.product;
    std::string name = info.address.device.empty() ? "(unknown address)" : info.address.device;
    if (!model.empty())
        name += " (" + model + ")";
    return name;
}

std::string medium_text(const DiscInfo& info)
{
    if (!info.open_failure.empty())
        return get_text(kDialogSection, "strDriveCannotOpen", "cannot be opened") + ": " + info.open_failure;
    if (info.media_type == kMediaEmpty)
        return get_text(kDialogSection, "strDriveNoDisc", "no disc");
    std::string text = info.media_name.empty() ? "unknown medium" : info.media_name;
    if (info.blank) {
        text += ", " + get_text(kDialogSection, "strDriveBlank", "blank");
        if (info.free_bytes > 0)
            text += ", " + byte_size_text(info.free_bytes) + " " + get_text(kDialogSection, "strDriveFree", "free");
    } else if (!info.size_text.empty()) {
        text += ", " + byte_size_text(info.space_used) + " " + get_text(kDialogSection, "strDriveUsed", "used");
    }
    if (!info.volume_label.empty())
        text += ", " + get_text(kDialogSection, "strDriveLabel", "label") + " \"" + info.volume_label + "\"";
    return text;
}

QString drive_entry_text(const DiscInfo& info)
{
    return QString::fromStdString(drive_name(info) + " \u2014 " + medium_text(info));
}

QString drive_closed_text(const DiscInfo& info)
{
    const std::string address = info.address.device.empty() ? drive_name(info) : info.address.device;
    return QString::fromStdString(address + ": " + medium_text(info));
}

namespace {
constexpr int kClosedTextRole = Qt::UserRole + 1;
} // namespace

void DriveCombo::add_drive(const DiscInfo& info)
{
    addItem(drive_entry_text(info));
    setItemData(count() - 1, drive_closed_text(info), kClosedTextRole);
    setItemData(count() - 1, drive_entry_text(info), Qt::ToolTipRole);
}

QString DriveCombo::closed_text() const
{
    return currentIndex() < 0 ? QString() : itemData(currentIndex(), kClosedTextRole).toString();
}

int DriveCombo::closed_room() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this).width();
}

void DriveCombo::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    if (currentIndex() >= 0)
        option.currentText = fontMetrics().elidedText(closed_text(), Qt::ElideRight, closed_room());
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

bool is_erasable(const DiscInfo& info) { return erase_speed_for(info.media_type) != 0; }

bool holds_writable_medium(const DiscInfo& info) { return (info.blank && info.free_bytes > 0) || is_erasable(info); }

std::string erase_question(const DiscInfo& info)
{
    return get_text(kDialogSection, "strEraseQuestion", "Erase the disc in") + " " + drive_name(info) + " (" +
           medium_text(info) + ")? " + get_text(kDialogSection, "strEraseWarning", "Everything on it will be lost.");
}

} // namespace velmora::ui
