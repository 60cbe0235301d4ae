/*
 * Puts a DiscInfo into words for the window and decides whether its disc can be erased or written.
 * drive_name and medium_text make the two halves, which drive_entry_text and erase_question join,
 * so the list and the question describe a disc alike. The functions only read the DiscInfo they
 * are given and do not query the drive.
 */
#include "ui/drive_entry.h"

#include "app/language.h"
#include "app/log.h"
#include "burn/erase.h"
#include "burn/media.h"

#include <cstdio>

namespace velmora::ui {

BurnContext window_burn_context() { return {section_texts(kDeviceSection), section_texts(kDialogSection), log_line}; }

// The unit changes at exactly 1073741824 bytes: 1610612736 gives "1.50 GB", while one byte below
// the limit rounds to "1024.00 MB". Zero gives "0.00 MB".
std::string byte_size_text(int64_t bytes)
{
    constexpr double kMegabyte = 1048576.0;
    constexpr double kGigabyte = 1073741824.0;
    char text[64];
    const double value = static_cast<double>(bytes);
    if (value >= kGigabyte)
        std::snprintf(text, sizeof text, "%.2f GB", value / kGigabyte);
    else
        std::snprintf(text, sizeof text, "%.2f MB", value / kMegabyte);
    return text;
}

std::string drive_name(const DiscInfo& info)
{
    std::string model = info.vendor;
    // The space goes in only after a vendor, so a product alone has none before it.
    if (!info.product.empty())
        model += (model.empty() ? "" : " ") + info.product;
    std::string name = info.address.device.empty() ? "(unknown address)" : info.address.device;
    if (!model.empty())
        name += " (" + model + ")";
    return name;
}

// The order matters: a drive that failed to open is reported with its reason before the medium
// fields are looked at, and an empty drive ends the text there.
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
        // The size text only decides whether the used space is mentioned; the figure comes from
        // space_used.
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

// Depends on the kind of medium alone, blank or written; a speed of 0 means it cannot be erased.
bool is_erasable(const DiscInfo& info) { return erase_speed_for(info.media_type) != 0; }

// A blank disc without free bytes passes only if it is erasable.
bool holds_writable_medium(const DiscInfo& info) { return (info.blank && info.free_bytes > 0) || is_erasable(info); }

std::string erase_question(const DiscInfo& info)
{
    return get_text(kDialogSection, "strEraseQuestion", "Erase the disc in") + " " + drive_name(info) + " (" +
           medium_text(info) + ")? " + get_text(kDialogSection, "strEraseWarning", "Everything on it will be lost.");
}

} // namespace velmora::ui
