#include "author/bdav_muxer.h"

#include "common/stream_type.h"
#include "demux/demuxer.h"

#include <algorithm>
#include <cstdio>

namespace velmora {

namespace {

// The format's ceiling: 48 Mbit/s, in bytes per second, and as the shortest
// spacing of 192-byte source packets in 27 MHz ticks.
constexpr int64_t kMaxRecordingRate = 48000000 / 8;
constexpr int64_t kMaxRateGap = kClockRate * 192 / kMaxRecordingRate;

} // namespace

void BdavMuxer::emit_clock(int64_t out_pcr)
{
    add_packet(TsPacket::pcr_only(kPcrPid, pcr_cc_, uint64_t(out_pcr)).bytes);
    if (last_out_pcr_ < 0) {
        // The first clock reference: what came before it arrived just before.
        const int64_t step = kNominalPacketStep;
        insert_tables([&](int64_t j, int64_t total) { return out_pcr - (total - 1 - j) * step; }, true);
        const int64_t n = int64_t(pending_count());
        stamp_pending_with_step(out_pcr - n * step, step);
    } else {
        last_clock_step_ = pcr_distance(out_pcr, last_out_pcr_);
        const int64_t from = last_out_pcr_;
        const int64_t d = last_clock_step_;
        insert_tables([&](int64_t j, int64_t total) { return from + spread(d, j + 1, total); }, true);
        stamp_pending(last_out_pcr_, out_pcr);
    }
    last_out_pcr_ = out_pcr;
}

void BdavMuxer::note_run(int64_t from, int64_t to, int64_t packets, int64_t shortest_gap)
{
    if (packets <= 0)
        return;
    if (shortest_gap_ < 0 || shortest_gap < shortest_gap_)
        shortest_gap_ = shortest_gap;
    if (first_stamp_ < 0)
        first_stamp_ = from;
    // The packets of the last second of arrival time: the runs that end in
    // it, the oldest one only for its part inside it.
    runs_.push_back(Run{from, to, packets});
    runs_packets_ += packets;
    while (runs_.size() > 1 && clock::pcr_difference(to, runs_.front().to) >= kClockRate) {
        runs_packets_ -= runs_.front().packets;
        runs_.pop_front();
    }
    if (clock::pcr_difference(to, first_stamp_) < kClockRate)
        return; // less than a second so far
    int64_t inside = runs_packets_;
    const Run& oldest = runs_.front();
    const int64_t span = clock::pcr_difference(oldest.to, oldest.from);
    const int64_t outside = kClockRate - clock::pcr_difference(to, oldest.from);
    if (outside < 0 && span > 0)
        inside -= spread(oldest.packets, -outside, span);
    const double bits = double(inside) * 192 * 8;
    if (bits > double(kMaxRecordingRate) * 8) {
        if (dense_at_ < 0)
            dense_at_ = to;
        densest_rate_ = std::max(densest_rate_, bits);
    }
}

void BdavMuxer::stamp_pending(int64_t from, int64_t to)
{
    const int64_t n = int64_t(pending_count());
    const int64_t d = pcr_distance(to, from);
    if (d / n > 0)
        ats_step_ = d / n;
    note_run(from, to, n, d / n);
    // Packet k arrives at from + d * (k + 1) / n, stepped without a division
    // per packet: whole and part of d / n, the part carried over.
    const int64_t whole = d / n;
    const int64_t part = d % n;
    int64_t a = from;
    int64_t carried = 0;
    uint8_t* out = out_.get() + stamped_;
    for (int64_t k = 0; k < n; ++k, out += 192) {
        a += whole;
        carried += part;
        if (carried >= n) {
            ++a;
            carried -= n;
        }
        bytes::put_be32(out, uint32_t(a) & 0x3FFFFFFFu);
    }
    pending_stamped();
}

void BdavMuxer::stamp_pending_with_step(int64_t from, int64_t step)
{
    const int64_t n = int64_t(pending_count());
    note_run(from, from + step * n, n, step);
    uint8_t* out = out_.get() + stamped_;
    for (int64_t k = 0; k < n; ++k, out += 192) {
        const int64_t a = from + step * (k + 1);
        bytes::put_be32(out, uint32_t(a) & 0x3FFFFFFFu);
    }
    pending_stamped();
}

uint32_t BdavMuxer::recording_rate() const
{
    if (shortest_gap_ < 0 || shortest_gap_ >= kMaxRateGap)
        return uint32_t(kMaxRecordingRate);
    if (shortest_gap_ == 0)
        return UINT32_MAX;
    // Rounded up, so that the closest two packets still fit it.
    const int64_t rate = (kClockRate * 192 + shortest_gap_ - 1) / shortest_gap_;
    return uint32_t(std::min<int64_t>(rate, UINT32_MAX));
}

void BdavMuxer::add_warnings()
{
    char text[256];
    for (const Stream& s : streams_)
        if (s.out_type == stream_type::audio_truhd && !s.has_ac3_part) {
            std::snprintf(text, sizeof text,
                          "TrueHD stream 0x%04X has no AC-3 frames: players that decode only the AC-3 part stay "
                          "silent",
                          unsigned(s.in_pid));
            warnings_.push_back(text);
        }
    if (dense_at_ >= 0) {
        const double at = double(clock::pcr_difference(dense_at_, first_stamp_)) / kClockRate;
        std::snprintf(text, sizeof text,
                      "the input is denser than 48 Mbit/s over one second at %.1f s (up to %.1f Mbit/s): a "
                      "standalone player may stutter",
                      at, densest_rate_ / 1e6);
        warnings_.push_back(text);
    }
}

void BdavMuxer::pending_stamped()
{
    packets_written_ += uint64_t(pending_count());
    stamped_ = out_size_;
    if (stamped_ >= kWriteSize)
        write_out();
}

} // namespace velmora
