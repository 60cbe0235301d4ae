#include "author/audio_conversion.h"

#include "author/video_rework.h"
#include "common/clock.h"
#include "common/error.h"

#include <algorithm>
#include <iterator>

namespace velmora {

PesPacket ac3_pes(const Ac3Frame& frame, uint16_t pid)
{
    PesPacket p;
    p.pid = pid;
    constexpr uint8_t kHead[9] = {0x00, 0x00, 0x01, 0xBD, 0x00, 0x00, 0x84, 0x80, 0x05};
    p.bytes.resize(sizeof kHead + 5 + frame.bytes.size());
    std::copy(std::begin(kHead), std::end(kHead), p.bytes.begin());
    clock::put_pes_time(p.bytes.data() + 9, frame.pts, 0x2);
    std::copy(frame.bytes.begin(), frame.bytes.end(), p.bytes.begin() + 14);
    p.set_packet_length();
    return p;
}

namespace {

// Decoded blocks wait for the encoders up to about 8 s of audio: the decoder
// is the faster stage and would otherwise run as far ahead as its input.
// (The lowest stretch still to come always fits: no thread waits for ever.)
constexpr size_t kMaxDecodedBlocks = 256;
static_assert(kMaxDecodedBlocks >= ConvertedStream::kStretchBlocks + 2);
// The decoder is woken for this many packets handed over (or when the muxer
// may ask for them), the encoders for this many blocks decoded (or when the
// decoder has done what it was handed): not a wake-up for each one.
constexpr size_t kJobsPerWake = 8;
constexpr size_t kBlocksPerWake = 8;

} // namespace

ConvertedStream::ConvertedStream(std::vector<std::unique_ptr<AudioConverter>> converters, uint16_t pid)
    : ConvertedStream(std::move(converters), nullptr, pid)
{
}

ConvertedStream::ConvertedStream(std::vector<std::unique_ptr<AudioConverter>> converters, MakeConverter make,
                                 uint16_t pid)
    : converters_(std::move(converters)), make_(std::move(make)), pid_(pid)
{
    if (converters_.empty() || !converters_.front())
        throw Error("audio conversion: no converter");
    for (const auto& c : converters_)
        if (!c && !make_)
            throw Error("audio conversion: no converter");
    encoder_waits_ = std::make_unique<std::condition_variable[]>(converters_.size());
    spent_.resize(converters_.size());
    spent_here_.resize(converters_.size());
    encoder_wants_.assign(converters_.size(), kNotWaiting);
    for (size_t e = 0; e < converters_.size(); ++e) {
        next_stretch_.push_back(e);
        next_block_.push_back(e > 0 ? e * kStretchBlocks - 1 : 0);
    }
    decoder_ = PooledThread([this] { decoding(); });
    for (size_t e = 0; e < converters_.size(); ++e)
        encoders_.emplace_back([this, e] { encoding(e); });
}

namespace {

std::vector<std::unique_ptr<AudioConverter>> one(std::unique_ptr<AudioConverter> converter)
{
    std::vector<std::unique_ptr<AudioConverter>> v;
    v.push_back(std::move(converter));
    return v;
}

} // namespace

ConvertedStream::ConvertedStream(std::unique_ptr<AudioConverter> converter, uint16_t pid)
    : ConvertedStream(one(std::move(converter)), pid)
{
}

ConvertedStream::ConvertedStream(std::unique_ptr<AudioConverter> first, size_t encoders, MakeConverter make,
                                 uint16_t pid)
    : ConvertedStream(
          [&] {
              std::vector<std::unique_ptr<AudioConverter>> v = one(std::move(first));
              v.resize(std::max<size_t>(encoders, 1));
              return v;
          }(),
          std::move(make), pid)
{
}

ConvertedStream::~ConvertedStream()
{
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_all();
    decoder_.join();
    for (PooledThread& t : encoders_)
        t.join();
}

void ConvertedStream::wake_all()
{
    feed_room_.notify_all();
    jobs_ready_.notify_all();
    room_.notify_all();
    for (size_t e = 0; e < converters_.size(); ++e)
        encoder_waits_[e].notify_all();
    results_ready_.notify_all();
}

void ConvertedStream::failed()
{
    const std::lock_guard lock(mutex_);
    if (!error_)
        error_ = std::current_exception();
    wake_all();
}

void ConvertedStream::decoding()
{
    AudioConverter& converter = *converters_.front();
    // The encoders that wait for blocks up to `count` (all of them at the end).
    const auto waiting_for = [this](uint64_t count, bool end) {
        std::vector<size_t> wake;
        for (size_t e = 0; e < converters_.size(); ++e)
            if (encoder_wants_[e] <= count || (end && encoder_wants_[e] != kNotWaiting))
                wake.push_back(e);
        return wake;
    };
    size_t unseen = 0; // blocks decoded since the encoders were last woken
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            jobs_ready_.wait(lock, [this] { return stop_ || error_ || !jobs_.empty(); });
            if (stop_ || error_)
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        std::vector<PcmBlock> decoded;
        try {
            if (job.last) {
                converter.finish_decoding(decoded);
            } else {
                const std::optional<PesHeader> header = parse_pes_header(job.input);
                const size_t at = header ? header->length() : 0;
                std::optional<uint64_t> pts;
                if (header && header->has_pts())
                    pts = header->pts();
                if (job.input.discard_padding_ns > 0)
                    converter.discard_at_end(job.input.discard_padding_ns);
                if (at <= job.input.bytes.size())
                    converter.decode(job.input.bytes.data() + at, job.input.bytes.size() - at, pts, decoded);
            }
        } catch (...) {
            failed();
            return;
        }
        std::vector<size_t> wake;
        bool taker_wakes = false;
        {
            std::unique_lock lock(mutex_);
            if (blocks_.size() >= kMaxDecodedBlocks) {
                // The encoders see every block before the decoder waits for room.
                for (size_t e : waiting_for(blocks_base_ + blocks_.size(), false))
                    encoder_waits_[e].notify_one();
                unseen = 0;
                room_.wait(lock, [this] { return stop_ || error_ || blocks_.size() < kMaxDecodedBlocks; });
            }
            if (stop_ || error_)
                return;
            for (PcmBlock& b : decoded)
                blocks_.push_back(std::make_shared<const PcmBlock>(std::move(b)));
            const uint64_t after = blocks_base_ + blocks_.size();
            // A job's frames are those its blocks complete: a block's frame
            // needs the start of the next block. The last job has the rest.
            if (job.last)
                total_blocks_ = after;
            job_ends_.push_back(job.last ? after : after > 0 ? after - 1 : 0);
            // Only the threads that can go on are woken, and the encoders
            // once the decoder has done what it was handed or a few blocks.
            unseen += decoded.size();
            if (job.last || jobs_.empty() || unseen >= kBlocksPerWake) {
                wake = waiting_for(after, job.last);
                unseen = 0;
            }
            taker_wakes = taker_can_go();
        }
        for (size_t e : wake)
            encoder_waits_[e].notify_one();
        if (taker_wakes)
            results_ready_.notify_one();
        if (job.last)
            return;
    }
}

