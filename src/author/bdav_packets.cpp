/*
 * Works out when each PES packet has to be decoded and queues it with the scheduler, and hands out
 * room for finished packets in the output buffer. packetise() looks up the stream and calls
 * schedule(), which remembers the stream's last decode time and shows AC-3 packets to
 * follow_audio_frames() before pushing them. add_packets() reserves whole 192-byte packets and
 * writes a filled buffer out first.
 */
#include "author/bdav_muxer.h"

#include "common/ac3_units.h"
#include "common/stream_type.h"

#include <algorithm>
#include <cstdlib>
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
    // With copy set the data is borrowed and bytes is ignored; with copy null, bytes owns the data
    // and size is ignored.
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
    // Still no time for this stream. last_decode stays unset, so the next untimed packet asks the
    // frontier again.
    if (decode < 0)
        decode = scheduler_->frontier() >= 0 ? scheduler_->frontier() : kClockStart;
    // Has to come before the push: data may point into bytes, which is moved away there.
    if (s.out_type == stream_type::audio_ac3 || s.out_type == stream_type::audio_ac3plus)
        follow_audio_frames(s, data, n, t, decode);
    if (copy)
        scheduler_->push_copy(s.scheduled, copy, size, decode, priority, tag);
    else
        scheduler_->push(s.scheduled, std::move(bytes), decode, priority, tag);
}

void BdavMuxer::follow_audio_frames(Stream& s, const uint8_t* data, size_t size, const PesTimes& t, int64_t decode)
{
    // A header longer than the packet would make the subtraction below wrap.
    if (t.header_length == 0 || t.header_length > size)
        return;
    int samples = 0, rate = 0;
    const int units = ac3_units::count(data + t.header_length, size - t.header_length, samples, rate);
    if ((units < 0 || units > 1) && audio_not_one_frame_++ == 0)
        first_not_one_frame_at_ = decode;
    if (units == 0 || !t.has_pts)
        return; // an extension packet beside its core's, or a frame that goes with the one before
    if (const std::optional<int64_t> off = s.frames.step_off(t.pts, units, samples, rate)) {
        if (audio_steps_off_++ == 0)
            first_audio_step_off_at_ = decode;
        // Compared by size but kept with its sign: -900 replaces 400.
        if (std::llabs(*off) > std::llabs(worst_audio_step_))
            worst_audio_step_ = *off;
    }
}

uint8_t* BdavMuxer::add_packets(size_t count)
{
    if (out_size_ >= kWriteSize)
        write_out();
    if (out_capacity_ - out_size_ < count * 192) {
        // The stream grew, or a PES packet is larger than the buffer: more room.
        size_t capacity = 2 * out_capacity_;
        while (capacity - out_size_ < count * 192)
            capacity *= 2;
        std::unique_ptr<uint8_t[]> bigger = std::make_unique_for_overwrite<uint8_t[]>(capacity);
        std::memcpy(bigger.get(), out_.get(), out_size_);
        out_ = std::move(bigger);
        out_capacity_ = capacity;
    }
    // The room is uninitialised and already counted. The pointer holds only until the next call,
    // which may move the buffer.
    uint8_t* packet = out_.get() + out_size_;
    out_size_ += count * 192;
    return packet;
}

} // namespace velmora
