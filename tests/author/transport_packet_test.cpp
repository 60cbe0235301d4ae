/*
 * Checks transport packets at the bit level, in two ways. Packets that carry just a clock
 * reference are compared with fixed bytes and then read back through the accessors. The setters
 * are run one after another on a single packet, to show that fields sharing a byte leave each
 * other alone.
 */
#include "author/bdav_muxer.h"
#include "demux/ts_packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

using namespace velmora;

// The muxer's PCR packets: all adaptation field, the PCR with its reserved
// bits set and stuffing after it, across the wrap of the clock too, and they
// read back what was written.
TEST(TransportPacket, PcrOnlyPacketIsTheMuxersAndReadsBack)
{
    struct Case {
        uint64_t pcr;
        std::array<uint8_t, 6> field;
    };
    // The field holds a 33-bit count of 300-tick units, six reserved one bits and a 9-bit
    // remainder. 27000299 is 90000 units and 299: 90000 >> 1 is 0xAFC8, its low bit 0 with the
    // reserved bits and the remainder's top bit gives 0x7F, and 299 - 256 is 0x2B.
    const Case cases[] = {
        {0, {0x00, 0x00, 0x00, 0x00, 0x7E, 0x00}},
        {uint64_t(27000000) + 299, {0x00, 0x00, 0xAF, 0xC8, 0x7F, 0x2B}},
        {uint64_t(clock::kPcrWrap) - 1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x2B}},
    };
    for (const Case& c : cases) {
        const uint64_t pcr = c.pcr;
        // 17 does not fit the four-bit counter and must come out as 1 without spilling into the
        // flags above it.
        for (uint8_t cc : {uint8_t(0), uint8_t(15), uint8_t(17)}) {
            const TsPacket p = TsPacket::pcr_only(kPcrPid, cc, pcr);
            // 0x20 means adaptation field without payload, and its length 183 fills the 188-byte
            // packet after the first five bytes. 0x10 flags the PCR.
            const std::array<uint8_t, 6> head = {0x47, 0x10, 0x01, uint8_t(0x20 | (cc & 0x0F)), 183, 0x10};
            EXPECT_TRUE(std::equal(head.begin(), head.end(), p.bytes.begin())) << pcr << " cc " << int(cc);
            EXPECT_TRUE(std::equal(c.field.begin(), c.field.end(), p.bytes.begin() + 6)) << pcr;
            EXPECT_TRUE(std::all_of(p.bytes.begin() + 12, p.bytes.end(), [](uint8_t b) { return b == 0xFF; }));
            EXPECT_EQ(p.pid(), kPcrPid);
            EXPECT_EQ(p.continuity_counter(), cc & 0x0F);
            EXPECT_EQ(p.pcr(), pcr);
            EXPECT_FALSE(p.payload_offset());
        }
    }
}

TEST(TransportPacket, WritersSetOnlyTheirOwnBits)
{
    TsPacket p;
    // Set by hand in the byte that also holds the payload start flag and the top five PID bits, so
    // a setter that overwrote the whole byte would lose it.
    p.bytes[1] |= 0x20; // transport_priority
    p.set_pid(0x1FFF & 0x1234);
    p.set_payload_unit_start(true);
    p.set_continuity_counter(0x1A);
    EXPECT_EQ(p.pid(), 0x1234);
    EXPECT_TRUE(p.payload_unit_start());
    EXPECT_TRUE(p.transport_priority());
    EXPECT_EQ(p.continuity_counter(), 0x0A);
    // This flag shares its byte with the continuity counter, so it must survive the 0x1A above,
    // which is cut to 0x0A.
    EXPECT_TRUE(p.has_payload_flag());
    p.set_payload_unit_start(false);
    EXPECT_FALSE(p.payload_unit_start());
    EXPECT_EQ(p.pid(), 0x1234);
}
