/*
 * Builds the volume structures of a UDF image in memory, along with the encodings they share with
 * the file entries and directories. A tagged descriptor starts as a zeroed sector, gets its tag
 * from begin_tag and then its fields at fixed byte offsets, and is sealed by finish_tag, which has
 * to come last because it computes a CRC and a checksum over what is already there. Fields that
 * are not written rely on the sector having been zeroed. The values that vary between images come
 * in through VolumeFacts; the only shared data is a constant CRC table, and no file is touched
 * here.
 */
#include "udf/udf_descriptors.h"

#include "common/bytes.h"

#include <algorithm>
#include <cstring>

namespace velmora::udf {

void put_u8(Bytes to, std::size_t at, std::uint8_t v) { to[at] = v; }

void put_u16(Bytes to, std::size_t at, std::uint16_t v) { bytes::put_le16(to, at, v); }
void put_u32(Bytes to, std::size_t at, std::uint32_t v) { bytes::put_le32(to, at, v); }
void put_u64(Bytes to, std::size_t at, std::uint64_t v) { bytes::put_le64(to, at, v); }

// The destination needs from.size() bytes free from offset at; the copy does not check it.
void put_bytes(Bytes to, std::size_t at, std::span<const std::uint8_t> from)
{
    std::copy(from.begin(), from.end(), to.begin() + static_cast<std::ptrdiff_t>(at));
}

std::uint16_t get_u16(std::span<const std::uint8_t> from, std::size_t at) { return bytes::le16(from, at); }
std::uint32_t get_u32(std::span<const std::uint8_t> from, std::size_t at) { return bytes::le32(from, at); }
std::uint64_t get_u64(std::span<const std::uint8_t> from, std::size_t at) { return bytes::le64(from, at); }

namespace {

// Entry i is the CRC of the single byte i, worked out bit by bit at compile time. For i = 1, seven
// shifts take 0x0100 to 0x8000, and the eighth shifts the top bit out and XORs in the polynomial,
// leaving 0x1021. Bits pushed above bit 15 do not matter: only bit 15 is tested and the cast drops
// the rest.
constexpr std::array<std::uint16_t, 256> make_crc_table()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
        table[i] = static_cast<std::uint16_t>(crc);
    }
    return table;
}

constexpr auto kCrcTable = make_crc_table();

} // namespace

std::uint16_t crc_ccitt(std::span<const std::uint8_t> data)
{
    std::uint16_t crc = 0;
    // The CRC's high byte combined with the next data byte picks the table entry, while its low
    // byte moves up. Empty data gives 0.
    for (std::uint8_t byte : data)
        crc = static_cast<std::uint16_t>(kCrcTable[((crc >> 8) ^ byte) & 0xFF] ^ (crc << 8));
    return crc;
}

// Leaves the checksum (byte 4), the CRC (bytes 8-9) and the location (bytes 12-15) to finish_tag.
// crc_length counts from byte 16, just after the tag, so 496 covers a descriptor up to byte 511.
void begin_tag(Bytes descriptor, std::uint16_t tag_identifier, std::uint16_t crc_length)
{
    put_u16(descriptor, 0, tag_identifier);
    put_u16(descriptor, 2, 3); // descriptor version of ECMA-167 3rd edition (NSR03)
    put_u16(descriptor, 6, 1); // tag serial number
    put_u16(descriptor, 10, crc_length);
}

std::uint8_t tag_checksum(std::span<const std::uint8_t> tag)
{
    unsigned sum = 0;
    // Byte 4 holds the checksum itself, so it is left out of the sum.
    for (std::size_t i = 0; i < 16; ++i)
        if (i != 4)
            sum += tag[i];
    return static_cast<std::uint8_t>(sum);
}

