/*
 * Feeds BdavMuxer hand-made PES packets and clock references, then reads the finished file back as
 * 192-byte source packets and checks their bytes, order and times. The helpers count time in 90
 * kHz ticks and multiply by 300 for advance_clock, which takes 27 MHz ticks. The usual path is to
 * open the muxer on a temporary file, send clock and packets in turn, call finish, and only then
 * read the file. Where the muxer has a scope of its own, its entry points, warnings and rates are
 * copied out before that scope ends.
 */
#include "author/bdav_muxer.h"
#include "common/error.h"
#include "common/mpeg_crc.h"
#include "support/m2ts_check.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace velmora;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// The process id in the name keeps test processes that run side by side apart. Within one process
// the same name means the same file, so a loop that reuses a name relies on the destructor between
// two rounds.
struct TempFile {
    fs::path path;
    explicit TempFile(const std::string& name)
        : path(fs::temp_directory_path() / ("velmora_mux_" + std::to_string(::getpid()) + "_" + name))
    {
    }
    // Each test declares the file before its muxer, so the muxer is destroyed first and the file
    // is no longer in use here. Removing a file that was never created is no error.
    ~TempFile() { fs::remove(path); }
};

// Each source packet is a 4-byte arrival stamp followed by a 188-byte transport packet, so byte n
// of the transport packet is at index 4 + n. A tail shorter than 192 bytes is dropped without
// notice; a test that cares must compare the file size as well.
std::vector<Bytes> read_source_packets(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<Bytes> out;
    Bytes sp(192);
    while (in.read(reinterpret_cast<char*>(sp.data()), 192))
        out.push_back(sp);
    return out;
}

// The mask drops the flags that share the byte with the PID, among them payload start (0x40) and
// priority (0x20): 0x50 0x11 gives 0x1011.
int pid_of(const Bytes& sp) { return ((sp[5] & 0x1F) << 8) | sp[6]; }
// The low 30 bits count 27 MHz ticks and wrap after 2^30 / 27000000, about 39.8 s. Comparing two
// stamps directly is therefore only right within a stretch that does not cross the wrap.
uint32_t ats_of(const Bytes& sp) { return (uint32_t(sp[0]) << 24 | sp[1] << 16 | sp[2] << 8 | sp[3]) & 0x3FFFFFFF; }

// Spreads the 33 bits as 3, 15 and 15 over five bytes, with a marker bit of 1 after each group.
// With prefix 2, 90000 becomes 21 00 05 BF 21 in hexadecimal. The prefix is 2 for a PTS alone, 3
// for a PTS that a DTS follows, and 1 for that DTS.
void put_ts(uint8_t* b, uint64_t v, uint8_t prefix)
{
    b[0] = uint8_t(prefix << 4 | ((v >> 29) & 0x0E) | 1);
    b[1] = uint8_t(v >> 22);
    b[2] = uint8_t(((v >> 14) & 0xFE) | 1);
    b[3] = uint8_t(v >> 7);
    b[4] = uint8_t(((v << 1) & 0xFE) | 1);
}

// A PES packet with PTS (and DTS when given) and the payload bytes.
PesPacket pes(uint16_t pid, uint8_t stream_id, uint64_t pts, const Bytes& payload, int64_t dts = -1,
              uint8_t priority = 0)
{
    PesPacket p;
    p.pid = pid;
    p.priority = priority;
    // The default of -1 means no DTS; 0 is a valid time and is written.
    const bool with_dts = dts >= 0;
    // Reserved first: GCC 12 at -O3 warns falsely (-Warray-bounds) when a small braced vector grows.
    p.bytes.reserve(19 + payload.size());
    // Nine fixed bytes, the last of them the length of the time fields that follow. The PTS
    // therefore starts at byte 9, the DTS at byte 14, and the payload at byte 14 or 19; the
    // readers further down count on these offsets.
    p.bytes = {0, 0, 1, stream_id, 0, 0, 0x80, uint8_t(with_dts ? 0xC0 : 0x80), uint8_t(with_dts ? 10 : 5)};
    p.bytes.resize(p.bytes.size() + (with_dts ? 10 : 5));
    put_ts(p.bytes.data() + 9, pts, with_dts ? 3 : 2);
    if (with_dts)
        put_ts(p.bytes.data() + 14, uint64_t(dts), 1);
    p.bytes.insert(p.bytes.end(), payload.begin(), payload.end());
    // Video keeps the packet length 0, which a transport stream allows for video alone. The 16-bit
    // field could not hold the larger pictures, such as those of 262000 bytes.
    if (stream_id != 0xE0)
        p.set_packet_length();
    return p;
}

// An AVC access unit: access unit delimiter, an SPS on key frames, filler.
Bytes avc_picture(bool key, size_t size = 3000)
{
    // Reserved first: GCC 12 at -O3 warns falsely (-Warray-bounds) when a small braced vector grows.
    Bytes b;
    b.reserve(std::max<size_t>(size, 13));
    b = {0, 0, 0, 1, 0x09, 0x10};
    if (key)
        b.insert(b.end(), {0, 0, 1, 0x67, 0x64, 0x00, 0x28});
    // The size counts the head too, so a key picture needs at least 13 bytes or its SPS is cut. A
    // run of 0xAA cannot form a start code, so the filler adds no further NAL unit.
    b.resize(size, 0xAA);
    return b;
}

// The usual input: video on PID 0x100 and audio on 0x101, which come out on 0x1011 and 0x1100.
std::vector<EsEntry> avc_and_ac3()
{
    std::vector<EsEntry> s = {EsEntry::made_up(0x1B, 0x100), EsEntry::made_up(0x81, 0x101)};
    // The code for 30000/1001 frames a second; it has to agree with kFrame, the spacing of the
    // time stamps.
    s[0].frame_rate = 4;
    return s;
}

constexpr int64_t k90 = 90000;
// One frame at 30000/1001 a second, in 90 kHz ticks: 90000 x 1001 / 30000.
constexpr int64_t kFrame = 3003;

// A video-only title: frame i has PTS base + i x 3003 + 0.7 s, preceded by a
// PCR at base + i x 3003 (both in 90 kHz units, PCR x 300); `jump_at` adds
// `jump` to the clock from that frame on.
void write_video_title(BdavMuxer& m, int64_t base, int frames, int jump_at = -1, int64_t jump = 0)
{
    for (int i = 0; i < frames; ++i) {
        // The jump stays in force for all later frames, so it shifts the clock for good and is no
        // single bad value.
        const int64_t t = base + i * kFrame + (jump_at >= 0 && i >= jump_at ? jump : 0);
        m.advance_clock(((t % (int64_t(1) << 33)) * 300));
        // Clock and PTS are wrapped at 33 bits separately, since the PTS gets there first. With a
        // base of 2^33 - 180000, frame 39 is the first whose PTS wraps (to 117), while the clock
        // wraps only at frame 60 (to 180).
        const uint64_t pts = uint64_t(t + 63000) % (uint64_t(1) << 33);
        m.write_pes(pes(0x100, 0xE0, pts, avc_picture(i % 15 == 0), int64_t(pts)));
    }
}

} // namespace

