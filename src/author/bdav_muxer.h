#pragma once
// The writer of one BDAV stream file: 192-byte source packets (a 4-byte
// arrival time stamp and a 188-byte transport packet), the selected streams on
// the Blu-ray PIDs, PAT and PMT repeated at most 100 ms and the SIT at most
// 1 s apart (a player may start reading anywhere), PCR packets on PID 0x1001,
// and a length padded to whole 32-packet units.
//
// One clock for the whole file: every PTS and DTS written is the input's
// value plus the offset of its time base (the first clock reference of the
// input lands on kClockStart; a jump of the input clock starts a new time
// base whose offset makes the video continue where it was). When each
// packet arrives is the arrival scheduler's choice (author/arrival), from
// the decode times alone: PCR values are the arrival clock itself.
//
// The file is written by the muxer's own thread, in pieces of whole pages,
// while they are still in this processor's cache.

#include "author/arrival/arrival_scheduler.h"
#include "author/arrival/presentation_check.h"
#include "author/audio_reframe.h"
#include "author/clip_writer.h"
#include "author/clock_splice.h"
#include "author/stamp_repair.h"
#include "author/ts_tables.h"
#include "author/video_rework.h"
#include "common/ac3_units.h"
#include "common/pids.h"
#include "common/tree_output.h"
#include "demux/es_entry.h"
#include "demux/pes_packet.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

class BdavMuxer : private arrival::PacketSink {
public:
    // Creates the stream file and queues the tables. Raises "create m2ts
    // error" when the file cannot be created, and the stream-table texts
    // ("Invalid/Duplicate StreamInfo with pid ---", "descriptors data too
    // long", "elementary stream descriptors data too long", "program
    // descriptors data too long").
    BdavMuxer(const std::filesystem::path& path, const std::vector<EsEntry>& in_streams);
    // The same, writing the stream file `relative` of a tree output.
    BdavMuxer(TreeOutput& out, const std::string& relative, const std::vector<EsEntry>& in_streams);
    ~BdavMuxer();
    BdavMuxer(const BdavMuxer&) = delete;
    BdavMuxer& operator=(const BdavMuxer&) = delete;

    // The input clock value that lands on kClockStart. Without one, the first
    // clock reference (or, when timed from PTS, the first PTS) is taken.
    void set_clock_origin(int64_t input_clock);
    // For inputs without clock references: the clock is derived from the
    // decoding time stamps, and pending packets are written as it advances.
    void set_timed_from_pts(bool on) { timed_from_pts_ = on; }

    // One PES packet of the input (ignored when its PID is not selected).
    // `scan`: scan_start_codes(p, first_video_type()) when p is of
    // first_video_pid() and the caller found it ahead of time.
    void write_pes(PesPacket p, std::optional<StartCodeScan> scan = std::nullopt);
    // A clock reference of the input (27 MHz).
    void advance_clock(int64_t input_pcr);
    // Pads to 32 packets, writes everything and closes the file. Raises
    // "write error" when the file cannot be completed.
    void finish();

    // Appends the transport packets of one PES packet of an input PID.
    void packetise(const uint8_t* data, size_t size, uint16_t in_pid, bool priority);

    // TS_recording_rate in bytes per second: the format's 48 Mbit/s, at
    // which the scheduler places every packet.
    uint32_t recording_rate() const { return disc_timing::kMaxRecordingRate; }
    // What the disc cannot fix, one line each: streams players may not play,
    // stretches where the input is beyond what a player's buffers take.
    // Complete after finish().
    const std::vector<std::string>& warnings() const { return warnings_; }
    // Why `check` would fail the stream file, from the muxer's own model,
    // one line each; none for a disc that passes. Complete after finish().
    const std::vector<std::string>& player_check_failures() const { return failures_; }

    const std::vector<EsEntry>& out_streams() const { return out_streams_; }
    const std::vector<EntryPoint>& entry_points() const { return video_.entry_points(); }
    uint64_t packets_written() const { return scheduler_->packets(); }
    // Bytes of PES packets the scheduler holds.
    size_t pending_bytes() const { return scheduler_->held_bytes(); }
    // The presentation range of the title on the output clock.
    ClipTimes clip_times() const;
    uint16_t output_pid(uint16_t in_pid) const;
    // The input PID and type of the first video stream, the one whose
    // packets the video rework looks into.
    std::optional<uint16_t> first_video_pid() const;
    uint8_t first_video_type() const { return first_video_type_; }

private:
    struct Stream {
        uint16_t in_pid;
        uint16_t out_pid;
        uint8_t out_type;
        bool has_core_priority = false; // carries transport_priority 1 packets
        bool has_ac3_part = false;      // TrueHD: AC-3 frames were written
        int scheduled = -1;             // the scheduler's index
        int followed = -1;              // the stamp repair's index (audio and video)
        int64_t last_decode = -1;       // of its latest PES with a time (27 MHz, unwrapped)
        // AC-3 and E-AC-3: the frame the next one's time must follow (as
        // `check` holds it to).
        ac3_units::FrameFollower frames{};
    };
    // Placed packets are written once there are about this many bytes,
    // each write a whole number of source packets and of 4 KiB pages, so
    // that no page of the file is written twice; the buffer holds two.
    // (1 MiB: the kernel's cost of a write into the page cache falls with
    // fewer, larger writes.)
    static constexpr size_t kWriteSize = 1 << 20;
    static constexpr size_t kWriteUnit = 192 * 64;
    static constexpr size_t kBufferSize = 2 * kWriteSize;
    // It starts small and doubles up to that as the stream grows: a short
    // title (most of the fuzz target's) does not map and give back 2 MiB.
    static constexpr size_t kFirstBufferSize = size_t(64) << 10;
    // Disk space is claimed ahead of the writes, as far as the stream has
    // come so far and at most this far.
    static constexpr uint64_t kReserveStep = uint64_t(64) << 20;

