#include "udf/udf_descriptors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velmora::udf;

namespace {

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Checks a written descriptor the way a reader does: checksum over tag bytes
// 0-3 and 5-15, CRC over the CRC-length bytes after the tag.
void expect_valid_tag(std::span<const std::uint8_t> d, std::uint16_t id, std::uint32_t location)
{
    EXPECT_EQ(get_u16(d, 0), id);
    // Descriptor version 3 belongs to the third edition of ECMA-167.
    EXPECT_EQ(get_u16(d, 2), 3);
    unsigned sum = 0;
    // Byte 4 holds the checksum itself and is left out of the sum.
    for (int i = 0; i < 16; ++i)
        sum += i == 4 ? 0 : d[i];
    EXPECT_EQ(d[4], sum & 0xFF);
    EXPECT_EQ(get_u16(d, 8), crc_ccitt(d.subspan(16, get_u16(d, 10))));
    EXPECT_EQ(get_u32(d, 12), location);
}

} // namespace

TEST(UdfCrc, KnownValues)
{
    // CRC-16/XMODEM check value, and the worked example of ECMA-167 (1/7.2.6).
    EXPECT_EQ(crc_ccitt(bytes_of("123456789")), 0x31C3);
    const std::vector<std::uint8_t> ecma = {0x70, 0x6A, 0x77};
    EXPECT_EQ(crc_ccitt(ecma), 0x3299);
    // With no input the start value comes back, so the CRC starts from zero.
    EXPECT_EQ(crc_ccitt({}), 0);
}

TEST(UdfTag, FinishTagWritesCrcThenChecksum)
{
    Sector s{};
    // 496 is the CRC length: a 512-byte descriptor less its 16-byte tag.
    begin_tag(s, 2, 496);
    put_extent_ad(s, 16, 32768, 32);
    finish_tag(s, 256);
    expect_valid_tag(s, 2, 256);
    EXPECT_EQ(get_u16(s, 6), 1); // serial number
    // Changing a body byte changes the CRC; the checksum covers the CRC bytes.
    const std::uint16_t crc = get_u16(s, 8);
    // Byte 100 lies in the covered range, bytes 16 to 511, so finishing the tag again must renew
    // both the CRC and the checksum.
    s[100] = 1;
    finish_tag(s, 256);
    EXPECT_NE(get_u16(s, 8), crc);
    expect_valid_tag(s, 2, 256);
}

// Past 32 GiB a tag location has a top byte (tag byte 15), which the
// checksum covers too: a BD-50 image puts its closing descriptors there.
TEST(UdfTag, TheChecksumCoversTheTopByteOfTheLocation)
{
    Sector s{};
    begin_tag(s, 2, 496);
    put_extent_ad(s, 16, 32768, 32);
    finish_tag(s, 0x01800000);
    expect_valid_tag(s, 2, 0x01800000);
    EXPECT_EQ(s[12], 0x00);
    EXPECT_EQ(s[13], 0x00);
    EXPECT_EQ(s[14], 0x80);
    EXPECT_EQ(s[15], 0x01);
    Sector below = s;
    finish_tag(below, 0x00800000); // the same but for byte 15
    EXPECT_EQ(get_u16(below, 8), get_u16(s, 8)) << "the CRC does not cover the tag";
    EXPECT_EQ(std::uint8_t(below[4] + 1), s[4]);
}

TEST(UdfVolume, EveryDescriptorIsTaggedAtItsSector)
{
    VolumeFacts f;
    f.label = "BDVideo";
    f.partition_length = 1000;
    f.metadata_region = 64;
    f.mirror_entry_block = 900;
    const auto main = make_volume_descriptor_sequence(f, 32);
    const std::uint16_t ids[] = {1, 4, 5, 6, 7, 8};
    // The lengths leave out the 16-byte tag. The logical volume descriptor has 440 fixed bytes and
    // partition maps of 6 and 64, so 510 - 16 = 494; the unallocated space descriptor is 24 bytes
    // long here, so 8.
    const std::uint16_t crc_lengths[] = {496, 496, 496, 494, 8, 496};
    for (int i = 0; i < 6; ++i) {
        expect_valid_tag(main[i], ids[i], 32 + i);
        EXPECT_EQ(get_u16(main[i], 10), crc_lengths[i]);
    }
    // The reserve copy differs only in its tags.
    const auto reserve = make_volume_descriptor_sequence(f, 48);
    for (int i = 0; i < 6; ++i) {
        expect_valid_tag(reserve[i], ids[i], 48 + i);
        // The comparison starts after the tag, whose location, and so its checksum, depends on the
        // sector.
        EXPECT_TRUE(std::equal(main[i].begin() + 16, main[i].end(), reserve[i].begin() + 16));
    }
    const Sector lvid = make_integrity_descriptor(f, 64);
    expect_valid_tag(lvid, 9, 64);
    EXPECT_EQ(get_u16(lvid, 10), 126);
    const Sector anchor = make_anchor(256);
    expect_valid_tag(anchor, 2, 256);
    // 32768 bytes are 16 sectors, so the main sequence at 32 ends where the reserve one starts, at
    // 48.
    EXPECT_EQ(get_u32(anchor, 16), 32768u);
    EXPECT_EQ(get_u32(anchor, 20), 32u);
    EXPECT_EQ(get_u32(anchor, 28), 48u); // the reserve sequence
    // The metadata partition map points at the mirror file entry.
    EXPECT_EQ(get_u32(main[3], 446 + 44), 900u);
    // Bit 0 of the map's flags says that the metadata is duplicated in the mirror.
    EXPECT_EQ(main[3][446 + 58], 1);
}