void ConvertedStream::release_blocks()
{
    uint64_t keep = next_block_.front();
    for (uint64_t k : next_block_)
        keep = std::min(keep, k);
    while (!blocks_.empty() && blocks_base_ < keep) {
        blocks_.pop_front();
        ++blocks_base_;
    }
}

// Stretch s is blocks [s * n, (s + 1) * n) of the stream (n blocks). The
// encoder is given the block before it first, whose frame is dropped: it
// sets up what the first frame of the stretch overlaps. A block's frame
// comes out once the next block is given (the encoder's delay), so the
// stretch ends with the first block of the next. The encoder takes the
// blocks as they are decoded: a frame never waits for more of the input
// than the one encoder of the whole stream would.
bool ConvertedStream::encode_stretch(size_t encoder, uint64_t stretch)
{
    const uint64_t first = stretch * kStretchBlocks;
    const uint64_t end = first + kStretchBlocks;
    const uint64_t from = first > 0 ? first - 1 : 0;
    // Made once the stream has blocks for it (a short stream's later
    // encoders never are).
    AudioConverter* converter = converters_[encoder].get();
    if (converter)
        converter->restart_encoding();
    uint64_t next = from;     // the next block to encode
    uint64_t produced = from; // the block of the next frame to come out
    std::vector<Block> blocks;
    std::vector<Ac3Frame> frames;
    std::vector<Ac3Frame> spent; // this encoder's frames the muxer is done with
    for (;;) {
        std::optional<uint64_t> total;
        blocks.clear();
        {
            std::unique_lock lock(mutex_);
            encoder_wants_[encoder] = next + 1;
            encoder_waits_[encoder].wait(
                lock, [&] { return stop_ || error_ || total_blocks_ || blocks_base_ + blocks_.size() > next; });
            encoder_wants_[encoder] = kNotWaiting;
            if (stop_ || error_)
                return false;
            total = total_blocks_;
            if (total && first >= *total)
                return false;
            const uint64_t to = std::min(blocks_base_ + blocks_.size(), total ? *total : end + 1);
            for (uint64_t k = next; k < to && k <= end; ++k)
                blocks.push_back(blocks_[size_t(k - blocks_base_)]);
            // (An encoder that takes every stretch begins the next one with
            // the last two blocks of this one.)
            next_block_[encoder] = std::min<uint64_t>(next + blocks.size(), end - 1);
            release_blocks();
        }
        room_.notify_one();
        if (!converter) {
            converters_[encoder] = make_();
            converter = converters_[encoder].get();
            if (!converter)
                throw Error("audio conversion: no converter");
        }
        next += blocks.size();
        frames.clear();
        for (const Block& b : blocks)
            converter->encode(*b, frames);
        const bool last = total && next >= *total && end >= *total;
        if (last)
            converter->finish_encoding(frames);
        const uint64_t stop_at = last ? *total : end;
        bool taker_wakes = false;
        if (produced + frames.size() > stop_at)
            throw Error("audio conversion: the AC-3 encoder gave more frames than blocks");
        {
            const std::lock_guard lock(mutex_);
            for (Ac3Frame& f : frames) {
                const uint64_t block = produced++;
                if (block < first)
                    continue; // the setting-up frame
                if (frames_.size() <= block - frames_base_)
                    frames_.resize(size_t(block - frames_base_ + 1));
                frames_[size_t(block - frames_base_)] = std::move(f);
            }
            while (frames_ready_ < frames_.size() && frames_[size_t(frames_ready_)])
                ++frames_ready_;
            if (next > end || last) {
                if (produced != stop_at)
                    throw Error("audio conversion: the AC-3 encoder gave fewer frames than blocks");
                // The stretch to come after the others' stretches.
                next_stretch_[encoder] = stretch + converters_.size();
                next_block_[encoder] = next_stretch_[encoder] * kStretchBlocks - 1;
                release_blocks();
            }
            taker_wakes = taker_can_go();
            spent.swap(spent_[encoder]);
        }
        if (taker_wakes)
            results_ready_.notify_one();
        spent.clear();
        if (last)
            return false;
        if (next > end)
            return true;
    }
}

