/*
 * Turns byte counts into what the gauge shows, its words and its fill, and into the two refusals
 * for a disc that is too small. The functions keep no state.
 */
#include "ui/size_gauge.h"

#include "app/language.h"
#include "ui/drive_entry.h"

#include <algorithm>
#include <cmath>

namespace velmora::ui {

std::string gauge_text(int64_t needed, std::optional<int64_t> capacity, const std::string& capacity_name, bool certain)
{
    // Without a capacity there is nothing to compare; the name is added only if there is one.
    if (!capacity)
        return byte_size_text(needed) + (capacity_name.empty() ? "" : " (" + capacity_name + ")");
    std::string text = byte_size_text(needed) + " " + get_text(kDialogSection, "strGaugeOf", "of") + " " +
                       byte_size_text(*capacity) + " (" + capacity_name + ")";
    // Exactly full still fits, so the warning needs at least one byte too many.
    if (needed > *capacity)
        text += " \u2014 " + (certain ? get_text(kDialogSection, "strGaugeTooLarge", "does not fit")
                                      : get_text(kDialogSection, "strGaugeMayNotFit", "may not fit"));
    return text;
}

int gauge_fill(int64_t needed, std::optional<int64_t> capacity)
{
    // Also keeps the division below from a capacity of zero.
    if (!capacity || *capacity <= 0)
        return 0;
    if (needed >= *capacity)
        return 1000;
    // Rounded down, so 1 of 3 bytes gives 333, and 9,999 of 10,000 gives 999.
    return static_cast<int>(static_cast<double>(needed) * 1000.0 / static_cast<double>(*capacity));
}

// Used once the image exists, just before burning, so the closing words speak only of the disc.
std::string too_large_text(const std::string& image, int64_t image_bytes, const std::string& drive, int64_t free_bytes)
{
    return get_text(kDialogSection, "strImageTooLarge", "The image does not fit on the disc:") + " " + image + " (" +
           byte_size_text(image_bytes) + "), " + drive + " (" + byte_size_text(free_bytes) + " " +
           get_text(kDialogSection, "strDriveFree", "free") + "). " +
           get_text(kDialogSection, "strNothingWritten", "Nothing was written to the disc.");
}

// Used before the job starts, from an estimate: hence "about", and nothing written anywhere.
std::string titles_too_large_text(int64_t needed, const std::string& drive, int64_t free_bytes)
{
    return get_text(kDialogSection, "strTitlesTooLarge", "The titles do not fit on the disc: they take about") + " " +
           byte_size_text(needed) + ", " + drive + " (" + byte_size_text(free_bytes) + " " +
           get_text(kDialogSection, "strDriveFree", "free") + "). " +
           get_text(kDialogSection, "strNothingWrittenYet", "Nothing was written.");
}

} // namespace velmora::ui
