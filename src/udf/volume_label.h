#pragma once
// The volume label of a data disc: the UDF logical volume identifier, or the
// ISO 9660 volume identifier when there is no UDF volume.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace velmora {

// Reads one 2048-byte block; false when it cannot be read.
using BlockReader = std::function<bool(uint32_t block, uint8_t* data)>;

std::optional<std::string> read_volume_label(const BlockReader& read_block);

// An OSTA CS0 "dstring" field of field_size bytes (the last byte is the used
// length) as UTF-8; empty when it is malformed.
std::string decode_dstring(const uint8_t* field, size_t field_size);

} // namespace velmora