void ConvertedStream::encoding(size_t encoder)
{
    try {
        for (;;) {
            uint64_t stretch;
            {
                const std::lock_guard lock(mutex_);
                stretch = next_stretch_[encoder];
            }
            if (!encode_stretch(encoder, stretch))
                return;
        }
    } catch (...) {
        failed();
    }
}

bool ConvertedStream::enqueue_locked(PesPacket input, bool last)
{
    jobs_.push_back(Job{submitted_++, std::move(input), last});
    return last || jobs_.size() >= kJobsPerWake;
}

uint64_t ConvertedStream::enqueue(PesPacket input, bool last)
{
    uint64_t index;
    bool wake;
    {
        const std::lock_guard lock(mutex_);
        index = submitted_;
        wake = enqueue_locked(std::move(input), last);
    }
    if (wake)
        jobs_ready_.notify_one();
    return index;
}

void ConvertedStream::will_be_fed()
{
    const std::lock_guard lock(mutex_);
    fed_ = true;
}

bool ConvertedStream::feed(std::vector<PesPacket>& inputs)
{
    bool wake = false;
    {
        std::unique_lock lock(mutex_);
        const auto room = [&] { return submitted_ - taken_ < kMaxPacketsAhead && bytes_ahead_ < kMaxBytesAhead; };
        if (!room()) {
            // The decoder sees what there is before the reader waits.
            if (!jobs_.empty())
                jobs_ready_.notify_one();
            feed_room_.wait(lock, [&] { return feeding_stopped_ || stop_ || error_ || room(); });
        }
        if (feeding_stopped_ || stop_ || error_)
            return false;
        for (PesPacket& input : inputs) {
            fed_sizes_.push_back(input.bytes.size());
            bytes_ahead_ += input.bytes.size();
            wake = enqueue_locked(std::move(input), false) || wake;
        }
    }
    inputs.clear();
    if (wake)
        jobs_ready_.notify_one();
    return true;
}

