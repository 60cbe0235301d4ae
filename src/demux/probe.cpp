/*
 * Turns a file path into an opened demultiplexer and a catalogue of its streams, services,
 * chapters and clocks. The first 1344 bytes decide the container and with it the demultiplexer
 * class; that object scans its input, then a trial read of PES packets fills in the stream
 * attributes. The trial read moves the demultiplexer's own position, so it seeks to the start
 * before and after. The catalogue is copied from the demultiplexer's entries, and only then is a
 * service chosen, because the choice works on the catalogue's rows. Failures to open or choose
 * reach the caller nested inside a generic error.
 */
#include "demux/probe.h"

#include "common/error.h"
#include "common/stream_type.h"
#include "demux/es_parsers.h"
#include "demux/mkv_chapters.h"
#include "demux/mkv_demuxer.h"
#include "demux/mp4_demuxer.h"
#include "demux/pgs_demuxer.h"
#include "demux/ps_demuxer.h"
#include "demux/stream_details.h"
#include "demux/ts_demuxer.h"

#include <cstdio>
#include <cstring>
#include <algorithm>

namespace velmora {

namespace {

// The detection tests index this many bytes without further checks. The furthest sync byte looked
// at is 191 + 5 * 204 = 1211, so a larger step or more repeats must still fit below 1344.
constexpr size_t kDetectSize = 1344;
// Counts PES packets, not transport packets. It is both the length of the ordinary attribute pass
// and the scale of its progress figures.
constexpr int kAttributePackets = 300;
// How far the attribute pass reads on for an announced stream that has sent
// nothing yet: a few minutes of a broadcast.
constexpr int kSilentLimit = 12000;
// The transport packets looked at for scrambling (about 4 MB).
constexpr int kScrambleCheckPackets = 20000;

struct StreamTypeName {
    int stream_type;
    const char* name;
};

// The names as the catalogue shows them, word for word ("Dolby True HD",
// "Lossless PCM", "Unknown type of Stream" are kept on purpose).
constexpr StreamTypeName kStreamTypeNames[] = {
    {stream_type::video_mpeg2, "MPEG2 Video Stream"},
    {stream_type::audio_mpeg1, "MPEG1 Audio Stream"},
    {stream_type::audio_mpeg2, "MPEG2 Audio Stream"},
    {stream_type::audio_aac_adts, "AAC Audio Stream (ADTS)"},
    {stream_type::audio_aac_latm, "AAC Audio Stream (LATM)"},
    {stream_type::video_h264, "AVC Video Stream"},
    {stream_type::audio_lpcm, "Lossless PCM Audio Stream"},
    {stream_type::audio_ac3, "Dolby Digital Audio Stream"},
    {stream_type::audio_dts, "DTS Audio Stream"},
    {stream_type::audio_truhd, "Dolby True HD Audio Stream"},
    {stream_type::audio_ac3plus, "Dolby Digital Plus Audio Stream"},
    {stream_type::audio_dtshd, "DTS-HD Audio Stream"},
    {stream_type::audio_dtshd_master, "DTS-HD Master Audio Stream"},
    {stream_type::sub_pg, "Presentation Graphics Stream"},
    {stream_type::sub_ig, "Interactive Graphics Stream"},
    {stream_type::sub_text, "Subtitle Stream"},
    {stream_type::video_vc1, "VC-1 Video Stream"},
};
constexpr const char* kUnknownStreamName = "Unknown type of Stream";

// The caller has already matched the byte at i, so a hit means six sync bytes at equal distances.
// A single 0x47 is common in any data and proves nothing.
bool is_ts_sync(const uint8_t* b, size_t i, size_t step)
{
    for (size_t k = 1; k <= 5; ++k)
        if (b[i + k * step] != 0x47)
            return false;
    return true;
}

// An MPEG pack header among the start codes of the first bytes.
bool has_pack_header(const uint8_t* b, size_t size)
{
    // Starts as all ones so that a prefix is found only from bytes really read; starting from
    // zero, a first byte of 01 would pass for 00 00 01.
    uint32_t shift = 0xFFFFFFFF;
    for (size_t k = 0; k < size; ++k) {
        if ((shift & 0xFFFFFF) != 0x000001) {
            shift = (shift << 8) | b[k];
            continue;
        }
        // b[k] is the code after a 00 00 01 prefix.
        if (b[k] == 0xBA) {
            // The byte at k + 10 is the last of the 14-byte MPEG-2 pack header, and its low three
            // bits count the stuffing bytes after it. A header that does not fit with its stuffing
            // is refused.
            if (k + 11 > size)
                return false;
            const size_t stuffing = b[k + 10] & 7;
            if (k + 10 + stuffing + 1 > size)
                return false;
            return true;
        }
        if (k + 3 > size)
            return false;
        // Any other start code is taken as a packet with a 16-bit length and skipped whole, so
        // that its data cannot imitate a pack header.
        const size_t length = (size_t(b[k + 1]) << 8) | b[k + 2];
        if (k + 2 + length >= size)
            return false;
        // Lands on the packet's last byte and the loop's ++k steps past it. With the code at k = 3
        // and a length of 5, the data is bytes 6 to 10, k becomes 10 and the search resumes at 11.
        // Resetting shift keeps earlier bytes out of the next prefix.
        k += 2 + length;
        shift = 0xFFFFFFFF;
    }
    return false;
}

// An ISO base media file (MP4, MOV, M4V) begins with one of its top-level
// boxes: a file type box, or in older QuickTime files the movie, its data
// or free space.
bool is_iso_base_media(const uint8_t* b)
{
    static constexpr const char* kFirstBoxes[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot"};
    // The big-endian box size comes first and the type after it. Size 0 means the box runs to the
    // end of the file and 1 that a 64-bit size follows; otherwise it must cover at least its own
    // 8-byte header.
    const uint32_t size = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    for (const char* type : kFirstBoxes)
        if (std::memcmp(b + 4, type, 4) == 0)
            return size == 0 || size == 1 || size >= 8;
    return false;
}

} // namespace

// Returns a string literal, so the pointer stays valid and must not be freed. A number missing
// from the table gives the fallback name, not null.
const char* stream_type_name(int stream_type)
{
    for (const auto& row : kStreamTypeNames)
        if (row.stream_type == stream_type)
            return row.name;
    return kUnknownStreamName;
}

// Searches the same table as stream_type_name, so it is false exactly where that function falls
// back. The probe uses it to store 0 for types outside the table.
bool is_known_stream_type(int stream_type)
{
    for (const auto& row : kStreamTypeNames)
        if (row.stream_type == stream_type)
            return true;
    return false;
}

InputKind detect_input_kind(const uint8_t* b, size_t size)
{
    // Everything below relies on this check, including the tests that take no size of their own.
    if (size < kDetectSize)
        throw Error("The specified file is too short");
    // The order of the tests matters: the strict repeated-sync test comes first, the two-letter
    // and box tests look only at the file's start, and the search for four bytes anywhere in the
    // head comes last. The start offset may be up to 191, so a recording cut in mid-packet is
    // still recognised.
    for (size_t i = 0; i < 192; ++i) {
        if (b[i] != 0x47)
            continue;
        if (is_ts_sync(b, i, 188))
            return InputKind::Ts188;
        if (is_ts_sync(b, i, 192))
            return InputKind::Ts192;
        if (is_ts_sync(b, i, 204))
            return InputKind::Ts204;
    }
    if (is_iso_base_media(b))
        return InputKind::Mp4;
    if ((b[0] == 'P' || b[0] == 'p') && (b[1] == 'G' || b[1] == 'g'))
        return InputKind::GraphicsStream;
    if (has_pack_header(b, kDetectSize))
        return InputKind::ProgramStream;
    static constexpr uint8_t kEbml[] = {0x1A, 0x45, 0xDF, 0xA3};
    for (size_t i = 0; i + 4 <= kDetectSize; ++i)
        if (std::memcmp(b + i, kEbml, 4) == 0)
            return InputKind::Matroska;
    throw Error("The specified file is not a valid TS/M2TS/EVOB/MKV file");
}

InputKind detect_input_kind(InputReader& input)
{
    uint8_t head[kDetectSize];
    // A file shorter than the buffer gives a smaller count, which the other overload turns into
    // the \"too short\" error; the unfilled part of head is never examined.
    return detect_input_kind(head, input.read(0, head, kDetectSize));
}

std::unique_ptr<Demuxer> make_demuxer(InputKind kind, std::unique_ptr<InputReader> input, int block_size)
{
    switch (kind) {
    case InputKind::Ts188: return std::make_unique<TsDemuxer>(kind, std::move(input), 0, block_size);
    case InputKind::Ts192: return std::make_unique<TsDemuxer>(kind, std::move(input), 4, block_size);
    // The kinds differ in what surrounds the 188-byte packet: 192 is 4 + 188 and 204 is 188 + 16.
    case InputKind::Ts204: return std::make_unique<TsDemuxer>(kind, std::move(input), 0, block_size, 16);
    // These read with the program's own block.
    case InputKind::ProgramStream: return std::make_unique<PsDemuxer>(kind, std::move(input));
    case InputKind::GraphicsStream: return std::make_unique<PgsDemuxer>(kind, std::move(input));
    case InputKind::Matroska: return std::make_unique<MkvDemuxer>(kind, std::move(input));
    case InputKind::Mp4: return std::make_unique<Mp4Demuxer>(kind, std::move(input));
    }
    return nullptr;
}

std::unique_ptr<Demuxer> open_input(const std::string& path, const OpenProgress& progress)
{
    std::unique_ptr<InputReader> input = open_file_reader(path);
    const InputKind kind = detect_input_kind(*input);
    std::unique_ptr<Demuxer> demuxer = make_demuxer(kind, std::move(input));
    // Both fields are set before scan and the attribute pass, so that either can use them. If one
    // of these throws, the unique_ptr destroys the demultiplexer.
    demuxer->source_path = path;
    demuxer->open_progress = progress;
    demuxer->scan();
    fill_stream_attributes(*demuxer);
    // The job that opened it may be over before the demultiplexer is.
    demuxer->open_progress = nullptr;
    return demuxer;
}

namespace {

// Streams whose packets at the recording's start are all scrambled: it was
// saved without being descrambled, and its bytes are no picture or sound.
// True when every stream is.
bool mark_scrambled(TsDemuxer& ts)
{
    ts.seek_to_pcr(-1);
    // Per PID: 1 once a scrambled packet came, 2 once a clear one with a payload did.
    constexpr uint8_t kScrambledSeen = 1, kClearSeen = 2;
    // One entry for each of the 8192 values of a 13-bit PID, so a PID can index it directly.
    std::vector<uint8_t> seen(0x2000, 0);
    for (int k = 0; k < kScrambleCheckPackets; ++k) {
        const uint8_t* p = ts.next_packet();
        if (!p)
            break;
        // The top two bits of byte 3 are the scrambling control and 0x10 says that a payload is
        // present. A clear packet without payload is ignored, since it carries only an adaptation
        // field and says nothing about the stream's data.
        const uint16_t pid = packet_pid(p);
        if (p[3] & 0xC0)
            seen[pid] |= kScrambledSeen;
        else if (p[3] & 0x10)
            seen[pid] |= kClearSeen;
    }
    // Equality, not a bit test: a PID with both kinds holds 3 and one with no packets holds 0, and
    // neither is marked.
    for (EsEntry& e : ts.streams)
        e.scrambled = seen[e.pid() & 0x1FFF] == kScrambledSeen;
    // all_of is true for an empty list, so the first condition keeps an input without streams from
    // counting as scrambled.
    return !ts.streams.empty() &&
           std::all_of(ts.streams.begin(), ts.streams.end(), [](const EsEntry& e) { return e.scrambled; });
}

// A picture's payload that a decoder can start at: a sequence header (or
// an SPS or IDR slice) in its first bytes.
bool starts_gop(uint8_t type, const uint8_t* payload, size_t size)
{
    // Only the first 4096 bytes are searched. Here i is the 01 of a 00 00 01 prefix and the loop
    // bound leaves room for the code after it.
    const size_t end = std::min<size_t>(size, 4096);
    for (size_t i = 2; i + 1 < end; ++i) {
        if (payload[i] != 1 || payload[i - 1] != 0 || payload[i - 2] != 0)
            continue;
        // For H.264 the low five bits are the NAL unit type, so 0x67 gives 7 (SPS) and 0x65 gives
        // 5 (IDR slice). The other two codecs are matched on the whole byte.
        const uint8_t code = payload[i + 1];
        if (type == stream_type::video_h264 && ((code & 0x1F) == 7 || (code & 0x1F) == 5))
            return true;
        if (type == stream_type::video_mpeg2 && code == 0xB3)
            return true;
        if (type == stream_type::video_vc1 && code == 0x0F)
            return true;
    }
    return false;
}

// The pictures of one video stream from its last random-access picture.
struct GopRun {
    // Pictures counted since the last random-access one, itself included, so a run starts at 1.
    int since = -1; // -1: none met yet
    int longest = 0;
};

} // namespace

// Reads 300 packets and goes on beyond them only while a transport stream's announced audio or
// video is silent. The limits are tested between batches, so a batch of several packets may
// overshoot them a little.
void fill_stream_attributes(Demuxer& demuxer)
{
    // (A recording scrambled throughout completes no PES packet: the pass
    // would read it to its end for nothing.)
    if (auto* ts = dynamic_cast<TsDemuxer*>(&demuxer); ts && mark_scrambled(*ts)) {
        demuxer.seek_to_pcr(-1);
        return;
    }
    demuxer.seek_to_pcr(-1);
    // Audio and video of a transport stream's tables that no packet has
    // shown yet: the pass reads on for them, up to kSilentLimit packets.
    const bool from_tables = dynamic_cast<const TsDemuxer*>(&demuxer) != nullptr;
    std::vector<bool> met(0x2000, false);
    // Built anew on each call, because met grows as packets arrive. For other containers it is
    // empty, which ends the pass at 300 packets and leaves no_data untouched below.
    const auto still_silent = [&] {
        std::vector<EsEntry*> silent;
        if (!from_tables)
            return silent;
        for (EsEntry& e : demuxer.streams) {
            const uint8_t t = e.stream_type();
            const bool audio_or_video =
                stream_type::is_video(t) || stream_type::is_bd_audio(t) || t == stream_type::audio_ac3plus_secondary ||
                t == stream_type::audio_dtshd_secondary || t == stream_type::audio_mpeg1 ||
                t == stream_type::audio_mpeg2 || t == stream_type::audio_aac_adts || t == stream_type::audio_aac_latm;
            if (audio_or_video && !met[e.pid() & 0x1FFF])
                silent.push_back(&e);
        }
        return silent;
    };
    std::vector<GopRun> gops(0x2000);
    int counter = 0;
    while (counter < kAttributePackets || (counter < kSilentLimit && !still_silent().empty())) {
        // Reports 50 to 99: packet 0 gives 50, packet 150 gives 75 and packet 299 gives 99.
        // Nothing is reported during the longer wait for silent streams.
        if (counter < kAttributePackets)
            demuxer.report_progress(counter * 50 / kAttributePackets + 50);
        PesBatch batch = demuxer.read_pes_batch();
        if (batch.empty())
            break;
        for (const PesPacket& packet : batch) {
            met[packet.pid & 0x1FFF] = true;
            const uint8_t* payload = packet.bytes.data();
            size_t size = packet.bytes.size();
            // Without a readable PES header the payload stays the whole packet, and the pointer
            // comparison below uses that to tell the two cases apart.
            if (const auto header = parse_pes_header(packet)) {
                payload += header->length();
                size -= header->length();
            }
            if (EsEntry* entry = demuxer.find_stream(packet.pid)) {
                parse_es_attributes(*entry, payload, size);
                fill_stream_details(*entry, payload, size);
                const uint8_t t = entry->stream_type();
                if ((t == stream_type::video_h264 || t == stream_type::video_mpeg2 || t == stream_type::video_vc1) &&
                    payload != packet.bytes.data()) {
                    // Reached only when the header was parsed, which is why parse_pes_header can
                    // be dereferenced below without a check.
                    GopRun& run = gops[packet.pid & 0x1FFF];
                    if (starts_gop(t, payload, size)) {
                        // A new random-access picture closes the run before it. One such picture
                        // and 11 others bring since to 12; the next makes longest 12 and since 1.
                        // The initial -1 leaves longest at 0.
                        run.longest = std::max(run.longest, run.since);
                        run.since = 1;
                    } else if (run.since >= 0 && parse_pes_header(packet)->has_pts()) {
                        ++run.since;
                    }
                    // The open run is included, so a stream with a single random-access picture in
                    // the pass still gets a figure.
                    entry->gop_frames = std::max(run.longest, run.since);
                }
            }
            ++counter;
        }
    }
    // (Only beside a stream of its service that sent something: a file of
    // tables alone says nothing of what its streams would send.)
    for (EsEntry* e : still_silent())
        e->no_data = std::any_of(demuxer.streams.begin(), demuxer.streams.end(), [&](const EsEntry& other) {
            // A silent stream is not in met, so it can never vouch for itself.
            return other.program_number == e->program_number && met[other.pid() & 0x1FFF];
        });
    demuxer.seek_to_pcr(-1);
}

void choose_service(InputCatalogue& catalogue, int program_number)
{
    // 0 stands for no service and leaves every row open to selection below.
    int chosen = 0;
    if (!catalogue.programs.empty()) {
        if (program_number == 0) {
            // The first service is the fallback, replaced by the first one with video if there is
            // any.
            chosen = catalogue.programs.front().program_number;
            for (const ProgramInfo& p : catalogue.programs)
                if (p.has_video) {
                    chosen = p.program_number;
                    break;
                }
        } else {
            const bool present = std::any_of(catalogue.programs.begin(), catalogue.programs.end(),
                                             [&](const ProgramInfo& p) { return p.program_number == program_number; });
            // Both throws come before the first write to the catalogue, so an unknown number
            // leaves it unchanged.
            if (!present)
                throw Error(kNoSuchService);
            chosen = program_number;
        }
    } else if (program_number != 0) {
        throw Error(kNoSuchService);
    }
    catalogue.program_number = chosen;
    for (StreamInfo& row : catalogue.streams) {
        if (chosen != 0 && row.program_number != chosen) {
            row.selected = 0;
            row.reason = "belongs to service " + std::to_string(row.program_number) + ", not the chosen one";
            continue;
        }
        // Rebuilt from disc_reason, which this function never alters, so another service can be
        // chosen later on the same catalogue. A reason alone does not refuse a stream: converted,
        // graphics or reencoded video keeps it selected.
        row.reason = row.disc_reason;
        const bool refused = !row.disc_reason.empty() && !row.converted && !row.graphics && !row.reencoded;
        row.selected = refused ? 0 : 1;
    }
}

ProbedInput probe_input(const std::string& path, int program_number, const OpenProgress& progress)
{
    ProbedInput input;
    try {
        input.demuxer = open_input(path, progress);
    } catch (...) {
        std::throw_with_nested(Error("error"));
    }
    Demuxer& d = *input.demuxer;
    // Not an error: the demultiplexer is returned without a catalogue, and no_streams explains
    // why. An empty services list separates a missing PAT/PMT from tables whose services send
    // nothing.
    if (d.stream_count() <= 0) {
        input.no_streams = d.kind == InputKind::Matroska ? kNoTracksMessage
                           : d.kind == InputKind::Mp4    ? kNoMp4TracksMessage
                           : d.services.empty()          ? kNoStreamsMessage
                                                         : kTablesOnlyMessage;
        return input;
    }
    auto catalogue = std::make_unique<InputCatalogue>();
    catalogue->stream_count = d.stream_count();
    for (const EsEntry& e : d.streams) {
        StreamInfo info;
        info.pid = e.pid();
        const int type = e.stream_type();
        info.name = codec_name(e);
        info.stream_type = is_known_stream_type(type) ? type : 0;
        // Falls back to the entry's own type when the input gave no number, and unlike stream_type
        // it keeps a value that is not in the table.
        info.input_stream_type = e.input_stream_type ? e.input_stream_type : type;
        info.program_number = e.program_number;
        info.matroska_codec = e.matroska_codec;
        info.language = e.language;
        info.width = e.width;
        info.height = e.height;
        info.channels = e.channels;
        info.sample_rate = e.sample_rate;
        info.details = stream_details(e);
        const DiscUse use = disc_use(e);
        info.converted = use == DiscUse::converted ? 1 : 0;
        info.graphics = use == DiscUse::graphics ? 1 : 0;
        info.reencoded = use == DiscUse::reencoded ? 1 : 0;
        if (info.reencoded)
            info.kept_refusal = kept_video_refusal(e);
        info.text_cues = e.text_cues;
        info.reason = info.disc_reason = disc_use_reason(e);
        info.as_is_concern = as_is_concern(e);
        info.selected = use == DiscUse::refused ? 0 : 1;
        catalogue->streams.push_back(std::move(info));
    }
    // Services with a table; one whose PMT never came lists no streams.
    for (const ServiceInfo& s : d.services) {
        if (!s.has_pmt)
            continue;
        ProgramInfo p;
        p.program_number = s.program_number;
        p.pmt_pid = s.pmt_pid;
        p.service_name = s.name;
        for (const EsEntry& e : d.streams)
            if (e.program_number == s.program_number && stream_type::is_video(e.stream_type()))
                p.has_video = true;
        catalogue->programs.push_back(std::move(p));
    }
    catalogue->duration_seconds = float(d.stream_duration());
    if (const auto* mp4 = dynamic_cast<const Mp4Demuxer*>(&d)) {
        // (Its clock runs from the earliest decode time, before the first picture.)
        catalogue->duration_seconds = float(mp4->presentation_seconds);
        for (const Mp4Demuxer::Chapter& c : mp4->chapters)
            catalogue->chapters.push_back({c.start_90k, c.name});
    }
    // The packet count is checked first because it is the divisor.
    if (const auto* ts = dynamic_cast<const TsDemuxer*>(&d); ts && ts->packets_read() > 0)
        catalogue->stuffing_share = double(ts->null_packets()) / double(ts->packets_read());
    // Packets of 204 bytes get 3, and any input that is not a transport stream gets 0.
    catalogue->packet_format = d.kind == InputKind::Ts188   ? 1
                               : d.kind == InputKind::Ts192 ? 2
                               : d.kind == InputKind::Ts204 ? 3
                                                            : 0;
    try {
        choose_service(*catalogue, program_number);
    } catch (...) {
        std::throw_with_nested(Error("error"));
    }
    // Must come before the two clocks are copied, as the catalogue's clock fields belong to the
    // chosen service.
    if (catalogue->program_number != 0)
        d.select_service(catalogue->program_number);
    catalogue->first_clock = d.first_pcr;
    catalogue->last_clock = d.last_pcr;
    if (d.kind == InputKind::Matroska)
        catalogue->chapters = matroska_chapters(d);
    input.catalogue = std::move(catalogue);
    return input;
}

std::string length_text(float duration_seconds)
{
    // Works in tenths of a second and drops the fraction instead of rounding. 3725.5 seconds give
    // t = 37255, so 1 hour, 62 % 60 = 2 minutes and 3725 % 60 = 5 seconds: \"01:02:05\". Hours are
    // not wrapped at 24.
    const int t = int(duration_seconds * 10);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", t / 36000, (t / 600) % 60, (t / 10) % 60);
    return text;
}

} // namespace velmora
