// The section reader that every reader of a stream file's tables shares, and
// the PAT and PMT read from its sections.

#include "common/ts_sections.h"

#include "support/ts_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace velmora {
namespace {

using testing::Bytes;

// Two entries: program 0, which in a PAT gives the network PID, and program 1 with its PMT at
// 0x0100. The cases below copy it before changing a byte.
const Bytes kPat = testing::make_pat({{0, 0x001F}, {1, 0x0100}});

// A PMT of `streams` entries with 40 bytes of descriptors each: more than one
// packet from five entries on.
Bytes long_pmt(int streams)
{
    // The payload length is 38 because tag and length take the first two of the 40 bytes; a wrong
    // length would break the descriptor loop.
    Bytes descriptor(40, 0x55);
    descriptor[0] = 0x80;
    descriptor[1] = 38;
    std::vector<testing::PmtStream> entries;
    // Type and PID both count up with i, so an entry read back shows its place: the sixth is type
    // 0x85 on PID 0x1105.
    for (int i = 0; i < streams; ++i)
        entries.push_back({uint8_t(0x80 + i), uint16_t(0x1100 + i), descriptor});
    return testing::make_pmt(0x1001, {}, entries);
}

// The continuity counter starts anew on each call, so two calls with the same section give
// identical packets.
std::vector<Bytes> packets(uint16_t pid, const Bytes& section)
{
    uint8_t cc = 0;
    return testing::packetize_section(pid, section, cc);
}

TEST(SectionReader, GathersWholeSectionsWithARightCrcOnly)
{
    struct Case {
        const char* what;
        std::function<std::vector<Bytes>()> packets;
        int sections; // handed out
        uint64_t bad_crc;
        // Looked at only if a section comes out, so the cases that expect none leave it at 0.
        int handed_at = 0; // the packet that completed the first
    };
    const Case cases[] = {
        {"a PAT", [] { return packets(0, kPat); }, 1, 0},
        {"a PMT over two packets", [] { return packets(0x100, long_pmt(6)); }, 1, 0, 1},
        {"a flipped bit",
         [] {
             Bytes pat = kPat;
             // Byte 11 is the low byte of the first entry's PID, 0x1F made 0x1E: the section keeps
             // its length and fails on the CRC alone.
             pat[11] ^= 0x01;
             return packets(0, pat);
         },
         0, 1},
        {"a PAT in the short form, which has no CRC",
         [] {
             Bytes pat = kPat;
             // Clears section_syntax_indicator. A PAT must have it set, so this counts as a bad
             // CRC, while the private table below is handed out without one.
             pat[1] &= 0x7F;
             return packets(0, pat);
         },
         0, 1},
        {"a private section in the short form",
         [] {
             return packets(0x30, {0x80, 0x70, 0x03, 0x01, 0x02, 0x03});
         },
         1, 0},
        {"the second packet of a section whose first was not read",
         [] { return std::vector<Bytes>{packets(0x100, long_pmt(6))[1]}; }, 0, 0},
        {"a pointer_field out of the packet",
         [] {
             std::vector<Bytes> p = packets(0, kPat);
             // Byte 4 follows the 4-byte header; only 183 bytes come after it, so 190 points
             // outside.
             p[0][4] = 190;
             return p;
         },
         0, 0},
        {"a pointer_field after an adaptation field",
         [] {
             Bytes section = kPat;
             // make_packet gets the payload as it stands, so the pointer_field is put in front by
             // hand.
             section.insert(section.begin(), 0x00);
             testing::PacketSpec s{.pid = 0, .unit_start = true, .adaptation_length = 10, .payload = section};
             return std::vector<Bytes>{testing::make_packet(s)};
         },
         1, 0},
        {"a pointer_field after an adaptation field that points out of the packet (not around to its start)",
         [] {
             Bytes section = kPat;
             section.insert(section.begin(), 0xFF);
             testing::PacketSpec s{.pid = 0, .unit_start = true, .adaptation_length = 10, .payload = section};
             return std::vector<Bytes>{testing::make_packet(s)};
         },
         0, 0},
        {"two PATs",
         [] {
             return std::vector<Bytes>{packets(0, kPat)[0], packets(0, kPat)[0]};
         },
         2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new reader for each case, since the count of bad CRCs adds up over a reader's life.
        SectionReader reader;
        int handed = 0;
        const std::vector<Bytes> in = c.packets();
        for (size_t i = 0; i < in.size(); ++i) {
            if (!reader.add(in[i].data()))
                continue;
            if (handed++ == 0) {
                EXPECT_EQ(int(i), c.handed_at);
            }
        }
        EXPECT_EQ(handed, c.sections);
        EXPECT_EQ(reader.bad_crc_sections(), c.bad_crc);
    }
}

TEST(SectionReader, ThePatAndThePmtReadFromItsSections)
{
    SectionReader reader;
    // The packet is a temporary gone after this statement, yet the record is read further down: it
    // must not point into the packet.
    const std::optional<SectionRecord> pat = reader.add(packets(0, kPat)[0].data());
    ASSERT_TRUE(pat);
    EXPECT_EQ(pat->table_id(), 0x00);
    const std::vector<PatEntry> programs = parse_pat(*pat);
    ASSERT_EQ(programs.size(), 2u);
    EXPECT_EQ(programs[1].program_number, 1);
    EXPECT_EQ(programs[1].pid, 0x0100);

    std::optional<SectionRecord> pmt;
    // Each packet overwrites the result, so the section must be completed by the last one. The
    // same reader goes on from the PAT.
    for (const Bytes& p : packets(0x100, long_pmt(6)))
        pmt = reader.add(p.data());
    ASSERT_TRUE(pmt);
    const std::vector<PmtEntry> streams = parse_pmt(*pmt);
    ASSERT_EQ(streams.size(), 6u);
    EXPECT_EQ(streams[5].stream_type(), 0x85);
    EXPECT_EQ(streams[5].elementary_pid(), 0x1105);
    // 5 fixed bytes (type, PID, descriptor length) and the 40 of the descriptor.
    EXPECT_EQ(streams[5].es_bytes.size(), 45u);
}

} // namespace
} // namespace velmora