bool ConvertedStream::feed(PesPacket input)
{
    std::vector<PesPacket> one;
    one.push_back(std::move(input));
    return feed(one);
}

void ConvertedStream::end_feed(std::exception_ptr error)
{
    {
        const std::lock_guard lock(mutex_);
        if (error) {
            if (!error_)
                error_ = error;
        } else if (!fed_end_ && !feeding_stopped_ && !stop_) {
            fed_end_ = submitted_;
            fed_sizes_.push_back(0);
            enqueue_locked(PesPacket{}, true);
        }
    }
    wake_all();
}

void ConvertedStream::stop_feeding()
{
    {
        const std::lock_guard lock(mutex_);
        feeding_stopped_ = true;
    }
    feed_room_.notify_all();
}

uint64_t ConvertedStream::submit(PesPacket input) { return enqueue(std::move(input), false); }

void ConvertedStream::hand_over()
{
    bool waiting;
    {
        const std::lock_guard lock(mutex_);
        waiting = !jobs_.empty();
    }
    if (waiting)
        jobs_ready_.notify_one();
}

std::optional<uint64_t> ConvertedStream::frames_through(uint64_t index) const
{
    // Jobs are taken in order: job_ends_ begins at the oldest not taken.
    if (index < job_ends_base_)
        return frames_base_;
    if (index - job_ends_base_ >= job_ends_.size())
        return std::nullopt;
    return job_ends_[size_t(index - job_ends_base_)];
}

bool ConvertedStream::taker_can_go() const
{
    if (taker_frames_)
        return frames_base_ + frames_ready_ >= *taker_frames_;
    if (!taker_index_)
        return false;
    const std::optional<uint64_t> n = frames_through(*taker_index_);
    return n && frames_base_ + frames_ready_ >= *n;
}

bool ConvertedStream::holds_through(uint64_t index) const
{
    return index >= held_base_ && index - held_base_ < held_ends_.size() &&
           held_frames_base_ + held_frames_.size() >= held_ends_[size_t(index - held_base_)];
}

