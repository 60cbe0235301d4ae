#include "ui/size_gauge.h"

#include "app/language.h"
#include "ui/drive_entry.h"

#include <algorithm>
#include <cmath>

namespace velmora::ui {
namespace {

// index.bdmv, MovieObject.bdmv, the playlists and clip files with their
// backups, and the UDF descriptors and metadata partition: about a MiB.
constexpr int64_t kDiscOverhead = 1048576;
// The PES and packet headers a program stream, Matroska or graphics file
// gains on its way into 192-byte source packets.
constexpr int64_t kOtherKindsPercent = 108;

} // namespace

int64_t estimated_title_bytes(int64_t file_bytes, int packet_format)
{
    const int64_t bytes = std::max<int64_t>(file_bytes, 0);
    switch (packet_format) {
    case 1: return bytes / 188 * 192 + bytes % 188;
    case 2: return bytes;
    case 3: return bytes / 204 * 192 + bytes % 204;
    default: return bytes / 100 * kOtherKindsPercent + bytes % 100;
    }
}

int64_t estimated_encoded_title_bytes(double seconds, int width, int height, int quality)
{
    // Bits per second of film at CRF 20, by the disc format it becomes.
    const double rate = height > 720 || width > 1280 ? 9e6 : height > 576 || width > 720 ? 4.5e6 : 2.5e6;
    const double video = rate * std::exp2((20.0 - quality) / 6);
    constexpr double kAudio = 640e3;
    return int64_t(std::max(seconds, 0.0) * std::min(video + kAudio, 48e6) / 8 * 192 / 184);
}

int64_t estimated_disc_bytes(const std::vector<int64_t>& title_bytes)
{
    if (title_bytes.empty())
        return 0;
    int64_t sum = kDiscOverhead;
    for (int64_t t : title_bytes)
        sum += t;
    return sum;
}

std::string gauge_text(int64_t needed, std::optional<int64_t> capacity, const std::string& capacity_name)
{
    if (!capacity)
        return byte_size_text(needed) + (capacity_name.empty() ? "" : " (" + capacity_name + ")");
    std::string text = byte_size_text(needed) + " " + get_text(kDialogSection, "strGaugeOf", "of") + " " +
                       byte_size_text(*capacity) + " (" + capacity_name + ")";
    if (needed > *capacity)
        text += " \u2014 " + get_text(kDialogSection, "strGaugeTooLarge", "does not fit");
    return text;
}

int gauge_fill(int64_t needed, std::optional<int64_t> capacity)
{
    if (!capacity || *capacity <= 0)
        return 0;
    if (needed >= *capacity)
        return 1000;
    return static_cast<int>(static_cast<double>(needed) * 1000.0 / static_cast<double>(*capacity));
}

std::string too_large_text(const std::string& image, int64_t image_bytes, const std::string& drive, int64_t free_bytes)
{
    return get_text(kDialogSection, "strImageTooLarge", "The image does not fit on the disc:") + " " + image + " (" +
           byte_size_text(image_bytes) + "), " + drive + " (" + byte_size_text(free_bytes) + " " +
           get_text(kDialogSection, "strDriveFree", "free") + "). " +
           get_text(kDialogSection, "strNothingWritten", "Nothing was written to the disc.");
}

} // namespace velmora::ui
