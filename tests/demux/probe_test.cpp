/*
 * Checks how an input is recognised and opened: first kind detection on raw bytes, then the probe
 * that turns a file into a catalogue of streams and an open demultiplexer. Transport streams are
 * built packet by packet in a TsFile, padded past the detection window, written to a temporary
 * file by Probe and compared with what the probe reports. Refusals are compared by the innermost
 * text of the nested exception. The closing tests need no file: they hand made-up values to the
 * DTCP descriptor search, the duration arithmetic and the length text.
 */
#include "common/error.h"
#include "demux/probe.h"
#include "demux/ts_demuxer.h"
#include "support/ts_builder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmora;
using namespace velmora::testing;

namespace {

// The sequence parameter set of a 1920x1080 interlaced x264 stream at 29.97.
const Bytes kAvcSps = {0x00, 0x00, 0x00, 0x01, 0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9, 0x40, 0x78, 0x04, 0x4F, 0xDE,
                       0x02, 0x20, 0x00, 0x00, 0x7D, 0x20, 0x00, 0x1D, 0x4C, 0x03, 0xE2, 0xC5, 0xB2, 0xC0};
// The sixth byte, 0x40, holds bsid in its top five bits: 0x40 >> 3 = 8, plain AC-3.
const Bytes kAc3Frame = {0x0B, 0x77, 0x00, 0x00, 0x14, 0x40, 0xE0, 0x00, 0x00, 0x00};
const Bytes kDtsFrame = {0x7F, 0xFE, 0x80, 0x01, 0xFC, 0x3C, 0x5F, 0xDE, 0x34, 0x00};

// Gives the innermost message of the exception f throws, or an empty string when it throws
// nothing, so a refusal that does not happen shows up as a mismatch with the expected text.
// Exceptions not derived from std::exception pass through.
std::string failure_text(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return innermost_text(e);
    }
    return "";
}

// Probes bytes written to a temporary file: 0 and the catalogue with the
// demultiplexer left open, -1 for no streams, -2 for a failure.
struct Probe {
    int result = 0;
    ProbedInput probed;
    // Borrowed from probed, which must keep its catalogue for as long as this is used. It stays
    // null for both -1 and -2.
    InputCatalogue* catalogue = nullptr;
    std::string error;

    Probe(const std::string& name, const Bytes& bytes)
    {
        const auto path = write_temp(name, bytes);
        try {
            probed = probe_input(path.string());
            catalogue = probed.catalogue.get();
            result = catalogue ? 0 : -1;
        } catch (const Error& e) {
            // The outer exception carries just the word "error"; the reason is nested inside it
            // and is fetched by innermost_text.
            EXPECT_STREQ(e.what(), "error");
            error = innermost_text(e);
            result = -2;
        }
    }
    // Call it only after result has been checked to be 0, as the pointer is dereferenced
    // unchecked.
    Demuxer& demuxer() { return *probed.demuxer; }
};

// Padding so that kind detection sees its 1344 bytes.
void pad(TsFile& ts, int packets = 8)
{
    // Eight packets give 8 * 188 = 1504 bytes; seven would give 1316, below the 1344 needed. PID
    // 0x1FFF marks null packets, which belong to no stream.
    uint8_t cc = 0;
    for (int i = 0; i < packets; ++i)
        ts.add(make_packet({.pid = 0x1FFF, .continuity = cc++, .payload = Bytes(184, 0xFF)}));
}

// Adds interleaved video and AC-3 PES packets, with the clock reference on the video PID. On the
// 90 kHz clock a video frame lasts 3003 ticks (29.97 per second) and an audio frame 2880 ticks (32
// ms, or 1536 samples at 48 kHz).
void add_av(TsFile& ts, uint16_t video_pid, uint16_t audio_pid, int frames = 3)
{
    // Both continuity counters start at 0 on each call, whatever was added on these PIDs before.
    uint8_t cc_v = 0, cc_a = 0;
    for (int i = 0; i < frames; ++i) {
        Bytes es = kAvcSps;
        // At 300 bytes the payload exceeds the 184 a transport packet can hold, so each video PES
        // spans several packets.
        es.resize(300, 0xAA);
        ts.add(packetize_pes(video_pid, make_pes(0xE0, 90000 + 3003 * uint64_t(i), es, 0), cc_v,
                             pcr_of(90000 + 3003 * uint64_t(i))));
        Bytes audio = kAc3Frame;
        audio.resize(120, 0);
        ts.add(packetize_pes(audio_pid, make_pes(0xBD, 90000 + 2880 * uint64_t(i), audio), cc_a));
    }
}

} // namespace