void ConvertedStream::take_over(uint64_t index)
{
    std::unique_lock lock(mutex_);
    if (!fed_ && !jobs_.empty())
        jobs_ready_.notify_one(); // (what was submitted and not handed over)
    if (fed_) {
        // The packets before this one are taken: room for the reader, which
        // may be about to feed this one.
        while (taken_ < index && !fed_sizes_.empty()) {
            bytes_ahead_ -= fed_sizes_.front();
            fed_sizes_.pop_front();
            ++taken_;
        }
        feed_room_.notify_one();
    }
    // A packet taken over already waits for its last frames, another for
    // its decoding too.
    const bool held = index >= held_base_ && index - held_base_ < held_ends_.size();
    if (held)
        taker_frames_ = held_ends_[size_t(index - held_base_)];
    else
        taker_index_ = index;
    // (A fed stream whose reader ended before this packet never gets it.)
    results_ready_.wait(lock, [&] { return error_ || taker_can_go() || (!held && fed_end_ && index > *fed_end_); });
    const bool ready = taker_can_go();
    taker_index_.reset();
    taker_frames_.reset();
    if (error_)
        std::rethrow_exception(error_);
    if (!ready)
        throw Error(kInputChangedText);
    // The packets decoded from the first not taken over, up to the limit,
    // and the frames so far. (What the taker holds ends where job_ends_
    // and frames_ begin.)
    const uint64_t limit = std::max(index, job_ends_base_) + kPacketsPerTakeOver;
    while (!job_ends_.empty() && job_ends_base_ < limit) {
        if (fed_) {
            // A packet is decoded only once fed.
            if (job_ends_base_ < taken_ || job_ends_base_ - taken_ >= fed_sizes_.size())
                throw Error(kInputChangedText);
            held_sizes_.push_back(fed_sizes_[size_t(job_ends_base_ - taken_)]);
        }
        held_ends_.push_back(job_ends_.front());
        job_ends_.pop_front();
        ++job_ends_base_;
    }
    // The frames the taker is done with go back to their encoders, to be
    // freed there: freed here, each waited for its encoder's allocator.
    for (size_t e = 0; e < spent_.size(); ++e) {
        std::move(spent_here_[e].begin(), spent_here_[e].end(), std::back_inserter(spent_[e]));
        spent_here_[e].clear();
    }
    for (; frames_ready_ > 0; --frames_ready_) {
        held_frames_.push_back(std::move(*frames_.front()));
        frames_.pop_front();
        ++frames_base_;
    }
}

std::vector<PesPacket> ConvertedStream::take(uint64_t index, size_t size)
{
    std::vector<PesPacket> out;
    if (index < held_base_) {
        // Taken already: its frames went with it. The reader read the same
        // file the same way, so only a file that changed under the two gives
        // a packet again.
        if (fed_)
            throw Error(kInputChangedText);
        return out;
    }
    if (!holds_through(index))
        take_over(index);
    if (!holds_through(index))
        throw Error("audio conversion: the frames of a packet are missing");
    if (fed_ && held_sizes_[size_t(index - held_base_)] != size)
        throw Error(kInputChangedText);
    const uint64_t n = std::max(held_ends_[size_t(index - held_base_)], held_frames_base_);
    out.reserve(size_t(n - held_frames_base_));
    for (; held_frames_base_ < n; ++held_frames_base_) {
        out.push_back(ac3_pes(held_frames_.front(), pid_));
        // (Stretch s is encoder s's, modulo their number.)
        spent_here_[size_t(held_frames_base_ / kStretchBlocks % converters_.size())].push_back(
            std::move(held_frames_.front()));
        held_frames_.pop_front();
    }
    for (; held_base_ <= index; ++held_base_) {
        held_ends_.pop_front();
        if (fed_)
            held_sizes_.pop_front();
    }
    met_ = index + 1;
    return out;
}

std::vector<PesPacket> ConvertedStream::finish()
{
    if (!fed_)
        return take(enqueue(PesPacket{}, true));
    uint64_t last;
    {
        std::unique_lock lock(mutex_);
        results_ready_.wait(lock, [&] { return error_ || fed_end_; });
        if (error_)
            std::rethrow_exception(error_);
        // The muxer met every packet the reader fed, and no more.
        if (met_ != *fed_end_)
            throw Error(kInputChangedText);
        last = *fed_end_;
    }
    return take(last, 0);
}

} // namespace velmora
