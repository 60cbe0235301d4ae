/*
 * Assembles integers from single bytes with shifts and takes them apart the same way, so the
 * result depends neither on the host's byte order nor on the alignment of the pointer. The wider
 * little-endian readers and be64 are built from narrower ones, and the span overloads forward to
 * the pointer forms. No function checks a length: the full width must lie inside the buffer.
 */
#pragma once
// Fixed-size integers in byte buffers: big-endian for MPEG and the Blu-ray
// files, little-endian for UDF. The offset is the caller's to check; the
// span form only makes the buffer and its size travel together.

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmora::bytes {

inline constexpr uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline constexpr uint32_t be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
inline constexpr uint32_t be32(const uint8_t* p)
{
    // Each byte is widened to unsigned before its shift; as a promoted int, a first byte of 0x80
    // or more would be shifted into the sign bit.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
// The first half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
inline constexpr uint64_t be64(const uint8_t* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

inline constexpr uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline constexpr uint32_t le32(const uint8_t* p) { return le16(p) | uint32_t(le16(p + 2)) << 16; }
inline constexpr uint64_t le64(const uint8_t* p) { return le32(p) | uint64_t(le32(p + 4)) << 32; }

inline constexpr void put_be16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline constexpr void put_be32(uint8_t* p, uint32_t v)
{
    // The shift runs 24, 16, 8, 0, so 0x01020304 is stored as 01 02 03 04.
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * (3 - i)));
}
inline constexpr void put_le16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline constexpr void put_le32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
inline constexpr void put_le64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// The same at an offset of a span.
inline constexpr uint16_t be16(std::span<const uint8_t> s, size_t at) { return be16(s.data() + at); }
// The caller ensures at + 4 <= s.size(); data() + at drops the span's size.
inline constexpr uint32_t be32(std::span<const uint8_t> s, size_t at) { return be32(s.data() + at); }
inline constexpr uint16_t le16(std::span<const uint8_t> s, size_t at) { return le16(s.data() + at); }
inline constexpr uint32_t le32(std::span<const uint8_t> s, size_t at) { return le32(s.data() + at); }
inline constexpr uint64_t le64(std::span<const uint8_t> s, size_t at) { return le64(s.data() + at); }
inline constexpr void put_be16(std::span<uint8_t> s, size_t at, uint16_t v) { put_be16(s.data() + at, v); }
inline constexpr void put_be32(std::span<uint8_t> s, size_t at, uint32_t v) { put_be32(s.data() + at, v); }
inline constexpr void put_le16(std::span<uint8_t> s, size_t at, uint16_t v) { put_le16(s.data() + at, v); }
inline constexpr void put_le32(std::span<uint8_t> s, size_t at, uint32_t v) { put_le32(s.data() + at, v); }
inline constexpr void put_le64(std::span<uint8_t> s, size_t at, uint64_t v) { put_le64(s.data() + at, v); }

} // namespace velmora::bytes