TEST(KindDetectionTest, Table)
{
    // Makes a zeroed buffer with the sync byte 0x47 at first, first + step and so on up to the
    // end.
    auto ts_at = [](size_t first, size_t step, size_t size) {
        Bytes b(size, 0x00);
        for (size_t i = first; i < size; i += step)
            b[i] = 0x47;
        return b;
    };
    // Sync bytes at six places for both spacings, 188 and 192, so the two tests match and the
    // table shows that 188 wins.
    Bytes both(1344, 0);
    for (size_t k = 0; k <= 5; ++k)
        both[188 * k] = both[192 * k] = 0x47;
    Bytes pg(1344, 0);
    pg[0] = 'p';
    pg[1] = 'G';
    Bytes ps(1344, 0);
    // A pack header placed at offset 20, so it is found only by searching beyond the start of the
    // buffer.
    const Bytes pack = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0, 0, 3, 0xF8};
    std::copy(pack.begin(), pack.end(), ps.begin() + 20);
    Bytes mkv(1344, 0x11);
    const Bytes ebml = {0x1A, 0x45, 0xDF, 0xA3};
    // The four EBML bytes fill offsets 1340 to 1343, the very last place in the window where they
    // fit whole.
    std::copy(ebml.begin(), ebml.end(), mkv.begin() + 1340);
    // A pack header that a skipped packet hides is not found.
    Bytes hidden(1344, 0);
    // The length field 0x0020 makes this packet 6 + 32 = 38 bytes long, so the pack header copied
    // to offset 8 lies inside it and is stepped over.
    const Bytes skipped = {0, 0, 1, 0xE0, 0x00, 0x20};
    std::copy(skipped.begin(), skipped.end(), hidden.begin());
    std::copy(pack.begin(), pack.end(), hidden.begin() + 8);

    struct Case {
        const char* name;
        Bytes head;
        int kind; // 0: "not a valid", -1: "too short"
    } cases[] = {
        {"1343 bytes", ts_at(0, 188, 1343), -1},
        {"1344 bytes", ts_at(0, 188, 1344), int(InputKind::Ts188)},
        {"192 at 4", ts_at(4, 192, 1344), int(InputKind::Ts192)},
        {"204 at 0", ts_at(0, 204, 1344), int(InputKind::Ts204)}, // DVB capture with parity
        {"188 at 191", ts_at(191, 188, 1344), int(InputKind::Ts188)},
        {"188 at 192", ts_at(192, 188, 1344), 0},
        {"both tests", both, int(InputKind::Ts188)},
        {"graphics", pg, int(InputKind::GraphicsStream)},
        {"pack header", ps, int(InputKind::ProgramStream)},
        {"EBML at the end", mkv, int(InputKind::Matroska)},
        {"pack inside a packet", hidden, 0},
        {"zeros", Bytes(4000, 0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Relies on the kinds in the table having values above 0, since 0 and -1 are taken to
        // choose the expected message.
        if (c.kind > 0) {
            EXPECT_EQ(int(detect_input_kind(c.head.data(), c.head.size())), c.kind);
        } else {
            EXPECT_EQ(failure_text([&] { detect_input_kind(c.head.data(), c.head.size()); }),
                      c.kind < 0 ? "The specified file is too short"
                                 : "The specified file is not a valid TS/M2TS/EVOB/MKV file");
        }
    }
}

TEST(ProbeTest, CatalogueFromPatAndPmt)
{
    TsFile ts;
    uint8_t cc = 0;
    ts.add(packetize_section(0, make_pat({{1, 0x100}}), cc));
    // Three streams are listed but packets follow for only two; PID 0x1200 is known from the table
    // alone. The descriptor lists are left empty, so attributes can come only from the streams
    // themselves.
    ts.add(packetize_section(0x100, make_pmt(0x1011, {}, {{0x1B, 0x1011, {}}, {0x81, 0x1100, {}}, {0x06, 0x1200, {}}}),
                             cc));
    add_av(ts, 0x1011, 0x1100, 30);
    pad(ts);
    Probe p("catalogue.ts", ts.bytes());
    ASSERT_EQ(p.result, 0) << p.error;
    const InputCatalogue& c = *p.catalogue;
    ASSERT_EQ(c.stream_count, 3);
    EXPECT_EQ(c.packet_format, 1);
    // The clock runs from frame 0 to frame 29, which is 29 intervals and not 30: 29 * 3003 / 90000
    // = 0.9676 seconds.
    EXPECT_NEAR(c.duration_seconds, 29 * 3003 / 90000.0, 1e-4);
    EXPECT_EQ(c.streams[0].pid, 0x1011);
    EXPECT_EQ(c.streams[0].name, "AVC Video Stream");
    EXPECT_EQ(c.streams[0].selected, 1);
    EXPECT_EQ(c.streams[1].name, "Dolby Digital Audio Stream");
    // A stream type outside the table: listed, unselected, type 0.
    EXPECT_EQ(c.streams[2].pid, 0x1200);
    EXPECT_EQ(c.streams[2].name, "Unknown type of Stream");
    EXPECT_EQ(c.streams[2].stream_type, 0);
    EXPECT_EQ(c.streams[2].selected, 0);
    // The attribute pass reached the streams.
    EXPECT_EQ(p.demuxer().streams[0].video_format, 4);
    EXPECT_EQ(p.demuxer().streams[0].frame_rate, 4);
    EXPECT_EQ(p.demuxer().streams[1].sampling_frequency, 1);
    EXPECT_EQ(p.demuxer().streams[1].audio_presentation, 6);
}

TEST(ProbeTest, BdavPatInEitherOrderAndPmtOverTwoPackets)
{
    // Enough streams with descriptors to push the PMT past one packet.
    std::vector<PmtStream> streams = {{0x1B, 0x1011, {}}};
    // Each audio entry takes 5 bytes plus 11 of descriptors, so twelve make 192 bytes, already
    // more than one packet holds.
    for (int i = 0; i < 12; ++i)
        streams.push_back(
            {0x81, uint16_t(0x1100 + i), Bytes{0x05, 0x04, 'A', 'C', '-', '3', 0x81, 0x03, 0x08, 0xC8, 0x0F}});
    const Bytes pmt = make_pmt(0x1001, {}, streams);
    // A packet's 184 payload bytes lose one to the pointer field that precedes a section, leaving
    // 183.
    ASSERT_GT(pmt.size(), 183u);
    // The entry for program 0 names the network PID and not a PMT, so it has to be passed over
    // wherever it stands.
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "program 1 first" : "program 0 first");
        TsFile ts;
        uint8_t cc = 0;
        ts.add(
            packetize_section(0, reversed ? make_pat({{1, 0x100}, {0, 0x1F}}) : make_pat({{0, 0x1F}, {1, 0x100}}), cc));
        ts.add(packetize_section(0x100, pmt, cc));
        add_av(ts, 0x1011, 0x1100);
        pad(ts);
        Probe p("bdav.m2ts", ts.bytes(true));
        ASSERT_EQ(p.result, 0) << p.error;
        EXPECT_EQ(p.catalogue->stream_count, 13);
        EXPECT_EQ(p.catalogue->packet_format, 2);
        // The last entry keeps its descriptors across the packet boundary: 5 + 11 = 16 bytes.
        EXPECT_EQ(p.demuxer().streams[12].es_length(), 16);
    }
}

