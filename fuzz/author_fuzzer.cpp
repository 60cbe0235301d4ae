// Authors one transport stream held in memory into a BDMV tree kept in
// memory: the tree, the probe's scan and attribute pass, then the
// remultiplexer with every stream the probe would select, converting the
// audio it would convert (the converter linked in), the clip information
// and playlist; a stream file that is not whole aligned units of source
// packets is a finding.

#include "author/author.h"
#include "author/audio_converter.h"
#include "author/remux.h"
#include "common/error.h"
#include "convert/ffmpeg_audio_converter.h"
#include "demux/probe.h"
#include "demux/stream_details.h"
#include "memory_input.h"
#include "memory_output.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace {

using namespace velmora;

constexpr size_t kAlignedUnit = 32 * 192; // source packets

// What every stream file a title gets must be: whole aligned units of source
// packets, each with its sync byte after the arrival time stamp.
void check_stream_file(const fuzz::StreamFile& m2ts)
{
    if (m2ts.size % kAlignedUnit != 0 || !m2ts.synced)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    av_log_set_level(AV_LOG_QUIET);
    set_audio_converter_factory(make_ffmpeg_audio_converter);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InputKind kind;
    try {
        kind = detect_input_kind(data, size);
    } catch (const Error&) {
        return 0;
    }
    if (kind != InputKind::Ts188 && kind != InputKind::Ts192)
        return 0;
    std::vector<uint8_t> copy(data, data + size);
    fuzz::MemoryOutput out;
    try {
        if (build_bdmv_tree(out, 1) != 0)
            __builtin_trap(); // one title is always in range
        const std::unique_ptr<Demuxer> input = fuzz::open_memory(kind, copy);
        if (!input)
            return 0;
        Demuxer& demuxer = *input;
        demuxer.scan();
        fill_stream_attributes(demuxer);
        std::vector<uint16_t> pids, converted;
        for (const EsEntry& e : demuxer.streams) {
            const DiscUse use = disc_use(e);
            if (use == DiscUse::converted) {
                pids.push_back(e.pid());
                converted.push_back(e.pid());
            } else if (is_known_stream_type(e.stream_type())) {
                pids.push_back(e.pid());
            }
        }
        const JobContext job;
        RemuxContext context(job);
        remux_title(context, out, demuxer,
                    {.pids = pids, .converted = converted, .chapter_minutes = 1, .title_index = 0});
        check_stream_file(out.streams["BDMV/STREAM/00000.m2ts"]);
    } catch (const Error&) {
        // A refused input is a correct result.
    }
    return 0;
}
