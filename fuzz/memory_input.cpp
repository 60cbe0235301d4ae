#include "memory_input.h"

#include "demux/mkv_demuxer.h"
#include "demux/pgs_demuxer.h"
#include "demux/ps_demuxer.h"
#include "demux/ts_demuxer.h"

#include <cstdio>

namespace velmora::fuzz {

std::unique_ptr<Demuxer> open_memory(InputKind kind, std::vector<uint8_t>& storage)
{
    if (storage.empty())
        return nullptr;
    std::FILE* file = fmemopen(storage.data(), storage.size(), "rb");
    if (!file)
        return nullptr;
    const auto size = int64_t(storage.size());
    switch (kind) {
    case InputKind::Ts188: return std::make_unique<TsDemuxer>(kind, file, size, 0, kFuzzBlockSize);
    case InputKind::Ts192: return std::make_unique<TsDemuxer>(kind, file, size, 4, kFuzzBlockSize);
    // These take the program's own read block.
    case InputKind::ProgramStream: return std::make_unique<PsDemuxer>(kind, file, size);
    case InputKind::GraphicsStream: return std::make_unique<PgsDemuxer>(kind, file, size);
    case InputKind::Matroska: return std::make_unique<MkvDemuxer>(kind, file, size);
    }
    std::fclose(file);
    return nullptr;
}

} // namespace velmora::fuzz
