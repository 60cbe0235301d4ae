#pragma once
// The parts of an H.264 sequence parameter set (ITU-T H.264 7.3.2.1.1) that
// decide whether a disc's player decodes the stream: profile, level, chroma
// format and bit depth, reference frames and picture size. `check` reads
// them from the stream file it checks.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace velmora {

struct AvcSps {
    int profile_idc = 0;
    int level_idc = 0;
    int chroma_format_idc = 1;
    int bit_depth_luma = 8;
    int max_num_ref_frames = 0;
    bool frame_mbs_only = true;
    int width = 0, height = 0; // of the frame, after cropping
};

// The SPS of a NAL unit (from its header byte on, emulation prevention
// bytes still in); none when it is not one or is cut short.
std::optional<AvcSps> read_avc_sps(const uint8_t* nal, size_t size);

// The first SPS among the Annex B NAL units of `data` (a picture's bytes).
std::optional<AvcSps> find_avc_sps(const uint8_t* data, size_t size);

} // namespace velmora
