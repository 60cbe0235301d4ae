#pragma once
// BDMV/index.bdmv ("INDX0200"): first playback, top menu and N titles, each
// running an HDMV movie object (title i runs movie object i). It depends only
// on the title count.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace velmora {

// Largest title count the disc-level files describe.
inline constexpr int max_title_count = 999;

// The file's bytes for `title_count` titles (1..999); 504 + 22 x N bytes.
// Raises velmora::Error "title count out of range" otherwise.
std::vector<uint8_t> build_index_bdmv(int title_count);

// Creates or replaces the file at `path`. Raises velmora::Error
// "create index.bdmv error" when it cannot be created or fully written.
void write_index_bdmv(const std::filesystem::path& path, int title_count);

} // namespace velmora
