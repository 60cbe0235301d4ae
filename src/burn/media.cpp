/*
 * Turns an MMC profile number into a media type code, and that code into a display name and a
 * table of write speeds. The code is the link: what media_type_of_profile returns can go straight
 * into media_type_name and speed_table_for. The lookups read constant tables, so they keep no
 * state and need no order of calls. Input that no table covers gives the unknown code, an empty
 * name or an empty span rather than an error.
 */
#include "burn/media.h"

#include <array>

namespace velmora {

namespace {

// "Uknown" is spelt so on purpose: the names are shown and logged word for word.
constexpr std::array<std::string_view, 17> kMediaNames = {
    "Uknown", "CDROM", "CD-R", "CD-RW", "DVD-ROM", "DVD-R", "DVD-RAM", "DVD-RW", "DVD-RW",
    "DVD+RW", "CDROM", "CD-R", "CD-RW", "DVD+R",   "Empty", "BD-R",    "BD-RE",
};

struct ProfileRow {
    int profile;
    int media_type;
};

// Searched from the top by profile number, so the rows need no sorting. Several profiles may share
// a code: 0x11, 0x15 and 0x16 all give kMediaDvdR, 5, which is named "DVD-R".
constexpr ProfileRow kProfiles[] = {
    {0x00, kMediaEmpty},
    {0x08, kMediaCdRom},
    {0x09, kMediaCdR},
    {0x0A, kMediaCdRw},
    {0x10, kMediaDvdRom},
    {0x11, kMediaDvdR},
    {0x15, kMediaDvdR},
    {0x16, kMediaDvdR},
    {0x12, kMediaDvdRam},
    {0x13, kMediaDvdRwRestricted},
    {0x14, kMediaDvdRwSequential},
    {0x1A, kMediaDvdPlusRw},
    {0x1B, kMediaDvdPlusR},
    {0x2B, kMediaDvdPlusR},
    {0x41, kMediaBdR},
    {0x42, kMediaBdR},
    {0x43, kMediaBdRe},
    {kStdioProfile, kMediaBdRe},
};

constexpr SpeedRow kCdSpeeds[] = {
    {176, "1.0x (176 KB/s)"},    {353, "2.0x (353 KB/s)"},    {387, "2.2x (387 KB/s)"},    {528, "3.0x (528 KB/s)"},
    {706, "4.0x (706 KB/s)"},    {1400, "8.0x (1400 KB/s)"},  {1760, "10.0x (1760 KB/s)"}, {2800, "16.0x (2800 KB/s)"},
    {3600, "24.0x (3600 KB/s)"}, {4800, "32.0x (4800 KB/s)"}, {6000, "42.0x (6000 KB/s)"}, {7200, "48.0x (7200 KB/s)"},
};

constexpr SpeedRow kDvdSpeeds[] = {
    {1385, "1.0x (1385 KB/s)"},    {2770, "2.0x (2770 KB/s)"},   {3324, "2.4x (3324 KB/s)"},
    {4155, "3.0x (4155 KB/s)"},    {5540, "4.0x (5540 KB/s)"},   {6925, "5.0x (6925 KB/s)"},
    {8310, "6.0x (8310 KB/s)"},    {11080, "8.0x (11080 KB/s)"}, {16620, "12.0x (16620 KB/s)"},
    {22160, "16.0x (22160 KB/s)"},
};

constexpr SpeedRow kBdSpeeds[] = {
    {4496, "1.0x (4496 KB/s)"},    {8992, "2.0x (8992 KB/s)"},    {17984, "4.0x (17984 KB/s)"},
    {26976, "6.0x (26976 KB/s)"},  {35968, "8.0x (35968 KB/s)"},  {44960, "10.0x (44960 KB/s)"},
    {53952, "12.0x (53952 KB/s)"}, {62944, "14.0x (62944 KB/s)"}, {71936, "16.0x (71936 KB/s)"},
};

} // namespace

std::string_view media_type_name(int media_type)
{
    // The code is the index into kMediaNames, so the names must stay in the order of MediaType.
    // Checking the sign first keeps a negative code from becoming a huge index; 16 is the last
    // valid one.
    if (media_type < 0 || media_type >= static_cast<int>(kMediaNames.size()))
        return {};
    return kMediaNames[static_cast<size_t>(media_type)];
}

int media_type_of_profile(int profile)
{
    for (const ProfileRow& row : kProfiles)
        if (row.profile == profile)
            return row.media_type;
    return kMediaUnknown;
}

std::span<const SpeedRow> dvd_speed_table() { return kDvdSpeeds; }
std::span<const SpeedRow> bd_speed_table() { return kBdSpeeds; }

std::span<const SpeedRow> speed_table_for(int media_type)
{
    if (media_type == kMediaCdR || media_type == kMediaCdRw)
        return kCdSpeeds;
    if (media_type >= kMediaDvdR && media_type <= kMediaDvdPlusR)
        return kDvdSpeeds;
    if (media_type == kMediaBdR || media_type == kMediaBdRe)
        return kBdSpeeds;
    // Reached by read-only, empty and unknown media, such as kMediaDvdRom (4), which lies just
    // below the DVD range.
    return {};
}

} // namespace velmora
