#pragma once
// The set-up of a Matroska VobSub track: its CodecPrivate is the text of a
// .idx file, whose "size:" and "palette:" lines the subpictures need.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmora {

struct VobSubIdx {
    int width = 720, height = 576;
    std::array<uint32_t, 16> palette{}; // 0xRRGGBB
};

// None when the text names no palette of 16 colours.
std::optional<VobSubIdx> parse_vobsub_idx(const std::vector<uint8_t>& codec_private);

} // namespace velmora
