/*
 * Turns PES payloads into stream attributes. The EsParser constructor finds a sync pattern and
 * copies the bytes behind it; a codec class reads its codes from that copy, and apply_video or
 * apply_audio writes the non-zero ones into the EsEntry, plus a descriptor if it had none.
 * parse_es_attributes picks the codec by stream type and can be called for one payload after
 * another: what the entry already holds decides whether a header is parsed again.
 */
#include "demux/es_parsers.h"

#include "common/error.h"
#include "common/stream_type.h"
#include "common/audio_frame.h"
#include "demux/es_parser_parts.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace velmora {

namespace {

constexpr size_t max_descriptors_length = 180;

// Zero means the parser could not tell, so a code found in an earlier payload survives a later
// header that lacks it.
void set_code(int& field, int code)
{
    if (code != 0)
        field = code;
}

void apply_video(EsEntry& entry, const EsParser& parser)
{
    if (!parser.is_valid())
        return;
    // Descriptors already in the entry are kept; the parser's own are added only where there were
    // none.
    bool described = entry.has_descriptors();
    set_code(entry.video_format, parser.video_format_code());
    set_code(entry.frame_rate, parser.frame_rate_code());
    set_code(entry.aspect_ratio, parser.aspect_code());
    if (!described)
        set_descriptors(entry, parser.make_descriptor());
}

void apply_audio(EsEntry& entry, const EsParser& parser)
{
    if (!parser.is_valid())
        return;
    bool described = entry.has_descriptors();
    set_code(entry.audio_presentation, parser.presentation_code());
    set_code(entry.sampling_frequency, parser.sampling_code());
    if (!described)
        set_descriptors(entry, parser.make_descriptor());
}

} // namespace

// ---- EsParser ----

EsParser::EsParser(const uint8_t* payload, size_t length, size_t start, const SyncPattern& sync)
{
    if (payload == nullptr || start > length)
        return;
    // Candidates are found with memchr on the last byte compared in full
    // (B3, 01, 77, ...): payloads of video frames run to hundreds of kilobytes.
    size_t anchor = sync.length;
    // Later full-mask bytes overwrite earlier ones, so the last one wins: 00 00 01 B3 under full
    // masks gives anchor 3. With no full-mask byte the anchor stays at sync.length and the loop
    // below steps through the positions one by one.
    for (size_t k = 0; k < sync.length; ++k)
        if (sync.mask[k] == 0xFF)
            anchor = k;
    size_t i = start;
    while (length - i >= sync.length) {
        if (anchor < sync.length) {
            const void* hit = std::memchr(payload + i + anchor, sync.bytes[anchor], length - i - anchor);
            if (hit == nullptr)
                return;
            // Steps back from the hit to where the pattern would begin: a hit at byte 103 with
            // anchor 3 makes 100 the candidate. Pattern bytes after the anchor may not fit any
            // more, hence the second length check.
            i = size_t(static_cast<const uint8_t*>(hit) - payload) - anchor;
            if (length - i < sync.length)
                return;
        }
        bool match = true;
        for (size_t k = 0; k < sync.length && match; ++k)
            match = (payload[i + k] & sync.mask[k]) == (sync.bytes[k] & sync.mask[k]);
        if (match) {
            data.assign(payload + i + sync.data_offset, payload + length);
            found = true;
            return;
        }
        ++i;
    }
}

// Built anew for each read from the saved position, so a copied parser reads its own data and not
// the vector of the one it was copied from. The overrun mark is carried over too, and seek_bits
// does not clear it.
BitReader EsParser::reader() const
{
    BitReader r(data.data(), data.size());
    r.seek_bits(bit_position);
    if (past_end)
        r.set_overrun();
    return r;
}

void EsParser::keep(const BitReader& r)
{
    bit_position = r.bit_pos();
    past_end = r.overrun();
}

uint32_t EsParser::read_bits(int count)
{
    BitReader r = reader();
    const uint32_t v = r.read_bits(count);
    keep(r);
    return v;
}

uint32_t EsParser::read_ue()
{
    BitReader r = reader();
    const uint32_t v = r.read_ue();
    keep(r);
    return v;
}

int32_t EsParser::read_se()
{
    BitReader r = reader();
    const int32_t v = r.read_se();
    keep(r);
    return v;
}

// ---- attribute pass ----

void set_descriptors(EsEntry& entry, const uint8_t* bytes, size_t length)
{
    if (length > max_descriptors_length)
        throw Error("descriptors data too long");
    std::vector<uint8_t>& es = entry.es_bytes;
    if (length == 0) {
        if (es.size() > 5) {
            es.resize(5);
            es[3] = 0xF0;
            es[4] = 0x00;
        }
        return;
    }
    if (es.size() < 3)
        es.resize(3, 0);
    // Keeps the first three bytes and drops the old length and descriptors, then writes a fresh
    // length: 10 bytes give F0 0A, the upper four bits being reserved ones.
    es.resize(3);
    es.push_back(uint8_t(0xF0 | (length >> 8)));
    es.push_back(uint8_t(length & 0xFF));
    es.insert(es.end(), bytes, bytes + length);
}