TEST(BdavMuxerTables, PatAndSitAreTheFixedPackets)
{
    const TransportPacket pat = make_pat_packet();
    // After the 4-byte header and a pointer byte of 0, the section states a length of 0x11: 5
    // fixed bytes, two entries of 4 and a CRC of 4. The entries lead program 0 to PID 0x001F and
    // program 1 to PID 0x0100.
    const Bytes pat_head = {0x47, 0x40, 0x00, 0x11, 0x00, 0x00, 0xB0, 0x11, 0x00, 0x01, 0xC1, 0x00, 0x00,
                            0x00, 0x00, 0xE0, 0x1F, 0x00, 0x01, 0xE1, 0x00, 0x24, 0xAC, 0x48, 0x84};
    EXPECT_EQ(Bytes(pat.begin(), pat.begin() + 25), pat_head);
    EXPECT_TRUE(std::all_of(pat.begin() + 25, pat.end(), [](uint8_t b) { return b == 0xFF; }));

    const TransportPacket sit = make_sit_packet();
    // The same layout with a section length of 0x19, so header, pointer, 3 leading bytes and 25
    // more make the 33 bytes compared here.
    const Bytes sit_head = {0x47, 0x40, 0x1F, 0x11, 0x00, 0x7F, 0xF0, 0x19, 0xFF, 0xFF, 0xC1,
                            0x00, 0x00, 0xF0, 0x0A, 0x63, 0x08, 0xC1, 0x5A, 0xAE, 0xFF, 0xFF,
                            0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x80, 0x00, 0x34, 0x1E, 0xE7, 0x4E};
    EXPECT_EQ(Bytes(sit.begin(), sit.begin() + 33), sit_head);
}

TEST(BdavMuxerTables, PmtMapsStreamsToBlurayPidsAndKeepsDescriptors)
{
    TempFile f("pmt.m2ts");
    std::vector<EsEntry> in = avc_and_ac3();
    in.push_back(EsEntry::made_up(0x81, 0x102));
    // ISO 639 language descriptor on the second audio stream.
    in[2].es_bytes[4] = 6;
    in[2].es_bytes.insert(in[2].es_bytes.end(), {0x0A, 0x04, 'd', 'e', 'u', 0x00});
    in.push_back(EsEntry::made_up(0x90, 0x103));
    {
        BdavMuxer m(f.path, in);
        ASSERT_EQ(m.out_streams().size(), 4u);
        // Each kind of stream counts up from its own first PID in input order: the second audio
        // stream gets 0x1101, while the 0x90 stream starts at 0x1200.
        EXPECT_EQ(m.output_pid(0x100), 0x1011);
        EXPECT_EQ(m.output_pid(0x101), 0x1100);
        EXPECT_EQ(m.output_pid(0x102), 0x1101);
        EXPECT_EQ(m.output_pid(0x103), 0x1200);
        EXPECT_EQ(m.out_streams()[0].frame_rate, 4);
        m.finish();
    }
    const auto packets = read_source_packets(f.path);
    // No media was sent, yet finish still fills one whole unit of 32 x 192 = 6144 bytes.
    ASSERT_EQ(packets.size(), 32u);
    const uint8_t* p = packets[1].data() + 4;
    const Bytes head = {0x47, 0x41, 0x00, 0x11, 0x00, 0x02, 0xB0, 0x00, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xF0, 0x01,
                        0xF0, 0x0C, 0x88, 0x04, 0x0F, 0xFF, 0x84, 0xFC, 0x05, 0x04, 0x48, 0x44, 0x4D, 0x56};
    Bytes got(p, p + 29);
    // Four entries of 5 bytes, the third with 6 descriptor bytes more: 26 in all.
    const size_t loop = 5 + 5 + 11 + 5;
    // What follows the length field: 9 fixed bytes, 12 of program descriptors, the 26-byte loop
    // and the 4-byte CRC, 51 together. That is below 256, so the low length byte alone holds it.
    const size_t section_length = 9 + 12 + loop + 4;
    EXPECT_EQ(got[7], section_length);
    // The length was checked on its own above; clearing it lets the rest be compared with a fixed
    // list that does not depend on the streams.
    got[7] = 0;
    EXPECT_EQ(got, head);
    const Bytes entries = {0x1B, 0xF0, 0x11, 0xF0, 0x00, 0x81, 0xF1, 0x00, 0xF0, 0x00, 0x81, 0xF1, 0x01,
                           0xF0, 0x06, 0x0A, 0x04, 'd',  'e',  'u',  0x00, 0x90, 0xF2, 0x00, 0xF0, 0x00};
    EXPECT_EQ(Bytes(p + 29, p + 29 + loop), entries);
    // The CRC over the section and its CRC is 0.
    EXPECT_EQ(mpeg_section_crc(p + 5, 3 + section_length), 0u);
}

