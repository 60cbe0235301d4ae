/*
 * Checks arithmetic on wrapping 90 kHz and 27 MHz times, the packed fields that carry them, and
 * the byte-order helpers. Fields are compared with literal bytes or bit masks as well as read
 * back, because a writer and reader that shared a mistake would still round-trip.
 */
#include "common/bytes.h"
#include "common/clock.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

using namespace velmora;

TEST(Clock, PesTimeFieldRoundTripsAndKeepsItsLayout)
{
    // 0x123456789 with prefix '0010': bits 32-30, 29-15, 14-0, each followed by a marker bit.
    uint8_t b[5];
    clock::put_pes_time(b, 0x123456789, 0x2);
    // Bits 32-30 are 100, giving 0010 100 1 = 0x29; bits 29-15 are 0x468A, shifted left with the
    // marker 0x8D15; bits 14-0 are 0x6789, likewise 0xCF13.
    EXPECT_EQ((std::array<uint8_t, 5>{b[0], b[1], b[2], b[3], b[4]}),
              (std::array<uint8_t, 5>{0x29, 0x8D, 0x15, 0xCF, 0x13}));
    for (uint64_t v : {uint64_t(0), uint64_t(1), uint64_t(1) << 32, clock::kPtsMask, uint64_t(0x155555555)}) {
        clock::put_pes_time(b, v, 0x3);
        EXPECT_EQ(b[0] >> 4, 0x3) << v;
        EXPECT_EQ(b[0] & b[2] & b[4] & 1, 1) << v;
        EXPECT_EQ(clock::read_pes_time(b), v) << v;
    }
}

TEST(Clock, ReplacingATimeKeepsThePrefixAndTheMarkerBitsAsTheyCame)
{
    uint8_t b[5] = {0x10, 0x00, 0x00, 0x00, 0x00};       // DTS prefix, marker bits clear
    clock::replace_pes_time(b, clock::kPtsWrap + 90000); // beyond the wrap: stored modulo 2^33
    // 0xF1 covers the prefix and the marker and leaves out the three time bits between them.
    EXPECT_EQ(b[0] & 0xF1, 0x10);
    EXPECT_EQ(b[2] & 1, 0);
    EXPECT_EQ(b[4] & 1, 0);
    EXPECT_EQ(clock::read_pes_time(b), 90000u);
}

TEST(Clock, DifferencesTakeTheShortWayRoundTheWrap)
{
    // Results run from -2^32 up to 2^32 - 1, so a distance of exactly half the wrap comes out
    // negative.
    struct Case {
        uint64_t a, b;
        int64_t pts_difference;
    } cases[] = {
        {100, 50, 50},
        {50, 100, -50},
        {0, clock::kPtsMask, 1},
        {clock::kPtsMask, 0, -1},
        {clock::kPtsWrap + 10, 5, 5}, // an unmasked value counts modulo 2^33
        {clock::kPtsWrap / 2 - 1, 0, int64_t(clock::kPtsWrap / 2) - 1},
        {clock::kPtsWrap / 2, 0, -int64_t(clock::kPtsWrap / 2)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clock::pts_difference(c.a, c.b), c.pts_difference) << c.a << " - " << c.b;

    EXPECT_EQ(clock::pcr_distance(27000000, 0), 27000000);
    // 300 ticks up to the wrap and 300 past it make 600.
    EXPECT_EQ(clock::pcr_distance(300, clock::kPcrWrap - 300), 600);
    EXPECT_EQ(clock::pcr_difference(300, clock::kPcrWrap - 300), 600);
    EXPECT_EQ(clock::pcr_difference(clock::kPcrWrap - 300, 300), -600);
    EXPECT_EQ(clock::pcr_difference(-clock::kPcrWrap + 5, 0), 5); // a value below the range counts modulo the wrap
    EXPECT_EQ(clock::wrap_pcr(-1), clock::kPcrWrap - 1);
    EXPECT_EQ(clock::wrap_pcr(clock::kPcrWrap + 7), 7);
    // The wrap drops out, and 600 / 300 = 2, as 27 MHz is 300 times 90 kHz.
    EXPECT_EQ(clock::pts_of_pcr(uint64_t(clock::kPcrWrap) + 600), 2u);
    // 45 kHz: half the 90 kHz clock, wrapping with it into 32 bits.
    EXPECT_EQ(clock::time_45khz(clock::kPtsMask), 0xFFFFFFFFu);
    EXPECT_EQ(clock::time_45khz(clock::kPtsWrap + 4), 2u);
}

TEST(Clock, PcrFieldRoundTripsWithItsReservedBitsSet)
{
    uint8_t b[6];
    // 299 is the largest value held by the extension alone; the last value fills both base and
    // extension.
    for (uint64_t pcr : {uint64_t(0), uint64_t(299), uint64_t(27000000) * 3600 + 123, uint64_t(clock::kPcrWrap) - 1}) {
        clock::put_pcr(b, pcr);
        EXPECT_EQ(b[4] & 0x7E, 0x7E) << pcr;
        EXPECT_EQ(clock::read_pcr(b), pcr) << pcr;
    }
}

TEST(Bytes, BigAndLittleEndianFieldsRoundTrip)
{
    uint8_t b[8] = {};
    bytes::put_be16(b, 0x1234);
    EXPECT_EQ(b[0], 0x12);
    EXPECT_EQ(bytes::be16(b), 0x1234);
    bytes::put_be32(b, 0x89ABCDEF);
    EXPECT_EQ(b[0], 0x89);
    EXPECT_EQ(b[3], 0xEF);
    EXPECT_EQ(bytes::be32(b), 0x89ABCDEFu);
    EXPECT_EQ(bytes::be24(b + 1), 0xABCDEFu);
    // The bytes are now 08 07 06 05 04 03 02 01, which the reads below rely on: from offset 4,
    // little-endian gives 0x01020304. The 16-bit write comes last because it overwrites bytes 6
    // and 7.
    bytes::put_le64(b, 0x0102030405060708);
    EXPECT_EQ(b[0], 0x08);
    EXPECT_EQ(b[7], 0x01);
    EXPECT_EQ(bytes::le64(b), 0x0102030405060708u);
    EXPECT_EQ(bytes::le32(std::span<const uint8_t>(b), 4), 0x01020304u);
    EXPECT_EQ(bytes::be64(b), 0x0807060504030201u);
    bytes::put_le16(std::span<uint8_t>(b), 6, 0xBEEF);
    EXPECT_EQ(bytes::le16(b + 6), 0xBEEF);
}
