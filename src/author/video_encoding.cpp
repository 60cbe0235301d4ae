/*
 * Runs a VideoEncoder on a thread with its own reader of the input and passes the pictures to the
 * muxer through a bounded queue. The constructor starts run(), which fills held_; the caller
 * drains it with take_through() and then finish(), or lets run_through() drop everything. One
 * mutex guards the queue and its flags, and one condition variable wakes both sides, for new
 * pictures as well as for new room. A failure on the thread is stored and raised again in the
 * caller's next waiting call.
 */
#include "author/video_encoding.h"

#include "common/clock.h"
#include "common/error.h"
#include "common/stream_type.h"
#include "demux/probe.h"

#include <algorithm>
#include <cstring>

namespace velmora {

EncodedVideo::EncodedVideo(std::unique_ptr<VideoEncoder> encoder, std::string path, uint16_t pid, const JobContext& job)
    : encoder_(std::move(encoder)), path_(std::move(path)), pid_(pid), job_(job), thread_([this] { run(); })
{
}

EncodedVideo::~EncodedVideo()
{
    {
        // Set under the lock, so the thread cannot check stop_, miss the change and then sleep
        // through the notification.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    // stop_ only ends the wait for room; this one ends an encode() or finish() that is still busy,
    // so that join() returns soon.
    abandon_ = true;
    changed_.notify_all();
    thread_.join();
}

void EncodedVideo::run()
{
    encoder_->watch(&abandon_);
    try {
        // Opened on this thread, so a failure to open also reaches the caller through error_.
        std::unique_ptr<Demuxer> input = open_input(path_);
        input->keep_only({pid_});
        input->seek_to_pcr(-1);
        if (input->reader)
            input->reader->read_by_copy();
        std::vector<EncodedPicture> out;
        // The pictures made go over to the muxer; the reader waits while it
        // holds kMaxHeld of them.
        const auto hand_over = [&] {
            // The whole output of a call is queued before the wait, so held_ can pass kMaxHeld:
            // 127 held and 3 new make 130, and the reader then waits until fewer than 128 are
            // left. With discard_ set the queue stays empty and the reader never waits.
            std::unique_lock<std::mutex> lock(mutex_);
            if (!target_known_)
                if (const std::optional<DiscVideoTarget> t = encoder_->target()) {
                    target_ = *t;
                    target_known_ = true;
                }
            decoded_ = encoder_->pictures_decoded();
            if (!discard_)
                for (EncodedPicture& p : out)
                    held_.push_back(std::move(p));
            out.clear();
            changed_.notify_all();
            changed_.wait(lock, [this] { return stop_ || held_.size() < kMaxHeld; });
            return !stop_;
        };
        for (;;) {
            PesBatch batch = input->read_pes_batch();
            if (batch.empty())
                break;
            for (const PesPacket& p : batch) {
                if (p.pid != pid_)
                    continue;
                const std::optional<PesHeader> header = parse_pes_header(p);
                if (!header)
                    continue;
                const std::optional<uint64_t> pts = header->has_pts() ? std::optional(header->pts()) : std::nullopt;
                const std::optional<uint64_t> dts = header->has_dts() ? std::optional(header->dts()) : std::nullopt;
                encoder_->encode(p.bytes.data() + header->length(), p.bytes.size() - header->length(), pts, dts, out);
                if (!hand_over())
                    return;
            }
        }
        encoder_->finish(out);
        // Waits for room like any other call, so with a full queue ended_ is not set until the
        // muxer has taken some pictures.
        hand_over();
        std::lock_guard<std::mutex> lock(mutex_);
        notices_ = encoder_->notices();
        ended_ = true;
    } catch (...) {
        // An exception leaving a thread would end the process, so each one is kept for the caller.
        // Unwinding has already released any lock taken inside the try block.
        std::lock_guard<std::mutex> lock(mutex_);
        error_ = std::current_exception();
        ended_ = true;
    }
    changed_.notify_all();
}

template <typename Ready>
void EncodedVideo::wait_for(std::unique_lock<std::mutex>& lock, Ready ready)
{
    // The caller holds the lock. A stored error is raised even when `ready` holds, so callers can
    // take a normal return to mean no failure so far.
    while (!ready()) {
        if (error_)
            std::rethrow_exception(error_);
        // The job's stop does not signal changed_, hence the timed wait.
        changed_.wait_for(lock, std::chrono::milliseconds(100));
        if (job_.stop.requested()) {
            lock.unlock();
            job_.throw_if_stopped();
        }
    }
    if (error_)
        std::rethrow_exception(error_);
}

DiscVideoTarget EncodedVideo::target()
{
    std::unique_lock<std::mutex> lock(mutex_);
    wait_for(lock, [this] { return target_known_ || ended_; });
    // Reached only when the input ended without an error, as wait_for() has raised any other
    // failure.
    if (!target_known_)
        throw Error(kNoEncodedPictureText);
    return target_;
}

namespace {
constexpr size_t kHeaderBytes = 9;
} // namespace

PesPacket EncodedVideo::pes_of(EncodedPicture& picture) const
{
    // PTS and DTS, as the disc's H.264 carries them.
    static constexpr uint8_t kHeader[kHeaderBytes] = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0xC0, 0x0A};
    // The fixed header is followed by two times of five bytes each, at 9 and 14, so the picture
    // starts at byte 19: 1000 bytes of H.264 make a packet of 1019.
    PesPacket p;
    p.pid = pid_;
    p.bytes.resize(kHeaderBytes + 10 + picture.bytes.size());
    std::memcpy(p.bytes.data(), kHeader, kHeaderBytes);
    clock::put_pes_time(&p.bytes[9], picture.pts, 0x3);
    clock::put_pes_time(&p.bytes[14], picture.dts, 0x1);
    if (!picture.bytes.empty())
        std::memcpy(p.bytes.data() + kHeaderBytes + 10, picture.bytes.data(), picture.bytes.size());
    p.set_packet_length();
    return p;
}

std::vector<PesPacket> EncodedVideo::take_through(uint64_t time)
{
    std::vector<PesPacket> taken;
    std::unique_lock<std::mutex> lock(mutex_);
    // Taken as they come, so that the reader always has room to go on.
    for (;;) {
        if (error_)
            std::rethrow_exception(error_);
        // The comparison follows the 33-bit wrap of the clock. For a time of 9000 and decode times
        // 6000, 9000 and 12000, the first two are taken.
        while (!held_.empty() && clock::pts_difference(held_.front().dts, time) <= 0) {
            taken.push_back(pes_of(held_.front()));
            held_.pop_front();
        }
        changed_.notify_all();
        // Pictures come in decode order, so one left in the queue is later than `time` and proves
        // that nothing due is still to come. An empty queue proves nothing until the encoder has
        // ended.
        if (!held_.empty() || ended_)
            break;
        wait_for(lock, [&] { return ended_ || !held_.empty(); });
    }
    return taken;
}

std::vector<PesPacket> EncodedVideo::finish()
{
    std::vector<PesPacket> taken;
    for (;;) {
        std::unique_lock<std::mutex> lock(mutex_);
        wait_for(lock, [&] { return ended_ || !held_.empty(); });
        if (error_)
            std::rethrow_exception(error_);
        // wait_for() returned with nothing held, so the encoder has ended and no picture can
        // follow.
        if (held_.empty())
            break;
        while (!held_.empty()) {
            taken.push_back(pes_of(held_.front()));
            held_.pop_front();
        }
        lock.unlock();
        changed_.notify_all();
    }
    return taken;
}

void EncodedVideo::run_through(const std::function<void()>& report)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Clearing the queue and waking the reader matters where it already waits on a full one; from
    // here on new pictures are dropped in run().
    discard_ = true;
    held_.clear();
    changed_.notify_all();
    auto next = std::chrono::steady_clock::now();
    wait_for(lock, [&] {
        if (report && std::chrono::steady_clock::now() >= next) {
            next += std::chrono::milliseconds(500);
            // Reported without the lock, so the encoder's thread can go on and `report` may call
            // members that lock the mutex themselves. ended_ is read after locking again.
            lock.unlock();
            report();
            lock.lock();
        }
        return ended_;
    });
}

