#pragma once
// One converted audio stream of a title: its AudioConverter runs on a thread
// of its own, beside the muxer, and hands back AC-3 PES packets (one frame
// each) one input packet behind, so that at most two input packets wait and
// the output does not depend on the threads' timing.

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

    // Hands one input PES packet over and returns the AC-3 packets made from
    // the one before it (waiting for them). A failure of the converter is
    // raised here.
    std::vector<PesPacket> feed(PesPacket input);
    // The AC-3 packets of everything fed since, at the end of the input.
    std::vector<PesPacket> finish();

    uint16_t pid() const { return pid_; }

private:
    struct Job {
        uint64_t index = 0;
        PesPacket input;
        bool last = false;
    };
    struct Result {
        uint64_t index = 0;
        std::vector<Ac3Frame> frames;
    };
    void run();
    std::vector<PesPacket> wait_for(uint64_t index);

    std::unique_ptr<AudioConverter> converter_;
    const uint16_t pid_;
    uint64_t fed_ = 0; // jobs handed over
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    std::deque<Result> results_;
    std::exception_ptr error_;
    bool stop_ = false;
    std::thread thread_; // last: it starts once everything above exists
};

// An AC-3 PES packet (private stream 1, PTS only) for one frame.
PesPacket ac3_pes(const Ac3Frame& frame, uint16_t pid);

} // namespace velmora