TEST(BdavMuxerTables, RefusesWhatOnePmtPacketCannotHold)
{
    TempFile f("refused.m2ts");
    struct Case {
        std::vector<EsEntry> streams;
        const char* text;
    };
    // Makes an entry whose 12-bit length field agrees with its n zero bytes, so that a refusal
    // comes from the size and not from a malformed entry.
    auto with_descriptors = [](uint16_t pid, size_t n) {
        EsEntry e = EsEntry::made_up(0x81, pid);
        e.es_bytes[3] = uint8_t(0xF0 | (n >> 8));
        e.es_bytes[4] = uint8_t(n);
        e.es_bytes.resize(5 + n, 0x00);
        return e;
    };
    // A packet has 188 - 5 = 183 bytes for the section, of which 16 are fixed and 12 are program
    // descriptors. An entry takes 5 bytes plus its descriptors: 163 give 168 + 16 = 184, too many
    // even alone; 160 give 181 and fail only once the 12 are added; 150 give 155 + 16 + 12 = 183,
    // an exact fit.
    const std::vector<Case> cases = {
        {{EsEntry::made_up(0x1B, 0x100), EsEntry::made_up(0x81, 0x100)}, "Invalid/Duplicate StreamInfo with pid ---"},
        {{with_descriptors(0x101, 181)}, "descriptors data too long"},
        {{with_descriptors(0x101, 163)}, "elementary stream descriptors data too long"},
        {{with_descriptors(0x101, 160)}, "program descriptors data too long"},
    };
    for (const Case& c : cases) {
        try {
            // The constructor itself must refuse; nothing is sent to the muxer and finish is not
            // called.
            BdavMuxer m(f.path, c.streams);
            ADD_FAILURE() << "accepted, expected " << c.text;
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
    // 150 descriptor bytes: the entry and the program descriptors just fit.
    EXPECT_NO_THROW(BdavMuxer(f.path, {with_descriptors(0x101, 150)}));
}

// Arrival times of the packets of each table PID, and the longest gap.
struct TableGaps {
    size_t pat = 0, pmt = 0, sit = 0;
    // Gaps are in 27 MHz ticks. The last one runs from the final PAT to the last packet of the
    // file, a stretch that the gaps between two PATs leave out.
    int64_t pat_gap = 0, pmt_gap = 0, sit_gap = 0, to_end = 0;
};
TableGaps table_gaps(const std::vector<Bytes>& packets)
{
    TableGaps g;
    // Where -1 means not seen yet, the first table of a kind sets its starting point without
    // counting as a gap.
    int64_t last[3] = {-1, -1, -1};
    int64_t t = 0, prev = -1;
    for (const Bytes& sp : packets) {
        const int64_t a = ats_of(sp);
        // Adds the step since the previous packet modulo 2^30, so the running time goes on over a
        // wrap: from 0x3FFFFF00 to 0x100 is 512 ticks. A stamp that ran backwards would show as a
        // step of nearly 40 s and break the limits checked by the callers.
        t += prev < 0 ? 0 : (a - prev + (int64_t(1) << 30)) % (int64_t(1) << 30);
        prev = a;
        const int pid = pid_of(sp);
        const int k = pid == 0x0000 ? 0 : pid == 0x0100 ? 1 : pid == 0x001F ? 2 : -1;
        if (k < 0)
            continue;
        // Bound by reference, so the maximum taken below lands in the field of the table just
        // found.
        int64_t& gap = k == 0 ? g.pat_gap : k == 1 ? g.pmt_gap : g.sit_gap;
        ++(k == 0 ? g.pat : k == 1 ? g.pmt : g.sit);
        if (last[k] >= 0)
            gap = std::max(gap, t - last[k]);
        last[k] = t;
    }
    g.to_end = t - last[0];
    return g;
}

TEST(BdavMuxerTables, PatAndPmtRepeatWithin100MsAndTheSitWithinASecond)
{
    // 10 s of video and audio, clock references from every frame to every
    // 0.9 s: the tables fall due inside the runs between them.
    struct Case {
        const char* what;
        int pcr_every; // frames
    };
    for (const Case& c : {Case{"a PCR a frame", 1}, Case{"a PCR every 0.6 s", 18}, Case{"a PCR every 0.9 s", 27}}) {
        SCOPED_TRACE(c.what);
        TempFile f("tables.m2ts");
        std::vector<EntryPoint> eps;
        {
            BdavMuxer m(f.path, avc_and_ac3());
            for (int i = 0; i < 300; ++i) {
                // Pictures and audio keep coming at every frame whatever the spacing of the clock
                // references, so in the sparse cases up to 27 frames wait between two references.
                const int64_t t = 90000 + i * kFrame;
                if (i % c.pcr_every == 0)
                    m.advance_clock(t * 300);
                const uint64_t pts = uint64_t(t + 63000);
                // Key pictures are 60000 bytes, long enough for tables and audio to fall between
                // their packets; the entry point checks below count on that size.
                m.write_pes(pes(0x100, 0xE0, pts, avc_picture(i % 15 == 0, i % 15 == 0 ? 60000 : 9000), int64_t(pts)));
                m.write_pes(pes(0x101, 0xBD, pts, Bytes(500, 0x00)));
            }
            m.finish();
            eps = m.entry_points();
        }
        const auto packets = read_source_packets(f.path);
        EXPECT_EQ(pid_of(packets[0]), 0x0000);
        EXPECT_EQ(pid_of(packets[1]), 0x0100);
        EXPECT_EQ(pid_of(packets[2]), 0x001F);
        const TableGaps g = table_gaps(packets);
        // The input lasts 300 x 3003 / 90000, about 10 s, so a PAT at least every 100 ms means 100
        // or more of them.
        EXPECT_GE(g.pat, 100u);
        EXPECT_EQ(g.pat, g.pmt);
        EXPECT_GE(g.sit, 10u);
        // A tenth of a second in 27 MHz ticks. The SIT has the full second.
        EXPECT_LE(g.pat_gap, 27000000 / 10);
        EXPECT_LE(g.pmt_gap, 27000000 / 10);
        EXPECT_LE(g.sit_gap, 27000000);
        EXPECT_LE(g.to_end, 27000000 / 10);
        const test::M2tsCheck check = test::check_m2ts(f.path);
        EXPECT_TRUE(check.ok()) << check.summary(); // counters, stamps and PTS against PCR

        // Every entry point still starts its picture, and ends where it ends.
        ASSERT_EQ(eps.size(), 20u);
        for (const EntryPoint& ep : eps) {
            ASSERT_LT(ep.end_spn, packets.size());
            const Bytes& first = packets[ep.spn];
            EXPECT_EQ(pid_of(first), 0x1011);
            EXPECT_TRUE(first[5] & 0x40) << "payload_unit_start at " << ep.spn;
            // The offset is 4 bytes of stamp, 4 of transport header and 9 of PES header. It holds
            // because the first packet of a long picture is full and carries no adaptation field.
            EXPECT_EQ(read_pes_timestamp(first.data() + 8 + 9), ep.pts);
            size_t video_packets = 0, next = ep.end_spn + 1;
            // Both ends are included. Packets of other PIDs may lie in between and are not
            // counted.
            for (size_t k = ep.spn; k <= ep.end_spn; ++k)
                video_packets += pid_of(packets[k]) == 0x1011;
            // The picture with its 19-byte PES header is 60019 bytes; at 184 a packet, rounded up,
            // that is 327 packets.
            EXPECT_EQ(video_packets, (60000 + 19 + 183) / 184) << "the picture's packets lie between the two";
            EXPECT_EQ(pid_of(packets[ep.end_spn]), 0x1011);
            // Tables, audio and clock packets may follow before the next picture, and after the
            // last entry point's picture the search may reach the end of the file.
            while (next < packets.size() && pid_of(packets[next]) != 0x1011)
                ++next;
            if (next < packets.size()) {
                EXPECT_TRUE(packets[next][5] & 0x40) << "the next video packet starts the next picture";
            }
        }
    }
}

// A slow stream (small pictures, a few packets between clock references):
// the null packets that round its file up to 32 packets must not carry its
// end past the tables' limit, as they did at the stream's own pace.
TEST(BdavMuxerTables, ASlowStreamEndsWithinTheTablesLimit)
{
    // A picture of 300 + 19 bytes takes two packets, so the video alone comes to 80, 82 and 94
    // packets. These leave 16, 18 and 30 over whole units of 32, before tables and clock packets
    // are added.
    for (int frames : {40, 41, 47}) {
        SCOPED_TRACE(frames);
        TempFile f("slow.m2ts");
        {
            BdavMuxer m(f.path, avc_and_ac3());
            for (int i = 0; i < frames; ++i) {
                const int64_t t = 90000 + i * kFrame;
                m.advance_clock(t * 300);
                m.write_pes(pes(0x100, 0xE0, uint64_t(t + 63000), avc_picture(i % 15 == 0, 300), t + 63000));
            }
            m.finish();
        }
        const auto packets = read_source_packets(f.path);
        EXPECT_EQ(packets.size() % 32, 0u);
        const TableGaps g = table_gaps(packets);
        EXPECT_LE(g.pat_gap, 27000000 / 10);
        EXPECT_LE(g.to_end, 27000000 / 10);
        const test::M2tsCheck check = test::check_m2ts(f.path);
        EXPECT_TRUE(check.ok()) << check.summary();
    }
}

TEST(BdavMuxerPacketiser, SplitsPesAtTheTransportPacketBoundary)
{
    struct Case {
        size_t length;
        std::vector<Bytes> heads; // bytes 0-5 of each transport packet
        std::vector<size_t> payload_at;
    };
    // A packet has room for 184 payload bytes. With 183, a lone adaptation length byte of 0 fills
    // the gap; 184 need no adaptation field; 185 leave one byte for a second packet, whose field
    // length is 182 (188 - 4 - 1 - 1), putting that byte at 187. Only the first packet has the
    // payload start bit (0x50 against 0x10).
    const std::vector<Case> cases = {
        {183, {{0x47, 0x50, 0x11, 0x31, 0x00}}, {5}},
        {184, {{0x47, 0x50, 0x11, 0x11}}, {4}},
        {185, {{0x47, 0x50, 0x11, 0x11}, {0x47, 0x10, 0x11, 0x32, 182, 0x00}}, {4, 187}},
    };
    for (const Case& c : cases) {
        TempFile f("pkt" + std::to_string(c.length));
        Bytes data(c.length);
        // All values differ, as no length exceeds 256, so a lost, doubled or moved byte shows in
        // the joined data.
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(i);
        {
            BdavMuxer m(f.path, avc_and_ac3());
            // Raw bytes go in without a PES header, and the PID is the input's; the muxer puts in
            // the output PID.
            m.packetise(data.data(), data.size(), 0x100, false);
            m.finish();
        }
        const auto packets = read_source_packets(f.path);
        ASSERT_EQ(packets.size(), 32u);
        Bytes joined;
        for (size_t k = 0; k < c.heads.size(); ++k) {
            const Bytes& sp = packets[4 + k]; // after the tables and the first clock reference
            EXPECT_EQ(Bytes(sp.begin() + 4, sp.begin() + 4 + std::ptrdiff_t(c.heads[k].size())), c.heads[k])
                << c.length << " packet " << k;
            // What lies between the head and the payload is stuffing and must be 0xFF.
            for (size_t i = c.heads[k].size(); i < c.payload_at[k]; ++i)
                EXPECT_EQ(sp[4 + i], 0xFF);
            joined.insert(joined.end(), sp.begin() + 4 + std::ptrdiff_t(c.payload_at[k]), sp.end());
        }
        EXPECT_EQ(joined, data) << c.length;
        // The packet after the last payload is already a null packet, so the data was not split
        // further than expected.
        EXPECT_EQ(pid_of(packets[4 + c.heads.size()]), 0x1FFF);
    }
}

TEST(BdavMuxerPacketiser, PriorityBitAndContinuityCountersPerPid)
{
    TempFile f("cc.m2ts");
    const Bytes data(400, 0x55);
    {
        BdavMuxer m(f.path, avc_and_ac3());
        for (int i = 0; i < 9; ++i)
            m.packetise(data.data(), data.size(), 0x100, false);
        m.packetise(data.data(), 10, 0x101, true);
        m.finish();
    }
    const auto packets = read_source_packets(f.path);
    std::vector<Bytes> video, audio_packets;
    for (const Bytes& sp : packets)
        (pid_of(sp) == 0x1011 ? video : audio_packets).push_back(sp);
    // 400 bytes fill two packets of 184 and put 32 in a third; nine calls make 27.
    ASSERT_EQ(video.size(), 27u);
    // The counter starts at 1, not 0, and wraps from 15 to 0, so the sixteenth video packet (k =
    // 15) carries 0.
    for (size_t k = 0; k < 27; ++k)
        EXPECT_EQ(video[k][7] & 0x0F, (k + 1) % 16) << k;
    const auto audio =
        *std::find_if(packets.begin(), packets.end(), [](const Bytes& sp) { return pid_of(sp) == 0x1100; });
    // The audio stream counts for itself: its first packet has 1 although 27 video packets were
    // sent before it.
    EXPECT_EQ(audio[7] & 0x0F, 1);
}

TEST(BdavMuxerClock, PacketsWaitingLongForAClockReferenceKeepTheirOrder)
{
    // Megabytes before the first clock reference, then more after it, none
    // with a time of its own: every byte comes out once, in order, with
    // rising arrival times.
    TempFile f("long_wait.m2ts");
    Bytes sent;
    {
        BdavMuxer m(f.path, avc_and_ac3());
        Bytes data(100000);
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < 50; ++i) {
                // The pattern shifts with the block and the round, so swapped or repeated blocks
                // do not compare equal.
                for (size_t k = 0; k < data.size(); ++k)
                    data[k] = uint8_t(k * 7 + size_t(i) * 13 + size_t(round));
                m.packetise(data.data(), data.size(), 0x100, false);
                sent.insert(sent.end(), data.begin(), data.end());
            }
            // The reference comes after its round's 5 million bytes: the first round waits with no
            // clock at all, the second with only the reference of 1 s.
            m.advance_clock(int64_t(round + 1) * 27000000);
        }
        m.finish();
    }
    const auto packets = read_source_packets(f.path);
    // Catches a file that does not end on a whole packet, whose tail the reader would have
    // dropped.
    EXPECT_EQ(fs::file_size(f.path), packets.size() * 192);
    EXPECT_EQ(packets.size() % 32, 0u);
    Bytes received;
    uint32_t last_ats = 0;
    for (const Bytes& sp : packets) {
        EXPECT_GE(ats_of(sp), last_ats);
        last_ats = ats_of(sp);
        if (pid_of(sp) != 0x1011)
            continue;
        // Skips the stamp and header (8 bytes) and, when bit 0x20 announces an adaptation field,
        // its length byte and contents. What remains is payload up to the end of the packet.
        const size_t at = 8 + ((sp[7] & 0x20) ? 1 + size_t(sp[8]) : 0);
        received.insert(received.end(), sp.begin() + std::ptrdiff_t(at), sp.end());
    }
    EXPECT_TRUE(received == sent) << received.size() << " of " << sent.size() << " bytes";
}

