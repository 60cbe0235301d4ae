#pragma once
// The disc-size gauge: what the titles will take on the disc against the
// space there is, either on the disc in the chosen drive or on a disc size
// the user picks.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::ui {

// A disc size to measure against: (name, bytes).
struct DiscTarget {
    const char* name;
    int64_t bytes;
};

// The sizes the gauge offers besides the drive's disc, in the order shown.
inline constexpr DiscTarget kDiscTargets[] = {
    {"BD-25", 25025314816},
    {"BD-50", 50050629632},
    {"DVD-5", 4700372992},
    {"DVD-9", 8543666176},
};

// What one input will take as a BDAV stream file: 192-byte packets for a
// 188-byte transport stream, as it is for an M2TS, and a margin for the
// packet headers of the other kinds. An estimate from above: packets the
// remultiplexer drops (unticked tracks, padding) make the title smaller.
int64_t estimated_title_bytes(int64_t file_bytes, int packet_format);

// What a title whose video is encoded anew at that quality (x264's CRF)
// will take: a rate by its picture's class (1080, 720, standard definition;
// about half for each 6 more), with its audio, in 192-byte packets.
int64_t estimated_encoded_title_bytes(double seconds, int width, int height, int quality);

// The disc: the titles plus the BDMV files and the UDF structures.
int64_t estimated_disc_bytes(const std::vector<int64_t>& title_bytes);

// "1.52 GB of 23.28 GB (BD-25)"; without a capacity only the size.
std::string gauge_text(int64_t needed, std::optional<int64_t> capacity, const std::string& capacity_name);

// The gauge's fill in thousandths, at most 1000.
int gauge_fill(int64_t needed, std::optional<int64_t> capacity);

// The refusal of a burn whose image is larger than the disc's free space.
std::string too_large_text(const std::string& image, int64_t image_bytes, const std::string& drive, int64_t free_bytes);

} // namespace velmora::ui
