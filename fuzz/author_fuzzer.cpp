// Authors one transport stream held in memory into a temporary folder with a
// BDMV tree: the probe's scan and attribute pass, then the remultiplexer with
// every stream the probe would select, converting the audio it would
// convert (the converter linked in), the clip information and playlist.

#include "author/author.h"
#include "author/audio_converter.h"
#include "author/remux.h"
#include "common/error.h"
#include "convert/ffmpeg_audio_converter.h"
#include "demux/probe.h"
#include "demux/stream_details.h"
#include "memory_input.h"

#include "scratch_folder.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace {

using namespace velmora;

// The BDMV tree is made once: it does not depend on the input, and making
// it and removing it again took a third of the target's time. Each title
// then replaces the stream, clip and playlist files of the one before.
const std::filesystem::path& out_folder()
{
    static const fuzz::ScratchFolder folder("velmora-author-fuzzer");
    static const bool made = build_bdmv_tree(folder.path(), 1) == 0;
    if (!made)
        __builtin_trap(); // one title is always in range
    return folder.path();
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
    const std::filesystem::path& out = out_folder();
    try {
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
        RemuxContext context;
        remux_title(context, out, pids, 1, 0, demuxer, converted);
    } catch (const Error&) {
        // A refused input is a correct result.
    }
    return 0;
}