// The order matters: location and CRC lie within the 16 tag bytes, so the checksum can only be
// taken once both are in place. The CRC length is read back from where begin_tag stored it, and 16
// plus that length must fit in the descriptor. A field changed after this call makes the CRC
// stale.
void finish_tag(Bytes descriptor, std::uint32_t tag_location)
{
    put_u32(descriptor, 12, tag_location);
    const std::uint16_t crc_length = get_u16(descriptor, 10);
    put_u16(descriptor, 8, crc_ccitt(descriptor.subspan(16, crc_length)));
    put_u8(descriptor, 4, tag_checksum(descriptor));
}

// Counts years from March, so that a leap day falls at the end of its year, and in eras of 400
// years, which have 146097 days each. For 1970-01-01 the year becomes 1969, era 4, year of era
// 369, day of year 306; that gives 584388 + 135080 - 719468 = 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    // Subtracting 399 from a negative year makes the division round down, so yoe stays within 0 to
    // 399: year -1 gives era -1 and yoe 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // March becomes month 0 and February month 11. 1 March gives day 0, 29 February (153 * 11 + 2)
    // / 5 + 28 = 365.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::int64_t seconds_since_1970(const UdfTime& t)
{
    // The offset is subtracted because the fields hold local time: 01:00 at offset +60 is 00:00
    // UTC.
    return days_from_civil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) * 86400 +
           t.hour * 3600 + t.minute * 60 + t.second - std::int64_t{t.offset_minutes} * 60;
}

std::string make_volume_set_identifier(const UdfTime& build_time, std::span<const std::uint8_t> region)
{
    // FNV-1a: any change of the region changes it, and it needs no table.
    std::uint32_t hash = 2166136261u;
    // Each step depends on the hash so far, so the order of the bytes counts as well as their
    // values. The multiplication wraps modulo 2^32.
    for (std::uint8_t byte : region)
        hash = (hash ^ byte) * 16777619u;
    const auto seconds = static_cast<std::uint32_t>(seconds_since_1970(build_time));
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 0; i < 8; ++i) {
        // Digits are filled from the right, lowest four bits first: i = 0 writes characters 7 and
        // 15, i = 7 writes 0 and 8. Small values keep their leading zeros, so both halves stay 8
        // digits wide.
        out[static_cast<std::size_t>(7 - i)] = kHex[(seconds >> (4 * i)) & 0xF];
        out[static_cast<std::size_t>(15 - i)] = kHex[(hash >> (4 * i)) & 0xF];
    }
    return out;
}

std::array<std::uint8_t, 12> make_timestamp(const UdfTime& t)
{
    std::array<std::uint8_t, 12> out{};
    // Type 1 (local time) in the top 4 bits; the offset from UTC in minutes
    // as a 12-bit two's complement number.
    const auto offset = static_cast<std::uint16_t>(t.offset_minutes & 0x0FFF);
    // An offset of -300 minutes becomes 0xED4 in 12 bits, and with the type 0x1ED4, stored as D4
    // 1E.
    put_u16(out, 0, static_cast<std::uint16_t>(0x1000 | offset));
    put_u16(out, 2, static_cast<std::uint16_t>(t.year));
    out[4] = static_cast<std::uint8_t>(t.month);
    out[5] = static_cast<std::uint8_t>(t.day);
    out[6] = static_cast<std::uint8_t>(t.hour);
    out[7] = static_cast<std::uint8_t>(t.minute);
    out[8] = static_cast<std::uint8_t>(t.second);
    return out;
}

std::array<std::uint8_t, 64> make_charspec()
{
    std::array<std::uint8_t, 64> out{};
    constexpr std::string_view name = "OSTA Compressed Unicode";
    // Byte 0 stays 0, the character set type for CS0; the name follows it and zeros fill the rest.
    std::memcpy(out.data() + 1, name.data(), name.size());
    return out;
}