TEST(BdavMuxerClock, PadsToWhole32PacketUnits)
{
    // With the four leading packets these make 31, 63 and 101, padded to 32, 64 and 128. Each
    // count leaves room for a null packet, which the check of the last packet needs; 28 would fill
    // the unit exactly.
    for (int n : {27, 59, 97}) {
        TempFile f("pad");
        {
            BdavMuxer m(f.path, avc_and_ac3());
            const Bytes small(100, 0x11);
            for (int i = 0; i < n; ++i)
                m.packetise(small.data(), small.size(), 0x100, false);
            m.finish(); // 3 tables, a clock reference and n packets
        }
        const auto packets = read_source_packets(f.path);
        EXPECT_EQ(packets.size(), size_t((4 + n + 31) / 32 * 32)) << n;
        EXPECT_EQ(pid_of(packets.back()), 0x1FFF);
    }
}

TEST(BdavMuxerClock, KeepsPcrPtsAndArrivalTimesOnOneClock)
{
    TempFile f("clock.m2ts");
    const int64_t origin = 5 * 3600 * k90; // a recording whose clock starts at 5 hours
    {
        BdavMuxer m(f.path, avc_and_ac3());
        // Has to come before the first packet: the audio packet below arrives ahead of any clock
        // reference, and the origin gives its PTS something to be measured from.
        m.set_clock_origin(origin * 300);
        m.write_pes(pes(0x101, 0xBD, uint64_t(origin + 60000), Bytes(200, 0x00)));
        write_video_title(m, origin, 60);
        m.finish();
    }
    const auto packets = read_source_packets(f.path);
    std::vector<int64_t> pcrs;
    for (const Bytes& sp : packets)
        if (pid_of(sp) == 0x1001) {
            const uint8_t* tp = sp.data() + 4;
            // A PCR needs an adaptation field of at least 7 bytes, one of flags and six of PCR.
            ASSERT_TRUE(packet_has_pcr(tp) && tp[4] >= 7);
            const auto pcr = int64_t(packet_pcr(tp));
            EXPECT_EQ(ats_of(sp), uint32_t(pcr) & 0x3FFFFFFF) << "the stamp of a PCR packet is its PCR";
            if (!pcrs.empty()) {
                // 27000000 / 25 is 40 ms. The input sends a reference every 33.4 ms, so the muxer
                // may not thin them out beyond this.
                EXPECT_LE(pcr - pcrs.back(), 27000000 / 25) << "clock references 40 ms apart";
            }
            pcrs.push_back(pcr);
        }
    ASSERT_GE(pcrs.size(), 30u);
    // The input's first clock reference lands on kClockStart: the pictures
    // keep their times on it, and each has arrived by its decode time.
    size_t pictures = 0;
    int64_t clock = 0;
    for (const Bytes& sp : packets) {
        clock = int64_t(ats_of(sp));
        if (pid_of(sp) == 0x1011 && (sp[5] & 0x40)) {
            // The first packet of a 3000-byte picture is full, so its PTS is at the fixed offset 4
            // + 4 + 9.
            const int64_t pts = int64_t(read_pes_timestamp(sp.data() + 4 + 4 + 9));
            // The five hours of the origin are gone: picture n is due 63000 + n x 3003 ticks after
            // kClockStart, the same lead over the clock that it had in the input.
            EXPECT_EQ(pts * 300, kClockStart + (63000 + int64_t(pictures) * kFrame) * 300);
            // PTS and DTS are equal in this title, so the PTS serves as the decode time. The raw
            // stamp can be compared with it only while the times stay below 2^30 ticks.
            EXPECT_LT(clock, pts * 300);
            EXPECT_GT(clock, pts * 300 - 27000000) << "no picture a second early";
            ++pictures;
        }
    }
    EXPECT_EQ(pictures, 60u);
    const test::M2tsCheck check = test::check_m2ts(f.path);
    EXPECT_TRUE(check.ok()) << check.summary();
}

