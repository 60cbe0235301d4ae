// Probes one input held in memory the way the job window and the author
// command do: kind detection (FUZZ_KIND 0) or a fixed kind, the scan for
// streams and clock range, the attribute pass, then every PES batch and a
// seek by clock reference as the remultiplexer asks for them.

#include "common/error.h"
#include "demux/mkv_chapters.h"
#include "demux/probe.h"
#include "memory_input.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#ifndef FUZZ_KIND
#define FUZZ_KIND 0
#endif

namespace {

using namespace velmora;

// The remultiplexer reads to the end; a damaged input must get there.
constexpr int kMaxBatches = 100000;

void read_everything(Demuxer& demuxer)
{
    uint64_t pcr_count = 0, pts_count = 0;
    demuxer.set_pcr_callback([&](uint64_t) { ++pcr_count; });
    demuxer.set_pts_callback([&](uint64_t, int) { ++pts_count; });
    demuxer.seek_to_pcr(-1);
    for (int i = 0; i < kMaxBatches; ++i) {
        const PesBatch batch = demuxer.read_pes_batch();
        if (batch.empty())
            break;
        for (const PesPacket& packet : batch) {
            if (const auto header = parse_pes_header(packet); header && header->has_pts())
                (void)header->pts();
            (void)packet.first_payload_byte();
        }
    }
    demuxer.set_pcr_callback(nullptr);
    demuxer.set_pts_callback(nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    InputKind kind;
    if (FUZZ_KIND == 0) {
        try {
            kind = detect_input_kind(data, size);
        } catch (const Error&) {
            return 0;
        }
    } else {
        kind = InputKind(FUZZ_KIND);
    }
    std::vector<uint8_t> copy(data, data + size);
    try {
        const std::unique_ptr<Demuxer> demuxer = fuzz::open_memory(kind, copy);
        if (!demuxer)
            return 0;
        demuxer->scan();
        (void)matroska_chapters(*demuxer);
        fill_stream_attributes(*demuxer);
        (void)demuxer->stream_duration();
        (void)demuxer->dtcp_descriptor();
        for (const EsEntry& e : demuxer->streams) {
            (void)stream_type_name(e.stream_type());
            (void)e.es_info_length();
        }
        read_everything(*demuxer);
        // A seek into the middle of the clock range, as chapter marks and
        // the entry-point search do.
        if (demuxer->first_pcr >= 0 && demuxer->last_pcr >= 0) {
            demuxer->seek_to_pcr(demuxer->first_pcr + pcr_distance(demuxer->last_pcr, demuxer->first_pcr) / 2);
            (void)demuxer->read_pes_batch();
        }
    } catch (const Error&) {
        // A refused input is a correct result.
    }
    return 0;
}
