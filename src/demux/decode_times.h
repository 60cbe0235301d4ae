#pragma once
// Times an input that gives presentation times only (Matroska) lacks, and
// the times it gives at too coarse a precision: the frame grid its pictures
// are shown on, the exact lengths of its audio frames, the decode time of
// each video frame, and when each packet is to arrive.
//
// A Matroska track keeps its frames in decode order, each with the time it
// is shown, most often to the millisecond: 23.976 frames a second come as
// steps of 42 and 41 ms (3780 and 3690 ticks) where a disc's decoder counts
// 3753.75. A Blu-ray decoder also needs the decode time (DTS) of every
// picture it shows later than it decodes (a P picture before its B
// pictures), and every picture in its buffer by then: a transport stream's
// multiplexer sends each packet some time ahead of it, which its clock
// references say.

#include "demux/pes_packet.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace velmora {

// Points at equal steps of a rational number of 90 kHz ticks, each the tick
// nearest its exact time: at 23.976 frames a second (3753.75 ticks) steps of
// 3754, 3754, 3753, 3754, ... The default grid has a point at every tick.
class FrameGrid {
public:
    FrameGrid() = default;
    // A step of num / den ticks (both positive) from `origin`.
    FrameGrid(int64_t origin, int64_t num, int64_t den);
    // The k-th point (ticks; k may be negative).
    int64_t point(int64_t k) const;
    // The index of the point nearest `ticks`.
    int64_t nearest(int64_t ticks) const;
    // The same steps from a later origin.
    FrameGrid moved(int64_t ticks) const { return FrameGrid(origin_ + ticks, num_, den_); }
    int64_t origin() const { return origin_; }
    int64_t num() const { return num_; }
    int64_t den() const { return den_; }

private:
    int64_t origin_ = 0, num_ = 1, den_ = 1;
};

// What tells a video stream's frame rate, and the times of its first frames.
struct VideoTiming {
    uint64_t default_duration_ns = 0; // the track's DefaultDuration; 0 when absent
    // A frame's length in ticks (num / den) by the codec's own header (the
    // H.264 VUI timing of a fixed frame rate, the MPEG-2 frame_rate_code); 0: none.
    int64_t codec_num = 0, codec_den = 1;
    // Pictures may be fields, or be shown for a field more or less.
    bool interlaced = false;
    // Ticks a time of the file may be off its exact value (its TimecodeScale).
    int64_t precision = 1;
    // The presentation times (ticks) of the first frames, in decode order, and
    // whether they are all the stream's.
    std::vector<int64_t> first_times;
    bool all_times = false;
};

// The grid a video stream's presentation times are moved to: the first
// picture's time and one frame (a field for interlaced video) as the step,
// the rate from DefaultDuration, else the codec's header, else the median
// step of the first times, and a disc's rate (23.976, 24, 25, 29.97, 30, 50,
// 59.94, 60) where the first times fit it within their precision. A rate
// that the first times do not fit is passed over; where none fits (a
// variable rate), the grid is every tick and the times stay the file's.
struct VideoGrid {
    FrameGrid grid;
    // The stream's reordering delay in grid steps: the most that any of the
    // first frames is shown later than its place in decode order.
    int64_t delay = 0;
    bool on_frames = false; // false: no rate fitted, the grid is every tick
};
VideoGrid video_grid(const VideoTiming& timing);

// The presentation times of one audio stream's frames, in ticks: each where
// the one before ends, by the exact length its header gives (AC-3 2880 ticks
// at 48 kHz, DTS 960 for 512 samples, ...), as long as the time the file gives
// a frame stays within `tolerance` (its precision) of that; where the file's
// time moves further (a gap, a jump), the clock starts again from it.
class AudioClock {
public:
    explicit AudioClock(int64_t tolerance = 0) : tolerance_(tolerance) {}
    // The time of the next frame: `file` the time the file gives it (none for
    // a laced frame after the block's first), `samples` at `rate` its length
    // (0: not known, so that the frame after it takes the file's time). None
    // when neither tells.
    std::optional<int64_t> next(std::optional<int64_t> file, int64_t samples, int64_t rate);
    // True when the clock knows where the next frame starts.
    bool running() const { return base_.has_value(); }

private:
    int64_t tolerance_;
    std::optional<int64_t> base_; // the start of the clock's last stretch
    int64_t samples_ = 0;         // since base_, at rate_
    int64_t rate_ = 0;
};

// The decode times of one video stream's frames, given in decode order with
// their presentation times, points of the stream's grid. The n-th frame
// decodes at the n-th presentation time in order, less the stream's
// reordering delay in grid steps: the most any frame is shown ahead of its
// place in decode order, over the first frames (at least `least_delay`), so
// that the decode times are points of the grid too, one frame apart.
class DecodeTimes {
public:
    // Frames after one that may be shown before it: H.264 keeps at most 16.
    static constexpr size_t kLookahead = 16;

    explicit DecodeTimes(FrameGrid grid = {}, int64_t least_delay = 0) : grid_(grid), least_delay_(least_delay) {}
    // The next frame in decode order: its PTS (90 kHz, on the 33-bit clock).
    void add(uint64_t pts);
    // Frames added and not taken.
    size_t held() const { return shown_.size(); }
    // The DTS of the oldest frame not taken (on the 33-bit clock), once
    // kLookahead frames follow it or no more come. Never later than its PTS
    // and always later than the DTS before it, as far as both can hold.
    uint64_t take();

private:
    FrameGrid grid_;
    int64_t least_delay_;
    std::deque<int64_t> shown_;    // grid indices of the frames not taken, in decode order
    std::vector<int64_t> waiting_; // a min-heap: indices not yet given a frame
    std::optional<int64_t> delay_;
    std::optional<int64_t> last_dts_;
    std::optional<int64_t> last_pts_; // unwrapped, for the next one's wrap
};

// Gives a PES packet the DTS (90 kHz) beside its PTS, where the two differ;
// false when it has no PTS to add it to.
bool add_decode_time(PesPacket& packet, uint64_t dts);

// When packets arrive, on the 27 MHz clock: `lead` before they are decoded,
// later where those before them need longer at the rate the stream may
// reach, and never before the stream's first clock reference.
class ArrivalSchedule {
public:
    // 0.7 s, as transport stream multiplexers commonly allow.
    static constexpr int64_t kLead = 27000000 * 7 / 10;
    // 90% of the format's 48 Mbit/s of source packets, leaving room for the
    // tables, the clock references and the packet overhead.
    static constexpr int64_t kBytesPerSecond = 48000000 / 8 * 9 / 10;

    explicit ArrivalSchedule(int64_t start = 0) : next_(start) {}
    // The arrival of the next packet in the stream's order: its decode time
    // (27 MHz, unwrapped) and its size as a PES packet.
    int64_t arrive(int64_t decode_time, size_t pes_bytes);
    // When the packets so far have arrived.
    int64_t next() const { return next_; }

private:
    int64_t next_; // the earliest the next packet can come
};

} // namespace velmora
