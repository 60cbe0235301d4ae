#pragma once
// The common UDF encodings (descriptor tag, timestamp, charspec, dstring,
// regid, extent and long_ad) and the volume structures in front of the
// partition: recognition sequence, volume descriptor sequence, integrity
// sequence and anchor. Everything is little-endian (ECMA-167).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmora::udf {

inline constexpr std::size_t kSectorSize = 2048;
using Sector = std::array<std::uint8_t, kSectorSize>;
using Bytes = std::span<std::uint8_t>;

// Little-endian field writers at a byte offset.
void put_u8(Bytes to, std::size_t at, std::uint8_t v);
void put_u16(Bytes to, std::size_t at, std::uint16_t v);
void put_u32(Bytes to, std::size_t at, std::uint32_t v);
void put_u64(Bytes to, std::size_t at, std::uint64_t v);
void put_bytes(Bytes to, std::size_t at, std::span<const std::uint8_t> from);
std::uint16_t get_u16(std::span<const std::uint8_t> from, std::size_t at);
std::uint32_t get_u32(std::span<const std::uint8_t> from, std::size_t at);
std::uint64_t get_u64(std::span<const std::uint8_t> from, std::size_t at);

// CRC of ECMA-167 descriptors: CRC-CCITT, polynomial 0x1021, initial 0, MSB first.
std::uint16_t crc_ccitt(std::span<const std::uint8_t> data);

// Starts a descriptor tag: identifier, version 3, serial number 1, CRC length.
void begin_tag(Bytes descriptor, std::uint16_t tag_identifier, std::uint16_t crc_length);
// Last step before a descriptor is written: tag location, CRC over the
// crc_length bytes after the tag, then the checksum of the tag bytes.
void finish_tag(Bytes descriptor, std::uint32_t tag_location);
// Sum modulo 256 of tag bytes 0-3 and 5-15.
std::uint8_t tag_checksum(std::span<const std::uint8_t> tag);

// A broken-down time with its offset from UTC in minutes.
struct UdfTime {
    int year = 1980;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int offset_minutes = 0;
};

// Days since 1970-01-01 of a civil date (proleptic Gregorian), and the
// seconds since 1970-01-01 UTC of a time with its UTC offset.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);
std::int64_t seconds_since_1970(const UdfTime& t);

// The volume set identifier of an image, whose first 16 characters UDF asks
// to be unique: the build time's seconds since 1970 (32 bits) and a 32-bit
// hash of the metadata region (every name, size, date and label of the
// image), each as 8 lowercase hexadecimal digits. Images that differ in
// either differ in it (readers such as blkid give it as the volume's UUID);
// the same folder packed with the same build time gives the same image.
std::string make_volume_set_identifier(const UdfTime& build_time, std::span<const std::uint8_t> region);

// 12-byte timestamp, type 1 (local time) with the time's own UTC offset.
std::array<std::uint8_t, 12> make_timestamp(const UdfTime& t);

// 64-byte charspec: CS0, "OSTA Compressed Unicode".
std::array<std::uint8_t, 64> make_charspec();

// OSTA CS0 bytes of a UTF-8 text: compression 8 with one byte per character
// when every character is below 256, otherwise compression 16 (UTF-16BE).
// Text that is not valid UTF-8 keeps its bytes under compression 8.
// At most max_bytes bytes (compression byte included), never a split character.
std::string encode_cs0(std::string_view utf8, std::size_t max_bytes);

// dstring of n bytes (n = 32 or 128): the CS0 text (compression byte and at
// most n - 2 bytes of characters), zeros, and in byte n - 1 the bytes used.
void put_dstring(Bytes to, std::size_t at, std::size_t n, std::string_view utf8);

// regid with its 8-byte identifier suffix.
enum class RegidSuffix { none, domain, udf_revision_os, udf_revision };
void put_regid(Bytes to, std::size_t at, std::string_view identifier, RegidSuffix suffix);

void put_extent_ad(Bytes to, std::size_t at, std::uint32_t length, std::uint32_t location);
void put_long_ad(Bytes to, std::size_t at, std::uint32_t length, std::uint32_t block, std::uint16_t partition);
void put_short_ad(Bytes to, std::size_t at, std::uint32_t length, std::uint32_t position);

inline constexpr std::uint16_t kUdfRevision = 0x0250;
inline constexpr char kImplementation[] = "*QUORVAN";
inline constexpr std::uint32_t kPartitionStart = 288;   // sector of physical block 0
inline constexpr std::uint32_t kMainSequence = 32;      // sector of the main sequence
inline constexpr std::uint32_t kReserveSequence = 48;   // sector of its copy
inline constexpr std::uint32_t kIntegritySequence = 64; // sector of the integrity sequence
inline constexpr std::uint32_t kFirstAnchor = 256;

// What the volume structures need of the layout.
struct VolumeFacts {
    std::string label;
    std::string volume_set_identifier;
    UdfTime build_time;
    std::uint32_t partition_length = 0;   // physical partition, blocks
    std::uint32_t metadata_region = 0;    // R, blocks
    std::uint32_t mirror_entry_block = 0; // physical block of the metadata mirror file entry
    std::uint64_t next_unique_id = 16;
    std::uint32_t file_count = 0;
    std::uint32_t directory_count = 1;
};

// Sectors 16, 17, 18.
std::array<Sector, 3> make_recognition_sequence();
// The six descriptors of a volume descriptor sequence, tagged for the given first sector.
std::array<Sector, 6> make_volume_descriptor_sequence(const VolumeFacts& facts, std::uint32_t first_sector);
Sector make_integrity_descriptor(const VolumeFacts& facts, std::uint32_t sector);
Sector make_terminating_descriptor(std::uint32_t location);
Sector make_anchor(std::uint32_t sector);

} // namespace velmora::udf
