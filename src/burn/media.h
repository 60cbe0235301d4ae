#pragma once
// Media type codes and names, the MMC profile each comes from, and the
// built-in write speed tables.

#include <span>
#include <string>
#include <string_view>

namespace velmora {

enum MediaType : int {
    kMediaUnknown = 0,
    kMediaCdRom = 1,
    kMediaCdR = 2,
    kMediaCdRw = 3,
    kMediaDvdRom = 4,
    kMediaDvdR = 5,
    kMediaDvdRam = 6,
    kMediaDvdRwRestricted = 7,
    kMediaDvdRwSequential = 8,
    kMediaDvdPlusRw = 9,
    kMediaCdRom2 = 10,
    kMediaCdR2 = 11,
    kMediaCdRw2 = 12,
    kMediaDvdPlusR = 13,
    kMediaEmpty = 14, // no disc, or the recorder is not ready
    kMediaBdR = 15,
    kMediaBdRe = 16,
};

// "Uknown", "CDROM", ... "Empty", "BD-R", "BD-RE"; empty above 16.
std::string_view media_type_name(int media_type);

// The media type of an MMC profile number; 0xFFFF is libburn's "stdio file"
// pseudo-drive, which behaves as a BD-RE (and is named "File").
int media_type_of_profile(int profile);
inline constexpr int kStdioProfile = 0xFFFF;
inline constexpr std::string_view kStdioMediaName = "File";

struct SpeedRow {
    int kbps;
    std::string_view text;
};

// Ascending. 1x is 176 KB/s on CD, 1385 on DVD, 4496 on BD.
std::span<const SpeedRow> dvd_speed_table();
std::span<const SpeedRow> bd_speed_table();

// The table a recorder's write speeds are taken from; empty for media that
// no table covers.
std::span<const SpeedRow> speed_table_for(int media_type);

} // namespace velmora