std::optional<DiscVideoTarget> EncodedVideo::target_if_known() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return target_known_ ? std::optional(target_) : std::nullopt;
}

std::vector<std::string> EncodedVideo::notices() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return notices_;
}

double EncodedVideo::pictures_per_second() const
{
    // An average since construction, so time spent opening the input or waiting for the muxer
    // lowers it.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    return seconds > 0 ? double(decoded_.load()) / seconds : 0;
}

void make_encoded_entry(EsEntry& e, const DiscVideoTarget& t)
{
    const uint16_t pid = e.pid();
    // Laid out as a program map entry: type, 13-bit PID under three set bits, and an empty
    // descriptor list. PID 0x1011 gives 0xF0, 0x11.
    e.es_bytes = {stream_type::video_h264, uint8_t(0xE0 | (pid >> 8)), uint8_t(pid & 0xFF), 0xF0, 0x00};
    e.input_stream_type = stream_type::video_h264;
    e.matroska_codec.clear();
    e.decoder_config.clear();
    e.encoded_video = false;
    e.video_format = t.video_format;
    e.frame_rate = t.frame_rate;
    e.aspect_ratio = t.aspect_ratio;
    e.width = t.width;
    e.height = t.height;
    // High profile, with 4:2:0 and 8 bits below, to match what VideoEncoder puts out rather than
    // the input's own values.
    e.avc_profile = 100;
    e.avc_level = disc_video::kMaxAvcLevel;
    e.chroma_format = 1;
    e.video_bit_depth = 8;
    e.avc_ref_frames = t.max_ref_frames;
}

} // namespace velmora
