/*
 * Builds PGS files in memory and checks the demuxer's stream entry, clock range and PES packets.
 * make_records serialises the records, open_bytes wraps the bytes in a demuxer, and stamp encodes
 * the expected time stamps independently of the code under test. Tests that read packets scan
 * first and take an empty batch as the end. The last test goes through a file on disk and
 * probe_input instead.
 */
#include "common/error.h"
#include "demux/pgs_demuxer.h"
#include "demux/probe.h"
#include "support/ts_builder.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::testing;

namespace {

// Just the first two characters of magic are written, and a dts of 0 means no decoding time. data
// must stay within 65,535 bytes, because its size is stored in 16 bits.
struct Record {
    const char* magic;
    uint32_t pts, dts;
    uint8_t type;
    Bytes data;
};

// Lays out each record as a 13-byte header (two magic bytes, big-endian pts and dts, type, 16-bit
// data size) followed by its data.
Bytes make_records(const std::vector<Record>& records)
{
    Bytes out;
    for (const Record& r : records) {
        out.push_back(uint8_t(r.magic[0]));
        out.push_back(uint8_t(r.magic[1]));
        for (uint32_t v : {r.pts, r.dts})
            for (int s = 24; s >= 0; s -= 8)
                out.push_back(uint8_t(v >> s));
        out.push_back(r.type);
        out.push_back(uint8_t(r.data.size() >> 8));
        out.push_back(uint8_t(r.data.size()));
        out.insert(out.end(), r.data.begin(), r.data.end());
    }
    return out;
}

std::unique_ptr<PgsDemuxer> open_bytes(const Bytes& bytes)
{
    return std::make_unique<PgsDemuxer>(InputKind::GraphicsStream, memory_reader(bytes));
}

// The 5-byte PES time stamp with its 4-bit prefix.
Bytes stamp(unsigned prefix, uint64_t v)
{
    // Splits the 33-bit value into 3, 15 and 15 bits, each group closed by a marker bit of 1. With
    // prefix 3, 200000 (0x30D40) gives 31 00 0D 1A 81.
    return {uint8_t((prefix << 4) | ((v >> 29) & 0x0E) | 1), uint8_t(v >> 22), uint8_t(((v >> 14) & 0xFE) | 1),
            uint8_t(v >> 7), uint8_t(((v << 1) & 0xFE) | 1)};
}

} // namespace

// Each record becomes one private-stream-1 PES packet whose header carries the
// record's time stamps as they stand (90 kHz), with a decoding time stamp only
// when the record has one.
TEST(PgsDemuxerTest, RecordsBecomePesPacketsWithTheirOwnTimes)
{
    const std::vector<Record> records = {
        {"PG", 0x12345678, 0, 0x16, {1, 2, 3}},
        {"pg", 200000, 190000, 0x15, Bytes(40, 0xAB)},
        {"pG", 0xFFFFFFFF, 0, 0x80, {}},
    };
    auto d = open_bytes(make_records(records));
    d->scan();
    ASSERT_EQ(d->stream_count(), 1);
    // A program map entry: type 0x90, PID 0x1200 below three set reserved bits, and a descriptor
    // length of 0.
    EXPECT_EQ(d->streams[0].es_bytes, (Bytes{0x90, 0xF2, 0x00, 0xF0, 0x00}));
    // 90 kHz ticks times 300 give 27 MHz units, widened first because the product overflows 32
    // bits. The range follows file order: the second record's time is lower, yet the first one
    // counts.
    EXPECT_EQ(d->first_pcr, int64_t(0x12345678) * 300);
    EXPECT_EQ(d->last_pcr, int64_t(0xFFFFFFFF) * 300);

    std::vector<std::pair<uint64_t, int>> pts_calls;
    d->set_pts_callback([&](uint64_t pts, int pid) { pts_calls.emplace_back(pts, pid); });
    d->seek_to_pcr(-1);
    for (const Record& r : records) {
        SCOPED_TRACE(r.magic);
        PesBatch batch = d->read_pes_batch();
        ASSERT_EQ(batch.size(), 1u);
        const PesPacket& p = batch[0];
        EXPECT_EQ(p.pid, kPgsPid);
        EXPECT_EQ(p.priority, 0);
        const uint8_t g = r.dts == 0 ? 5 : 10;
        // The length field counts what follows it: 3 bytes of flags and header length, g of
        // stamps, 3 of type and size, then the data. The first record gives 5 + 3 + 6 = 14.
        Bytes want = {0x00,
                      0x00,
                      0x01,
                      0xBD,
                      uint8_t((g + r.data.size() + 6) >> 8),
                      uint8_t(g + r.data.size() + 6),
                      0x81,
                      uint8_t(r.dts == 0 ? 0x80 : 0xC0),
                      g};
        const Bytes pts = stamp(r.dts == 0 ? 2 : 3, r.pts);
        want.insert(want.end(), pts.begin(), pts.end());
        if (r.dts != 0) {
            const Bytes dts = stamp(1, r.dts);
            want.insert(want.end(), dts.begin(), dts.end());
        }
        want.push_back(r.type);
        want.push_back(uint8_t(r.data.size() >> 8));
        want.push_back(uint8_t(r.data.size()));
        want.insert(want.end(), r.data.begin(), r.data.end());
        EXPECT_EQ(p.bytes, want);
        EXPECT_EQ(p.bytes.size(), size_t(r.dts == 0 ? 14 : 19) + 3 + r.data.size());
        const auto header = parse_pes_header(p);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->pts(), r.pts);
        EXPECT_EQ(header->has_dts(), r.dts != 0);
        if (r.dts != 0) {
            EXPECT_EQ(header->dts(), r.dts);
        }
    }
    EXPECT_TRUE(d->read_pes_batch().empty());
    ASSERT_EQ(pts_calls.size(), records.size());
    EXPECT_EQ(pts_calls[1], (std::pair<uint64_t, int>(200000, kPgsPid)));
}

