#pragma once
// The writer of one BDAV stream file: 192-byte source packets (a 4-byte
// arrival time stamp and a 188-byte transport packet), the selected streams on
// the Blu-ray PIDs, PAT and PMT repeated at most 100 ms and the SIT at most
// 1 s apart (a player may start reading anywhere), PCR packets on PID 0x1001,
// and a length padded to whole 32-packet units.
//
// One clock for the whole file: every PCR, PTS and DTS written is the input's
// value plus the offset of its time base, and the arrival time stamps follow
// the PCR written. The first clock reference of the input lands on
// kClockStart; a jump of the input clock starts a new time base whose offset
// makes the clock (and the video) continue where it was.
//
// The file is written by the muxer's own thread, in pieces of whole pages,
// while they are still in this processor's cache.

#include "author/audio_reframe.h"
#include "author/clip_writer.h"
#include "author/clock_splice.h"
#include "author/ts_tables.h"
#include "author/video_rework.h"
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

class BdavMuxer {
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

    // TS_recording_rate in bytes per second: the format's ceiling of 48 Mbit/s
    // when no two source packets are closer than it allows, else the rate of
    // the closest two.
    uint32_t recording_rate() const;
    // What the disc cannot fix, one line each: streams players may not play,
    // timing denser than the format allows. Complete after finish().
    const std::vector<std::string>& warnings() const { return warnings_; }

    const std::vector<EsEntry>& out_streams() const { return out_streams_; }
    const std::vector<EntryPoint>& entry_points() const { return video_.entry_points(); }
    uint64_t packets_written() const { return packets_written_; }
    size_t pending_count() const { return (out_size_ - stamped_) / 192; }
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
        uint8_t cc = 0;
        bool has_core_priority = false; // carries transport_priority 1 packets
        bool has_ac3_part = false;      // TrueHD: AC-3 frames were written
    };
    // Stamps of packets that come before the first clock reference: the
    // step of a 48 Mbit/s stream, the highest Blu-ray rate.
    static constexpr int64_t kNominalPacketStep = kClockRate * 192 * 8 / 48000000;
    // Stamped packets are written once there are about this many bytes,
    // each write a whole number of source packets and of 4 KiB pages, so
    // that no page of the file is written twice; the buffer holds two.
    // (1 MiB: the kernel's cost of a write into the page cache falls with
    // fewer, larger writes.)
    static constexpr size_t kWriteSize = 1 << 20;
    static constexpr size_t kWriteUnit = 192 * 64;
    static constexpr size_t kBufferSize = 2 * kWriteSize;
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
    void process(PesPacket p, const std::optional<StartCodeScan>& scan);
    bool of_previous_base(const PesTimes& t) const;
    int64_t offset_for(const PesTimes& t) const;
    void emit_clock(int64_t out_pcr);
    // The transport packet part (188 bytes) of the first of `count` new
    // pending source packets, 192 bytes apart; valid until the next call.
    uint8_t* add_packets(size_t count);
    void add_packet(const TransportPacket& packet);
    // The stamp pending packet j of `total` will get.
    using StampAt = std::function<int64_t(int64_t j, int64_t total)>;
    // Puts PAT and PMT (and the SIT when it is due) among the pending
    // packets wherever they fall due; `keep_last`: the last pending packet
    // (a PCR) stays last.
    void insert_tables(const StampAt& stamp, bool keep_last);
    void note_run(int64_t from, int64_t to, int64_t packets, int64_t shortest_gap);
    void add_warnings();
    void stamp_pending(int64_t from, int64_t to);
    void stamp_pending_with_step(int64_t from, int64_t step);
    void pending_stamped();
    void write_out();
    void start_jump(int64_t input_pcr);
    void resolve_jump(std::optional<uint64_t> first_video_pts);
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

    // Source packets in output order: the stamped ones (out_[0, stamped_)),
    // waiting to be written, then the pending ones, whose arrival time stamps
    // wait for the next clock reference.
    std::unique_ptr<uint8_t[]> out_;
    size_t out_capacity_ = 0;
    size_t out_size_ = 0;
    size_t stamped_ = 0;
    uint64_t packets_written_ = 0;
    uint8_t pcr_cc_ = 0;

    // The tables as last sent (their continuity counters in byte 3), and the
    // output clock of the latest PAT and SIT.
    TransportPacket pat_{};
    TransportPacket pmt_{};
    TransportPacket sit_{};
    bool tables_timed_ = false;
    int64_t last_pat_at_ = 0;
    int64_t last_sit_at_ = 0;
    struct TableSlot {
        int64_t before; // the pending packet the tables go before
        bool with_sit;
    };
    std::vector<TableSlot> table_plan_;

    // Packet spacing: the closest two source packets, and the stamped runs of
    // the last second for the one-second rate.
    int64_t shortest_gap_ = -1;
    struct Run {
        int64_t from, to, packets;
    };
    std::deque<Run> runs_;
    int64_t runs_packets_ = 0;
    int64_t first_stamp_ = -1;
    int64_t dense_at_ = -1;   // output clock where one second first held more than 48 Mbit/s
    double densest_rate_ = 0; // bits per second of the densest second
    std::vector<std::string> warnings_;

    bool timed_from_pts_ = false;
    bool has_origin_ = false;
    TimeBase current_;
    TimeBase previous_;
    bool has_previous_ = false;
    int64_t last_input_pcr_ = -1;
    int64_t last_out_pcr_ = -1;
    int64_t last_clock_step_ = 0; // 27 MHz between the last two PCRs
    int64_t ats_step_ = 0;        // 27 MHz between source packets

    // A jump of the input clock waits for the first picture after it.
    bool jump_pending_ = false;
    int64_t jump_first_input_ = -1;
    int64_t jump_last_input_ = -1;
    size_t held_bytes_ = 0;
    std::vector<HeldPes> held_;
    bool finished_ = false;
};

} // namespace velmora