TEST(BdavMuxerClock, RepairsAJumpOnPcrAndPtsAlike)
{
    struct Case {
        const char* name;
        int64_t base;
        int64_t jump;
    };
    // The first two cases jump at frame 75 of 150. The third has no jump of its own: its base lies
    // 2 s before 2^33, so PTS and clock pass through zero while the title runs.
    const std::vector<Case> cases = {
        {"one hour forward", 100 * k90, 3600 * k90},
        {"ten minutes back", 3600 * k90, -600 * k90},
        {"across the 33-bit wrap", (int64_t(1) << 33) - 2 * k90, 0},
    };
    for (const Case& c : cases) {
        TempFile f("jump.m2ts");
        std::vector<EntryPoint> eps;
        std::optional<uint64_t> end;
        {
            BdavMuxer m(f.path, avc_and_ac3());
            write_video_title(m, c.base, 150, 75, c.jump);
            m.finish();
            eps = m.entry_points();
            end = m.clip_times().end_pts;
        }
        const test::M2tsCheck check = test::check_m2ts(f.path);
        EXPECT_TRUE(check.ok()) << c.name << ": " << check.summary();
        EXPECT_EQ(check.video_pes, 150u) << c.name;
        // Entry points every 15 frames on a continuous clock, and the title
        // ends one frame after the last picture.
        ASSERT_EQ(eps.size(), 10u) << c.name;
        // Frame 75 is a key picture, so the entry at index 5 is the first one after the jump. Its
        // distance from the one before must be 45045 ticks like the others.
        for (size_t i = 1; i < eps.size(); ++i)
            EXPECT_EQ(int64_t(eps[i].pts - eps[i - 1].pts), 15 * kFrame) << c.name << " entry " << i;
        ASSERT_TRUE(end.has_value());
        EXPECT_EQ(int64_t(*end - eps[0].pts), 150 * kFrame) << c.name;
    }
}

TEST(BdavMuxerClock, APictureHandedOutAfterTheJumpStaysOnTheOldTimeBase)
{
    // A PES packet is complete only when the next one starts: each picture
    // reaches the muxer after the following clock reference, so the last
    // picture before the clock jump arrives after the jump's PCR.
    TempFile f("late_picture.m2ts");
    const int64_t base = 100 * k90, jump = 3600 * k90;
    {
        BdavMuxer m(f.path, avc_and_ac3());
        // The recording after the jump starts with a shorter lead of PTS over PCR.
        auto picture = [&](int i) {
            const int64_t t = base + i * kFrame + (i >= 75 ? jump : 0);
            // The lead drops from 0.7 s to 0.6 s at the jump. Shifting the pictures by the jump of
            // the clock alone would leave a step 9000 ticks short in the output.
            const uint64_t pts = uint64_t(t + (i >= 75 ? 54000 : 63000));
            // The DTS is one frame ahead of the PTS, so the two fields hold different values and
            // each has to be corrected.
            return pes(0x100, 0xE0, pts, avc_picture(i % 15 == 0), int64_t(pts - kFrame));
        };
        for (int i = 0; i < 150; ++i) {
            // In round 75 the clock moves on by an hour, and then picture 74 arrives with times
            // from before the jump. Judged by the latest reference alone it would be an hour late.
            m.advance_clock((base + i * kFrame + (i >= 75 ? jump : 0)) * 300);
            if (i > 0)
                m.write_pes(picture(i - 1));
        }
        // The last picture has no clock reference after it; finish must still write it.
        m.write_pes(picture(149));
        m.finish();
    }
    std::vector<int64_t> pts, dts;
    for (const Bytes& sp : read_source_packets(f.path))
        if (pid_of(sp) == 0x1011 && (sp[5] & 0x40)) {
            pts.push_back(int64_t(read_pes_timestamp(sp.data() + 8 + 9)));
            dts.push_back(int64_t(read_pes_timestamp(sp.data() + 8 + 14)));
        }
    ASSERT_EQ(pts.size(), 150u);
    for (size_t i = 1; i < pts.size(); ++i) {
        EXPECT_EQ(pts[i] - pts[i - 1], kFrame) << "PTS of picture " << i;
        EXPECT_EQ(dts[i] - dts[i - 1], kFrame) << "DTS of picture " << i;
    }
    const test::M2tsCheck check = test::check_m2ts(f.path);
    EXPECT_TRUE(check.ok()) << check.summary();
}

