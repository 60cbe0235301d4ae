#include "demux/decode_times.h"

#include "common/clock.h"
#include "common/pes_times.h"

#include <algorithm>
#include <functional>

namespace velmora {

void DecodeTimes::add(uint64_t pts)
{
    // Unwrapped against the frame before: times within half the clock's
    // range of each other keep their order across the 33-bit wrap.
    const int64_t unwrapped = last_pts_ ? clock::unwrap_pts(pts, *last_pts_) : int64_t(pts & clock::kPtsMask);
    last_pts_ = unwrapped;
    pts_.push_back(unwrapped);
    waiting_.push_back(unwrapped);
    std::push_heap(waiting_.begin(), waiting_.end(), std::greater<>());
}

uint64_t DecodeTimes::take()
{
    if (!delay_) {
        // The first frames held: each decodes at the presentation time of
        // its place in order; the delay is the most that is after its own.
        std::vector<int64_t> shown(pts_.begin(), pts_.end());
        std::sort(shown.begin(), shown.end());
        int64_t delay = 0;
        for (size_t i = 0; i < shown.size(); ++i)
            delay = std::max(delay, shown[i] - pts_[i]);
        delay_ = delay;
    }
    std::pop_heap(waiting_.begin(), waiting_.end(), std::greater<>());
    int64_t dts = waiting_.back() - *delay_;
    waiting_.pop_back();
    const int64_t pts = pts_.front();
    pts_.pop_front();
    // A stream that reorders more later than at its start: no picture is
    // decoded after it is due, and none twice at one time.
    dts = std::min(dts, pts);
    if (last_dts_ && dts <= *last_dts_)
        dts = *last_dts_ + 1;
    last_dts_ = dts;
    return uint64_t(dts) & clock::kPtsMask;
}

bool add_decode_time(PesPacket& packet, uint64_t dts)
{
    std::vector<uint8_t>& b = packet.bytes;
    const PesTimes t = read_pes_times(b.data(), b.size());
    if (!t.has_pts || t.has_dts || b.size() < 14)
        return false;
    if ((dts & clock::kPtsMask) == (t.pts & clock::kPtsMask))
        return true;
    // PTS_DTS_flags '11', the DTS right after the PTS, five bytes more of header.
    b[7] |= 0x40;
    b[8] = uint8_t(b[8] + 5);
    clock::put_pes_time(&b[9], t.pts, 0x3);
    uint8_t field[5];
    clock::put_pes_time(field, dts, 0x1);
    b.insert(b.begin() + 14, field, field + 5);
    packet.set_packet_length();
    return true;
}

int64_t ArrivalSchedule::arrive(int64_t decode_time, size_t pes_bytes)
{
    const int64_t at = std::max(next_, decode_time - kLead);
    // As 192-byte source packets of 184 bytes of payload, and room for the
    // packets the muxer puts between (a clock reference, PAT and PMT).
    const int64_t source_bytes = int64_t((pes_bytes + 183) / 184 + 3) * 192;
    next_ = at + source_bytes * 27000000 / kBytesPerSecond;
    return at;
}

} // namespace velmora
