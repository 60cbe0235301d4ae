/*
 * Checks what is known of a video stream against the disc's limits, and picks the disc format for
 * video that has to be encoded anew. Both halves lean on one table of exact frame rates: the check
 * derives the longest GOP from it, and the choice takes the disc's rate from it. The choice
 * settles raster and rate first, then the scan, which may change the rate again, and last the
 * shape and place of the picture, which depend on raster and scan. Nothing is kept between calls.
 */
#include "common/disc_video.h"

#include "common/stream_type.h"
#include "common/video_formats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>
#include <utility>

namespace velmora {

namespace {

struct ProfileName {
    int profile_idc;
    const char* name;
};
constexpr ProfileName kAvcProfiles[] = {
    {66, "Baseline"},
    {77, "Main"},
    {88, "Extended"},
    {100, "High"},
    {110, "High 10"},
    {122, "High 4:2:2"},
    {244, "High 4:4:4 Predictive"},
    {44, "CAVLC 4:4:4 Intra"},
};
constexpr const char* kChromaNames[] = {"4:0:0", "4:2:0", "4:2:2", "4:4:4"};

// Frames per second of each clip rate code.
struct RateRow {
    int code;
    int num, den;
};
constexpr RateRow kRates[] = {
    {frame_rate::r23_976, 24000, 1001}, {frame_rate::r24, 24, 1}, {frame_rate::r25, 25, 1},
    {frame_rate::r29_97, 30000, 1001},  {frame_rate::r50, 50, 1}, {frame_rate::r59_94, 60000, 1001},
};

// Looks only at rows whose code is listed and, as the comparison is strict, keeps the earlier one
// on a tie. At least one listed code must be in kRates, or best stays null. 30 Hz with all six
// codes gives 29.97, only 0.03 away; with a single code this is a plain lookup and hz does not
// matter. The reference is to the constant table, so a caller may keep its address.
const RateRow& nearest_rate(double hz, std::initializer_list<int> codes)
{
    const RateRow* best = nullptr;
    for (const RateRow& r : kRates) {
        if (std::find(codes.begin(), codes.end(), r.code) == codes.end())
            continue;
        if (!best || std::fabs(double(r.num) / r.den - hz) < std::fabs(double(best->num) / best->den - hz))
            best = &r;
    }
    return *best;
}

// The nearest even number, at least 2, so that 4:2:0 chroma has whole samples: 804.9 becomes 402 *
// 2 = 804.
int even(double v) { return std::max(2, int(std::lround(v / 2)) * 2); }

} // namespace

// Integer division rounded up: 24000/1001 gives (24000 + 1000) / 1001 = 24, and a whole rate such
// as 25/1 stays 25.
int frames_per_second_code(int frame_rate)
{
    for (const RateRow& r : kRates)
        if (r.code == frame_rate)
            return (r.num + r.den - 1) / r.den;
    return 0;
}

// A refused codec ends the check at once; otherwise the tests go on after a failure, so one stream
// can give several phrases, in the order of the tests.
std::vector<std::string> disc_video_problems(const VideoFacts& v)
{
    std::vector<std::string> problems;
    char text[160];
    const bool avc = v.stream_type == stream_type::video_h264;
    if (!stream_type::is_bd_video(v.stream_type) || v.stream_type == stream_type::video_mpeg1) {
        problems.push_back((v.codec.empty() ? std::string("a codec") : v.codec) +
                           " video, which a Blu-ray disc does not carry");
        return problems;
    }
    // A player's H.264 decoder is one of the High profile, for 8-bit 4:2:0.
    if (avc && ((v.bit_depth != 0 && v.bit_depth != 8) || (v.chroma_format != 0 && v.chroma_format != 1) ||
                (v.avc_profile != 0 && v.avc_profile != 66 && v.avc_profile != 77 && v.avc_profile != 100))) {
        const int chroma = v.chroma_format >= 0 && v.chroma_format < 4 ? v.chroma_format : 1;
        std::snprintf(text, sizeof text, "H.264 %s (%d-bit %s), which a player does not decode",
                      avc_profile_name(v.avc_profile).c_str(), v.bit_depth ? v.bit_depth : 8, kChromaNames[chroma]);
        problems.push_back(text);
    }
    // MPEG-2 of the Main profile, 4:2:0 (contribution feeds send 4:2:2).
    const int pl = v.mpeg2_profile_level;
    // The profile byte is looked at only when the chroma format has not already told of 4:2:2 or
    // more, so one cause gives one phrase. The min keeps the index within the four names.
    if (v.stream_type == stream_type::video_mpeg2 && v.chroma_format > 1)
        problems.push_back(std::string("MPEG-2 ") + kChromaNames[std::min(v.chroma_format, 3)] +
                           " video, which a player does not decode");
    else if (v.stream_type == stream_type::video_mpeg2 && (pl == 0x82 || pl == 0x85))
        problems.push_back("MPEG-2 video of the 4:2:2 profile, which a player does not decode");
    // (A size of no format at all, 640x360 say, is named by its size.)
    if (v.video_format != 0 || v.width != 0)
        if (const auto format = not_blu_ray_video(v.video_format, v.frame_rate, v.width, v.height))
            problems.push_back(*format + ", which is not a Blu-ray video format");
    if (avc && v.avc_level > disc_video::kMaxAvcLevel) {
        std::snprintf(text, sizeof text, "H.264 level %d.%d (a disc's is at most 4.1)", v.avc_level / 10,
                      v.avc_level % 10);
        problems.push_back(text);
    }
    const int most_refs = v.height > 720 ? disc_video::kMaxRefFrames1080 : disc_video::kMaxRefFrames720;
    if (avc && v.ref_frames > most_refs && v.height >= 720) {
        std::snprintf(text, sizeof text, "%d reference frames (a disc's H.264 has at most %d at %d lines)",
                      v.ref_frames, most_refs, v.height > 720 ? 1080 : 720);
        problems.push_back(text);
    }
    // An unknown rate gives 0, which skips the rule. At 23.976 the limit is 24, so 24 pictures
    // pass and 25 do not.
    if (const int most = frames_per_second_code(v.frame_rate); most > 0 && v.gop_frames > most) {
        std::snprintf(text, sizeof text, "a GOP of %d pictures (a disc's is at most 1 s, %d)", v.gop_frames, most);
        problems.push_back(text);
    }
    if (v.peak_bit_rate > disc_video::kMaxBitRate) {
        std::snprintf(text, sizeof text, "%.1f Mbit/s in its busiest second (a disc's video is at most 40)",
                      double(v.peak_bit_rate) / 1e6);
        problems.push_back(text);
    }
    return problems;
}

DiscVideoTarget choose_disc_video(int width, int height, int sar_num, int sar_den, double rate_hz, bool interlaced)
{
    using Scan = DiscVideoTarget::Scan;
    DiscVideoTarget t;
    if (width <= 0 || height <= 0)
        width = 1920, height = 1080;
    if (sar_num <= 0 || sar_den <= 0)
        sar_num = sar_den = 1;
    // Written as a negation so that NaN takes the default too.
    if (!(rate_hz > 0))
        rate_hz = 25;
    double shape = double(width) * sar_num / (double(height) * sar_den);
    const RateRow* rate = nullptr;
    // Either dimension alone can lift the class: 960x540 goes to 720p by its width. The 1080
    // format code is set further down, as it depends on the scan.
    if (height > 720 || width > 1280) {
        t.width = 1920, t.height = 1080;
        t.slices = 4;
        rate = &nearest_rate(rate_hz, {frame_rate::r23_976, frame_rate::r24, frame_rate::r25, frame_rate::r29_97,
                                       frame_rate::r50, frame_rate::r59_94});
    } else if (height > 576 || width > 720) {
        t.width = 1280, t.height = 720;
        t.video_format = video_format::p720;
        t.max_ref_frames = disc_video::kMaxRefFrames720;
        t.slices = 4;
        // 720p has no 25 or 29.97: each frame is shown twice.
        const RateRow& r = nearest_rate(rate_hz, {frame_rate::r23_976, frame_rate::r24, frame_rate::r25,
                                                  frame_rate::r29_97, frame_rate::r50, frame_rate::r59_94});
        rate = r.code == frame_rate::r25      ? &nearest_rate(50, {frame_rate::r50})
               : r.code == frame_rate::r29_97 ? &nearest_rate(59.94, {frame_rate::r59_94})
                                              : &r;
    } else {
        // Standard definition is 576i25 or 480i29.97: the input's family.
        const RateRow& r = nearest_rate(rate_hz, {frame_rate::r23_976, frame_rate::r24, frame_rate::r25,
                                                  frame_rate::r29_97, frame_rate::r50, frame_rate::r59_94});
        const bool pal = r.code == frame_rate::r25 || r.code == frame_rate::r50;
        t.width = 720, t.height = pal ? 576 : 480;
        t.video_format = pal ? video_format::i576 : video_format::i480;
        t.slices = 1;
        rate = &r;
    }
    // The scan: 1080 and standard definition are interlaced at 25 and 29.97
    // frames (50 and 59.94 fields); 1080p keeps 23.976 and 24.
    const bool fifty = rate->code == frame_rate::r50 || rate->code == frame_rate::r59_94;
    if (t.height == 720) {
        t.scan = Scan::progressive;
    } else if (t.height == 1080 && (rate->code == frame_rate::r23_976 || rate->code == frame_rate::r24)) {
        t.video_format = video_format::p1080;
        t.scan = Scan::progressive;
    } else {
        if (t.height == 1080)
            t.video_format = video_format::i1080;
        const bool pal = t.height == 576 || rate->code == frame_rate::r25 || rate->code == frame_rate::r50;
        if (t.height == 480 || (t.height == 1080 && !pal))
            rate = &nearest_rate(29.97, {frame_rate::r29_97});
        else
            rate = &nearest_rate(25, {frame_rate::r25});
        // fifty was taken from the rate before the lines above replaced it, and it is tested
        // first: 1080 at 59.94 becomes 29.97 with each field from its own frame, even for input
        // marked interlaced, and input_rate() doubles that back to 59.94.
        t.scan = fifty ? Scan::fields_of_frames : interlaced ? Scan::interlaced : Scan::frames_in_fields;
    }
    t.frame_rate = rate->code;
    t.rate_num = rate->num;
    t.rate_den = rate->den;
    // A picture of the disc's own size keeps every sample: its shape is the
    // nearer of the frame's (720x576 marked square is a 4:3 frame).
    const bool own_size = width == t.width && height == t.height;
    if (own_size && t.width != 720)
        shape = 16.0 / 9;
    // The frame's shape: 16:9 in high definition, 4:3 or 16:9 in standard.
    double frame_shape = 16.0 / 9;
    if (t.width == 720) {
        // 1.55 lies about midway between 4:3 (1.333) and 16:9 (1.778). 720x576 with square samples
        // is 1.25 and so becomes 4:3.
        const bool wide = shape > 1.55;
        frame_shape = wide ? 16.0 / 9 : 4.0 / 3;
        t.aspect_ratio = wide ? aspect_ratio::a16_9 : aspect_ratio::a4_3;
        // 720 samples across the whole shape.
        if (t.height == 576)
            std::tie(t.sar_num, t.sar_den) = wide ? std::pair(64, 45) : std::pair(16, 15);
        else
            std::tie(t.sar_num, t.sar_den) = wide ? std::pair(32, 27) : std::pair(8, 9);
    } else {
        t.aspect_ratio = aspect_ratio::a16_9;
    }
    // Fitted inside with its shape kept (within a percent it fills the frame).
    if (own_size || std::fabs(shape / frame_shape - 1) < 0.01) {
        t.active_width = t.width, t.active_height = t.height;
    } else if (shape > frame_shape) {
        // Wider than the frame: full width, with black above and below. 1920x804 in a 1080-line
        // frame gives 1080 * 1.778 / 2.388 = 804.
        t.active_width = t.width;
        t.active_height = std::min(t.height, even(t.height * frame_shape / shape));
    } else {
        t.active_height = t.height;
        t.active_width = std::min(t.width, even(t.width * shape / frame_shape));
    }
    // Interlaced pictures move by whole field lines of 4:2:0 chroma.
    const int rows = t.interlaced_stream() ? 4 : 2;
    // Rounded down, so the picture cannot outgrow the frame, while max keeps at least one step of
    // rows.
    t.active_height = std::max(rows, t.active_height / rows * rows);
    t.active_x = (t.width - t.active_width) / 2 / 2 * 2;
    // The offset is rounded down to the same step, so the bars can differ: 804 of 1080 lines leave
    // 138 above, which in an interlaced stream becomes 136, with 140 below.
    t.active_y = (t.height - t.active_height) / 2 / rows * rows;
    return t;
}

std::string avc_profile_name(int profile_idc)
{
    for (const ProfileName& p : kAvcProfiles)
        if (p.profile_idc == profile_idc)
            return p.name;
    return "profile " + std::to_string(profile_idc);
}

const char* chroma_format_name(int chroma_format_idc)
{
    // The test keeps the index inside kChromaNames; a negative value gives "?" as well.
    return chroma_format_idc >= 0 && chroma_format_idc < 4 ? kChromaNames[chroma_format_idc] : "?";
}

} // namespace velmora
