#pragma once
// Dolby and DTS audio rebuilt as Blu-ray audio PES packets: stream_id 0xFD
// with a stream_id_extension that marks the base substream (0x71, 0x76 for the
// AC-3 part of TrueHD) or the extension substream (0x72), the
// transport_priority bit on base-substream packets, one PTS per packet, and
// whole frames per packet where the codec allows it.

#include "demux/pes_packet.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace velmora {

// Length of the AC-3 (bsid 6, 8) or E-AC-3 (bsid 16) frame whose header
// follows the sync word 0B 77 at `sync`; 0 when the header is not usable.
int ac3_frame_length_at(const uint8_t* data, size_t size, size_t sync);
// The frame at index i: the first 0B 77 at or after i and its frame length
// (0 without a sync word or a usable header).
int ac3_frame_at(const uint8_t* data, size_t size, size_t i);
// FSIZE + 1 of the DTS core frame whose sync word 7F FE 80 01 is at `sync`,
// 0 when the header does not fit.
int dts_core_length_at(const uint8_t* data, size_t size, size_t sync);

// One output audio PES: header 00 00 01 FD, PTS, extension flag 2 with the
// stream_id_extension, then the payload.
void build_audio_pes(std::vector<uint8_t>& out, const uint8_t* payload, size_t size, uint64_t pts,
                     uint8_t stream_id_extension);

class AudioReframer {
public:
    // Receives each built PES packet with the input PID and the priority flag.
    using Sink = std::function<void(const std::vector<uint8_t>& pes, uint16_t in_pid, bool priority)>;

    explicit AudioReframer(Sink sink) : sink_(std::move(sink)) {}

    // `hd_core_only`: the PID carries a core/extension split (priority-1
    // packets), so every packet that reaches the handler is core audio.
    void handle_ac3_pes(const PesPacket& p, uint8_t stream_type, bool hd_core_only);
    void handle_truehd_pes(const PesPacket& p, uint8_t stream_type);
    void handle_dts_pes(const PesPacket& p, uint8_t stream_type, bool hd_core_only);

    // Bytes of a PID not yet put into an output packet.
    size_t leftover_size(uint16_t pid) const;

private:
    struct PidState {
        uint16_t pid = 0;
        bool has_pts = false;
        uint64_t pts = 0;
        std::vector<uint8_t> leftover;
        bool buffering = false; // leftover bytes are kept for this PID
        // AC-3 frame clock: the time of the latest PTS anchor and the samples
        // written since, at `clock_rate`.
        bool has_clock = false;
        uint64_t clock_base = 0;
        uint64_t clock_samples = 0;
        // 90 kHz of input time that the running clock has already played:
        // the start of a spliced recording overlapping the end of the last.
        int64_t overlap = 0;
        int clock_rate = 0;
    };

    PidState& state(uint16_t pid);
    // The packet's time (storing a new PTS) and its payload range.
    uint64_t take_time(const PesPacket& p, PidState& s, size_t& payload_at, bool* has_pts = nullptr);
    // Emits the whole frames b[0, e) one access unit per packet (an AC-3
    // frame, or an independent E-AC-3 frame with its dependent frames),
    // each at its own time. `fresh`: where the bytes of the packet being
    // handled begin in b; `pts`: that packet's PTS, if it has one, which
    // belongs to the first unit that begins in it.
    void emit_ac3_units(const uint8_t* b, size_t e, size_t fresh, std::optional<uint64_t> pts, uint8_t stream_type,
                        uint16_t pid, bool hd_core_only, PidState& s);
    void emit(const uint8_t* data, size_t size, uint64_t t, uint8_t stream_type, uint16_t pid, bool hd_core_only);

    Sink sink_;
    std::vector<PidState> states_;
    std::vector<uint8_t> scratch_;
};

} // namespace velmora
