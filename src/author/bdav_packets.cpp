#include "author/bdav_muxer.h"

#include <algorithm>
#include <cstring>

namespace velmora {

void BdavMuxer::packetise(const uint8_t* data, size_t size, uint16_t in_pid, bool priority)
{
    if (Stream* s = stream_of(in_pid))
        schedule(*s, {}, data, size, priority, -1);
}

void BdavMuxer::schedule(Stream& s, std::vector<uint8_t>&& bytes, const uint8_t* copy, size_t size, bool priority,
                         int32_t tag)
{
    const uint8_t* data = copy ? copy : bytes.data();
    const size_t n = copy ? size : bytes.size();
    // The decode time on the output clock, unwrapped near the latest one;
    // a packet without a time goes with the one before it.
    const PesTimes t = read_pes_times(data, n);
    int64_t decode = s.last_decode;
    if (t.has_pts) {
        const uint64_t at = t.has_dts ? t.dts : t.pts;
        const int64_t near = scheduler_->frontier() >= 0 ? scheduler_->frontier() / 300 : int64_t(at);
        decode = clock::unwrap_pts(at, near) * 300;
        s.last_decode = decode;
    }
    if (decode < 0)
        decode = scheduler_->frontier() >= 0 ? scheduler_->frontier() : kClockStart;
    if (copy)
        scheduler_->push_copy(s.scheduled, copy, size, decode, priority, tag);
    else
        scheduler_->push(s.scheduled, std::move(bytes), decode, priority, tag);
}

uint8_t* BdavMuxer::add_packets(size_t count)
{
    if (out_size_ >= kWriteSize)
        write_out();
    if (out_capacity_ - out_size_ < count * 192) {
        // A PES packet larger than the buffer: more room.
        size_t capacity = 2 * out_capacity_;
        while (capacity - out_size_ < count * 192)
            capacity *= 2;
        std::unique_ptr<uint8_t[]> bigger = std::make_unique_for_overwrite<uint8_t[]>(capacity);
        std::memcpy(bigger.get(), out_.get(), out_size_);
        out_ = std::move(bigger);
        out_capacity_ = capacity;
    }
    uint8_t* packet = out_.get() + out_size_;
    out_size_ += count * 192;
    return packet;
}

} // namespace velmora
