#pragma once
// The video stream of a title that is encoded anew: a reader of the input of
// its own (a second demultiplexer over the same file, assembling only that
// PID) feeds its PES packets to the VideoEncoder on a thread of its own, and
// the muxer, at each input picture of that stream it meets, takes the
// encoded pictures decoded by then. Where the muxer puts them depends only
// on the times, never on the threads' timing, so the disc's bytes are those
// of any run with the same encoder settings.

#include "author/video_encoder.h"
#include "common/job_context.h"
#include "demux/pes_packet.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora {

class EncodedVideo {
public:
    // Starts reading stream `pid` of the file at `path` and encoding it.
    EncodedVideo(std::unique_ptr<VideoEncoder> encoder, std::string path, uint16_t pid, const JobContext& job);
    ~EncodedVideo();
    EncodedVideo(const EncodedVideo&) = delete;
    EncodedVideo& operator=(const EncodedVideo&) = delete;

    // The disc format, once the first pictures are decoded (waiting for
    // them). Raises the encoder's failure, kNoEncodedPictureText when the
    // stream ends before a picture decodes, and Stopped at the job's stop.
    DiscVideoTarget target();
    // The pictures whose decode time is at or before `time` (90 kHz, 33 bits,
    // the input's clock), as PES packets of `pid`, once the encoder is past it.
    std::vector<PesPacket> take_through(uint64_t time);
    // The pictures left at the end of the input.
    std::vector<PesPacket> finish();
    // Runs to the end of the input, keeping nothing (the first of two
    // passes), calling `report` about twice a second.
    void run_through(const std::function<void()>& report = {});

    std::vector<std::string> notices() const;
    // The disc format once it is known, without waiting.
    std::optional<DiscVideoTarget> target_if_known() const;

    // The encoder's pace: pictures decoded so far and per second.
    uint64_t pictures_decoded() const { return decoded_.load(); }
    double pictures_per_second() const;

    // Encoded pictures held for the muxer before the reader waits.
    static constexpr size_t kMaxHeld = 128;

private:
    void run();
    // Waits (under the lock) until `ready` holds, looking at the job's stop
    // every tenth of a second.
    template <typename Ready>
    void wait_for(std::unique_lock<std::mutex>& lock, Ready ready);
    PesPacket pes_of(EncodedPicture& picture) const;

    std::unique_ptr<VideoEncoder> encoder_;
    const std::string path_;
    const uint16_t pid_;
    const JobContext& job_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<EncodedPicture> held_;
    bool discard_ = false; // run_through(): nothing is held
    bool target_known_ = false;
    DiscVideoTarget target_;
    bool ended_ = false;
    bool stop_ = false;
    std::atomic<bool> abandon_{false}; // the encoder's own look at stop_
    std::exception_ptr error_;
    std::vector<std::string> notices_;
    std::atomic<uint64_t> decoded_{0};
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::thread thread_; // last: it starts once everything above exists
};

inline constexpr char kNoEncodedPictureText[] = "the video stream has no picture that decodes";

// The disc's entry for an encoded stream: H.264 of the target's format, on
// the input's PID.
void make_encoded_entry(EsEntry& entry, const DiscVideoTarget& target);

} // namespace velmora
