#pragma once
// The frames of a Matroska SimpleBlock or Block: its laces split, what the
// track's content encoding took from each frame put back, and each frame's
// time from the cluster's time code.

#include "demux/mkv_demuxer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace velmora::mkv {

// A larger block is damage, not media: a frame is far smaller.
inline constexpr size_t kMaxBlock = size_t(64) << 20;

// The start of a laced frame whose time the block does not tell.
inline constexpr int64_t kNoTime = std::numeric_limits<int64_t>::min();

// A frame of a block with its start time (kNoTime: not known), in ns.
struct FrameSpan {
    size_t offset = 0, length = 0;
    int64_t start_ns = 0;
};

struct ParsedBlock {
    uint64_t track_number = 0;
    bool key = false;
    std::vector<FrameSpan> frames;
};

// The bytes of a block: the input's, in place, or those rebuilt from them.
struct BlockBytes {
    const uint8_t* data = nullptr;
    size_t size = 0;
    std::vector<uint8_t> restored;
};

// Appends what a frame stored with zlib compression (RFC 1950) inflates to,
// up to `limit` bytes. False, and `out` as it was, for a frame that does not
// inflate whole (a wrong code or check sum, a preset dictionary, cut short)
// or would inflate to more.
bool inflate_frame(const uint8_t* data, size_t size, size_t limit, std::vector<uint8_t>& out);

// The frames of a SimpleBlock or Block, timed from the cluster's time code;
// frames whose time cannot be told are joined to the frame before them. Where
// the track's encoding stripped a header from each frame or compressed it,
// the block is rebuilt with the frames as they were (a frame that does not
// inflate is dropped as damaged).
std::optional<ParsedBlock> parse_block(BlockBytes& block_bytes, uint64_t cluster_time, uint64_t scale,
                                       const std::function<const MkvDemuxer::Track*(uint64_t)>& find);

} // namespace velmora::mkv