TEST(PgsDemuxerTest, TimeRangeAndItsFailures)
{
    // Two records 90,000 apart last one second; the last record's data holds
    // a "PG" that would begin a record running past the end of the file.
    Bytes last_data(30, 0);
    // A header needs 13 bytes and just 10 remain from here. Taken as a record, its zero bytes
    // would make the last time 0.
    last_data[20] = 'P';
    last_data[21] = 'G';
    auto d = open_bytes(make_records({{"PG", 1000, 0, 0x16, Bytes(20, 1)}, {"PG", 91000, 0, 0x17, last_data}}));
    d->scan();
    EXPECT_EQ(d->first_pcr, 1000 * 300);
    EXPECT_EQ(d->last_pcr, 91000 * 300);
    EXPECT_DOUBLE_EQ(d->stream_duration(), 1.0);

    // The first input has no magic at all; the second has one, but ends 4 bytes into the header.
    for (const Bytes& bytes : {Bytes(50, 0x11), Bytes{'x', 'P', 'G', 0, 0}}) {
        auto bad = open_bytes(bytes);
        try {
            bad->scan();
            ADD_FAILURE() << "no failure";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "The specified file is too short");
        }
    }
}

// A file that ends inside a record's data ends the input without a packet.
TEST(PgsDemuxerTest, CutOffRecordEndsTheInput)
{
    Bytes bytes = make_records({{"PG", 0, 0, 0x16, Bytes(10, 7)}, {"PG", 900, 0, 0x16, Bytes(100, 7)}});
    // Leaves the second header whole, still announcing 100 data bytes, with 50 of them present.
    bytes.resize(bytes.size() - 50);
    auto d = open_bytes(bytes);
    d->scan();
    EXPECT_EQ(d->read_pes_batch().size(), 1u);
    EXPECT_TRUE(d->read_pes_batch().empty());
}

TEST(PgsDemuxerTest, ProbedAsOneGraphicsStream)
{
    std::vector<Record> records;
    for (uint32_t i = 0; i < 40; ++i)
        records.push_back({i % 2 ? "pg" : "PG", 90000 + i * 45000, i % 3 ? 0 : 80000 + i * 45000, 0x16, Bytes(30, 9)});
    const auto path = write_temp("probe.sup", make_records(records));
    const ProbedInput probed = probe_input(path.string());
    const InputCatalogue* catalogue = probed.catalogue.get();
    ASSERT_NE(catalogue, nullptr);
    EXPECT_EQ(probed.demuxer->kind, InputKind::GraphicsStream);
    ASSERT_EQ(catalogue->stream_count, 1);
    EXPECT_EQ(catalogue->streams[0].pid, 0x1200);
    EXPECT_EQ(catalogue->streams[0].name, "Presentation Graphics Stream");
    EXPECT_EQ(catalogue->streams[0].selected, 1);
    EXPECT_EQ(catalogue->packet_format, 0);
    // 40 records have 39 gaps of 45,000 ticks, half a second each, so 19.5 s.
    EXPECT_NEAR(catalogue->duration_seconds, 39 * 0.5, 1e-4);
}