TEST(ProbeTest, StreamsFromPesHeadersWithoutAUsablePmt)
{
    // A PAT whose only program is numbered 2 names no PMT: recognise from PES.
    TsFile ts;
    uint8_t cc = 0, cc_v = 0, cc_d = 0;
    ts.add(packetize_section(0, make_pat({{2, 0x100}}), cc));
    // The first video PES holds no sequence parameter set: tried again at the next.
    ts.add(packetize_pes(0x1011, make_pes(0xE0, 9000, Bytes(200, 0xAB), 0), cc_v, pcr_of(9000)));
    Bytes both = kAc3Frame; // AC-3 (bsid 8) is tried before DTS
    both.insert(both.end(), kDtsFrame.begin(), kDtsFrame.end());
    ts.add(packetize_pes(0x1100, make_pes(0xBD, 9000, both), cc));
    ts.add(packetize_pes(0x1101, make_pes(0xBD, 9000, kDtsFrame), cc_d));
    ts.add(packetize_pes(0x1102, make_pes(0xC0, 9000, Bytes(50, 0xFF)), cc));
    ts.add(packetize_pes(0x1103, make_pes(0xBD, 9000, Bytes{0xA0, 0x01, 0x02}), cc));
    add_av(ts, 0x1011, 0x1100);
    pad(ts);
    Probe p("pes.ts", ts.bytes());
    ASSERT_EQ(p.result, 0) << p.error;
    std::vector<std::pair<int, int>> got;
    for (const EsEntry& e : p.demuxer().streams)
        got.emplace_back(e.pid(), e.stream_type());
    // The order is that of recognition, not of PID or first appearance: the video PID comes first
    // in the file but last here, because its first PES could not be identified.
    const std::vector<std::pair<int, int>> want = {
        {0x1100, 0x81}, {0x1101, 0x85}, {0x1102, 0x04}, {0x1103, 0x80}, {0x1011, 0x1B}};
    EXPECT_EQ(got, want);
    // A made-up entry: stream_type and PID, then the descriptor the attribute pass wrote.
    EXPECT_EQ(Bytes(p.demuxer().streams[0].es_bytes.begin(), p.demuxer().streams[0].es_bytes.begin() + 3),
              (Bytes{0x81, 0xF1, 0x00}));
}