TEST(BdavMuxerClock, InputWithoutClockReferencesIsTimedFromItsTimeStamps)
{
    TempFile f("pts_timed.m2ts");
    BdavMuxer m(f.path, avc_and_ac3());
    // Replaces the clock references: advance_clock is not called in this test, so output can only
    // move on with the time stamps.
    m.set_timed_from_pts(true);
    size_t most_pending = 0;
    for (int i = 0; i < 300; ++i) {
        const uint64_t pts = uint64_t(90000 + i * kFrame);
        m.write_pes(pes(0x100, 0xE0, pts, avc_picture(i % 15 == 0), int64_t(pts)));
        most_pending = std::max(most_pending, m.pending_bytes());
    }
    // Packets must leave while input still comes in. The limit below is 300000 bytes, the payload
    // of 100 of the 300 pictures, so keeping everything until finish would fail.
    EXPECT_GT(m.packets_written(), 0u);
    EXPECT_LT(most_pending, 100u * 3000) << "packets wait for the scheduler's few seconds of look-ahead at most";
    m.finish();
    const test::M2tsCheck check = test::check_m2ts(f.path);
    EXPECT_TRUE(check.ok()) << check.summary();
}

TEST(BdavMuxerClock, PacketsAreNeverCloserThan48MbitAndABurstBeyondIsNamed)
{
    struct Case {
        const char* what;
        size_t bytes_per_frame;
        int frames;
        bool beyond; // more than 48 Mbit/s for longer than the buffers take
    };
    // The last two cases send the same number of bytes per frame and differ only in length, 30
    // frames against 150. The buffers can smooth out the first and not the second.
    const Case cases[] = {{"5 Mbit/s", 18000, 60, false},
                          {"70 Mbit/s for 1 s: the buffer takes it", 262000, 30, false},
                          {"70 Mbit/s for 5 s", 262000, 150, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile f("rate.m2ts");
        std::vector<std::string> warnings, failures;
        {
            BdavMuxer m(f.path, avc_and_ac3());
            for (int i = 0; i < c.frames; ++i) {
                const int64_t t = 90000 + i * kFrame;
                m.advance_clock(t * 300);
                m.write_pes(
                    pes(0x100, 0xE0, uint64_t(t + 63000), avc_picture(i % 15 == 0, c.bytes_per_frame), t + 63000));
            }
            m.finish();
            // 6000000 bytes a second is 48 Mbit/s. All three cases must report it, whatever the
            // input's own rate.
            EXPECT_EQ(m.recording_rate(), 6000000u);
            warnings = m.warnings();
            failures = m.player_check_failures();
        }
        const auto packets = read_source_packets(f.path);
        int64_t shortest = INT64_MAX;
        for (size_t k = 1; k < packets.size(); ++k)
            shortest = std::min(shortest, int64_t(ats_of(packets[k])) - int64_t(ats_of(packets[k - 1])));
        // 192 bytes at 6000000 bytes a second take 32 microseconds, or 864 ticks of 27 MHz.
        EXPECT_GE(shortest, 864) << "one 192-byte packet at 48 Mbit/s";
        if (!c.beyond) {
            EXPECT_TRUE(warnings.empty());
            EXPECT_TRUE(failures.empty());
        } else {
            ASSERT_EQ(warnings.size(), 1u) << "one line for the stretch";
            EXPECT_NE(warnings[0].find("a standalone player may stutter or refuse"), std::string::npos) << warnings[0];
            // The list must not be empty before its first line is read, hence the ASSERT.
            ASSERT_FALSE(failures.empty());
            EXPECT_NE(failures[0].find("pictures arrive after their decode time"), std::string::npos) << failures[0];
        }
    }
}

// Two recordings joined where one ends as the other begins send the same
// clock value twice: the packets between carry no time, and must not get one
// arrival time (nor the clip an endless recording rate).
TEST(BdavMuxerClock, AClockValueSentTwiceGivesNoBurst)
{
    TempFile f("twice.m2ts");
    uint32_t rate = 0;
    {
        BdavMuxer m(f.path, avc_and_ac3());
        for (int i = 0; i < 60; ++i) {
            // From frame 30 on the index lags by one, so clock and PTS of frame 29 go out twice
            // and then run on evenly.
            const int64_t t = 90000 + (i < 30 ? i : i - 1) * kFrame; // frame 30 repeats frame 29's clock
            m.advance_clock(t * 300);
            m.write_pes(pes(0x100, 0xE0, uint64_t(t + 63000), avc_picture(i % 15 == 0, 9000), t + 63000));
        }
        m.finish();
        rate = m.recording_rate();
    }
    EXPECT_EQ(rate, 6000000u);
    const auto packets = read_source_packets(f.path);
    // Strictly greater: two equal stamps in a row are the very burst this test rules out.
    for (size_t k = 1; k < packets.size(); ++k)
        ASSERT_GT(ats_of(packets[k]), ats_of(packets[k - 1])) << "at packet " << k;
}

namespace {

// What one time field of the input carries in place of its value.
struct Damage {
    // The value none leaves single fields alone; it is used with jump_from for a lasting jump.
    enum Field { none, video_pts, video_dts, audio_pts, pcr } field = none;
    int at = -1;            // the frame
    int64_t by = 0;         // added to the value (90 kHz; x 300 for the PCR)
    bool garbage = false;   // the field's value replaced by `by` itself
    int64_t jump_from = -1; // a real jump of PCR and PTS alike by `by`, from this frame on
    // The frame of a damaged PCR has to be a multiple of this, or the damaged reference is not
    // sent: frame 100 with a spacing of 4 is.
    int pcr_every = 1;      // frames from one clock reference to the next
};

// The finished file as raw bytes, what the muxer reported, and the times read back from the output
// in file order.
struct Title {
    Bytes bytes;
    std::vector<std::string> warnings;
    std::vector<std::string> failures;
    std::vector<int64_t> video_pts, video_dts, audio_pts;
};

// 150 frames of video (PTS and DTS, a PCR before each) and an MPEG audio
// frame with each; the one damage applied.
Title damaged_title(const Damage& d)
{
    TempFile f("damage.m2ts");
    Title title;
    {
        std::vector<EsEntry> streams = {EsEntry::made_up(0x1B, 0x100), EsEntry::made_up(0x03, 0x101)};
        streams[0].frame_rate = 4;
        BdavMuxer m(f.path, streams);
        const int64_t base = 100 * k90;
        // Changes the value only when both the field and the frame match, so one call site per
        // field is enough and the rest of the title stays whole.
        const auto value = [&](Damage::Field field, int i, int64_t v) {
            if (d.field != field || d.at != i)
                return v;
            return d.garbage ? d.by : v + d.by;
        };
        // A negative time wraps correctly too: the conversion to unsigned adds 2^64, a multiple of
        // 2^33, so -1 becomes 2^33 - 1.
        const auto wrap = [](int64_t v) { return uint64_t(v) % (uint64_t(1) << 33); };
        const auto time_of = [&](int i) {
            return base + i * kFrame + (d.jump_from >= 0 && i >= d.jump_from ? d.by : 0);
        };
        // As a transport stream's demultiplexer hands them out: a PES packet
        // once the next one begins, after the clock reference there.
        for (int i = 0; i <= 150; ++i) {
            // The loop has one round more than there are frames: round 0 sends only a clock
            // reference, and round 150 only the last picture and audio frame.
            if (i < 150 && i % d.pcr_every == 0)
                m.advance_clock(int64_t(wrap(value(Damage::pcr, i, time_of(i)))) * 300);
            if (i == 0)
                continue;
            // Taken from the frame before: DTS 60000 ticks after that frame's clock reference, PTS
            // one frame later, audio 2000 ticks after the DTS. The tests below check for that
            // 2000.
            const int64_t dts = time_of(i - 1) + 60000;
            m.write_pes(pes(0x100, 0xE0, wrap(value(Damage::video_pts, i - 1, dts + kFrame)),
                            avc_picture((i - 1) % 15 == 0), int64_t(wrap(value(Damage::video_dts, i - 1, dts)))));
            m.write_pes(pes(0x101, 0xC0, wrap(value(Damage::audio_pts, i - 1, dts + 2000)), Bytes(300, uint8_t(i))));
        }
        m.finish();
        title.warnings = m.warnings();
        title.failures = m.player_check_failures();
    }
    title.bytes = velmora::test::read_bytes(f.path);
    for (const Bytes& sp : read_source_packets(f.path)) {
        // Only a packet that starts a payload has a PES header. Table packets carry the bit too;
        // the PID tests below discard what was read from them.
        if (!(sp[5] & 0x40))
            continue;
        const PesTimes t = read_pes_times(sp.data() + 8, 184);
        if (pid_of(sp) == 0x1011) {
            title.video_pts.push_back(int64_t(t.pts));
            title.video_dts.push_back(int64_t(t.dts));
        } else if (pid_of(sp) == 0x1100) {
            title.audio_pts.push_back(int64_t(t.pts));
        }
    }
    return title;
}

// Other warnings may stand beside the damage lines, so the tests count these alone.
std::vector<std::string> damage_lines(const std::vector<std::string>& warnings)
{
    std::vector<std::string> out;
    for (const std::string& w : warnings)
        if (w.find("damaged") != std::string::npos)
            out.push_back(w);
    return out;
}

} // namespace

// One damaged time field (a flipped byte) is no jump: the title comes out as
// if it were whole, and one line names the damage and its time.
TEST(BdavMuxerDamage, ATimeThatJumpsAndComesBackIsRepaired)
{
    // The reference for every case: the same title with no damage. It has to be free of damage
    // lines and failures itself, or the comparisons below would prove nothing.
    const Title whole = damaged_title({});
    ASSERT_TRUE(damage_lines(whole.warnings).empty());
    ASSERT_TRUE(whole.failures.empty());
    ASSERT_EQ(whole.video_pts.size(), 150u);
    struct Case {
        const char* what;
        Damage damage;
        const char* named; // in the one warning
    };
    const int64_t hour = 3600 * k90;
    // Stream times count from the start of the video: picture 40 is at 40 x 3003 / 90000 = 1.33 s,
    // named as 1.3 s. A clock reference goes about 0.7 s ahead of its picture's PTS, so the one at
    // frame 40 is named at 0.6 s.
    const Case cases[] = {
        {"a PTS an hour ahead", {Damage::video_pts, 40, hour}, "PID 0x0100 at 1.3 s"},
        {"a PTS 3 s back", {Damage::video_pts, 40, -3 * k90}, "PID 0x0100 at 1.3 s"},
        {"a DTS of garbage", {Damage::video_dts, 60, 0x123456789, true}, "PID 0x0100 at 2.0 s"},
        {"an audio PTS 2 hours ahead", {Damage::audio_pts, 90, 2 * hour}, "PID 0x0101 at 3.0 s"},
        {"a PCR 3 hours back", {Damage::pcr, 40, -3 * hour}, "clock reference of the input at 0.6 s"},
        {"a PCR 40 s ahead", {Damage::pcr, 100, 40 * k90}, "clock reference of the input at 2.6 s"},
        {"a PCR 1.2 s ahead, where the pictures are",
         {Damage::pcr, 100, 108000},
         "clock reference of the input at 2.6 s"},
        {"a PCR 40 s ahead, 4 frames from the next",
         {Damage::pcr, 100, 40 * k90, false, -1, 4},
         "clock reference of the input at 2.5 s"},
        {"a DTS 250 ticks late", {Damage::video_dts, 50, 250}, "PID 0x0100 at 1.7 s"},
        {"a PTS between two fields", {Damage::video_pts, 70, 700}, "PID 0x0100 at 2.3 s"},
        {"an audio PTS 90 ms early", {Damage::audio_pts, 80, -8192}, "PID 0x0101 at 2.7 s"},
        {"the first picture's PTS", {Damage::video_pts, 0, hour}, "PID 0x0100 at 0.0 s"},
        {"the last picture's DTS", {Damage::video_dts, 149, -hour}, "PID 0x0100 at 5.0 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Title t = damaged_title(c.damage);
        const std::vector<std::string> lines = damage_lines(t.warnings);
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(t.warnings);
        EXPECT_NE(lines[0].find(c.named), std::string::npos) << lines[0];
        // The message reads failures[0] only when the check fails, and then the list is not empty.
        EXPECT_TRUE(t.failures.empty()) << t.failures[0];
        EXPECT_EQ(t.video_pts, whole.video_pts);
        EXPECT_EQ(t.video_dts, whole.video_dts);
        EXPECT_EQ(t.audio_pts, whole.audio_pts);
        EXPECT_TRUE(t.bytes == whole.bytes) << "the same stream file as from the whole input";
    }
}

// Times that go on from where they jumped are a jump, repaired as before
// (the clock's splice, the video rework's PTS correction), never a damage.
TEST(BdavMuxerDamage, ATimeThatGoesOnFromItsJumpIsAJump)
{
    const int64_t hour = 3600 * k90;
    struct Case {
        const char* what;
        Damage damage;
    };
    // The amount is added to PCR, PTS and DTS alike from frame 75 on; no single field is touched.
    const Case cases[] = {
        {"PCR and PTS an hour on", {Damage::none, -1, hour, false, 75}},
        {"PCR and PTS ten minutes back", {Damage::none, -1, -600 * k90, false, 75}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Title t = damaged_title(c.damage);
        EXPECT_TRUE(damage_lines(t.warnings).empty()) << ::testing::PrintToString(t.warnings);
        ASSERT_EQ(t.video_dts.size(), 150u);
        // Covers the step from picture 74 to 75, where the input jumps: the output must show one
        // plain frame there.
        for (size_t i = 1; i < t.video_dts.size(); ++i)
            ASSERT_EQ(t.video_dts[i] - t.video_dts[i - 1], kFrame) << "picture " << i;
        ASSERT_EQ(t.audio_pts.size(), 150u);
        // Audio and video must be moved by the same amount; a correction of one alone would change
        // the 2000 ticks between them.
        for (size_t i = 0; i < t.audio_pts.size(); ++i)
            ASSERT_EQ(t.audio_pts[i] - t.video_dts[i], 2000) << "audio frame " << i << " keeps its offset";
    }
}

// A gap the input's clock runs through (a damaged Matroska file read past a
// hole: clock references every 40 ms, then the times go on 5 s later) is a
// pause of every stream: the video is not pulled back over it alone.
TEST(BdavMuxerDamage, AGapTheClockRunsThroughStaysForEveryStream)
{
    TempFile f("gap.m2ts");
    const int64_t gap = 5 * k90;
    {
        std::vector<EsEntry> streams = {EsEntry::made_up(0x1B, 0x100), EsEntry::made_up(0x03, 0x101)};
        streams[0].frame_rate = 4;
        BdavMuxer m(f.path, streams);
        int64_t clock = 100 * k90;
        for (int i = 0; i < 150; ++i) {
            const int64_t t = 100 * k90 + i * kFrame + (i >= 75 ? gap : 0);
            // Sends a reference every 3600 ticks (40 ms) up to the frame's time. Before frame 75
            // it also runs through the 450000 ticks of the gap, about 125 references without a
            // picture, and so the clock itself never jumps. Before frame 0 it sends none.
            for (; clock < t; clock += 3600)
                m.advance_clock(clock * 300);
            m.write_pes(pes(0x100, 0xE0, uint64_t(t + 60000), avc_picture(i % 15 == 0), t + 60000));
            m.write_pes(pes(0x101, 0xC0, uint64_t(t + 62000), Bytes(300, 0x11)));
        }
        m.finish();
    }
    std::vector<int64_t> video, audio;
    for (const Bytes& sp : read_source_packets(f.path))
        if ((sp[5] & 0x40) && (pid_of(sp) == 0x1011 || pid_of(sp) == 0x1100))
            (pid_of(sp) == 0x1011 ? video : audio).push_back(int64_t(read_pes_timestamp(sp.data() + 8 + 9)));
    ASSERT_EQ(video.size(), 150u);
    ASSERT_EQ(audio.size(), 150u);
    // The pause stays in the output at full length, 450000 + 3003 ticks.
    EXPECT_EQ(video[75] - video[74], gap + kFrame);
    for (size_t i = 0; i < video.size(); ++i)
        ASSERT_EQ(audio[i] - video[i], 2000) << "frame " << i;
}

TEST(BdavMuxerAudio, TrueHdWithoutAc3FramesIsNamed)
{
    TempFile f("truehd.m2ts");
    std::vector<EsEntry> in = avc_and_ac3();
    // Two TrueHD streams that differ only in content: 0x102 will carry TrueHD data alone, 0x103
    // packets that begin with the AC-3 sync word 0x0B77.
    in.push_back(EsEntry::made_up(0x83, 0x102));
    in.push_back(EsEntry::made_up(0x83, 0x103));
    BdavMuxer m(f.path, in);
    // No clock reference is sent in this test, so the origin gives the time stamps their starting
    // point.
    m.set_clock_origin(0);
    for (int i = 0; i < 4; ++i) {
        m.write_pes(pes(0x102, 0xBD, uint64_t(i * 1500), Bytes{0xF8, 0x72, 0x6F, 0xBA, 0x00, 0x00}));
        Bytes ac3(100, 0x00);
        ac3[0] = 0x0B;
        ac3[1] = 0x77;
        m.write_pes(pes(0x103, 0xBD, uint64_t(i * 1500), ac3));
    }
    m.finish();
    ASSERT_EQ(m.warnings().size(), 1u);
    // The warning names the input's PID, not the one on the disc, and stream 0x0103 stays unnamed
    // because AC-3 frames were found in it.
    EXPECT_EQ(m.warnings()[0],
              "TrueHD stream 0x0102 has no AC-3 frames: players that decode only the AC-3 part stay silent");
}

TEST(BdavMuxerAudio, DtsPriorityCountsPerPid)
{
    TempFile f("dts.m2ts");
    // A 512-byte DTS core frame: sync word, then FSIZE 511 at bit 14.
    Bytes frame(512, 0x00);
    const uint8_t head[] = {0x7F, 0xFE, 0x80, 0x01, 0xFC, 0x3C, 0x1F, 0xF0};
    std::copy(std::begin(head), std::end(head), frame.begin());
    // One DTS stream whose packets all have priority 0, and one that mixes priority 1 for the core
    // with priority 0 for the extension. Priority 0 may mean extension only on a PID that also
    // uses 1.
    std::vector<EsEntry> in = {EsEntry::made_up(0x82, 0x200), EsEntry::made_up(0x86, 0x201)};
    {
        BdavMuxer m(f.path, in);
        m.set_clock_origin(0);
        for (int i = 0; i < 4; ++i) {
            m.write_pes(pes(0x200, 0xBD, uint64_t(i * 960), frame, -1, 0));            // ordinary .ts: all priority 0
            m.write_pes(pes(0x201, 0xFD, uint64_t(i * 960), frame, -1, 1));            // core
            m.write_pes(pes(0x201, 0xFD, uint64_t(i * 960), Bytes(300, 0x64), -1, 0)); // extension
        }
        m.finish();
    }
    int starts_200 = 0, starts_201 = 0;
    for (const Bytes& sp : read_source_packets(f.path)) {
        if (!(sp[5] & 0x40))
            continue;
        if (pid_of(sp) == 0x1100) {
            ++starts_200;
            // The input had priority 0 here; the output sets the bit on the audio it keeps.
            EXPECT_EQ(sp[5] & 0x20, 0x20);
        }
        if (pid_of(sp) == 0x1101)
            ++starts_201;
    }
    EXPECT_EQ(starts_200, 4) << "a stream without a core/extension split keeps all its audio";
    // Eight PES packets went in on this PID, and the four of priority 0 must be gone.
    EXPECT_EQ(starts_201, 4) << "a split stream keeps its core only";
}

TEST(BdavMuxerFailures, NamesWhatCouldNotBeWritten)
{
    try {
        // A file that cannot be created is reported by the constructor, before any packet is sent.
        BdavMuxer m("/nonexistent-folder/00000.m2ts", avc_and_ac3());
        ADD_FAILURE() << "created a file in a missing folder";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "create m2ts error");
    }
    // A full disk, played by a file-size limit: the write fails with EFBIG.
    const fs::path folder = fs::temp_directory_path() / ("velmora_full_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // By default this signal ends the process. Ignored, it lets the write return EFBIG, which the
    // muxer can then report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    {
        // Opened before the limit is lowered, so that creating the file succeeds and only the
        // later writing fails.
        BdavMuxer m(folder / "00000.m2ts", avc_and_ac3());
        rlimit small = old_limit;
        // Only the soft limit is lowered, so the old value can be set again without privileges. 30
        // pictures of 17 packets take 97920 bytes, well past these 65536.
        small.rlim_cur = 64 * 1024;
        ::setrlimit(RLIMIT_FSIZE, &small);
        // Outside the try on purpose of the check: the error has to come out of finish, and an
        // exception from here would fail the test.
        write_video_title(m, 0, 30);
        try {
            m.finish();
            ADD_FAILURE() << "a full disk was reported as success";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "write error (File too large)");
        }
        ::setrlimit(RLIMIT_FSIZE, &old_limit);
    }
    // Checked after the muxer's scope has ended and the old limit is back, so whatever the muxer
    // cleans up has been done by now.
    EXPECT_TRUE(fs::is_empty(folder)) << "nothing is left of the failed stream file";
    fs::remove_all(folder);
}
