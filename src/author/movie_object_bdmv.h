#pragma once
// BDMV/MovieObject.bdmv ("MOBJ0100"): movie object 0 plays playlists 0..N-1
// in order; movie object m (m >= 1) plays playlist m alone.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace velmora {

// The file's bytes for `title_count` titles (1..999); 38 + 28 x N bytes.
// Raises velmora::Error "title count out of range" otherwise.
std::vector<uint8_t> build_movie_object_bdmv(int title_count);

// Creates or replaces the file at `path`. Raises velmora::Error
// "create MovieObject.bdmv error" when it cannot be created or fully written.
void write_movie_object_bdmv(const std::filesystem::path& path, int title_count);

} // namespace velmora
