#pragma once
// The arrival time of every source packet of a stream file, from the decoder
// model a standalone player follows (the transport stream system target
// decoder with a disc's buffers) rather than from the input's clock: the
// input may come from a broadcast, a Matroska file or an encoder, and its
// own arrival times, where it has any, were made for another multiplex.
//
// The scheduler takes whole PES packets with their decode times (on the
// output clock) and places their transport packets on slots of a 48 Mbit/s
// channel: no two source packets closer than one 192-byte packet at that
// rate, each PES packet wholly arrived by its decode time, none of it
// earlier than kReleaseLead before it, no buffer overflowing. Among the
// packets a slot could take, the one decoded first goes (ties: the input's
// order); a slot nothing can take stays empty. PCR packets go out every
// 40 ms, PAT and PMT every 85 ms and the SIT with them every 800 ms, on the
// same slots.
//
// It sees the input a few seconds ahead (kLookahead of decode time beyond
// the slots it places), so that streams the input carries in another order
// are still placed in time, and it chooses the clock's start from the first
// packets: earlier than the default lead where the first pictures need
// longer at 48 Mbit/s, up to kReleaseLead.

#include "common/disc_timing.h"
#include "author/ts_tables.h"
#include "common/pids.h"
#include "demux/ts_packet.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace velmora::arrival {

using disc_timing::kClockRate;

// One slot of the 48 Mbit/s channel.
inline constexpr int64_t kSlot = disc_timing::kMinPacketGap;
// No packet of an access unit arrives longer than this before its decode
// time (the disc's rule is a second; the rest is room for the tables).
inline constexpr int64_t kReleaseLead = kClockRate / 1000 * 900;
// The lead of the first decode time over the clock's start, unless the first
// pictures need more.
inline constexpr int64_t kDefaultLead = kClockRate / 2;
// Decode time the scheduler sees beyond the slots it places: enough for
// streams the input carries seconds apart, and for a stream whose gap is
// filled when it resumes (converted audio fills a hole with silence then).
inline constexpr int64_t kLookahead = kClockRate * 3;
inline constexpr int64_t kPcrPeriod = kClockRate / 1000 * 40;
inline constexpr int64_t kTablePeriod = kClockRate / 1000 * 85;
inline constexpr int64_t kSitPeriod = kClockRate / 1000 * 800;

// The buffers of one elementary stream in the decoder: the transport buffer
// (512 bytes) drains at `leak` bits per second into a buffer of `size`
// bytes, from which each access unit is taken whole at its decode time.
struct BufferModel {
    int64_t leak = 0; // bits per second; 0: at least the channel's rate, never the limit
    int64_t size = 0; // bytes
};
inline constexpr int64_t kTransportBuffer = 512;

// The model of a stream of this Blu-ray stream_type.
BufferModel buffer_model_for(uint8_t stream_type);

// Where placed packets go, in file order.
class PacketSink {
public:
    virtual ~PacketSink() = default;
    // Room for `count` source packets, 192 bytes apart; the scheduler
    // writes each one whole (arrival time stamp and transport packet).
    virtual uint8_t* add_packets(size_t count) = 0;
};

// What the model says of the placed packets: each kind of fault with its
// count, the first one's time and the worst of it.
struct Verdict {
    struct Fault {
        uint64_t count = 0;
        int64_t first_at = -1; // decode time on the output clock (27 MHz)
        int64_t worst = 0;     // 27 MHz (lateness) or bytes (overflow)
    };
    Fault late_video, late_audio, late_graphics;
    Fault early;    // an access unit that began to arrive more than a second before its decode time
    Fault overflow; // an access unit larger than the stream's buffer (worst: its bytes)
    // The stretches where the input is beyond the model, one line each.
    std::vector<std::string> stretches;
};

class Scheduler {
public:
    // `tables`: PAT, PMT and SIT as first sent (their continuity counters
    // go on from there).
    Scheduler(PacketSink& sink, TransportPacket pat, TransportPacket pmt, TransportPacket sit);

    enum class Kind : uint8_t { video, audio, graphics, other };
    // A stream on output PID `pid`; returns its index.
    int add_stream(uint16_t pid, Kind kind, BufferModel model);

