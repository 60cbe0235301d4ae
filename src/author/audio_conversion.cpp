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

// Decoded blocks wait for the encoder up to about 8 s of audio: the decoder
// is the faster stage and would otherwise run as far ahead as its input.
constexpr size_t kMaxDecodedBlocks = 256;

} // namespace

ConvertedStream::ConvertedStream(std::unique_ptr<AudioConverter> converter, uint16_t pid)
    : converter_(std::move(converter)), pid_(pid), decoder_([this] { decoding(); }), encoder_([this] { encoding(); })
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
    encoder_.join();
}

void ConvertedStream::wake_all()
{
    jobs_ready_.notify_all();
    room_.notify_all();
    decoded_ready_.notify_all();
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
        Decoded decoded{job.index, {}, job.last};
        try {
            if (job.last) {
                converter_->finish_decoding(decoded.blocks);
            } else {
                const std::optional<PesHeader> header = parse_pes_header(job.input);
                const size_t at = header ? header->length() : 0;
                std::optional<uint64_t> pts;
                if (header && header->has_pts())
                    pts = header->pts();
                if (job.input.discard_padding_ns > 0)
                    converter_->discard_at_end(job.input.discard_padding_ns);
                if (at <= job.input.bytes.size())
                    converter_->decode(job.input.bytes.data() + at, job.input.bytes.size() - at, pts, decoded.blocks);
            }
        } catch (...) {
            failed();
            return;
        }
        {
            std::unique_lock lock(mutex_);
            room_.wait(lock, [this] { return stop_ || error_ || decoded_blocks_ < kMaxDecodedBlocks; });
            if (stop_ || error_)
                return;
            decoded_blocks_ += decoded.blocks.size();
            decoded_.push_back(std::move(decoded));
        }
        decoded_ready_.notify_one();
        if (job.last)
            return;
    }
}

void ConvertedStream::encoding()
{
    for (;;) {
        Decoded decoded;
        {
            std::unique_lock lock(mutex_);
            decoded_ready_.wait(lock, [this] { return stop_ || error_ || !decoded_.empty(); });
            if (stop_ || error_)
                return;
            decoded = std::move(decoded_.front());
            decoded_.pop_front();
            decoded_blocks_ -= decoded.blocks.size();
        }
        room_.notify_one();
        Result result{decoded.index, {}};
        try {
            for (const PcmBlock& block : decoded.blocks)
                converter_->encode(block, result.frames);
            if (decoded.last)
                converter_->finish_encoding(result.frames);
        } catch (...) {
            failed();
            return;
        }
        {
            const std::lock_guard lock(mutex_);
            results_.push_back(std::move(result));
        }
        results_ready_.notify_one();
        if (decoded.last)
            return;
    }
}

uint64_t ConvertedStream::enqueue(PesPacket input, bool last)
{
    uint64_t index;
    {
        const std::lock_guard lock(mutex_);
        index = submitted_++;
        jobs_.push_back(Job{index, std::move(input), last});
    }
    jobs_ready_.notify_one();
    return index;
}

uint64_t ConvertedStream::submit(PesPacket input) { return enqueue(std::move(input), false); }

std::vector<PesPacket> ConvertedStream::take(uint64_t index)
{
    std::vector<Ac3Frame> frames;
    {
        std::unique_lock lock(mutex_);
        results_ready_.wait(lock, [&] { return error_ || (!results_.empty() && results_.back().index >= index); });
        if (error_)
            std::rethrow_exception(error_);
        // Results come in order: take every one up to `index`.
        while (!results_.empty() && results_.front().index <= index) {
            for (Ac3Frame& f : results_.front().frames)
                frames.push_back(std::move(f));
            results_.pop_front();
        }
    }
    std::vector<PesPacket> out;
    out.reserve(frames.size());
    for (const Ac3Frame& f : frames)
        out.push_back(ac3_pes(f, pid_));
    return out;
}

std::vector<PesPacket> ConvertedStream::finish() { return take(enqueue(PesPacket{}, true)); }

} // namespace velmora
