/*
 * Opens a byte vector as a read-only stdio stream and has the demultiplexer for the given kind
 * built on it.
 */
#include "memory_input.h"

#include "demux/probe.h"

#include <cstdio>

namespace velmora::fuzz {

std::unique_ptr<Demuxer> open_memory(InputKind kind, std::vector<uint8_t>& storage)
{
    if (storage.empty())
        return nullptr;
    std::FILE* file = fmemopen(storage.data(), storage.size(), "rb");
    if (!file)
        return nullptr;
    auto demuxer = make_demuxer(kind, file, int64_t(storage.size()), kFuzzBlockSize);
    // Without a demultiplexer the stream is closed here.
    if (!demuxer)
        std::fclose(file);
    return demuxer;
}

} // namespace velmora::fuzz
