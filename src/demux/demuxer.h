#pragma once
// Base of the input demultiplexers: the input, its clock range, its
// elementary streams and the callbacks the remultiplexer times its output by.

#include "common/clock.h"
#include "demux/block_reader.h"
#include "demux/es_entry.h"
#include "demux/pes_packet.h"
#include "textsub/subtitle_style.h"
#include "textsub/text_track.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

enum class InputKind : int {
    Ts188 = 1,          // transport stream of 188-byte packets (".ts")
    Ts192 = 2,          // 192-byte packets with a 4-byte prefix (".m2ts")
    Ts204 = 9,          // 204-byte packets: 188 and 16 of Reed-Solomon parity (DVB captures)
    ProgramStream = 3,  // MPEG program stream (EVOB)
    GraphicsStream = 6, // presentation-graphics records beginning "PG"
    Matroska = 8,
    Mp4 = 10, // ISO base media: MP4, MOV, M4V (read by the MP4 module)
};

const char* input_kind_name(InputKind kind);

// Where the percentages of opening and scanning an input go: the job that
// opens it hands its own down (empty: nowhere).
using OpenProgress = std::function<void(int percent)>;

// The clock's names (common/clock.h) as the demultiplexers' callers use them.
using clock::kPcrWrap;
using clock::pcr_distance;

// One service (program) of a transport stream's PAT.
struct ServiceInfo {
    int program_number = 0;
    uint16_t pmt_pid = 0;
    int pcr_pid = -1; // from its PMT; -1 until the PMT was read
    std::string name; // from the SDT's service descriptor, if one is sent
    bool has_pmt = false;
};

class Demuxer {
public:
    using PcrCallback = std::function<void(uint64_t pcr)>;
    using PtsCallback = std::function<void(uint64_t pts, int pid)>;

    // Reads `input`, which it owns. block_size is the block reader's block;
    // tests and fuzzing pass small ones.
    Demuxer(InputKind kind, std::unique_ptr<InputReader> input, int block_size = kDefaultBlockSize);
    virtual ~Demuxer();
    Demuxer(const Demuxer&) = delete;
    Demuxer& operator=(const Demuxer&) = delete;

    // The next completed PES packets; an empty batch at the end of the input.
    virtual PesBatch read_pes_batch();
    // Positions the input near a 27 MHz clock value; -1 rewinds to the start
    // and drops every partly assembled packet.
    virtual void seek_to_pcr(int64_t pcr);
    // The program-level DTCP descriptor (tag, length, data), if any.
    virtual std::optional<std::vector<uint8_t>> dtcp_descriptor() const;
    // Finds the streams and the first and last clock reference.
    virtual void scan();
    // Times the input by the clock of this service (a program_number of
    // `services`); the base does nothing.
    virtual void select_service(int program_number);
    // The text subtitle track of a stream (read whole by the scan), its SRT
    // and WebVTT cues drawn in `style`; none for other streams.
    virtual std::optional<textsub::TextTrack> text_track(uint16_t /*pid*/,
                                                         const textsub::SubtitleStyle& /*style*/ = {}) const
    {
        return std::nullopt;
    }
    // Assembles the packets of these PIDs only, where the input's kind can
    // tell them apart before it copies them (transport streams and
    // Matroska); other kinds read them all.
    void keep_only(const std::vector<uint16_t>& pids);
    // True when keep_only did not leave this PID out.
    bool kept(uint16_t pid) const { return kept_pids.empty() || kept_pids[pid & 0x1FFF]; }

    int stream_count() const { return int(streams.size()); }
    // The first stream with this PID, or null.
    EsEntry* find_stream(int pid);
    // Seconds between the first and last clock reference (0 without one).
    double stream_duration() const;
    // Reports a percentage of opening and scanning through open_progress.
    void report_progress(int percent);
    void set_pcr_callback(PcrCallback f) { on_pcr = std::move(f); }
    void set_pts_callback(PtsCallback f) { on_pts = std::move(f); }

    // The input, its size when it was opened, and its bytes in blocks from
    // a position on (`reader`, which reads `source`).
    std::unique_ptr<InputReader> source;
    int64_t file_size = 0;
    std::unique_ptr<BlockReader> reader;
    InputKind kind;
    int64_t first_pcr = -1; // 27 MHz; -1 when not found
    int64_t last_pcr = -1;
    std::vector<EsEntry> streams;
    // The services of a transport stream's PAT (program 0 left out), in its
    // order; empty for other inputs. `streams` holds those of every service.
    std::vector<ServiceInfo> services;
    PcrCallback on_pcr;
    PtsCallback on_pts;
    int last_progress = 0;
    // Set while the input is opened and scanned.
    OpenProgress open_progress;
    // Set by keep_only: the PIDs assembled (empty: every one).
    std::vector<bool> kept_pids;
    // The file it was opened from (empty for an input handed over open).
    std::string source_path;
    // What the input's damage made the scan do (a stretch skipped, and where
    // reading goes on), one line each, for the run to report as warnings.
    std::vector<std::string> notices;
};

} // namespace velmora