namespace {

// Decodes UTF-8 into code points; false when the text is not valid UTF-8.
bool decode_utf8(std::string_view text, std::u32string& out)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many continuation bytes follow; -1 marks a byte that cannot
        // start a character.
        int extra = lead < 0x80 ? 0 : (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : -1;
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= text.size())
            return false;
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or
        // three continuation bytes. C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
        char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto cont = static_cast<unsigned char>(text[i + k]);
            if ((cont & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (cont & 0x3F);
        }
        // Rejects characters written in more bytes than they need, such as C0 80 for 0, as well as
        // surrogates and values past the Unicode range.
        static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

} // namespace

// max_bytes must be at least 1, since the compression byte is written in any case.
std::string encode_cs0(std::string_view utf8, std::size_t max_bytes)
{
    std::u32string cps;
    const bool valid = decode_utf8(utf8, cps);
    // One character above 0xFF switches the whole text to two-byte units, which halves the number
    // of characters that fit.
    const bool wide = valid && std::any_of(cps.begin(), cps.end(), [](char32_t c) { return c > 0xFF; });
    std::string out(1, static_cast<char>(wide ? 16 : 8));
    if (!valid) {
        out.append(utf8.substr(0, max_bytes - 1));
        return out;
    }
    for (char32_t c : cps) {
        // Characters from 0x10000 up become a surrogate pair: U+1F600 leaves 0xF600 after the
        // subtraction and gives D83D DE00, four bytes.
        std::u16string units;
        if (!wide)
            units.push_back(static_cast<char16_t>(c));
        else if (c < 0x10000)
            units.push_back(static_cast<char16_t>(c));
        else
            units = {static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)),
                     static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))};
        const std::size_t need = wide ? 2 * units.size() : 1;
        // Tested for the whole character before any of it is written, so a surrogate pair is never
        // cut in half.
        if (out.size() + need > max_bytes)
            break;
        for (char16_t u : units) {
            if (wide)
                out.push_back(static_cast<char>(u >> 8));
            out.push_back(static_cast<char>(u & 0xFF));
        }
    }
    return out;
}

// Encoding into n - 1 bytes keeps the last byte free for the length, which counts the compression
// byte too: "BD" is stored as 8, 'B', 'D' with length 3. The gap between text and length is not
// cleared, so the field must be zero beforehand.
void put_dstring(Bytes to, std::size_t at, std::size_t n, std::string_view utf8)
{
    const std::string cs0 = encode_cs0(utf8, n - 1);
    std::memcpy(to.data() + at, cs0.data(), cs0.size());
    to[at + n - 1] = static_cast<std::uint8_t>(cs0.size());
}

void put_regid(Bytes to, std::size_t at, std::string_view identifier, RegidSuffix suffix)
{
    // Byte 0, the flags, is left alone. The name may take bytes 1 to 23, which "*UDF Metadata
    // Partition" fills exactly; the suffix starts at byte 24.
    std::memcpy(to.data() + at + 1, identifier.data(), std::min<std::size_t>(identifier.size(), 23));
    switch (suffix) {
    case RegidSuffix::none: break;
    case RegidSuffix::domain:
        put_u16(to, at + 24, kUdfRevision);
        to[at + 26] = 3; // hard and soft write-protect
        break;
    case RegidSuffix::udf_revision_os: // OS class and identifier stay 0
    case RegidSuffix::udf_revision: put_u16(to, at + 24, kUdfRevision); break;
    }
}

void put_extent_ad(Bytes to, std::size_t at, std::uint32_t length, std::uint32_t location)
{
    put_u32(to, at, length);
    put_u32(to, at + 4, location);
}

// Writes 10 of the 16 bytes of a long_ad. The last six are left as they are, and put_identifier
// later stores a unique id there. The block is relative to the given partition reference: 0 for
// the physical partition, 1 for the metadata partition.
void put_long_ad(Bytes to, std::size_t at, std::uint32_t length, std::uint32_t block, std::uint16_t partition)
{
    put_u32(to, at, length);
    put_u32(to, at + 4, block);
    put_u16(to, at + 8, partition);
}

void put_short_ad(Bytes to, std::size_t at, std::uint32_t length, std::uint32_t position)
{
    put_u32(to, at, length);
    put_u32(to, at + 4, position);
}

std::array<Sector, 3> make_recognition_sequence()
{
    std::array<Sector, 3> out{};
    constexpr const char* kIds[] = {"BEA01", "NSR03", "TEA01"};
    for (int i = 0; i < 3; ++i) {
        std::memcpy(out[i].data() + 1, kIds[i], 5);
        out[i][6] = 1; // structure version
    }
    return out;
}

