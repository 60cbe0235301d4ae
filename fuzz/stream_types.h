#pragma once
// The stream types the header-parser target picks from with its first byte.

#include <cstdint>

namespace velmora::fuzz {

inline constexpr uint8_t kStreamTypes[] = {0x02, 0x1B, 0xEA, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x90, 0x04};

} // namespace velmora::fuzz
