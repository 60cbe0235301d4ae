// An MP4 or MOV file held in memory, read as the author command reads one:
// the core's damage checks, the MP4 module's reader over libavformat (linked
// in), the scan, the attribute pass and every PES packet to the end.

#include "common/error.h"
#include "demux/media_source.h"
#include "demux/probe.h"
#include "mp4/ffmpeg_mp4_source.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using namespace velmora;

constexpr int kMaxBatches = 100000;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool installed = (set_mp4_source_factory(open_ffmpeg_mp4_source), true);
    (void)installed;
    try {
        std::unique_ptr<Demuxer> demuxer = make_demuxer(InputKind::Mp4, memory_reader(data, size));
        demuxer->scan();
        fill_stream_attributes(*demuxer);
        uint64_t clock = 0;
        demuxer->set_pcr_callback([&](uint64_t pcr) { clock = pcr; });
        demuxer->seek_to_pcr(-1);
        for (int i = 0; i < kMaxBatches; ++i) {
            const PesBatch batch = demuxer->read_pes_batch();
            if (batch.empty())
                break;
            for (const PesPacket& packet : batch)
                if (const auto header = parse_pes_header(packet); header && header->has_pts())
                    (void)header->pts();
        }
        demuxer->set_pcr_callback(nullptr);
        (void)clock;
    } catch (const Error&) {
        // A refused input is a correct result.
    }
    return 0;
}
