#pragma once
// One converted audio stream of a title: its first AudioConverter decodes on
// a thread of its own, and the stream's encoders (one thread each) encode it
// in stretches taken in turn, since the AC-3 encoder is the slow stage. The
// demultiplexer's read-ahead thread hands the input PES packets over as it
// meets them; the muxer, at each one's place in the stream, takes the AC-3
// PES packets (one frame each) made from it. So the conversion works ahead
// of the muxer, and the output depends neither on the threads' timing nor on
// the machine. Where the input can be read a second time, a reader of its
// own feeds the packets instead, and the conversion runs up to half a
// minute of audio ahead.

#include "author/audio_converter.h"
#include "common/error.h"
#include "common/pooled_thread.h"
#include "demux/pes_packet.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velmora {

class ConvertedStream {
public:
    // Makes another converter of the stream, for an encoder (on that
    // encoder's thread; an Error it raises fails the conversion).
    using MakeConverter = std::function<std::unique_ptr<AudioConverter>()>;

    // `converters` (at least one) encode in turn; the first also decodes.
    ConvertedStream(std::vector<std::unique_ptr<AudioConverter>> converters, uint16_t pid);
    ConvertedStream(std::unique_ptr<AudioConverter> converter, uint16_t pid);
    // `encoders` encode in turn: the first is `first`, which also decodes;
    // each other one is made by `make` once the stream reaches its first
    // stretch, so that a short stream sets up one encoder, not all.
    ConvertedStream(std::unique_ptr<AudioConverter> first, size_t encoders, MakeConverter make, uint16_t pid);
    ~ConvertedStream();
    ConvertedStream(const ConvertedStream&) = delete;
    ConvertedStream& operator=(const ConvertedStream&) = delete;

    // Hands one input PES packet over (the read-ahead thread); returns its
    // index, counted from 0. The decoder is woken for every few packets, or
    // by hand_over(), not for each one.
    uint64_t submit(PesPacket input);
    // Wakes the decoder for the packets submitted so far: called before the
    // muxer can ask for them.
    void hand_over();

    // Instead of submit(): the packets come from a reader of the input of
    // its own, which runs ahead of the muxer. Called once, before feed().
    void will_be_fed();
    // Hands packets over from that reader (all of `inputs`, which it
    // empties), waiting while the muxer is kMaxPacketsAhead packets or
    // kMaxBytesAhead bytes behind it (counted from the packet of its last
    // take-over; the packets handed over at once may go past the limit).
    // False once the feeding was stopped or the conversion failed.
    bool feed(std::vector<PesPacket>& inputs);
    bool feed(PesPacket input);
    // The reader's end: the end of the input, or the failure that ended it.
    void end_feed(std::exception_ptr error = nullptr);
    // Makes feed() return false, now and from now on.
    void stop_feeding();

    // The AC-3 packets made from the input packets up to `index`, waiting
    // for them (one thread, the muxer's, takes). A failure of the converter
    // is raised here. When fed, `size` is that of the packet the muxer met
    // at this place: the fed one must have it, else kInputChangedText is
    // raised.
    std::vector<PesPacket> take(uint64_t index, size_t size = 0);
    // The AC-3 packets of everything left, at the end of the input (after
    // the last submit, or once the reader ended).
    std::vector<PesPacket> finish();

    uint16_t pid() const { return pid_; }

    // Blocks of one stretch: each but the first starts a restarted encoder.
    static constexpr uint64_t kStretchBlocks = 16;
    // How far a feeding reader may run ahead of the muxer: about half a
    // minute of the usual audio (tens of milliseconds at the muxer's pace),
    // and a stretch of the file small enough to stay in the page cache, so
    // that the demultiplexer after it reads no block from the disk again.
    static constexpr uint64_t kMaxPacketsAhead = 1024;
    static constexpr size_t kMaxBytesAhead = size_t(2) << 20;
    // take() takes over the frames of up to this many packets at a time,
    // under one lock, and hands them out without it: the muxer seldom meets
    // the conversion's threads at the lock.
    static constexpr uint64_t kPacketsPerTakeOver = 64;

private:
    ConvertedStream(std::vector<std::unique_ptr<AudioConverter>> converters, MakeConverter make, uint16_t pid);