namespace {

// Blu-ray LPCM: every PES payload starts with a 4-byte header whose third
// byte holds channel_assignment (high nibble) and sampling_frequency (low
// nibble, already in the clip file's numbering). Without these codes in the
// clip information a player does not know how to decode the stream.
void apply_lpcm_header(EsEntry& entry, const uint8_t* payload, size_t length)
{
    if (!payload || length < 4)
        return;
    const int channel_assignment = payload[2] >> 4;
    const int sampling = payload[2] & 0x0F;
    int presentation = 0;
    if (channel_assignment == 1)
        presentation = audio_presentation::mono;
    else if (channel_assignment == 3)
        presentation = audio_presentation::stereo;
    else if (channel_assignment >= 4 && channel_assignment <= 11)
        presentation = audio_presentation::multi_channel;
    // Both codes are checked before either is written: parse_es_attributes goes on trying while
    // one is zero, so a header that fails here leaves the entry open for the next payload.
    if (sampling != sampling_frequency::f48k && sampling != sampling_frequency::f96k &&
        sampling != sampling_frequency::f192k)
        return;
    if (presentation == 0)
        return;
    entry.audio_presentation = presentation;
    entry.sampling_frequency = sampling;
}

// What a disc's player needs of Dolby and DTS frames: the AC-3 core of Dolby
// Digital Plus and TrueHD, and frames at 48 kHz. Each is read from the first
// payload that shows it.
void note_frame_facts(EsEntry& entry, const uint8_t* payload, size_t length)
{
    const uint8_t t = entry.stream_type();
    const bool dolby = t == stream_type::audio_ac3 || t == stream_type::audio_ac3plus;
    const bool dts =
        t == stream_type::audio_dts || t == stream_type::audio_dtshd || t == stream_type::audio_dtshd_master;
    if (!payload)
        return;
    if (t == stream_type::audio_truhd && !entry.ac3_core) {
        // A disc's TrueHD PID carries AC-3 frames in packets of their own.
        const std::optional<AudioFrame> f =
            length >= 6 && is_ac3_sync(payload) ? ac3_frame(payload, length) : std::nullopt;
        // The top five bits of the sixth byte are the bsid; E-AC-3, with its 16, does not count as
        // a core.
        if (f && f->length > 0 && (payload[5] >> 3) <= 8) {
            entry.ac3_core = true;
        } else {
            // Access units one after the other: each begins with its length
            // in 16-bit words (the low 12 bits of its first two bytes).
            for (size_t at = 0; at + 4 <= length;) {
                // Bytes A1 2C give 0x12C, 300 words, so the next unit starts 600 bytes on. A
                // length under 2 words ends the walk, which also covers zero, where the position
                // would not advance.
                const size_t words = size_t(payload[at] & 0x0F) << 8 | payload[at + 1];
                if (words < 2)
                    break;
                ++entry.truehd_units_seen;
                at += words * 2;
            }
            // The count is kept in the entry across payloads, so the absence of a core is
            // concluded only after enough units.
            if (entry.truehd_units_seen >= EsEntry::kTrueHdUnitsToTell)
                entry.ac3_core = false;
        }
    }
    if (!dolby && !dts)
        return;
    if (dolby && !entry.ac3_core)
        entry.ac3_core = has_ac3_core(payload, length);
    if (entry.frame_sample_rate == 0) {
        const size_t at = dolby ? find_ac3_frame(payload, length, 0) : find_dts_frame(payload, length, 0);
        if (at < length)
            entry.frame_sample_rate =
                (dolby ? ac3_frame(payload + at, length - at) : dts_frame(payload + at, length - at))->sample_rate;
    }
}

} // namespace

void parse_es_attributes(EsEntry& entry, const uint8_t* payload, size_t length)
{
    bool video_known = entry.video_format != 0 && entry.aspect_ratio != 0 && entry.frame_rate != 0;
    bool audio_known = entry.audio_presentation != 0 && entry.sampling_frequency != 0;
    bool described = entry.has_descriptors();

    // Stands outside the tests below, because codes and descriptors that are already known say
    // nothing of these facts.
    note_frame_facts(entry, payload, length);

    switch (entry.stream_type()) {
    case stream_type::video_mpeg2:
        if (!(described && video_known))
            apply_video(entry, Mpeg2VideoParser(payload, length));
        break;
    case stream_type::video_h264:
        if (!(described && video_known))
            apply_video(entry, AvcParser(payload, length));
        break;
    case stream_type::video_vc1:
        if (!(described && video_known))
            es::apply_vc1_sequence_header(entry, payload, length);
        break;
    case stream_type::audio_ac3: {
        if (described && audio_known)
            break;
        Ac3Parser ac3(payload, length);
        apply_audio(entry, ac3);
        // The switch has already been taken, so the new type counts from the next payload on,
        // which then goes to the E-AC-3 case.
        if (ac3.is_valid() && ac3.bsid() == 16)
            entry.es_bytes[0] = stream_type::audio_ac3plus; // E-AC-3 frames in a stream listed as AC-3
        break;
    }
    case stream_type::audio_ac3plus:
        if (!audio_known)
            apply_audio(entry, Ac3Parser(payload, length));
        break;
    case stream_type::audio_dts:
    case stream_type::audio_dtshd:
    case stream_type::audio_dtshd_master:
        // Descriptors are not asked for here: DtsParser has none to give, and testing for them
        // would parse payload after payload again.
        if (!audio_known)
            apply_audio(entry, DtsParser(payload, length));
        break;
    case stream_type::audio_truhd:
        if (!audio_known)
            apply_audio(entry, TrueHdParser(payload, length));
        break;
    case stream_type::audio_lpcm:
        if (!audio_known)
            apply_lpcm_header(entry, payload, length);
        break;
    default: break;
    }
}

} // namespace velmora