TEST(UdfDstring, LabelsAreCutPerField)
{
    struct Case {
        std::string label;
        std::size_t chars32, chars128;
    };
    const Case cases[] = {
        {"", 0, 0},
        {std::string(31, 'A'), 30, 31},
        {std::string(32, 'B'), 30, 32},
        {std::string(40, 'C'), 30, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label.size());
        std::array<std::uint8_t, 160> out{};
        put_dstring(out, 0, 32, c.label);
        put_dstring(out, 32, 128, c.label);
        EXPECT_EQ(out[0], 8);
        EXPECT_EQ(out[31], 1 + c.chars32);
        EXPECT_EQ(std::string(out.begin() + 1, out.begin() + 1 + c.chars32), c.label.substr(0, c.chars32));
        if (c.chars32 < 30) {
            EXPECT_EQ(out[1 + c.chars32], 0);
        }
        EXPECT_EQ(out[32], 8);
        EXPECT_EQ(out[32 + 127], 1 + c.chars128);
        EXPECT_EQ(std::string(out.begin() + 33, out.begin() + 33 + c.chars128), c.label.substr(0, c.chars128));
    }
}

// Its first 16 characters are the image's own: the build time in hex, then a
// hash of the metadata region; the same time and region give the same one.
TEST(UdfVolume, TheVolumeSetIdentifierIsTheImagesOwn)
{
    const UdfTime time{2025, 6, 1, 12, 0, 0, 0};
    EXPECT_EQ(seconds_since_1970(time), 1748779200);
    EXPECT_EQ(seconds_since_1970(UdfTime{2025, 6, 1, 14, 0, 0, 120}), 1748779200) << "two hours east of UTC";
    const std::vector<std::uint8_t> region(4096, 0x55);
    std::vector<std::uint8_t> other = region;
    other[2048 + 100] ^= 1;
    const std::string id = make_volume_set_identifier(time, region);
    EXPECT_EQ(id.size(), 16u);
    EXPECT_EQ(id.substr(0, 8), "683c40c0");
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_EQ(make_volume_set_identifier(time, region), id);
    EXPECT_NE(make_volume_set_identifier(time, other).substr(8), id.substr(8));
    EXPECT_NE(make_volume_set_identifier(UdfTime{2025, 6, 1, 12, 0, 1, 0}, region), id);

    VolumeFacts f;
    f.volume_set_identifier = id;
    const auto sequence = make_volume_descriptor_sequence(f, 32);
    EXPECT_EQ(std::string(sequence[0].begin() + 73, sequence[0].begin() + 89), id);
    EXPECT_EQ(sequence[0][72 + 127], 17); // the compression byte and 16 characters
}

TEST(UdfDstring, NonLatinTextUsesSixteenBitCharacters)
{
    // "é" fits 8-bit CS0 as one byte; "日本" needs UTF-16BE; bad UTF-8 keeps its bytes.
    EXPECT_EQ(encode_cs0("caf\xC3\xA9", 32), std::string("\x08"
                                                         "caf\xE9"));
    EXPECT_EQ(encode_cs0("\xE6\x97\xA5\xE6\x9C\xAC", 32), std::string("\x10\x65\xE5\x67\x2C", 5));
    EXPECT_EQ(encode_cs0("a\xFF", 32), std::string("\x08"
                                                   "a\xFF"));
    // Cutting never splits a 16-bit character: 31 bytes hold 15 of them.
    std::string many;
    for (int i = 0; i < 20; ++i)
        many += "\xE6\x97\xA5";
    EXPECT_EQ(encode_cs0(many, 31).size(), 31u);
}

TEST(UdfTimestamp, CarriesItsOwnUtcOffset)
{
    struct Case {
        int offset;
        std::uint16_t type_and_zone;
    };
    // The top four bits hold type 1, local time, and the low twelve the offset in minutes as two's
    // complement: -300 is 4096 - 300 = 3796, or 0xED4, giving 0x1ED4.
    for (const Case c : {Case{0, 0x1000}, Case{60, 0x103C}, Case{-300, 0x1ED4}, Case{480, 0x11E0}}) {
        UdfTime t{2024, 2, 29, 23, 59, 58, c.offset};
        const auto ts = make_timestamp(t);
        EXPECT_EQ(get_u16(ts, 0), c.type_and_zone);
        EXPECT_EQ(get_u16(ts, 2), 2024);
        EXPECT_EQ(ts[4], 2);
        EXPECT_EQ(ts[5], 29);
        EXPECT_EQ(ts[8], 58);
    }
}

TEST(UdfRegid, SuffixesFollowTheIdentifier)
{
    std::array<std::uint8_t, 32> r{};
    put_regid(r, 0, "*OSTA UDF Compliant", RegidSuffix::domain);
    EXPECT_EQ(std::string(r.begin() + 1, r.begin() + 20), "*OSTA UDF Compliant");
    // The suffix starts at byte 24, after a flags byte and 23 identifier bytes; its first two
    // bytes are the revision 0x0250, low byte first.
    EXPECT_EQ(r[24], 0x50);
    EXPECT_EQ(r[25], 0x02);
    EXPECT_EQ(r[26], 3);
    std::array<std::uint8_t, 32> q{};
    put_regid(q, 0, kImplementation, RegidSuffix::none);
    EXPECT_TRUE(std::all_of(q.begin() + 24, q.end(), [](std::uint8_t b) { return b == 0; }));
}