    struct Job {
        uint64_t index = 0;
        PesPacket input;
        bool last = false;
    };
    using Block = std::shared_ptr<const PcmBlock>;
    void decoding();
    void encoding(size_t encoder);
    bool encode_stretch(size_t encoder, uint64_t stretch);
    uint64_t enqueue(PesPacket input, bool last);
    // Under the lock; true when the decoder is to be woken.
    bool enqueue_locked(PesPacket input, bool last);
    void failed();
    void wake_all();
    void release_blocks();
    // Under the lock: the frames that the jobs up to `index` make, counted
    // from the stream's start, once that job is decoded.
    std::optional<uint64_t> frames_through(uint64_t index) const;
    bool taker_can_go() const;
    // Takes over what the taker needs for the packet `index` and what is
    // ready after it (up to kPacketsPerTakeOver packets), waiting for it.
    void take_over(uint64_t index);
    // The taker's: whether what it took over has the frames up to `index`.
    bool holds_through(uint64_t index) const;

    // One per encoder, each used by its encoder's thread alone (and the
    // first by the decoder); those after the first may be made late.
    std::vector<std::unique_ptr<AudioConverter>> converters_;
    MakeConverter make_;
    const uint16_t pid_;
    uint64_t submitted_ = 0; // jobs handed over
    std::mutex mutex_;
    // One for each kind of waiter, so that a step wakes only the threads it
    // concerns (a packet handed over wakes the decoder, not the muxer).
    std::condition_variable jobs_ready_;                       // the decoder: a job
    std::condition_variable room_;                             // the decoder: room for its blocks
    std::unique_ptr<std::condition_variable[]> encoder_waits_; // each encoder: its next block
    std::condition_variable results_ready_;                    // take(): AC-3 frames
    // While waiting: the blocks an encoder needs decoded, the job take() is
    // for.
    static constexpr uint64_t kNotWaiting = UINT64_MAX;
    std::vector<uint64_t> encoder_wants_;
    std::optional<uint64_t> taker_index_;
    std::optional<uint64_t> taker_frames_; // or: the frames it needs, counted from the stream's start
    std::deque<Job> jobs_;
    // Decoded blocks, numbered from 0 over the stream; blocks_[0] is number
    // blocks_base_. A block stays until no stretch to come needs it.
    std::deque<Block> blocks_;
    uint64_t blocks_base_ = 0;
    std::optional<uint64_t> total_blocks_; // known once the input ended
    std::vector<uint64_t> next_stretch_;   // per encoder: the stretch it is on or takes next
    std::vector<uint64_t> next_block_;     // per encoder: the first block it still needs
    // Per job decoded, from the oldest not yet taken: the blocks decoded up
    // to and with it.
    std::deque<uint64_t> job_ends_;
    uint64_t job_ends_base_ = 0;
    // The frame of each block, from the first not yet taken (frames_base_);
    // frames_ready_ counts those present without a gap from there.
    std::deque<std::optional<Ac3Frame>> frames_;
    uint64_t frames_base_ = 0;
    uint64_t frames_ready_ = 0;
    // Feeding by a reader of its own: the sizes of the packets fed and not
    // yet taken (from the taken_-th on), their sum, and the index of the
    // last job once the reader ended.
    bool fed_ = false;
    bool feeding_stopped_ = false;
    std::condition_variable feed_room_; // the reader: the muxer took packets
    uint64_t taken_ = 0;                // packets the muxer took
    std::deque<size_t> fed_sizes_;
    size_t bytes_ahead_ = 0;
    std::optional<uint64_t> fed_end_;
    // Per encoder: frames the taker is done with, which that encoder frees.
    std::vector<std::vector<Ac3Frame>> spent_;
    std::exception_ptr error_;
    bool stop_ = false;
    // The taker's own, without the lock: per packet taken over (from
    // held_base_ on) the frames through it and, when fed, its size; the
    // frames taken over, from held_frames_base_ on; the packets met.
    std::deque<uint64_t> held_ends_;
    std::deque<size_t> held_sizes_;
    uint64_t held_base_ = 0;
    std::deque<Ac3Frame> held_frames_;
    uint64_t held_frames_base_ = 0;
    std::vector<std::vector<Ac3Frame>> spent_here_; // per encoder, until the next take-over
    uint64_t met_ = 0;
    // Last: they start once everything above exists.
    PooledThread decoder_;
    std::vector<PooledThread> encoders_;
};

// An AC-3 PES packet (private stream 1, PTS only) for one frame.
PesPacket ac3_pes(const Ac3Frame& frame, uint16_t pid);

} // namespace velmora