TEST(ProbeTest, NoTablesAndNothingRecognisedShowsTheMessage)
{
    // Null packets alone still pass as a transport stream, so the outcome is a catalogue-less
    // result with a message and not an exception.
    TsFile ts;
    pad(ts, 20);
    Probe p("empty.ts", ts.bytes());
    EXPECT_EQ(p.result, -1);
    EXPECT_STREQ(p.probed.no_streams, kNoStreamsMessage);
}

TEST(ProbeTest, FailuresCarryTheInnerText)
{
    // ES_info_length 189 is refused, 188 accepted when the bytes are there.
    for (int length : {188, 189}) {
        // Zero bytes read as descriptors of tag 0 and length 0, so it is the total length that
        // decides the outcome and not their content.
        Bytes pmt = make_pmt(0x1011, {}, {{0x1B, 0x1011, Bytes(size_t(length), 0x00)}});
        TsFile ts;
        uint8_t cc = 0;
        ts.add(packetize_section(0, make_pat({{0, 0x1F}, {1, 0x100}}), cc));
        ts.add(packetize_section(0x100, pmt, cc));
        add_av(ts, 0x1011, 0x1100);
        pad(ts);
        Probe p("esinfo.ts", ts.bytes());
        if (length == 188) {
            EXPECT_EQ(p.result, 0) << p.error;
        } else {
            EXPECT_EQ(p.result, -2);
            EXPECT_EQ(p.error, "descriptors data too long");
        }
    }
    struct Case {
        const char* name;
        Bytes bytes;
        std::string inner;
    } cases[] = {
        {"short", Bytes(1343, 0x47), "The specified file is too short"},
        {"garbage", Bytes(5000, 0x5A), "The specified file is not a valid TS/M2TS/EVOB/MKV file"},
    };
    for (const Case& c : cases) {
        Probe p(c.name, c.bytes);
        EXPECT_EQ(p.result, -2) << c.name;
        EXPECT_EQ(p.error, c.inner) << c.name;
    }
    EXPECT_EQ(failure_text([&] { probe_input("/nonexistent/velmora/file.ts"); }),
              "cannot open the file: No such file or directory");
}

