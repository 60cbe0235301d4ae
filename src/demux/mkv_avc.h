#pragma once
// Matroska's H.264 (CodecPrivate an AVCDecoderConfigurationRecord, frames of
// length-prefixed NAL units) in the start-code form of a transport stream.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmora {

// The Annex-B bytes (start code, NAL unit, ...) of the sequence and picture
// parameter sets of an AVCDecoderConfigurationRecord, and its NAL length
// size; none when the record is not usable.
struct AvcConfig {
    int nal_length_size = 4;
    std::vector<uint8_t> parameter_sets;
};
std::optional<AvcConfig> parse_avc_config(const std::vector<uint8_t>& record);
// A frame of length-prefixed NAL units in start-code form: an access unit
// delimiter first (Blu-ray players need one per picture), then, on a key
// frame without its own SPS, the parameter sets. False when a NAL length
// runs past the frame.
bool avc_frame_to_annex_b(const uint8_t* frame, size_t size, const AvcConfig& config, bool key_frame,
                          std::vector<uint8_t>& out);

} // namespace velmora
