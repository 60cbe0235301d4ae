/*
 * Finds a label purely through the caller's block reader, touching no drive or file itself. The
 * UDF path starts at a fixed anchor block, follows its pointer to the descriptor sequence and
 * decodes the first logical volume identifier it meets, with the primary volume's as fallback. The
 * ISO path runs only when the UDF path gives no value. No state is kept between calls.
 */
#include "udf/volume_label.h"

#include "common/bytes.h"
#include "udf/udf_descriptors.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace velmora {

namespace {

constexpr uint32_t kBlockSize = 2048;
constexpr uint32_t kAnchorBlock = 256;      // first anchor volume descriptor pointer
constexpr uint32_t kIsoPrimaryBlock = 16;   // ISO 9660 primary volume descriptor
constexpr uint32_t kMaxSequenceBlocks = 64; // a volume descriptor sequence is 16 blocks or so

constexpr uint16_t kTagPrimaryVolume = 1;
constexpr uint16_t kTagAnchor = 2;
constexpr uint16_t kTagLogicalVolume = 6;
constexpr uint16_t kTagTerminating = 8;

// An ECMA-167 descriptor tag whose checksum and location match: its
// identifier, or 0.
uint16_t tag_identifier(const uint8_t* block, uint32_t location)
{
    // The tag stores its own block number at offset 12, so a stale descriptor copied from another
    // block is refused even though its checksum holds.
    if (udf::tag_checksum({block, 16}) != block[4] || bytes::le32(block + 12) != location)
        return 0;
    return bytes::le16(block);
}

void append_utf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // Three bytes suffice because callers pass at most 16 bits; the two-byte branch above
        // turns 0xE9 into C3 A9.
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::optional<std::string> udf_label(const BlockReader& read_block)
{
    std::array<uint8_t, kBlockSize> block{};
    if (!read_block(kAnchorBlock, block.data()) || tag_identifier(block.data(), kAnchorBlock) != kTagAnchor)
        return std::nullopt;
    const uint32_t length = bytes::le32(block.data() + 16);
    const uint32_t location = bytes::le32(block.data() + 20);
    // A length of 32768 gives 16 blocks; the cap bounds the reads when the length is absurd, and
    // below 2048 nothing is read.
    const uint32_t count = std::min(length / kBlockSize, kMaxSequenceBlocks);
    std::optional<std::string> primary;
    for (uint32_t i = 0; i < count; ++i) {
        if (!read_block(location + i, block.data()))
            break;
        const uint16_t tag = tag_identifier(block.data(), location + i);
        if (tag == kTagLogicalVolume)
            return decode_dstring(block.data() + 84, 128);
        if (tag == kTagPrimaryVolume && !primary)
            primary = decode_dstring(block.data() + 24, 32);
        // Other valid descriptors are passed over. A bad tag ends the search like the terminator,
        // keeping any primary identifier already found.
        if (tag == kTagTerminating || tag == 0)
            break;
    }
    return primary;
}

std::optional<std::string> iso_label(const BlockReader& read_block)
{
    std::array<uint8_t, kBlockSize> block{};
    if (!read_block(kIsoPrimaryBlock, block.data()) || block[0] != 1 || std::memcmp(block.data() + 1, "CD001", 5) != 0)
        return std::nullopt;
    std::string label(reinterpret_cast<const char*>(block.data() + 40), 32);
    // For an all-space field the search returns npos, and npos + 1 wraps to 0, so the whole label
    // is erased.
    label.erase(label.find_last_not_of(' ') + 1);
    return label;
}

} // namespace

std::string decode_dstring(const uint8_t* field, size_t field_size)
{
    if (field_size < 2)
        return {};
    const size_t used = field[field_size - 1];
    // The used count includes the compression byte but not the length byte: seven 8-bit characters
    // give 8, and a 32-byte field allows at most 31.
    if (used < 1 || used > field_size - 1)
        return {};
    std::string out;
    if (field[0] == 8) {
        for (size_t i = 1; i < used; ++i)
            append_utf8(out, field[i]);
    } else if (field[0] == 16) {
        // Big-endian pairs; an odd byte left at the end is dropped.
        for (size_t i = 1; i + 1 < used; i += 2)
            append_utf8(out, static_cast<uint32_t>(field[i] << 8 | field[i + 1]));
    }
    return out;
}

std::optional<std::string> read_volume_label(const BlockReader& read_block)
{
    // This tests for presence, not content: a UDF label that decodes to an empty string is still
    // returned.
    if (auto label = udf_label(read_block))
        return label;
    return iso_label(read_block);
}

} // namespace velmora
