/*
 * Wraps the caller's bytes in a memory reader and builds the chosen kind of demultiplexer on it.
 */
#include "memory_input.h"

#include "demux/input_reader.h"
#include "demux/probe.h"

namespace velmora::fuzz {

std::unique_ptr<Demuxer> open_memory(InputKind kind, const std::vector<uint8_t>& storage)
{
    if (storage.empty())
        return nullptr;
    return make_demuxer(kind, memory_reader(storage.data(), storage.size()), kFuzzBlockSize);
}

} // namespace velmora::fuzz