namespace {

void put_timestamp(Bytes to, std::size_t at, const UdfTime& t) { put_bytes(to, at, make_timestamp(t)); }

void put_charspec(Bytes to, std::size_t at) { put_bytes(to, at, make_charspec()); }

// Like the four builders after it, this returns a descriptor whose tag is only begun;
// make_volume_descriptor_sequence finishes it once the sector is known.
Sector primary_volume_descriptor(const VolumeFacts& f)
{
    Sector s{};
    begin_tag(s, 1, 496);
    put_u32(s, 16, 0); // volume descriptor sequence number
    put_u32(s, 20, 0); // primary volume descriptor number
    // The shortest label field: 30 one-byte or 15 two-byte characters fit, against 126 or 63 in
    // the 128-byte fields, so a long label is cut sooner here.
    put_dstring(s, 24, 32, f.label);
    put_u16(s, 56, 1); // volume sequence number
    put_u16(s, 58, 1); // maximum volume sequence number
    put_u16(s, 60, 2); // interchange level
    put_u16(s, 62, 2);
    put_u32(s, 64, 1); // character set list
    put_u32(s, 68, 1);
    put_dstring(s, 72, 128, f.volume_set_identifier);
    put_charspec(s, 200);
    put_charspec(s, 264);
    put_regid(s, 344, "QUORVAN v2.0.0.0", RegidSuffix::none);
    put_timestamp(s, 376, f.build_time);
    put_regid(s, 388, kImplementation, RegidSuffix::none);
    return s;
}

Sector implementation_use_descriptor(const VolumeFacts& f)
{
    Sector s{};
    begin_tag(s, 4, 496);
    put_u32(s, 16, 1);
    put_regid(s, 20, "*UDF LV Info", RegidSuffix::udf_revision_os);
    put_charspec(s, 52);
    put_dstring(s, 116, 128, f.label);
    put_regid(s, 352, kImplementation, RegidSuffix::none);
    return s;
}

Sector partition_descriptor(const VolumeFacts& f)
{
    Sector s{};
    begin_tag(s, 5, 496);
    put_u32(s, 16, 2);
    put_u16(s, 20, 1); // space allocated
    put_u16(s, 22, 0); // partition number
    put_regid(s, 24, "+NSR03", RegidSuffix::none);
    put_u32(s, 184, 1); // read-only
    put_u32(s, 188, kPartitionStart);
    put_u32(s, 192, f.partition_length);
    put_regid(s, 196, kImplementation, RegidSuffix::none);
    return s;
}

Sector logical_volume_descriptor(const VolumeFacts& f)
{
    Sector s{};
    // The descriptor ends with its partition maps at byte 510, and 510 - 16 = 494.
    begin_tag(s, 6, 494);
    put_u32(s, 16, 3);
    put_charspec(s, 20);
    put_dstring(s, 84, 128, f.label);
    put_u32(s, 212, kSectorSize);
    put_regid(s, 216, "*OSTA UDF Compliant", RegidSuffix::domain);
    // Partition reference 1, block 0: make_metadata_region places the file set and its terminator
    // in the first two blocks of the region.
    put_long_ad(s, 248, 2 * kSectorSize, 0, 1); // file set and its terminator
    // 6 bytes for the type 1 map at 440 and 64 for the type 2 map at 446. Changing a map means
    // changing this length and the CRC length with it.
    put_u32(s, 264, 70);                        // map table length
    put_u32(s, 268, 2);                         // number of partition maps
    put_regid(s, 272, kImplementation, RegidSuffix::none);
    put_extent_ad(s, 432, 2 * kSectorSize, kIntegritySequence);
    // Type 1 map: the physical partition, partition reference 0.
    put_u8(s, 440, 1);
    put_u8(s, 441, 6);
    put_u16(s, 442, 1);
    put_u16(s, 444, 0);
    // Type 2 map: the metadata partition, partition reference 1.
    constexpr std::size_t m = 446;
    put_u8(s, m, 2);
    put_u8(s, m + 1, 64);
    put_regid(s, m + 4, "*UDF Metadata Partition", RegidSuffix::udf_revision);
    put_u16(s, m + 36, 1);
    put_u16(s, m + 38, 0);
    put_u32(s, m + 40, 0);                    // metadata file entry, physical block 0
    put_u32(s, m + 44, f.mirror_entry_block); // metadata mirror file entry
    put_u32(s, m + 48, 0xFFFFFFFF);           // no bitmap file: read-only volume
    put_u32(s, m + 52, 32);                   // allocation unit size
    put_u16(s, m + 56, 32);                   // alignment unit size
    put_u8(s, m + 58, 1);                     // duplicate metadata: the mirror has its own copy
    return s;
}

Sector unallocated_space_descriptor()
{
    Sector s{};
    // With no extents listed, the CRC covers just the two 4-byte fields at 16 and 20.
    begin_tag(s, 7, 8);
    put_u32(s, 16, 4);
    put_u32(s, 20, 0);
    return s;
}

} // namespace

