// Inputs found by fuzzing and the behaviour they pinned down.

#include "common/error.h"
#include "demux/probe.h"
#include "demux/ts_demuxer.h"
#include "support/ts_builder.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::testing;

namespace {

// Builds a small recording of one video and one audio stream, writes it to a temporary file and
// demultiplexes it with different reader block sizes, in 188-byte and in 192-byte packets. The
// read with the default block size is the reference. Clock range, stream count and every PES
// packet of the other reads must equal it.
constexpr uint16_t kVideoPid = 0x1011;
constexpr uint16_t kAudioPid = 0x1100;

TsFile two_streams(int frames)
{
    TsFile ts;
    // Continuity counts run separately on each PID, so each keeps its own across the loop.
    uint8_t cc_pat = 0, cc_pmt = 0, cc_v = 0, cc_a = 0;
    ts.add(packetize_section(0, make_pat({{1, 0x100}}), cc_pat));
    ts.add(packetize_section(0x100, make_pmt(kVideoPid, {}, {{0x02, kVideoPid, {}}, {0x81, kAudioPid, {}}}), cc_pmt));
    for (int i = 0; i < frames; ++i) {
        // 40 ms per frame on the 27 MHz clock; divided by 300 it gives 90 kHz timestamps: 90000,
        // 93600, and so on.
        const uint64_t pcr = 27000000 + uint64_t(i) * 1080000;
        // Length and fill byte change with each frame, so a lost, swapped or wrongly joined packet
        // shows in the comparison. The length field of 0 leaves the packet open until the next
        // video start or the end of input.
        ts.add(
            packetize_pes(kVideoPid, make_pes(0xE0, pcr / 300, Bytes(size_t(900 + 37 * i), uint8_t(i)), 0), cc_v, pcr));
        ts.add(packetize_pes(kAudioPid, make_pes(0xBD, pcr / 300, Bytes(size_t(150 + i), 0x55)), cc_a));
    }
    return ts;
}

struct Read {
    int64_t first_pcr, last_pcr;
    int streams;
    std::vector<std::pair<uint16_t, Bytes>> packets;
};

Read read_all(const Bytes& bytes, bool m2ts, int block_size)
{
    TsDemuxer d(m2ts ? InputKind::Ts192 : InputKind::Ts188, memory_reader(bytes), m2ts ? 4 : 0, block_size);
    d.scan();
    Read r{d.first_pcr, d.last_pcr, d.stream_count(), {}};
    d.seek_to_pcr(-1);
    for (PesBatch b = d.read_pes_batch(); !b.empty(); b = d.read_pes_batch())
        for (PesPacket& p : b)
            r.packets.emplace_back(p.pid, std::move(p.bytes));
    return r;
}

} // namespace

// The reader's block is a whole number of both packet sizes in the program;
// any other size (here one packet and a bit, and 1000 bytes) splits packets
// across blocks and must read the same.
TEST(RegressionTest, ReadBlockSizeDoesNotChangeWhatIsRead)
{
    for (const bool m2ts : {false, true}) {
        const Bytes bytes = two_streams(30).bytes(m2ts);
        const Read whole = read_all(bytes, m2ts, kDefaultBlockSize);
        ASSERT_EQ(whole.streams, 2);
        // 30 video and 30 audio packets. Without this check, two empty reads would compare equal.
        ASSERT_EQ(whole.packets.size(), 60u);
        // 9024 is 48 * 188 and 47 * 192, so it splits neither kind of packet.
        for (const int block : {9024, 1000, 193}) {
            const Read split = read_all(bytes, m2ts, block);
            EXPECT_EQ(split.first_pcr, whole.first_pcr) << block;
            EXPECT_EQ(split.last_pcr, whole.last_pcr) << block;
            EXPECT_EQ(split.streams, whole.streams) << block;
            EXPECT_EQ(split.packets, whole.packets) << "block " << block << (m2ts ? " m2ts" : " ts");
        }
    }
}
