#pragma once
// The video step every PES packet goes through before it is packetised: on
// the first video stream it removes the end-of-stream code that would stop a
// player between clips, follows the PTS to repair jumps and records the
// random-access points; on every stream it moves PTS and DTS onto the output
// clock.

#include "author/clip_writer.h"
#include "common/clock.h"
#include "demux/pes_packet.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmora {

// The muxer's names for the clock's (common/clock.h).
using clock::kPtsWrap;
using clock::pts_difference;

// The position of the 01 of the first 00 00 01 start code whose 01 lies at
// or after `from` (from >= 2) and before size - 1, so that the code byte
// after it can be read; size when there is none.
size_t find_start_code(const uint8_t* data, size_t from, size_t size);
// The same search in plain C++, and the variants find_start_code chooses
// from (the portable one first, the one it uses last): those this processor
// runs. For the tests, which hold them to the same results.
size_t find_start_code_portable(const uint8_t* data, size_t from, size_t size);
struct StartCodeFinder {
    using Find = size_t (*)(const uint8_t*, size_t, size_t);
    const char* name;
    Find find;
};
std::vector<StartCodeFinder> start_code_finders();

// What the rework needs from the start codes of a first-video packet: where
// its first end code begins (the packet's size when it has none) and whether
// it holds a random-access code. A pure function of the packet's bytes, so
// that the thread that assembled the packet can find it while the bytes are
// still in its cache.
struct StartCodeScan {
    size_t end_at = 0;
    bool random_access = false;
};
// None when the packet has no valid PES header or `video_type` has no codes.
std::optional<StartCodeScan> scan_start_codes(const PesPacket& p, uint8_t video_type);

// 90 kHz ticks of one frame for a frame_rate code, 0 when unknown.
int64_t frame_ticks_for_code(int frame_rate_code);

class VideoRework {
public:
    // `first_video_type`: stream_type of the first video stream (0: none);
    // `frame_rate_code`: its frame_rate code.
    VideoRework(uint8_t first_video_type, int frame_rate_code);

    // Reworks p in place. `first_video`: p belongs to the first video stream;
    // `clock_offset`: 90 kHz offset of p's input time base onto the output
    // clock; `spn`: the source packet number p's first transport packet gets;
    // `scan`: scan_start_codes of p for the first video type, when it was
    // found ahead of time.
    void rework(PesPacket& p, bool first_video, int64_t clock_offset, uint32_t spn,
                const std::optional<StartCodeScan>& scan = std::nullopt);

    // The output clock (27 MHz) when the next first-video packet is reworked,
    // -1 when unknown: a PTS jump the clock made as well is a pause of every
    // stream (a gap a damaged file's clock runs through) and stays.
    void set_clock(int64_t out_clock) { clock_ = out_clock; }

    const std::vector<EntryPoint>& entry_points() const { return entry_points_; }
    // Where the picture of entry point i went: its first and last source
    // packets (the scheduler places it after rework() has seen it).
    void place_entry(size_t i, uint32_t spn, uint32_t end_spn)
    {
        entry_points_[i].spn = spn;
        entry_points_[i].end_spn = end_spn;
    }
    // The correction of PTS-only jumps found on the first video stream.
    int64_t pts_offset() const { return pts_offset_; }
    // The end of the latest video frame so far on the output clock (PTS of
    // the latest picture plus one frame), if any video was seen.
    std::optional<uint64_t> video_end() const;
    // Ticks of one frame of the first video stream.
    int64_t frame_ticks() const;

private:
    uint8_t first_video_type_;
    int64_t code_frame_ticks_;
    int64_t measured_frame_ticks_ = 0;
    int64_t last_video_pts_ = -1;
    int64_t prev_video_pts_ = -1;
    int64_t video_pts_delta_ = -1;
    int64_t prev_video_pts_delta_ = -1;
    int64_t pts_offset_ = 0;
    int64_t clock_ = -1;
    int64_t clock_at_last_pts_ = -1; // the clock at last_video_pts_
    int64_t last_decode_time_ = -1;
    std::optional<uint64_t> latest_pts_; // output clock
    std::vector<EntryPoint> entry_points_;
};

} // namespace velmora