    // A PES packet of stream `stream` decoded at `decode_time` (the output
    // clock, 27 MHz, unwrapped). `tag` (>= 0) comes back to `on_placed`
    // with the numbers of its first and last source packets.
    void push(int stream, std::vector<uint8_t> bytes, int64_t decode_time, bool priority, int32_t tag = -1);
    // The same for bytes the caller keeps.
    void push_copy(int stream, const uint8_t* data, size_t size, int64_t decode_time, bool priority, int32_t tag = -1);
    std::function<void(int32_t tag, uint32_t first_spn, uint32_t last_spn)> on_placed;

    // Places everything left, then pads the file to whole 32-packet units
    // with null packets.
    void finish();

    uint64_t packets() const { return packets_; }
    // The latest decode time pushed (27 MHz, unwrapped), for the caller's
    // unwrapping of the 33-bit times; -1 before the first.
    int64_t frontier() const { return frontier_; }
    const Verdict& verdict() const { return verdict_; }
    // The decode time the first packets are due at (27 MHz, unwrapped).
    int64_t first_due() const { return first_due_; }
    // Bytes of PES packets waiting to be placed.
    size_t held_bytes() const { return held_bytes_; }

private:
    struct Pes {
        std::vector<uint8_t> bytes;
        int64_t due = 0;    // decode time
        int64_t eff = 0;    // the time it is scheduled for: no later than any packet after it
        uint64_t order = 0; // input order
        int32_t tag = -1;
        bool priority = false;
        bool doubted = false;   // its time is far beyond all others, and nothing went on from it yet
        bool came_late = false; // handed over when the slots had passed its decode time
    };
    struct InBuffer {
        int64_t removed_at;
        int64_t bytes;
    };
    struct Stream {
        uint16_t pid = 0;
        Kind kind = Kind::other;
        BufferModel model;
        int64_t margin = 0; // the transport buffer's drain: the last packet arrives this much before the decode time
        uint8_t cc = 0;
        std::deque<Pes> queue; // in decode order; the front is being sent
        size_t sent = 0;       // bytes of the front already in packets
        uint32_t first_spn = 0;
        int64_t first_arrival = 0;
        std::deque<InBuffer> buffer;
        int64_t occupancy = 0;
        int64_t tb_level = 0; // bytes in the transport buffer at tb_time
        int64_t tb_time = 0;
        int64_t last_push_due = -1;
        int64_t last_eff = -1;
    };
    struct Recent {
        int64_t due;
        int64_t bytes;
    };

    void run(bool flushing);
    void start();
    void believe_what_the_frontier_reached();
    // The earliest slot at or after `t` at which stream s may send its next packet.
    int64_t ready_time(Stream& s, int64_t t);
    void send(Stream& s, size_t count);
    void send_tables();
    void send_pcr();
    void note_late(Stream& s, const Pes& p, int64_t last_arrival);
    void end_stretch();

    PacketSink& sink_;
    TransportPacket pat_, pmt_, sit_;
    uint8_t pcr_cc_ = 0x0F;
    std::vector<Stream> streams_;
    uint64_t order_ = 0;
    uint64_t packets_ = 0;
    size_t held_bytes_ = 0;

    bool started_ = false;
    int64_t t_ = 0; // the next free slot
    int64_t frontier_ = -1;
    size_t doubted_ = 0; // queued packets whose times are doubted
    int64_t next_pcr_ = 0;
    int64_t next_tables_ = 0;
    int64_t next_sit_ = 0;

    int64_t first_due_ = 0;
    Verdict verdict_;
    // The PES packets placed whose decode times lie within a second of the
    // latest one, and their bytes: the rate the input needs there.
    std::deque<Recent> recent_;
    int64_t recent_bytes_ = 0;
    // The stretch of late access units being gathered.
    int64_t stretch_from_ = -1, stretch_to_ = -1, stretch_worst_ = 0;
    uint64_t stretch_count_ = 0;
    uint64_t stretch_came_late_ = 0; // of them handed over after their time
    int64_t stretch_rate_ = 0;
};

} // namespace velmora::arrival
