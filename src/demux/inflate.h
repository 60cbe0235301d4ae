#pragma once
// zlib-wrapped DEFLATE (RFC 1950, RFC 1951) as Matroska's zlib content
// compression stores a track's frames.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmora {

// The bytes `data` inflates to, or none when it is not a whole, sound zlib
// stream (bad header, bad code, a distance before the start, a wrong Adler-32)
// or would inflate to more than `limit` bytes.
std::optional<std::vector<uint8_t>> zlib_inflate(const uint8_t* data, size_t size, size_t limit);

} // namespace velmora
