#include "author/disc_fit.h"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// A PES header with PTS and DTS, and half a transport packet of padding.
constexpr double kPerPacket = 19 + 92;
// The tables and clock references: PCR every 40 ms, PAT and PMT every 85
// ms, the SIT every 800 ms, each a source packet of its own.
constexpr double kTablePacketsPerSecond = 25 + 2 * 1000.0 / 85 + 1.25;
// The UDF structures (about a megabyte, whatever the disc holds: the
// volume's descriptors, the metadata and its mirror, the image's last 64 KiB)
// and the BDMV files beside the streams; per title its clip information and
// playlist with their backups, and the stream file's last aligned unit.
constexpr double kDiscFiles = 960 << 10;
constexpr double kTitleFiles = 32 << 10;

} // namespace

uint64_t stream_file_bytes(double pes_bytes, double pes_packets)
{
    return uint64_t(std::ceil((pes_bytes + pes_packets * kPerPacket) * 192 / 184));
}

int64_t fit_video_rate(uint64_t capacity, const std::vector<TitleSize>& titles, double fill)
{
    double room = double(capacity) * fill - kDiscFiles;
    double encoded_seconds = 0, pictures = 0;
    for (const TitleSize& t : titles) {
        room -= kTitleFiles;
        if (!t.encoded) {
            room -= double(t.copied_bytes);
            continue;
        }
        room -= double(stream_file_bytes(double(t.other_bytes), double(t.other_packets)));
        room -= kTablePacketsPerSecond * t.seconds * 192;
        encoded_seconds += t.seconds;
        pictures += t.pictures;
    }
    if (encoded_seconds <= 0 || room <= 0)
        return 0;
    // What is left is the video's stream file: its pictures' PES bytes.
    const double video_bytes = room * 184 / 192 - pictures * kPerPacket;
    if (video_bytes <= 0)
        return 0;
    return std::min<int64_t>(kMaxFitRate, int64_t(video_bytes * 8 / encoded_seconds));
}

} // namespace velmora
