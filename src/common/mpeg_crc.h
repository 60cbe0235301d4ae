#pragma once
// The CRC-32 of MPEG-2 sections (ISO/IEC 13818-1 Annex A): polynomial
// 0x04C11DB7, most significant bit first, starting from all ones, no final
// inversion. A section with its CRC_32 appended gives 0.

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmora {

namespace detail {
inline constexpr std::array<uint32_t, 256> kMpegCrcTable = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int k = 0; k < 8; ++k)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        t[i] = c;
    }
    return t;
}();
} // namespace detail

inline uint32_t mpeg_section_crc(const uint8_t* data, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        crc = (crc << 8) ^ detail::kMpegCrcTable[((crc >> 24) ^ data[i]) & 0xFF];
    return crc;
}

} // namespace velmora