    BdavMuxer(std::unique_ptr<TreeOutput> owned, TreeOutput* out, const std::string& relative,
              const std::vector<EsEntry>& in_streams);
    Stream* stream_of(uint16_t in_pid);
    struct HeldPes {
        PesPacket pes;
        std::optional<StartCodeScan> scan;
    };
    // Past the stamp repair: a PES packet, a clock reference.
    void admit(PesPacket p, std::optional<StartCodeScan> scan);
    void take_clock(int64_t input_pcr);
    void release_repaired();
    void process(PesPacket p, const std::optional<StartCodeScan>& scan);
    bool of_previous_base(const PesTimes& t) const;
    int64_t offset_for(const PesTimes& t) const;
    void emit_clock(int64_t out_pcr);
    // Room for `count` source packets at the end of the buffer (PacketSink).
    uint8_t* add_packets(size_t count) override;
    // Hands a PES packet of stream s (times on the output clock) to the scheduler.
    void schedule(Stream& s, std::vector<uint8_t>&& bytes, const uint8_t* copy, size_t size, bool priority,
                  int32_t tag);
    void add_warnings();
    void add_damage_warnings(int64_t start);
    void write_out();
    void start_jump(int64_t input_pcr);
    void drop_damaged_clock();
    void resolve_jump(std::optional<uint64_t> first_video_pts);
    // The packets held since the jump, processed in their order on the time
    // base now set: the one before it where the jump was damage, else the new one.
    void replay_held();
    std::optional<uint64_t> held_video_end() const;

    void start(TreeOutput& out, const std::string& relative, const std::vector<EsEntry>& in_streams);

    std::unique_ptr<TreeOutput> owned_output_; // the folder of a muxer made from a path
    std::unique_ptr<StreamOutput> output_;
    std::FILE* file_ = nullptr; // output_'s stream
    // The stream's position in file_ (-1 before the first write) and the end
    // of the space claimed for it ahead of the writes.
    int64_t file_offset_ = -1;
    uint64_t reserved_to_ = 0;
    std::vector<Stream> streams_;
    std::array<int16_t, 8192> stream_index_;
    std::vector<EsEntry> out_streams_;
    uint8_t first_video_type_ = 0;
    VideoRework video_;
    AudioReframer audio_;

    // Source packets placed, waiting to be written.
    std::unique_ptr<uint8_t[]> out_;
    size_t out_capacity_ = 0;
    size_t out_size_ = 0;
    std::unique_ptr<arrival::Scheduler> scheduler_;
    arrival::PresentationCheck presentation_;
    int32_t placing_entry_ = -1; // the entry point whose picture is being handed to the scheduler

    // Damaged time stamps of the input, repaired or dropped: one warning per
    // stretch, at its time on the output clock (27 MHz).
    struct Damage {
        int64_t at;
        uint16_t pid; // 0: the clock
        int count;
        int64_t off_by; // 27 MHz
    };
    StampRepair stamps_;
    std::vector<Damage> damage_;

    std::vector<std::string> warnings_;
    std::vector<std::string> failures_;
    // AC-3 packets that are not one whole frame, and frames whose time does
    // not follow the frame before.
    uint64_t audio_not_one_frame_ = 0;
    int64_t first_not_one_frame_at_ = 0; // decode time, 27 MHz, unwrapped
    uint64_t audio_steps_off_ = 0;
    int64_t first_audio_step_off_at_ = 0; // decode time, 27 MHz, unwrapped
    int64_t worst_audio_step_ = 0;        // 90 kHz
    void follow_audio_frames(Stream& s, const uint8_t* data, size_t size, const PesTimes& t, int64_t decode);

    bool timed_from_pts_ = false;
    bool has_origin_ = false;
    TimeBase current_;
    TimeBase previous_;
    bool has_previous_ = false;
    int64_t last_input_pcr_ = -1;
    int64_t last_out_pcr_ = -1;
    int64_t last_clock_step_ = 0; // 27 MHz between the last two PCRs

    // A jump of the input clock waits for the first picture after it.
    bool jump_pending_ = false;
    int64_t jump_first_input_ = -1;
    int64_t jump_last_input_ = -1;
    int jump_references_ = 0;                // clock references on the new time base so far
    std::optional<uint64_t> jump_video_pts_; // the first picture on it
    TimeBase before_jump_;                   // previous_ before the jump began
    bool had_previous_ = false;
    size_t held_bytes_ = 0;
    std::vector<HeldPes> held_;
    bool finished_ = false;
};

} // namespace velmora
