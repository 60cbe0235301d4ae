#include "author/bdav_muxer.h"
#include "demux/ts_packet.h"

#include <gtest/gtest.h>

using namespace velmora;

// The packet class writes the muxer's PCR packets byte for byte, across the
// wrap of the clock too, and reads back what it wrote.
TEST(TransportPacket, PcrOnlyPacketMatchesTheMuxersAndReadsBack)
{
    for (uint64_t pcr : {uint64_t(0), uint64_t(27000000) + 299, uint64_t(clock::kPcrWrap) - 1}) {
        for (uint8_t cc : {uint8_t(0), uint8_t(15), uint8_t(17)}) {
            const TsPacket p = TsPacket::pcr_only(kPcrPid, cc, pcr);
            const TransportPacket muxer = make_pcr_packet(cc, pcr);
            EXPECT_TRUE(std::equal(p.bytes.begin(), p.bytes.end(), muxer.begin())) << pcr << " cc " << int(cc);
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
    p.bytes[1] |= 0x20; // transport_priority
    p.set_pid(0x1FFF & 0x1234);
    p.set_payload_unit_start(true);
    p.set_continuity_counter(0x1A);
    EXPECT_EQ(p.pid(), 0x1234);
    EXPECT_TRUE(p.payload_unit_start());
    EXPECT_TRUE(p.transport_priority());
    EXPECT_EQ(p.continuity_counter(), 0x0A);
    EXPECT_TRUE(p.has_payload_flag());
    p.set_payload_unit_start(false);
    EXPECT_FALSE(p.payload_unit_start());
    EXPECT_EQ(p.pid(), 0x1234);
}
