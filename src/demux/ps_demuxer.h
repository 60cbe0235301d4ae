#pragma once
// Demultiplexer for MPEG-2 program streams (VOB, EVOB): pack headers with an
// SCR, PES packets of MPEG audio and video, VC-1 on stream_id 0xFD with a
// stream_id_extension, and audio and subpictures as substreams of private
// stream 1, named by the first payload byte.

#include "demux/demuxer.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace velmora {

// One coded audio frame at the front of some bytes: its length and how many
// samples it holds at which rate (samples 0 for a frame that does not move
// the clock, such as an E-AC-3 dependent substream).
struct AudioFrame {
    size_t length = 0;
    int samples = 0;
    int sample_rate = 0;
};

// The AC-3 (bsid up to 8) or E-AC-3 (bsid 11-16) frame whose sync word 0B 77
// is at data[0], or none when the header is not usable (length 0: the header
// does not fit in `size` yet).
std::optional<AudioFrame> ac3_frame(const uint8_t* data, size_t size);
// The DTS core frame whose sync word 7F FE 80 01 is at data[0], together with
// the DTS-HD extension substreams (64 58 20 25) that directly follow it in
// the bytes; none when the header is not usable. A length of 0 means the
// header does not fit in `size` yet; a length above `size` that the frame
// goes on past the bytes.
std::optional<AudioFrame> dts_frame(const uint8_t* data, size_t size);

// The SCR of a pack header, from the six bytes after 00 00 01 BA, in 27 MHz
// units (base × 300 + extension).
int64_t pack_scr(const uint8_t* b);

class PsDemuxer : public Demuxer {
public:
    PsDemuxer(InputKind kind, std::FILE* file, int64_t file_size);

    PesBatch read_pes_batch() override;
    void seek_to_pcr(int64_t pcr) override;
    void scan() override;

    // Audio of one private-stream-1 substream not yet handed out.
    struct SubstreamBuffer {
        uint8_t id = 0;
        std::vector<uint8_t> bytes;
        // Time of the first frame in `bytes`, counted on from the last PTS.
        bool clock_known = false;
        uint64_t clock_pts = 0;     // the last PTS
        int64_t clock_samples = 0;  // samples since it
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
