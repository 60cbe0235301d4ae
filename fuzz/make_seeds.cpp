// Writes the seed corpora of the fuzz targets: hand-built transport streams
// for the cases encoders never write (BDAV tables, DTCP, a program map table
// over several packets, no tables at all, clock wraps, garbage before the
// first packet), codec headers for the header parsers, argv lists and
// subtitle files.
//   make_seeds OUTDIR
// OUTDIR/<target>/ is created for each target.
//   make_seeds --payloads DIR FILE...
// writes the first PES payloads of every stream of the transport streams
// FILE... into DIR as inputs of the header-parser target.
//   make_seeds --audio DIR FILE...
// writes the first payloads of every audio stream of FILE... (any input kind)
// that the converter takes into DIR as inputs of the converter target.

#include "common/error.h"
#include "convert_inputs.h"
#include "demux/probe.h"
#include "demux/ts_demuxer.h"
#include "stream_types.h"
#include "support/ts_builder.h"

#include <algorithm>
#include <map>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace velmora::testing;
namespace fs = std::filesystem;

namespace {

// Root that write_seed puts its target folders under. main sets it once to OUTDIR for the built-in
// corpora. payload_seeds and audio_seeds instead set it to the parent of their DIR and pass DIR's
// last component as the target, so that for seeds/es the two parts join to seeds/es again.
fs::path g_out;

// Creates the target's folder on demand and replaces a seed of the same name. A file that can't be
// opened ends the whole program with status 1, as every later seed would go to the same tree.
void write_seed(const std::string& target, const std::string& name, const Bytes& bytes)
{
    const fs::path dir = g_out / target;
    fs::create_directories(dir);
    std::FILE* f = std::fopen((dir / name).c_str(), "wb");
    if (!f) {
        std::perror((dir / name).c_str());
        std::exit(1);
    }
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// The first argument is taken by value, so concat(file, file) is sound: the insertion grows a copy
// while b still refers to the caller's unchanged buffer.
Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// x264's sequence parameter set of a 1920x1080 interlaced 29.97 stream.
const Bytes kAvcSps = {0x00, 0x00, 0x00, 0x01, 0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9, 0x40, 0x78, 0x04, 0x4F, 0xDE,
                       0x02, 0x20, 0x00, 0x00, 0x7D, 0x20, 0x00, 0x1D, 0x4C, 0x03, 0xE2, 0xC5, 0xB2, 0xC0};
// AC-3: 48 kHz, bsid 8, acmod 7.
const Bytes kAc3 = {0x0B, 0x77, 0x00, 0x00, 0x14, 0x40, 0xE0, 0x00, 0x00, 0x00};
// E-AC-3: bsid 16.
const Bytes kEac3 = {0x0B, 0x77, 0x00, 0xFF, 0x3F, 0x80, 0x00, 0x00};
// DTS core frame header: 48 kHz, 5.1.
const Bytes kDts = {0x7F, 0xFE, 0x80, 0x01, 0xFC, 0x3C, 0x3F, 0xE8, 0xB8, 0xC0, 0x00, 0x00};
// TrueHD major sync with its format info.
const Bytes kTrueHd = {0x00, 0x00, 0x00, 0x00, 0xF8, 0x72, 0x6F, 0xBA, 0x10, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// MPEG-2 sequence header 720x576 4:3 25 fps, then its sequence extension.
const Bytes kMpeg2 = {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x40, 0x23, 0xFF, 0xFF, 0xE0,
                      0x18, 0x00, 0x00, 0x01, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00};
// VC-1 advanced-profile sequence header 1920x1080 with display extension.
const Bytes kVc1 = {0x00, 0x00, 0x01, 0x0F, 0xDB, 0xFE, 0x3B, 0xF2, 0x1B, 0xCA, 0xFB, 0xF8, 0x86, 0xF0, 0xCC, 0x00};
// LPCM audio header of a Blu-ray stream (private_stream_1, first byte A0).
const Bytes kLpcm = {0xA0, 0x01, 0x00, 0x00};

// Every stream built by program() sends its packets on these two PIDs, whatever the program map
// table lists. A table that is to describe them must use the same values.
constexpr uint16_t kVideoPid = 0x1011;
constexpr uint16_t kAudioPid = 0x1100;

// Only ever lengthens: a payload already longer than n is kept whole. The 29 bytes of kAvcSps
// padded to 600 get 571 fill bytes behind them, so the header under test stays at the front.
Bytes padded(Bytes b, size_t n, uint8_t fill)
{
    b.resize(std::max(b.size(), n), fill);
    return b;
}

// Tables and PES packets of video and audio with a PCR on every video packet.
TsFile program(int frames, uint64_t pcr_start, const std::vector<PatProgram>& pat, uint16_t pmt_pid,
               const Bytes& program_descriptors, const std::vector<PmtStream>& pmt, const Bytes& video_es,
               const Bytes& audio_es, uint8_t audio_id = 0xBD)
{
    TsFile ts;
    // A transport stream counts continuity per PID, so the interleaved video and audio packets,
    // and each table, need a counter of their own. Sharing one would look like lost packets.
    uint8_t cc_pat = 0, cc_pmt = 0, cc_v = 0, cc_a = 0;
    ts.add(packetize_section(0, make_pat(pat), cc_pat));
    // An empty list leaves the table out altogether, while the program association table written
    // before it still points to pmt_pid.
    if (!pmt.empty())
        ts.add(packetize_section(pmt_pid, make_pmt(kVideoPid, program_descriptors, pmt), cc_pmt));
    for (int i = 0; i < frames; ++i) {
        // The clock runs at 27 MHz with 25 frames a second, so each frame adds 1,080,000 ticks. It
        // is a 33-bit count of 90 kHz ticks times 300, hence the modulus: a start 3,240,000 ticks
        // below the limit gives exactly 0 at frame 3.
        const uint64_t pcr = (pcr_start + uint64_t(i) * 27000000 / 25) % ((uint64_t(1) << 33) * 300);
        // Dividing by 300 turns the PCR into 90 kHz units, and 9000 of those put the PTS 100 ms
        // after the clock. Only the video packets are handed the PCR, which matches the table
        // naming the video PID as its clock source.
        ts.add(packetize_pes(kVideoPid, make_pes(0xE0, pcr / 300 + 9000, padded(video_es, 600, 0xAA), 0), cc_v, pcr));
        ts.add(packetize_pes(kAudioPid, make_pes(audio_id, pcr / 300 + 9000, padded(audio_es, 200, 0x55)), cc_a));
    }
    return ts;
}

void transport_seeds()
{
    const std::vector<PatProgram> plain{{1, 0x100}};
    // Program number 0 does not name a program map table but the network PID, so a reader must
    // pass over this entry to find program 1.
    const std::vector<PatProgram> bdav{{0, 0x001F}, {1, 0x100}};
    const std::vector<PmtStream> avc_ac3{{0x1B, kVideoPid, {}}, {0x81, kAudioPid, {}}};
    // Descriptor tag and length, then the four bytes the length counts.
    const Bytes dtcp = {0x88, 0x04, 0x0F, 0xFF, 0xFC, 0xFC};

    std::vector<std::pair<std::string, TsFile>> files;
    files.emplace_back("avc_ac3", program(6, 27000000, plain, 0x100, {}, avc_ac3, kAvcSps, kAc3));
    // The table still declares the audio as 0x81 while the payload starts with the E-AC-3 header,
    // so the declared type and the payload's bsid differ.
    files.emplace_back("bdav_dtcp", program(4, 27000000, bdav, 0x100, dtcp, avc_ac3, kAvcSps, kEac3));
    files.emplace_back("mpeg2_dts",
                       program(4, 0, plain, 0x100, {}, {{0x02, kVideoPid, {}}, {0x82, kAudioPid, {}}}, kMpeg2, kDts));
    files.emplace_back("vc1_truehd",
                       program(4, 0, plain, 0x100, {}, {{0xEA, kVideoPid, {}}, {0x83, kAudioPid, {}}}, kVc1, kTrueHd));
    // The clock wraps past 2^33 ticks of 90 kHz in the middle.
    files.emplace_back("pcr_wrap", program(8, (uint64_t(1) << 33) * 300 - 27000000 * 3 / 25, plain, 0x100, {}, avc_ac3,
                                           kAvcSps, kAc3));
    // No program map table: the streams are recognised from the PES headers.
    files.emplace_back("no_pmt_lpcm", program(4, 0, plain, 0x100, {}, {}, kAvcSps, kLpcm));
    // With no table the PES stream id is what tells the audio's kind: 0xC0 is an MPEG audio id,
    // where the other streams use the default 0xBD of private stream 1.
    files.emplace_back("no_pmt_mpeg_audio", program(4, 0, plain, 0x100, {}, {}, kMpeg2, Bytes(50, 0xFF), 0xC0));
    // A program map table of many streams with descriptors spans packets.
    std::vector<PmtStream> many;
    // Each entry takes 5 bytes plus its 6-byte descriptor, so 24 of them fill 264 bytes, more than
    // the 184 a single packet can carry. Types alternate between 0x90 and 0x81 on PIDs 0x1200 to
    // 0x1217, none of which carries packets in this stream.
    for (uint16_t i = 0; i < 24; ++i)
        many.push_back({uint8_t(i % 2 ? 0x81 : 0x90), uint16_t(0x1200 + i), {0x05, 0x04, 'H', 'D', 'M', 'V'}});
    // Last in the list, behind the 264 bytes of the other entries, so the one PID here that both
    // is listed and has packets is found only when the section is joined over its packets.
    many.push_back({0x1B, kVideoPid, {}});
    files.emplace_back("long_pmt", program(3, 0, plain, 0x100, {}, many, kAvcSps, kAc3));

    // Each stream is written in both packet layouts. The author target detects the kind itself and
    // goes on for either, so it gets both as well.
    for (auto& [name, ts] : files) {
        write_seed("ts188", name + ".ts", ts.bytes(false));
        write_seed("ts192", name + ".m2ts", ts.bytes(true));
        write_seed("probe", name + ".ts", ts.bytes(false));
        write_seed("probe", name + ".m2ts", ts.bytes(true));
        write_seed("author", name + ".ts", ts.bytes(false));
        write_seed("author", name + ".m2ts", ts.bytes(true));
    }
    // A copy of avc_ac3, taken after the loop so that the plain seeds are written without the
    // garbage.
    TsFile garbage = files.front().second;
    // The garbage is made of 0x47, the sync byte itself, and is shorter than one packet. A reader
    // that trusts the first sync byte it meets would start at the wrong place; it has to check
    // that more follow at packet distance.
    garbage.leading_garbage = Bytes(77, 0x47);
    write_seed("ts188", "garbage_first.ts", garbage.bytes(false));
    write_seed("ts192", "garbage_first.m2ts", garbage.bytes(true));
}

// Presentation-graphics records: "PG", PTS, DTS, segment type, length, data.
void graphics_seeds()
{
    Bytes file;
    const struct {
        uint8_t type;
        Bytes data;
    } segments[] = {
        {0x16,
         {0x07, 0x80, 0x04, 0x38, 0x10, 0x00, 0x00, 0x80, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x00}},                                                       // presentation composition
        {0x17, {0x01, 0x00, 0x00, 0x00, 0x00, 0x07, 0x80, 0x04, 0x38}}, // window definition
        {0x14, {0x00, 0x00, 0x00, 0x10, 0x80, 0x80, 0x80, 0xFF}},       // palette
        {0x15, {0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x0A, 0x00, 0x04, 0x00, 0x02, 0x01, 0x00, 0x00}}, // object
        {0x80, {}}, // end of display set
    };
    // In 90 kHz ticks: the three display sets are stamped at 1, 2 and 3 seconds, and all segments
    // of one set share its time.
    uint32_t pts = 90000;
    for (int set = 0; set < 3; ++set) {
        for (const auto& s : segments) {
            // Thirteen header bytes with big-endian numbers; the DTS is left at zero. The end
            // segment has no data, so its record is this header alone with length 0.
            const Bytes record = {'P',
                                  'G',
                                  uint8_t(pts >> 24),
                                  uint8_t(pts >> 16),
                                  uint8_t(pts >> 8),
                                  uint8_t(pts),
                                  0,
                                  0,
                                  0,
                                  0,
                                  s.type,
                                  uint8_t(s.data.size() >> 8),
                                  uint8_t(s.data.size())};
            // One set comes to 115 bytes: five headers of 13 and 50 bytes of segment data. The
            // three sets make 345.
            file = concat(concat(file, record), s.data);
        }
        pts += 90000;
    }
    // Kind detection needs 1344 bytes.
    while (file.size() < 1400)
        file = concat(file, file);
    // Doubling has taken the 345 bytes through 690 and 1380 to 2760. Each repeat begins again at 1
    // second, so the seed also holds time stamps that jump back.
    write_seed("pgs", "display_sets.sup", file);
    write_seed("probe", "display_sets.sup", file);
}

void es_seeds()
{
    // Input layout: stream-type index, flags, payload.
    const struct {
        // Position in fuzz::kStreamTypes, not a stream type. The target looks it up in that table,
        // so reordering the table means changing these numbers too.
        uint8_t type_index;
        const char* name;
        Bytes payload;
    } seeds[] = {
        {0, "mpeg2", kMpeg2}, {1, "avc", kAvcSps},    {2, "vc1", kVc1},
        {4, "ac3", kAc3},     {7, "eac3", kEac3},     {5, "dts", kDts},
        {8, "dtshd", kDts},   {6, "truehd", kTrueHd}, {1, "avc_aud", concat({0x00, 0x00, 0x01, 0x09, 0x10}, kAvcSps)},
    };
    // The second seed's flags byte 0x21 has bit 0 set and 0x21 >> 2 = 8, the number of descriptor
    // bytes. The target does not skip those 8 bytes afterwards, so its parsers see them in front
    // of the payload, and it also derives their start offset from the same flags.
    for (const auto& s : seeds) {
        // Zero flags mean no descriptors, no preset video format, and a start offset of 0 for the
        // single parsers.
        write_seed("es_parsers", s.name, concat({s.type_index, 0x00}, s.payload));
        // With program map descriptors already there (flags bit 0, 8 bytes).
        write_seed("es_parsers", std::string(s.name) + "_described",
                   concat({s.type_index, 0x21}, concat({0x05, 0x06, 'H', 'D', 'M', 'V', 0xFF, 0x1B}, s.payload)));
    }
}

// Copies byte for byte, so the escaped UTF-8 and code page bytes arrive unchanged. A literal
// passed here ends at its first NUL, which is why seeds with zero bytes are put together in
// another way.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The two lengths must match the strings that follow without a separator: 4 and 8 split
// InfoLanguage into Info and Language. The target keeps only the low five bits, so neither can
// exceed 31.
void ini_seeds()
{
    // Input layout: section length, key length, section, key, file text.
    write_seed("ini", "language",
               concat({4, 8}, text("InfoLanguage\xEF\xBB\xBF[Info]\r\nLanguage = Deutsch\r\n"
                                   "[VELMORA_DLG]\r\nstrNoDiscInfo=\"Keine Disc \"\r\n"
                                   "; comment\r\nbtnStartInfo=Start#13#19#17\r\n")));
    // Section and key differ in case from those looked up, the key occurs twice, and there is a
    // header without its bracket, a key without a value, a value without a key, and blanks around
    // names.
    write_seed("ini", "colour",
               concat({5, 9}, text("ColorBackColor[color]\nbackcolor=0x202020\nBackColor=dup\n"
                                   "[Color\nkey\n=value\n  [ Color ]  \n TextColor = 255 \n")));
    // The value holds characters of two, three and four bytes, then a lone lead byte with nothing
    // to continue it.
    write_seed("ini", "utf8",
               concat({11, 13}, text("VELMORA_DLGstrNoDiscInfo[VELMORA_DLG]\nstrNoDiscInfo="
                                     "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x92\xBF\xC3\n")));
}

// Joins with a NUL between words and none at the end. The target adds the last word when the input
// runs out, so a closing NUL would give it an extra empty argument.
Bytes words(const std::vector<std::string>& ws)
{
    Bytes b;
    for (size_t i = 0; i < ws.size(); ++i) {
        if (i)
            b.push_back(0);
        b.insert(b.end(), ws[i].begin(), ws[i].end());
    }
    return b;
}

// The first byte picks the reader (0 SRT, 1 WebVTT, 2 ASS, 3 one WebVTT
// cue), the character set (bits 2-3) and a style on the first line (bit 4).
void text_subtitle_seeds()
{
    // The second cue ends before it starts and the third begins before the first, so times are
    // neither in order nor all positive in length.
    write_seed(
        "text_subtitles", "srt",
        concat({0x00}, text("1\r\n00:00:01,000 --> 00:00:04,000\r\n<i>Hello</i> <font color=\"#FF0000\">red"
                            "</font>\r\n{\\an8}top\r\n\r\n2\r\n00:00:03,500 --> 00:00:02,000\r\nbackwards\r\n\r\n"
                            "3\r\n00:00:00,500 --> 00:00:01,000\r\nearly\r\n")));
    // 0x14 is reader 0 with character set 1 and the style bit, which is why a style line stands
    // before the first cue.
    write_seed(
        "text_subtitles", "srt_1251_styled",
        concat({0x14}, text("size=48,colour=yellow,margin=40\n\n1\n00:00:01,000 --> 00:00:02,000\n\xCF\xF0\xE8\n")));
    write_seed("text_subtitles", "webvtt",
               concat({0x01}, text("WEBVTT\n\nNOTE x\n\nSTYLE\n::cue {}\n\nid\n00:01.000 --> 00:04.000 line:10% "
                                   "position:20%,line-left align:start\n<v Bob>Hi &amp; <c.yellow>bye</c>\n\n"
                                   "01:00:00.000 --> 01:00:01.000 line:-2 vertical:rl\n<b>b</b><00:00:01.500>k\n")));
    // The second event starts before the first, and its text contains a comma: splitting must stop
    // at the last field that Format names.
    write_seed(
        "text_subtitles", "ass",
        concat({0x02}, text("[Script Info]\nScriptType: v4.00+\nPlayResX: 1280\n\n[V4+ Styles]\nFormat: Name, "
                            "Fontname\nStyle: Default,Arial\n\n[Fonts]\nfontname: a.ttf\n!!!!\n\n[Events]\n"
                            "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
                            "Dialogue: 0,0:00:01.00,0:00:03.00,Default,,0,0,0,,{\\k20}Ka{\\kf30}ra{\\jitter1}\n"
                            "Dialogue: 1,0:00:00.50,0:00:02.00,Default,,0,0,0,,{\\pos(10,10)}sign, with commas\n")));
    // 0x0A is reader 2 with character set 2. The text follows a little-endian UTF-16 byte order
    // mark.
    write_seed("text_subtitles", "ssa_utf16",
               concat({0x0A}, concat({0xFF, 0xFE}, [] {
                          // The text is plain ASCII, so a zero high byte after each character is
                          // all that UTF-16 needs.
                          Bytes b;
                          for (char c :
                               std::string("[Script Info]\nScriptType: v4.00\n[V4 Styles]\n[Events]\nFormat: "
                                           "Marked, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, "
                                           "Text\nDialogue: Marked=0,0:00:01.00,0:00:02.00,*Default,,0,0,0,,x\n")) {
                              b.push_back(uint8_t(c));
                              b.push_back(0);
                          }
                          return b;
                      }())));
    write_seed("text_subtitles", "webvtt_cue",
               concat({0x03}, text("line:0 position:50%,center align:end\nA <i>cue</i>\nfilm.de.srt")));
}

void command_line_seeds()
{
    // The path has a blank in it, which must not split the word, as only NUL does.
    write_seed("command_line", "file", words({"/file", "/home/a b/movie.ts"}));
    write_seed("command_line", "all", words({"x", "/file", "a.m2ts", "/skin", "Dark", "/lang", "Deutsch"}));
    // Covers options without a usable value: --skin directly followed by another option, --lang=
    // with nothing after the sign, and --file as the last word.
    write_seed("command_line", "long",
               words({"--file=/tmp/x.ts", "--skin", "--lang=", "--other=1", "--help", "--version", "--file"}));
}

// Two payloads of each stream, each cut to 4 KiB, behind the stream type's
// index and a zero flags byte.
void payload_seeds(const fs::path& dir, const char* path)
{
    try {
        std::unique_ptr<velmora::InputReader> input = velmora::open_file_reader(path);
        const velmora::InputKind kind = velmora::detect_input_kind(*input);
        if (kind != velmora::InputKind::Ts188 && kind != velmora::InputKind::Ts192)
            return;
        // The reader moves into the demuxer here, so the kind has to be detected before. Packets
        // of 192 bytes carry 4 bytes ahead of the sync byte, the others none.
        velmora::TsDemuxer demuxer(kind, std::move(input), kind == velmora::InputKind::Ts192 ? 4 : 0, 9024 * 16);
        // The scan fills the stream list that find_stream searches below. It has read ahead by
        // then, so the seek goes back for the first payloads.
        demuxer.scan();
        demuxer.seek_to_pcr(-1);
        std::map<int, int> taken;
        for (int i = 0; i < 400; ++i) {
            const velmora::PesBatch batch = demuxer.read_pes_batch();
            if (batch.empty())
                break;
            for (const velmora::PesPacket& packet : batch) {
                const velmora::EsEntry* entry = demuxer.find_stream(packet.pid);
                const auto header = velmora::parse_pes_header(packet);
                // Looking up a new PID in the map creates its count at 0. The count rises only
                // when a seed is written, so packets skipped here or for their type don't use up
                // the two.
                if (!entry || !header || taken[packet.pid] >= 2)
                    continue;
                // A type missing from the table has no index the target could turn back into it,
                // so such a stream gives no seed.
                const auto* type = std::find(std::begin(velmora::fuzz::kStreamTypes),
                                             std::end(velmora::fuzz::kStreamTypes), entry->stream_type());
                if (type == std::end(velmora::fuzz::kStreamTypes))
                    continue;
                Bytes seed = {uint8_t(type - std::begin(velmora::fuzz::kStreamTypes)), 0x00};
                const size_t n = std::min<size_t>(packet.bytes.size() - header->length(), 4096);
                seed.insert(seed.end(), packet.bytes.begin() + std::ptrdiff_t(header->length()),
                            packet.bytes.begin() + std::ptrdiff_t(header->length() + n));
                g_out = dir.parent_path();
                // The name joins the input's file name, the decimal PID and the running number:
                // the first payload of PID 0x1011 in a.ts becomes a.ts_4113_0.
                write_seed(dir.filename(),
                           fs::path(path).filename().string() + "_" + std::to_string(packet.pid) + "_" +
                               std::to_string(taken[packet.pid]++),
                           seed);
            }
        }
    } catch (const velmora::Error& e) {
        // The failure costs only the rest of this input: seeds already written stay, and main goes
        // on to the next file.
        std::fprintf(stderr, "make_seeds: %s: %s\n", path, e.what());
    }
}

// The converter's set-up of each audio stream the table knows, then its
// first payloads with their PTS (up to 24, or about 1.5 KiB: the target takes 2 KiB).
void audio_seeds(const fs::path& dir, const char* path)
{
    try {
        const std::unique_ptr<velmora::Demuxer> demuxer = velmora::open_input(path);
        // Seeds grow in memory by PID, as packets of several streams come interleaved, and are
        // written only after reading ends.
        std::map<int, Bytes> seeds;
        std::map<int, int> count;
        for (const velmora::EsEntry& e : demuxer->streams) {
            // The LPCM flag must agree first; then Matroska tracks, whose stream type is 0, match
            // by codec name and the others by type. LPCM from a transport stream therefore finds
            // no row, since the only audio_lpcm row has the flag set.
            const auto* codec = std::find_if(std::begin(velmora::fuzz::kConvertCodecs),
                                             std::end(velmora::fuzz::kConvertCodecs), [&](const auto& c) {
                                                 return c.dvd_lpcm == e.program_stream_lpcm &&
                                                        (e.stream_type() == 0 ? e.matroska_codec == c.matroska_codec
                                                                              : e.stream_type() == c.stream_type);
                                             });
            // The set-up's length is stored in one byte, so a longer one is left out rather than
            // cut.
            if (codec == std::end(velmora::fuzz::kConvertCodecs) || e.decoder_config.size() > 255)
                continue;
            // A value the table lacks falls back to index 0, that is 48000 Hz or 16 bits.
            const auto index = [](const auto& table, int value) {
                const auto* at = std::find(std::begin(table), std::end(table), value);
                return uint8_t(at == std::end(table) ? 0 : at - std::begin(table));
            };
            // The five header bytes in the order the target reads them. It adds 1 to the channel
            // byte, so 6 channels are stored as 5; an unknown count of 0 is raised to 1 first so
            // that the subtraction can't wrap.
            Bytes seed = {uint8_t(codec - std::begin(velmora::fuzz::kConvertCodecs)),
                          uint8_t(std::max(e.channels, 1) - 1), index(velmora::fuzz::kConvertRates, e.sample_rate),
                          index(velmora::fuzz::kConvertBits, e.bits_per_sample), uint8_t(e.decoder_config.size())};
            seed.insert(seed.end(), e.decoder_config.begin(), e.decoder_config.end());
            seeds[e.pid()] = seed;
        }
        demuxer->seek_to_pcr(-1);
        for (int i = 0; i < 2000 && !seeds.empty(); ++i) {
            const velmora::PesBatch batch = demuxer->read_pes_batch();
            if (batch.empty())
                break;
            for (const velmora::PesPacket& packet : batch) {
                const auto seed = seeds.find(packet.pid);
                const auto header = velmora::parse_pes_header(packet);
                // The size is tested before a payload is added, so a seed just below 1536 bytes
                // still takes one more whole payload.
                if (seed == seeds.end() || !header || count[packet.pid] >= 24 || seed->second.size() >= 1536)
                    continue;
                ++count[packet.pid];
                // The length field has 16 bits. It counts the payload only, not the PTS bytes
                // placed between the two.
                const size_t n = std::min<size_t>(packet.bytes.size() - header->length(), 0xFFFF);
                Bytes& b = seed->second;
                b.push_back(header->has_pts() ? velmora::fuzz::kConvertHasPts : 0);
                b.push_back(uint8_t(n >> 8));
                b.push_back(uint8_t(n));
                // The low 32 bits, highest byte first, as the target reads them back; bit 32 of
                // the PTS is dropped.
                if (header->has_pts())
                    for (int k = 3; k >= 0; --k)
                        b.push_back(uint8_t(header->pts() >> (8 * k)));
                b.insert(b.end(), packet.bytes.begin() + std::ptrdiff_t(header->length()),
                         packet.bytes.begin() + std::ptrdiff_t(header->length() + n));
            }
        }
        g_out = dir.parent_path();
        // A stream that was listed but sent no usable packet would leave a header with no payload,
        // so it is passed over.
        for (const auto& [pid, seed] : seeds)
            if (count[pid] > 0)
                write_seed(dir.filename(), fs::path(path).filename().string() + "_" + std::to_string(pid), seed);
    } catch (const velmora::Error& e) {
        // Nothing is written until reading has finished, so an error on the way drops every seed
        // of this input, unlike in payload_seeds.
        std::fprintf(stderr, "make_seeds: %s: %s\n", path, e.what());
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Both modes return before the OUTDIR check. With a folder but no files the loop does nothing
    // and the status is still 0.
    if (argc >= 3 && std::string(argv[1]) == "--audio") {
        for (int i = 3; i < argc; ++i)
            audio_seeds(argv[2], argv[i]);
        return 0;
    }
    if (argc >= 3 && std::string(argv[1]) == "--payloads") {
        for (int i = 3; i < argc; ++i)
            payload_seeds(argv[2], argv[i]);
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds OUTDIR\n");
        return 2;
    }
    // Must come before the calls below, which all write through it. Their order is free: the
    // corpora they share, such as probe, get different file names from each.
    g_out = argv[1];
    transport_seeds();
    graphics_seeds();
    es_seeds();
    ini_seeds();
    command_line_seeds();
    text_subtitle_seeds();
    return 0;
}
