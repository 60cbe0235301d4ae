#pragma once
// A demultiplexer over bytes held in memory, with a small read block.

#include "demux/demuxer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace velmora::fuzz {

// A read block of 48 packets of 188 bytes (47 of 192), so that inputs of the
// fuzzer's size cross block boundaries (the program's own block is 282 KiB).
inline constexpr int kFuzzBlockSize = 9024;

// The bytes stay in `storage`, which must outlive the demultiplexer. Null for
// empty storage.
std::unique_ptr<Demuxer> open_memory(InputKind kind, const std::vector<uint8_t>& storage);

} // namespace velmora::fuzz
