#pragma once
// What a Blu-ray disc's main video may be, in one place: the probe and the
// job decide by it whether a stream goes on the disc as it is or is encoded
// anew, `check` fails a disc whose video breaks it, and the encoder takes
// the disc format it encodes into from it.

#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

// What is known of one video stream; 0 (or -1 for ref_frames) where nothing
// was read, which no rule then holds against it.
struct VideoFacts {
    uint8_t stream_type = 0;            // the disc's type (0x02, 0x1B, 0xEA); 0 for a codec a disc does not carry
    std::string codec;                  // the codec's name where stream_type is 0 ("HEVC", "VP9")
    int avc_profile = 0, avc_level = 0; // profile_idc, level_idc (41: level 4.1)
    int chroma_format = 0;              // 1 4:2:0, 2 4:2:2, 3 4:4:4
    int bit_depth = 0;
    int mpeg2_profile_level = 0; // profile_and_level_indication
    int width = 0, height = 0;
    int video_format = 0, frame_rate = 0; // the clip information's codes
    int ref_frames = -1;                  // H.264's max_num_ref_frames
    // The most pictures seen from one random-access picture to the next (or
    // to the last picture looked at).
    int gop_frames = 0;
    int64_t peak_bit_rate = 0; // bits in the busiest second
};

// The disc's limits.
namespace disc_video {
inline constexpr int kMaxAvcLevel = 41;
inline constexpr int kMaxRefFrames1080 = 4;
inline constexpr int kMaxRefFrames720 = 6;
inline constexpr int64_t kMaxBitRate = 40000000; // the video's share of the 48 Mbit/s
inline constexpr int64_t kBufferBits = 30000000; // H.264's coded picture buffer on a disc
} // namespace disc_video

// The frames of one second at a frame-rate code, rounded up (24 at 23.976,
// 30 at 29.97): the longest GOP a disc's seek rules allow. 0 for no code.
int frames_per_second_code(int frame_rate);

// Every rule the stream breaks, each as a short phrase that follows
// "re-encoded: " or "the disc's video is ": "HEVC video", "H.264 level 5.1 (a
// disc's is at most 4.1)", ...; none when a disc holds it as it is.
std::vector<std::string> disc_video_problems(const VideoFacts& video);

// "High 10" for an H.264 profile_idc ("profile N" for one without a name);
// "4:2:0" for a chroma_format_idc ("?" past 4:4:4).
std::string avc_profile_name(int profile_idc);
const char* chroma_format_name(int chroma_format_idc);

// The disc format a video that must be encoded anew is encoded into, and how
// its pictures become the disc's.
struct DiscVideoTarget {
    enum class Scan {
        progressive,      // frames as they are
        interlaced,       // interlaced input, coded as fields (top field first)
        fields_of_frames, // each field from a frame of its own (1080p50 -> 1080i25)
        frames_in_fields, // progressive frames in an interlaced stream, with pic_struct (1080p25)
    };
    int width = 0, height = 0;            // the coded picture
    int video_format = 0, frame_rate = 0; // the clip information's codes
    int aspect_ratio = 0;                 // the clip information's code
    int rate_num = 0, rate_den = 1;       // frames per second (of two fields where interlaced)
    Scan scan = Scan::progressive;
    int sar_num = 1, sar_den = 1;
    // Where the input's picture goes in it (the rest is black).
    int active_x = 0, active_y = 0, active_width = 0, active_height = 0;
    int max_ref_frames = disc_video::kMaxRefFrames1080;
    int slices = 4;

    bool interlaced_stream() const { return scan != Scan::progressive; }
    // The pictures the encoder takes per second: frames, or fields where
    // each field comes from a frame of its own.
    double input_rate() const { return double(rate_num) / rate_den * (scan == Scan::fields_of_frames ? 2 : 1); }
};

// The disc format for a picture of width x height (as shown, after any
// rotation) with that sample aspect ratio (0: square), at rate_hz frames per
// second (of two fields for interlaced input): the lines of the input's class
// (1080, 720 or standard definition), the disc rate nearest its own, the
// picture scaled to fit with its shape kept.
DiscVideoTarget choose_disc_video(int width, int height, int sar_num, int sar_den, double rate_hz, bool interlaced);

} // namespace velmora
