// Authors one transport stream held in memory into a temporary folder: the
// BDMV tree, the probe's scan and attribute pass, then the remultiplexer with
// every stream the probe would select, the clip information and playlist.

#include "author/author.h"
#include "author/remux.h"
#include "common/error.h"
#include "demux/probe.h"
#include "memory_input.h"

#include "scratch_folder.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace velmora;

const std::filesystem::path& out_folder()
{
    static const fuzz::ScratchFolder folder("velmora-author-fuzzer");
    return folder.path();
}

} // namespace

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
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    try {
        const std::unique_ptr<Demuxer> input = fuzz::open_memory(kind, copy);
        if (!input)
            return 0;
        Demuxer& demuxer = *input;
        demuxer.scan();
        fill_stream_attributes(demuxer);
        std::vector<uint16_t> pids;
        for (const EsEntry& e : demuxer.streams)
            if (is_known_stream_type(e.stream_type()))
                pids.push_back(e.pid());
        if (build_bdmv_tree(out, 1) != 0)
            __builtin_trap(); // one title is always in range
        RemuxContext context;
        remux_title(context, out, pids, 1, 0, demuxer);
    } catch (const Error&) {
        // A refused input is a correct result.
    }
    return 0;
}
