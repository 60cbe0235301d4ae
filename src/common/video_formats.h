#pragma once
// The video codes of the Blu-ray clip information (video_format, frame_rate,
// aspect_ratio of a stream's coding info), their names, and which of them a
// disc's main video may use: the formats every standalone player decodes.

#include <optional>
#include <string>

namespace velmora {

namespace video_format {
inline constexpr int i480 = 1, i576 = 2, p480 = 3, i1080 = 4, p720 = 5, p1080 = 6, p576 = 7;
}
namespace frame_rate {
inline constexpr int r23_976 = 1, r24 = 2, r25 = 3, r29_97 = 4, r50 = 6, r59_94 = 7;
}
namespace aspect_ratio {
inline constexpr int a4_3 = 2, a16_9 = 3;
}

struct VideoCodeName {
    int code;
    const char* name;
};
inline constexpr VideoCodeName kVideoFormatNames[] = {
    {video_format::i480, "480i"},   {video_format::i576, "576i"}, {video_format::p480, "480p"},
    {video_format::i1080, "1080i"}, {video_format::p720, "720p"}, {video_format::p1080, "1080p"},
    {video_format::p576, "576p"},
};
// Frames per second; for interlaced formats, frames of two fields.
inline constexpr VideoCodeName kFrameRateNames[] = {
    {frame_rate::r23_976, "23.976"}, {frame_rate::r24, "24"}, {frame_rate::r25, "25"},
    {frame_rate::r29_97, "29.97"},   {frame_rate::r50, "50"}, {frame_rate::r59_94, "59.94"},
};
inline constexpr VideoCodeName kAspectRatioNames[] = {{aspect_ratio::a4_3, "4:3"}, {aspect_ratio::a16_9, "16:9"}};

// The name of a code of one of these tables; null for one it does not hold.
template <size_t N>
constexpr const char* video_code_name(const VideoCodeName (&table)[N], int code)
{
    for (const VideoCodeName& row : table)
        if (row.code == code)
            return row.name;
    return nullptr;
}

// The main video of a Blu-ray disc (MPEG-2, AVC and VC-1 alike): each
// format at the frame rates it has, and its picture widths. Other pairs, such
// as 1080 lines at 25 progressive frames, are not the format's: a strict
// player refuses them.
struct BluRayVideoFormat {
    int video_format;
    int frame_rates[4]; // 0 ends the list
    int widths[2];      // 0 ends the list
};
inline constexpr BluRayVideoFormat kBluRayVideoFormats[] = {
    {video_format::p1080, {frame_rate::r23_976, frame_rate::r24}, {1920, 1440}},
    {video_format::i1080, {frame_rate::r25, frame_rate::r29_97}, {1920, 1440}},
    {video_format::p720, {frame_rate::r23_976, frame_rate::r24, frame_rate::r50, frame_rate::r59_94}, {1280}},
    {video_format::i576, {frame_rate::r25}, {720}},
    {video_format::i480, {frame_rate::r29_97}, {720}},
};
// The same, as a person reads it.
inline constexpr char kBluRayVideoFormatsText[] =
    "1920x1080 or 1440x1080 at 23.976 or 24 frames/s or interlaced at 25 or 29.97, 1280x720 at 23.976, 24, 50 "
    "or 59.94, 720x576 interlaced at 25, 720x480 interlaced at 29.97";

// Why a main video of these codes is not a Blu-ray format ("1080p
// (1920x1080) at 25 frames/s", "1920x800"), or nothing when it is one. A width of 0 (not known)
// is not looked at.
inline std::optional<std::string> not_blu_ray_video(int format, int rate, int width, int height)
{
    for (const BluRayVideoFormat& f : kBluRayVideoFormats) {
        if (f.video_format != format)
            continue;
        bool rate_ok = false, width_ok = width == 0;
        for (int r : f.frame_rates)
            rate_ok = rate_ok || (r != 0 && r == rate);
        for (int w : f.widths)
            width_ok = width_ok || (w != 0 && w == width);
        if (rate_ok && width_ok)
            return std::nullopt;
    }
    const std::string size = width > 0 && height > 0 ? std::to_string(width) + "x" + std::to_string(height) : "";
    const char* name = video_code_name(kVideoFormatNames, format);
    if (!name) // a picture size of no format at all
        return size.empty() ? std::string("of a format not known") : size;
    std::string shown = name;
    if (!size.empty())
        shown += " (" + size + ")";
    const char* rate_name = video_code_name(kFrameRateNames, rate);
    return shown +
           (rate_name ? std::string(" at ") + rate_name + " frames/s" : std::string(" at a frame rate not known"));
}

} // namespace velmora