// Comes back already finished, so it must be built for the block or sector it will occupy.
Sector make_terminating_descriptor(std::uint32_t location)
{
    Sector s{};
    begin_tag(s, 8, 496);
    finish_tag(s, location);
    return s;
}

std::array<Sector, 6> make_volume_descriptor_sequence(const VolumeFacts& facts, std::uint32_t first_sector)
{
    std::array<Sector, 6> out = {primary_volume_descriptor(facts), implementation_use_descriptor(facts),
                                 partition_descriptor(facts),      logical_volume_descriptor(facts),
                                 unallocated_space_descriptor(),   Sector{}};
    // Stops before the sixth sector, whose terminator finishes its own tag. Each tag holds its own
    // sector (for first_sector 48, 48 to 52 and then 53), so the main and the reserve sequence
    // each need their own call.
    for (std::uint32_t i = 0; i < 5; ++i)
        finish_tag(out[i], first_sector + i);
    out[5] = make_terminating_descriptor(first_sector + 5);
    return out;
}

Sector make_integrity_descriptor(const VolumeFacts& f, std::uint32_t sector)
{
    Sector s{};
    // The last field ends at byte 142, and 142 - 16 = 126.
    begin_tag(s, 9, 126);
    put_timestamp(s, 16, f.build_time);
    put_u32(s, 28, 1); // close integrity
    put_u64(s, 40, f.next_unique_id);
    put_u32(s, 72, 2);  // number of partitions
    // The regid at 96 (32 bytes), two 4-byte counts and three 2-byte revisions make 46.
    put_u32(s, 76, 46); // length of implementation use
    put_u32(s, 80, 0);  // free space, both partitions: the volume is full
    put_u32(s, 84, 0);
    // The sizes follow the order of the partition references: physical first, then metadata.
    put_u32(s, 88, f.partition_length);
    put_u32(s, 92, f.metadata_region);
    put_regid(s, 96, kImplementation, RegidSuffix::none);
    put_u32(s, 128, f.file_count);
    put_u32(s, 132, f.directory_count);
    put_u16(s, 136, kUdfRevision); // minimum read revision
    put_u16(s, 138, kUdfRevision); // minimum write revision
    put_u16(s, 140, kUdfRevision); // maximum write revision
    finish_tag(s, sector);
    return s;
}

Sector make_anchor(std::uint32_t sector)
{
    Sector s{};
    begin_tag(s, 2, 496);
    // The extents span 16 sectors each although a sequence has six descriptors; a reader stops at
    // the terminating one.
    put_extent_ad(s, 16, 16 * kSectorSize, kMainSequence);
    put_extent_ad(s, 24, 16 * kSectorSize, kReserveSequence);
    // The tag records the anchor's own sector, so an anchor cannot be copied to another place
    // unchanged.
    finish_tag(s, sector);
    return s;
}

} // namespace velmora::udf
