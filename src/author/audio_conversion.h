#pragma once
// One converted audio stream of a title: its AudioConverter decodes on one
// thread of its own and encodes on another. The demultiplexer's read-ahead thread hands it the input PES
// packets as it meets them; the muxer, at each one's place in the stream,
// takes the AC-3 PES packets (one frame each) made from it. So the conversion
// works ahead of the muxer, and the output does not depend on the threads'
// timing.

#include "author/audio_converter.h"
#include "demux/pes_packet.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora {

class ConvertedStream {
public:
    ConvertedStream(std::unique_ptr<AudioConverter> converter, uint16_t pid);
    ~ConvertedStream();
    ConvertedStream(const ConvertedStream&) = delete;
    ConvertedStream& operator=(const ConvertedStream&) = delete;

    // Hands one input PES packet over (the read-ahead thread); returns its
    // index, counted from 0.
    uint64_t submit(PesPacket input);
    // The AC-3 packets made from the input packets up to `index`, waiting
    // for them. A failure of the converter is raised here.
    std::vector<PesPacket> take(uint64_t index);
    // The AC-3 packets of everything left, at the end of the input (after
    // the last submit).
    std::vector<PesPacket> finish();

    uint16_t pid() const { return pid_; }

private:
    struct Job {
        uint64_t index = 0;
        PesPacket input;
        bool last = false;
    };
    // The blocks decoded from one job, on their way to the encoder.
    struct Decoded {
        uint64_t index = 0;
        std::vector<PcmBlock> blocks;
        bool last = false;
    };
    struct Result {
        uint64_t index = 0;
        std::vector<Ac3Frame> frames;
    };
    void decoding();
    void encoding();
    uint64_t enqueue(PesPacket input, bool last);
    void failed();
    void wake_all();

    std::unique_ptr<AudioConverter> converter_;
    const uint16_t pid_;
    uint64_t submitted_ = 0; // jobs handed over
    std::mutex mutex_;
    // One for each waiter, so that a step wakes only the thread it concerns
    // (a packet handed over wakes the decoder, not the encoder and the muxer).
    std::condition_variable jobs_ready_;    // the decoder: a job
    std::condition_variable room_;          // the decoder: room for its blocks
    std::condition_variable decoded_ready_; // the encoder: decoded blocks
    std::condition_variable results_ready_; // take(): AC-3 frames
    std::deque<Job> jobs_;
    std::deque<Decoded> decoded_;
    size_t decoded_blocks_ = 0; // blocks waiting for the encoder
    std::deque<Result> results_;
    std::exception_ptr error_;
    bool stop_ = false;
    // Last: they start once everything above exists.
    std::thread decoder_;
    std::thread encoder_;
};

// An AC-3 PES packet (private stream 1, PTS only) for one frame.
PesPacket ac3_pes(const Ac3Frame& frame, uint16_t pid);

} // namespace velmora
