#pragma once
// Demultiplexer for MPEG-2 program streams (VOB, EVOB): pack headers with an
// SCR, PES packets of MPEG audio and video, VC-1 on stream_id 0xFD with a
// stream_id_extension, and audio and subpictures as substreams of private
// stream 1, named by the first payload byte.

#include "common/audio_frame.h"
#include "demux/demuxer.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace velmora {

// The SCR of a pack header, from the six bytes after 00 00 01 BA, in 27 MHz
// units (base × 300 + extension).
int64_t pack_scr(const uint8_t* b);

class PsDemuxer : public Demuxer {
public:
    PsDemuxer(InputKind kind, std::unique_ptr<InputReader> input);

    PesBatch read_pes_batch() override;
    void seek_to_pcr(int64_t pcr) override;
    void scan() override;

    // Audio of one private-stream-1 substream not yet handed out.
    struct SubstreamBuffer {
        uint8_t id = 0;
        std::vector<uint8_t> bytes;
        // Time of the first frame in `bytes`, counted on from the last PTS.
        bool clock_known = false;
        uint64_t clock_pts = 0;    // the last PTS
        int64_t clock_samples = 0; // samples since it
        int clock_rate = 0;
    };

    std::vector<SubstreamBuffer> substream_buffers;
    int64_t last_scr_reported = -27000000;
    std::vector<std::pair<uint8_t, size_t>> stream_map; // key, index into streams

private:
    void find_time_range(const std::vector<uint8_t>& head);
    void list_streams(const std::vector<uint8_t>& head);
    void add_stream(uint8_t key, uint8_t stream_type);
    // Next start-code value (the byte after 00 00 01), or -1 at the end.
    int next_start_code();
    bool read_exact(uint8_t* to, size_t count);
    bool skip(size_t count);
    // Cuts whole frames from a private-stream-1 packet; false when it gives
    // nothing to hand out.
    bool cut_substream(PesPacket& packet, uint8_t substream);
};

} // namespace velmora
