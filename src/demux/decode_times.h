#pragma once
// Times an input that gives presentation times only (Matroska) lacks: the
// decode time of each video frame, and when each packet is to arrive.
//
// A Matroska track keeps its frames in decode order, each with the time it
// is shown. A Blu-ray decoder also needs the decode time (DTS) of every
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

// The decode times of one video stream's frames, given in decode order with
// their presentation times. The n-th frame decodes at the n-th presentation
// time in order, less the stream's reordering delay: the most any frame is
// shown ahead of its place in decode order, measured over the first frames.
class DecodeTimes {
public:
    // Frames after one that may be shown before it: H.264 keeps at most 16.
    static constexpr size_t kLookahead = 16;

    // The next frame in decode order: its PTS (90 kHz, on the 33-bit clock).
    void add(uint64_t pts);
    // Frames added and not taken.
    size_t held() const { return pts_.size(); }
    // The DTS of the oldest frame not taken (on the 33-bit clock), once
    // kLookahead frames follow it or no more come. Never later than its PTS
    // and always later than the DTS before it, as far as both can hold.
    uint64_t take();

private:
    std::deque<int64_t> pts_;      // frames not taken, in decode order, unwrapped
    std::vector<int64_t> waiting_; // a min-heap: presentation times not yet given a frame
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