// A FIFO, a folder and a device are refused at once; a plain open() of the
// FIFO would wait for a writer for ever.
TEST(ProbeTest, OnlyRegularFilesAreOpened)
{
    // Only the folder of the temporary file is wanted; it holds the FIFO and is itself one of the
    // refused paths.
    const auto folder = write_temp("placeholder", {}).parent_path();
    const std::string fifo = (folder / "input.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, folder.string(), std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        // Run on another thread, so that a probe that blocks can be noticed here instead of
        // hanging the whole test.
        auto probe = std::async(std::launch::async, [path] { return failure_text([&] { probe_input(path); }); });
        if (probe.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Let the blocked open() go, so that the failure is reported.
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            ADD_FAILURE() << "the probe waits on it";
            probe.wait();
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        EXPECT_EQ(probe.get(), "not a regular file");
    }
}

// A Matroska time code at 2^63 (the fuzzer's find, behind an EBML header):
// refused with the reason, never a negative duration.
TEST(ProbeTest, MatroskaTimeCodeAt2To63IsRefused)
{
    Bytes bytes = {0x1A, 0x45, 0xDF, 0xA3, 0x80, 0x18, 0x53, 0x80, 0x67, 0x9e, 0x1f, 0x43, 0xb6, 0x75,
                   0xff, 0xe7, 0x8b, 0x91, 0x01, 0x00, 0x30, 0x0e, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // Lifts the input over the 1344-byte minimum; otherwise it would be refused as too short
    // before the Matroska data was looked at.
    bytes.resize(2000, 0x00);
    Probe p("timecode.mkv", bytes);
    EXPECT_EQ(p.result, -2);
    EXPECT_EQ(p.error, "Matroska time stamp out of range");
}

TEST(DtcpTest, ProgramDescriptors)
{
    // Wraps a PMT with the given program descriptors in one packet. The record's offset 5 skips
    // the 4-byte packet header and the pointer field, so it points at the section. The section
    // must fit in 183 bytes, as resize would cut a longer one.
    auto pmt_section = [](const Bytes& descriptors) {
        const Bytes section = make_pmt(0x1011, descriptors, {{0x1B, 0x1011, {}}});
        Bytes packet = make_packet({.pid = 0x100, .unit_start = true, .payload = [&] {
                                        Bytes b = {0};
                                        b.insert(b.end(), section.begin(), section.end());
                                        b.resize(184, 0xFF);
                                        return b;
                                    }()});
        return SectionRecord{packet, 5};
    };
    const Bytes dtcp = {0x88, 0x04, 0x0F, 0xFF, 0x12, 0x34};
    const Bytes ca = {0x09, 0x04, 0x06, 0x04, 0xE1, 0x00};
    Bytes ca_then_dtcp = ca;
    ca_then_dtcp.insert(ca_then_dtcp.end(), dtcp.begin(), dtcp.end());

    // The CA descriptor in front has another tag and must be stepped over by its length.
    EXPECT_EQ(find_dtcp_descriptor(pmt_section(ca_then_dtcp)), dtcp);
    EXPECT_EQ(find_dtcp_descriptor(pmt_section(dtcp)), dtcp);
    // Cut to five bytes, the descriptor still claims a length of 4, which would reach past the end
    // of the loop.
    EXPECT_FALSE(find_dtcp_descriptor(pmt_section(Bytes(dtcp.begin(), dtcp.begin() + 5))));
    // Same tag and length, but the identifier is 0x0FFE and not 0x0FFF.
    EXPECT_FALSE(find_dtcp_descriptor(pmt_section({0x88, 0x04, 0x0F, 0xFE, 0, 0})));
    EXPECT_FALSE(find_dtcp_descriptor(pmt_section({})));
}

TEST(DurationTest, TheClockWrapIsAdded)
{
    TsDemuxer d(InputKind::Ts188, memory_reader({}), 0);
    // The first reference lies one second of the 27 MHz clock before the wrap and the last one
    // second after it. The plain difference is negative; adding kPcrWrap gives 54000000 ticks, or
    // 2 seconds.
    d.first_pcr = kPcrWrap - 27000000;
    d.last_pcr = 27000000;
    EXPECT_DOUBLE_EQ(d.stream_duration(), 2.0);
    // With both fields at -1 the duration is 0.
    d.first_pcr = d.last_pcr = -1;
    EXPECT_DOUBLE_EQ(d.stream_duration(), 0.0);
}

TEST(LengthTextTest, JobListForm)
{
    // 3725.96 is 3600 + 2 * 60 + 5.96: the fraction is dropped, not rounded up to 6.
    EXPECT_EQ(length_text(3725.96f), "01:02:05");
    EXPECT_EQ(length_text(0), "00:00:00");
}
