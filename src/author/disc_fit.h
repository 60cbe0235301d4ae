#pragma once
// --fit-disc: the one average rate of the encoded video that fills the disc
// with every title, their audio and subtitles counted, as the muxer and the
// image will write them.

#include <cstdint>
#include <vector>

namespace velmora {

// The share of the disc that --fit-disc aims the encoded video at.
inline constexpr double kDiscFitShare = 0.985;

// What one title takes besides its encoded video, and how long it is.
struct TitleSize {
    double seconds = 0;
    bool encoded = false;       // its video is encoded at the rate chosen
    double pictures = 0;        // encoded: the pictures of its video
    uint64_t other_bytes = 0;   // the PES bytes of every other stream it writes
    uint64_t other_packets = 0; // and their PES packets
    uint64_t copied_bytes = 0;  // a title of no encoded video: the stream file's bytes, as estimated
};

// Bits per second of the encoded video so that the titles' image takes
// `fill` of `capacity` bytes (the rest is the margin of the encoder's aim:
// x264's two passes land within about 1 % of their rate, mostly above); at
// most what a disc's video may average (kMaxFitRate). 0 when the
// titles do not fit even without video.
int64_t fit_video_rate(uint64_t capacity, const std::vector<TitleSize>& titles, double fill = kDiscFitShare);

inline constexpr int64_t kMaxFitRate = 35000000;
// Below this the pictures are mush: such a disc is refused, not made.
inline constexpr int64_t kMinFitRate = 300000;

// The stream file's bytes for PES bytes in that many PES packets: 192-byte
// source packets of 184 payload bytes, each PES packet's header and the
// padding of its last transport packet.
uint64_t stream_file_bytes(double pes_bytes, double pes_packets);

} // namespace velmora
