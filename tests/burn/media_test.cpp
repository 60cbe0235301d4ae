/*
 * Checks the lookups that need no drive: profile to media type and name, media type to speed
 * table, the splitting of the extra drives setting, and the reading of volume labels. The label
 * tests build small discs in memory, block by block, and hand read_volume_label a reader function
 * over them. A block that was never made reads as a failure, so damaged or empty discs are easy to
 * set up.
 */
#include "burn/media.h"
#include "burn/recorder_libburn.h"
#include "udf/volume_label.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

namespace velmora {
namespace {

// Several profiles share one type, and both 0x43 and 0xFFFF give 16. A profile that is not known
// gives type 0, which has a name of its own, while a type outside the table gives an empty name.
// "Uknown" is the exact text expected.
TEST(Media, ProfilesGiveTheMediaTypeAndName)
{
    struct Case {
        int profile;
        int type;
        const char* name;
    };
    const Case cases[] = {
        {0x00, 14, "Empty"}, {0x08, 1, "CDROM"},  {0x09, 2, "CD-R"},     {0x0A, 3, "CD-RW"},   {0x10, 4, "DVD-ROM"},
        {0x11, 5, "DVD-R"},  {0x15, 5, "DVD-R"},  {0x16, 5, "DVD-R"},    {0x12, 6, "DVD-RAM"}, {0x13, 7, "DVD-RW"},
        {0x14, 8, "DVD-RW"}, {0x1A, 9, "DVD+RW"}, {0x1B, 13, "DVD+R"},   {0x2B, 13, "DVD+R"},  {0x41, 15, "BD-R"},
        {0x42, 15, "BD-R"},  {0x43, 16, "BD-RE"}, {0xFFFF, 16, "BD-RE"}, {0x40, 0, "Uknown"},  {0x1234, 0, "Uknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        EXPECT_EQ(media_type_of_profile(c.profile), c.type);
        EXPECT_EQ(media_type_name(c.type), c.name);
    }
    EXPECT_EQ(media_type_name(17), "");
    EXPECT_EQ(media_type_name(-1), "");
}

TEST(Media, SpeedTablesByMediaType)
{
    EXPECT_EQ(speed_table_for(2).size(), 12u);
    EXPECT_EQ(speed_table_for(3).front().text, "1.0x (176 KB/s)");
    for (int type : {5, 6, 9, 10, 12, 13})
        EXPECT_EQ(speed_table_for(type).back().text, "16.0x (22160 KB/s)") << type;
    for (int type : {15, 16}) {
        const auto bd = speed_table_for(type);
        ASSERT_EQ(bd.size(), 9u);
        EXPECT_EQ(bd[2].text, "4.0x (17984 KB/s)");
        EXPECT_EQ(bd[2].kbps, 17984);
        EXPECT_EQ(bd.back().kbps, 16 * 4496);
    }
    // Types without a speed table, including one out of range, give an empty list and not an
    // error.
    for (int type : {0, 1, 4, 14, 17})
        EXPECT_TRUE(speed_table_for(type).empty()) << type;
}

// A colon separates addresses only while the text has no newline, which is why /tmp/b:c.iso stays
// whole in the newline form. The colon after stdio belongs to its address. Empty pieces, a
// trailing \r and a stdio: without a path are dropped.
TEST(ExtraDrives, ColonsAndNewlinesSeparateAddresses)
{
    using List = std::vector<std::string>;
    EXPECT_EQ(parse_extra_drives(""), List{});
    EXPECT_EQ(parse_extra_drives("stdio:/tmp/a.iso"), List{"stdio:/tmp/a.iso"});
    EXPECT_EQ(parse_extra_drives("stdio:/tmp/a.iso:stdio:/tmp/b.iso"), (List{"stdio:/tmp/a.iso", "stdio:/tmp/b.iso"}));
    EXPECT_EQ(parse_extra_drives("stdio:/tmp/a.iso\nstdio:/tmp/b:c.iso\r\n"),
              (List{"stdio:/tmp/a.iso", "stdio:/tmp/b:c.iso"}));
    EXPECT_EQ(parse_extra_drives("/dev/sr1:stdio:/x::"), (List{"/dev/sr1", "stdio:/x"}));
    EXPECT_EQ(parse_extra_drives("stdio:"), List{});
}

// A disc of a few blocks held in memory.
struct Disc {
    std::map<uint32_t, std::vector<uint8_t>> blocks;
    // Makes the block, filled with zeros, on first use and returns the same one afterwards.
    // References stay valid while more blocks are added, because a std::map does not move its
    // elements.
    std::vector<uint8_t>& block(uint32_t n)
    {
        auto& b = blocks[n];
        b.resize(2048);
        return b;
    }
    // The function returned keeps a pointer to this Disc, so the Disc has to outlive it.
    BlockReader reader() const
    {
        return [this](uint32_t n, uint8_t* data) {
            auto it = blocks.find(n);
            if (it == blocks.end())
                return false;
            std::memcpy(data, it->second.data(), 2048);
            return true;
        };
    }
};

// Writes the 16-byte UDF descriptor tag, little-endian. The checksum in byte 4 is the sum of the
// other 15 bytes modulo 256: for id 2 at block 256 it is 2 + 1 = 3. Call it after any other change
// to those first 16 bytes.
void put_tag(std::vector<uint8_t>& b, uint16_t id, uint32_t location)
{
    b[0] = static_cast<uint8_t>(id);
    b[1] = static_cast<uint8_t>(id >> 8);
    for (int i = 0; i < 4; ++i)
        b[12 + i] = static_cast<uint8_t>(location >> (8 * i));
    uint8_t sum = 0;
    for (int i = 0; i < 16; ++i)
        if (i != 4)
            sum = static_cast<uint8_t>(sum + b[i]);
    b[4] = sum;
}

// The leading 8 means one byte per character, and the last byte of the field holds the used length
// with that leading byte counted: "MY MOVIE" gives 9. The text may take at most size - 2 bytes.
void put_dstring(std::vector<uint8_t>& b, size_t at, size_t size, const std::string& text)
{
    b[at] = 8;
    std::memcpy(&b[at + 1], text.data(), text.size());
    b[at + size - 1] = static_cast<uint8_t>(text.size() + 1);
}

// The anchor at block 256 points to a descriptor sequence at block 32: the primary volume, the
// logical volume, then the terminator with id 8.
Disc udf_disc(const std::string& logical, const std::string& primary)
{
    Disc disc;
    auto& anchor = disc.block(256);
    anchor[16] = 0x00, anchor[17] = 0x80; // 32768 bytes: 16 blocks
    anchor[20] = 32;
    put_tag(anchor, 2, 256);
    auto& pvd = disc.block(32);
    put_dstring(pvd, 24, 32, primary);
    put_tag(pvd, 1, 32);
    auto& lvd = disc.block(33);
    put_dstring(lvd, 84, 128, logical);
    put_tag(lvd, 6, 33);
    put_tag(disc.block(34), 8, 34);
    return disc;
}

TEST(VolumeLabel, UdfLogicalVolumeIdentifierFirst)
{
    const Disc disc = udf_disc("MY MOVIE", "PRIMARY");
    EXPECT_EQ(read_volume_label(disc.reader()), "MY MOVIE");
}

TEST(VolumeLabel, Iso9660WhenThereIsNoUdfVolume)
{
    Disc disc;
    auto& pvd = disc.block(16);
    pvd[0] = 1;
    std::memcpy(&pvd[1], "CD001", 5);
    // The identifier field is 32 bytes padded with spaces, and the label is expected back without
    // the padding.
    std::memset(&pvd[40], ' ', 32);
    std::memcpy(&pvd[40], "HOLIDAY_2024", 12);
    EXPECT_EQ(read_volume_label(disc.reader()), "HOLIDAY_2024");
}

TEST(VolumeLabel, DamagedDescriptorsGiveNoLabel)
{
    Disc bad_checksum = udf_disc("X", "Y");
    // One flipped bit makes the anchor's checksum wrong. The descriptors behind it are intact, yet
    // no label may come from them.
    bad_checksum.block(256)[4] ^= 1;
    EXPECT_FALSE(read_volume_label(bad_checksum.reader()));

    Disc huge_sequence = udf_disc("X", "Y");
    auto& anchor = huge_sequence.block(256);
    anchor[16] = anchor[17] = anchor[18] = anchor[19] = 0xFF; // a sequence of 4 GiB: only a few blocks are read
    anchor[20] = 40;                                          // no blocks there
    put_tag(anchor, 2, 256);
    EXPECT_FALSE(read_volume_label(huge_sequence.reader()));

    EXPECT_FALSE(read_volume_label(Disc{}.reader()));
}

TEST(VolumeLabel, DstringLengthIsChecked)
{
    // A leading 16 means two bytes per character, high byte first: 0x0041 and 0x00E9, which is C3
    // A9 in UTF-8. The final 5 counts the leading byte and four bytes of text.
    const uint8_t utf16[8] = {16, 0, 'A', 0x00, 0xE9, 0, 0, 5};
    EXPECT_EQ(decode_dstring(utf16, sizeof utf16), "A\xC3\xA9");
    // A length of 9 cannot fit in a field of 4 bytes, so nothing is decoded.
    const uint8_t too_long[4] = {8, 'A', 'B', 9};
    EXPECT_EQ(decode_dstring(too_long, sizeof too_long), "");
    const uint8_t unknown[4] = {254, 'A', 'B', 3};
    EXPECT_EQ(decode_dstring(unknown, sizeof unknown), "");
}

} // namespace
} // namespace velmora
