/*
 * Turns what is recorded about an elementary stream into a verdict on its use for a Blu-ray disc,
 * and into text for people. For streams from a transport stream's tables, recognise_table_entry
 * has to run first: it reads the descriptors and may overwrite the stream type the later questions
 * ask for. disc_use then goes down a chain of tests in which the earliest match wins, drawing on
 * the codec tables, can_start_decoder, reencode_reasons and as_is_concern. disc_use_reason words
 * that verdict and leaves the refused streams to refusal_reason. The facts live in EsEntry; the
 * tables here are constant.
 */
#include "demux/stream_details.h"
#include "demux/vobsub_idx.h"

#include "common/disc_video.h"
#include "common/stream_type.h"
#include "demux/probe.h"

#include <algorithm>
#include <iterator>

#include <cstdio>
#include <cstring>

namespace velmora {

namespace {

// Descriptor tags of ISO/IEC 13818-1 and ETSI EN 300 468.
constexpr uint8_t kRegistration = 0x05, kIso639 = 0x0A, kVbiTeletext = 0x46, kTeletext = 0x56, kSubtitling = 0x59,
                  kDvbAc3 = 0x6A, kDvbEac3 = 0x7A, kDvbDts = 0x7B, kDvbAac = 0x7C, kExtension = 0x7F;
// descriptor_tag_extension of EN 300 468's supplementary audio descriptor.
constexpr uint8_t kSupplementaryAudio = 0x06;

bool has_descriptor(const EsEntry& entry, uint8_t wanted)
{
    // The callback returns nothing, so it cannot end the walk; the "found ||" keeps an earlier hit
    // from being overwritten by a later descriptor.
    bool found = false;
    for_each_descriptor(entry, [&](uint8_t tag, const uint8_t*, size_t) { found = found || tag == wanted; });
    return found;
}

struct Name {
    uint8_t stream_type;
    const char* name;
};
// Names of the types a disc cannot hold as they are (the Blu-ray ones are the
// probe's table).
constexpr Name kBroadcastNames[] = {
    {0x01, "MPEG1 Video Stream"}, {0x05, "Private Sections (data)"}, {0x0B, "DSM-CC Data Stream"},
    {0x0C, "DSM-CC Data Stream"}, {0x0D, "DSM-CC Data Stream"},      {0x10, "MPEG-4 Video Stream"},
    {0x15, "Metadata Stream"},    {0x24, "HEVC Video Stream"},
};

// Matroska tracks outside the stream-type table, by CodecID (or its start,
// ending in '/').
struct MatroskaName {
    // Must not be empty: the lookups read its last character to choose between an exact and a
    // prefix match.
    const char* codec_id;
    const char* name;
};
// An exact entry does not cover longer IDs, which is why A_AAC stands here twice, once with the
// slash. A name here promises no conversion: A_ALAC has one, yet is_matroska_packet_audio does not
// accept it.
constexpr MatroskaName kMatroskaNames[] = {
    {"A_VORBIS", "Vorbis Audio Stream"},
    {"A_OPUS", "Opus Audio Stream"},
    {"A_FLAC", "FLAC Audio Stream"},
    {"A_AAC", "AAC Audio Stream"},
    {"A_AAC/", "AAC Audio Stream"},
    {"A_EAC3", "Dolby Digital Plus Audio Stream"},
    {"A_TRUEHD", "Dolby TrueHD Audio Stream"},
    {"A_DTS/", "DTS-HD Audio Stream"},
    {"A_PCM/", "PCM Audio Stream"},
    {"A_ALAC", "ALAC Audio Stream"},
    {"S_TEXT/UTF8", "Text Subtitle Stream (SRT)"},
    {"S_TEXT/ASS", "ASS Subtitle Stream"},
    {"S_TEXT/SSA", "SSA Subtitle Stream"},
    {"S_TEXT/WEBVTT", "WebVTT Subtitle Stream"},
    {"D_WEBVTT/SUBTITLES", "WebVTT Subtitle Stream"},
    {"S_HDMV/PGS", "Presentation Graphics Stream"},
    {"S_VOBSUB", "DVD Subtitle Stream"},
    {"S_DVBSUB", "DVB Subtitle Stream"},
    {"V_MPEGH/ISO/HEVC", "HEVC Video Stream"},
    {"V_MPEG4/ISO/", "MPEG-4 Video Stream"},
    {"V_VP8", "VP8 Video Stream"},
    {"V_VP9", "VP9 Video Stream"},
    {"V_AV1", "AV1 Video Stream"},
    {"V_THEORA", "Theora Video Stream"},
    {"V_MS/VFW/FOURCC", "Video for Windows Stream"},
};

const char* matroska_name(const std::string& codec_id)
{
    for (const MatroskaName& n : kMatroskaNames) {
        const size_t length = std::strlen(n.codec_id);
        // "A_AAC/MPEG4/LC" fails the exact test against "A_AAC" but matches "A_AAC/" on its first
        // 6 characters. An ID shorter than the prefix simply compares unequal.
        if (n.codec_id[length - 1] == '/' ? codec_id.compare(0, length, n.codec_id) == 0 : codec_id == n.codec_id)
            return n.name;
    }
    // Null tells codec_name to show the raw CodecID instead.
    return nullptr;
}

// MP4 tracks outside the stream-type table, by libavformat's codec name
// (or its start, ending in '_').
constexpr MatroskaName kMp4Names[] = {
    {"aac", "AAC Audio Stream"},           {"alac", "ALAC Audio Stream"},
    {"flac", "FLAC Audio Stream"},         {"opus", "Opus Audio Stream"},
    {"vorbis", "Vorbis Audio Stream"},     {"truehd", "Dolby TrueHD Audio Stream"},
    {"pcm_", "PCM Audio Stream"},          {"hevc", "HEVC Video Stream"},
    {"mpeg4", "MPEG-4 Video Stream"},      {"av1", "AV1 Video Stream"},
    {"vp9", "VP9 Video Stream"},           {"prores", "ProRes Video Stream"},
    {"mjpeg", "Motion JPEG Video Stream"}, {"mov_text", "Text Subtitle Stream (MP4)"},
};

const char* mp4_name(const std::string& codec)
{
    for (const MatroskaName& n : kMp4Names) {
        const size_t length = std::strlen(n.codec_id);
        // "pcm_s16le" matches "pcm_" by its first 4 characters, while "mov_text" ends in a letter
        // and so has to match in full.
        if (n.codec_id[length - 1] == '_' ? codec.compare(0, length, n.codec_id) == 0 : codec == n.codec_id)
            return n.name;
    }
    return nullptr;
}

// A Matroska or MP4 track that the stream-type table does not hold.
bool outside_table(const EsEntry& e)
{
    return e.stream_type() == 0 && (!e.matroska_codec.empty() || !e.mp4_codec.empty());
}

// The PCM codecs of MP4 files that the converter decodes.
bool is_mp4_pcm(const std::string& codec)
{
    // Narrower than the "pcm_" prefix in kMp4Names: another PCM variant still gets its readable
    // name there, but fails this list and is refused by disc_use.
    static constexpr const char* kPcm[] = {"pcm_s16le", "pcm_s16be", "pcm_s24le", "pcm_s24be", "pcm_s32le", "pcm_s32be",
                                           "pcm_f32le", "pcm_f32be", "pcm_f64le", "pcm_f64be", "pcm_s8",    "pcm_u8"};
    return std::find(std::begin(kPcm), std::end(kPcm), codec) != std::end(kPcm);
}

const char* mpeg_layer_text(int layer)
{
    // Null for a layer outside 1 to 3 makes stream_details leave the layer out.
    switch (layer) {
    case 1: return "Layer I";
    case 2: return "Layer II";
    case 3: return "Layer III (MP3)";
    default: return nullptr;
    }
}

} // namespace

bool is_teletext(const EsEntry& e)
{
    // Both this test and is_dvb_subtitle need the private type, so a stream that
    // recognise_table_entry has renamed to an audio type no longer counts as either.
    return e.stream_type() == stream_type::private_data &&
           (has_descriptor(e, kTeletext) || has_descriptor(e, kVbiTeletext));
}
bool is_dvb_subtitle(const EsEntry& e)
{
    return e.stream_type() == stream_type::private_data && has_descriptor(e, kSubtitling);
}

// A track with zero cues still counts as text; a negative number marks an entry that is no text
// subtitle.
bool is_text_subtitle(const EsEntry& e) { return e.text_cues >= 0; }

bool is_vobsub(const EsEntry& e)
{
    // The track counts only if its set-up data parses. Otherwise disc_use does not take it for
    // graphics, and a track without a stream type ends as refused.
    return e.matroska_codec == "S_VOBSUB" && parse_vobsub_idx(e.decoder_config).has_value();
}

bool for_hard_of_hearing(const EsEntry& e)
{
    // subtitling_type 0x20-0x25 of EN 300 468.
    return e.subtitling_type >= 0x20 && e.subtitling_type <= 0x25;
}

namespace {

// The ISO 639 descriptor's audio_type, as a person reads it.
std::string audio_type_suffix(uint8_t audio_type)
{
    // The leading space lets callers append the result straight to a language code; other values
    // add nothing.
    switch (audio_type) {
    case 0x01: return " (clean effects)";
    case 0x02: return " (for the hearing impaired)";
    case 0x03: return " (audio description)";
    default: return "";
    }
}

} // namespace

// Reads exactly three bytes, so callers check the length first. Capitals become lower case and
// bytes that are not letters are dropped; anything short of three letters gives an empty string:
// "DEU" becomes "deu", but "en" and a zero byte give "".
std::string language_code(const uint8_t* three)
{
    std::string code;
    for (int k = 0; k < 3; ++k) {
        const char c = char(three[k]);
        if (c >= 'A' && c <= 'Z')
            code += char(c - 'A' + 'a');
        else if (c >= 'a' && c <= 'z')
            code += c;
    }
    return code.size() == 3 ? code : std::string();
}

std::vector<Iso639Language> iso639_languages(const EsEntry& entry)
{
    std::vector<Iso639Language> languages;
    bool seen = false;
    for_each_descriptor(entry, [&](uint8_t tag, const uint8_t* data, size_t length) {
        // The first descriptor counts; one whose length is not a whole
        // number of 4-byte entries is damaged and skipped.
        if (tag != kIso639 || seen || length == 0 || length % 4 != 0)
            return;
        // Set before the codes are looked at: a well-formed descriptor without a usable code still
        // ends the search, and the result is then empty.
        seen = true;
        // Each entry is three letters and an audio_type byte, so a length of 8 gives entries at 0
        // and 4, with their types at 3 and 7.
        for (size_t at = 0; at + 4 <= length; at += 4) {
            if (std::string code = language_code(data + at); !code.empty())
                languages.push_back({code, data[at + 3]});
        }
    });
    return languages;
}

namespace {

// ISO 639-2 keeps qaa-qtz for local use: broadcasters send "qaa" for the
// original version and "qad" for audio description, and a player can name neither.
bool is_local_code(const std::string& code)
{
    // The third letter is not tested, since the range runs over the whole alphabet there. "qaa"
    // and "qtz" pass, "qua" (Quechua) does not. The code must already be in lower case.
    return code.size() == 3 && code[0] == 'q' && code[1] >= 'a' && code[1] <= 't';
}

// The supplementary audio descriptor (EN 300 468 annex J) gives the real
// language of a stream whose ISO 639 descriptor names none or a local code,
// and tells audio description and clean audio apart from main audio.
void read_supplementary_audio(EsEntry& entry)
{
    for_each_descriptor(entry, [&](uint8_t tag, const uint8_t* data, size_t length) {
        // The first data byte is the extension tag and the second holds the flags, so both must be
        // present before anything is read.
        if (tag != kExtension || length < 2 || data[0] != kSupplementaryAudio)
            return;
        // Bits 6 to 2 hold the classification and bit 0 the language flag. For 0x85, the shift
        // gives 0x21 and the mask 0x01: audio description, with a language code following.
        const uint8_t editorial_classification = (data[1] >> 2) & 0x1F;
        // An audio type already given by the ISO 639 descriptor stands; this one just fills a
        // zero.
        if (entry.language_audio_type == 0 && editorial_classification == 0x01)
            entry.language_audio_type = 0x03; // audio description
        if (entry.language_audio_type == 0 && editorial_classification == 0x02)
            entry.language_audio_type = 0x02; // clean audio, for the hearing impaired
        const bool language_code_present = data[1] & 0x01;
        // The code takes bytes 2 to 4, hence at least 5 bytes. A real language is kept; an empty
        // or local one is replaced, after which a further descriptor finds a real language and
        // changes nothing.
        if (!language_code_present || length < 5 || !(entry.language.empty() || is_local_code(entry.language)))
            return;
        if (std::string code = language_code(data + 2); !code.empty())
            entry.language = code;
    });
}

} // namespace

// Fills in languages, audio type and subtitle type from the descriptors, then replaces a private
// stream type by the codec the descriptors name. The steps run from the strongest source of the
// language to the weakest, so their order matters: ISO 639, then supplementary audio, then the
// subtitle descriptors.
void recognise_table_entry(EsEntry& entry)
{
    if (entry.es_bytes.empty())
        return;
    const uint8_t type = entry.stream_type();
    // Saved before es_bytes[0] can be overwritten below, so that stream_label can still show the
    // type the table gave.
    entry.input_stream_type = type;
    const auto languages = iso639_languages(entry);
    if (!languages.empty()) {
        // The first language becomes the stream's own, with its audio type kept as a number; the
        // others are stored as finished text such as "fra (audio description)". Clearing the list
        // first stops old entries from piling up.
        entry.language = languages.front().code;
        entry.language_audio_type = languages.front().audio_type;
        entry.more_languages.clear();
        for (size_t k = 1; k < languages.size(); ++k)
            entry.more_languages.push_back(languages[k].code + audio_type_suffix(languages[k].audio_type));
    }
    // Has to follow the ISO 639 step, because it fills in or replaces just what that step left
    // empty, zero or local.
    read_supplementary_audio(entry);
    // Subtitles name their language in their own descriptors (the first
    // entry: the stream's first page).
    for_each_descriptor(entry, [&](uint8_t tag, const uint8_t* data, size_t length) {
        if ((tag != kSubtitling && tag != kTeletext && tag != kVbiTeletext) || length < 4)
            return;
        // Handled before the language check, so the subtitle type is recorded even when the
        // language is already known. A subtitling entry has 8 bytes: three letters, the type in
        // byte 3 and two 16-bit page ids. The first non-zero type stays.
        if (tag == kSubtitling && entry.subtitling_type == 0 && length >= 8)
            entry.subtitling_type = data[3];
        if (!entry.language.empty())
            return;
        if (std::string code = language_code(data); !code.empty())
            entry.language = code;
    });

    // Graphics and VC-1 keep their Blu-ray types.
    const bool is_private =
        type == stream_type::private_data ||
        (type >= stream_type::audio_atsc_eac3 && type != stream_type::sub_pg && type != stream_type::sub_ig &&
         type != stream_type::sub_text && type != stream_type::video_vc1);
    // Types outside the private ranges already say what the stream is, so a descriptor must not
    // rename them.
    if (!is_private)
        return;
    // The ATSC type names its codec by itself. Starting with a non-zero value makes the walk below
    // ignore the descriptors.
    uint8_t named = type == stream_type::audio_atsc_eac3 ? stream_type::audio_ac3plus : 0;
    for_each_descriptor(entry, [&](uint8_t tag, const uint8_t* data, size_t length) {
        // The first descriptor that names a codec wins. A registration with an unknown identifier
        // leaves this at zero, and the search goes on.
        if (named)
            return;
        switch (tag) {
        case kDvbAc3: named = stream_type::audio_ac3; break;
        case kDvbEac3: named = stream_type::audio_ac3plus; break;
        case kDvbDts: named = stream_type::audio_dts; break;
        case kDvbAac: named = stream_type::audio_aac_adts; break; // LATM is told by its sync word
        case kRegistration:
            // memcmp reads four bytes, so a shorter descriptor is passed over.
            if (length >= 4) {
                if (std::memcmp(data, "AC-3", 4) == 0)
                    named = stream_type::audio_ac3;
                else if (std::memcmp(data, "EAC3", 4) == 0)
                    named = stream_type::audio_ac3plus;
                else if (std::memcmp(data, "DTS1", 4) == 0 || std::memcmp(data, "DTS2", 4) == 0 ||
                         std::memcmp(data, "DTS3", 4) == 0)
                    named = stream_type::audio_dts;
            }
            break;
        default: break;
        }
    });
    // Zero means that nothing named a codec: the type stays as it was, and teletext and DVB
    // subtitles are still found by their private type.
    if (named)
        entry.es_bytes[0] = named;
}

namespace {

bool is_matroska_pcm(const std::string& codec_id)
{
    // Exact IDs, although the name table takes anything that starts with "A_PCM/": another PCM
    // layout is named there but not accepted here.
    return codec_id == "A_PCM/INT/LIT" || codec_id == "A_PCM/INT/BIG" || codec_id == "A_PCM/FLOAT/IEEE";
}

bool pcm_is_readable(const EsEntry& e)
{
    const int bits = e.bits_per_sample;
    // Raw PCM has no header to take these numbers from, so the track must supply them. Float
    // samples need 32 or 64 bits and integers 8, 16, 24 or 32; a 20-bit integer track is refused.
    const bool depth = e.matroska_codec == "A_PCM/FLOAT/IEEE" ? bits == 32 || bits == 64
                                                              : bits == 8 || bits == 16 || bits == 24 || bits == 32;
    return depth && e.channels > 0 && e.sample_rate > 0;
}

} // namespace

bool is_matroska_packet_audio(const std::string& codec_id)
{
    // rfind with position 0 is a prefix test, so "A_AAC/MPEG2/LC" passes. A true result speaks for
    // the codec alone; can_start_decoder still has to check the track's set-up.
    return codec_id == "A_VORBIS" || codec_id == "A_OPUS" || codec_id == "A_FLAC" || codec_id == "A_AAC" ||
           codec_id.rfind("A_AAC/", 0) == 0 || codec_id == "A_TRUEHD" || is_matroska_pcm(codec_id);
}

bool is_encoded_matroska_video(const std::string& codec_id)
{
    // The same four CodecIDs as in kEncodedCodecs, which disc_use goes by; a codec added to one
    // list has to be weighed for the other.
    return codec_id == "V_MPEGH/ISO/HEVC" || codec_id == "V_VP9" || codec_id == "V_VP8" || codec_id == "V_AV1";
}

bool is_mp4_packet_audio(const std::string& codec)
{
    return codec == "aac" || codec == "alac" || codec == "flac" || codec == "opus" || codec == "vorbis" ||
           codec == "truehd" || is_mp4_pcm(codec);
}

// Tells whether the entry holds enough to set up a decoder for its codec. disc_use converts a
// track outside the stream-type table if this is true and refuses it otherwise, so a missing
// configuration ends in refusal_reason.
bool can_start_decoder(const EsEntry& entry)
{
    if (!entry.mp4_codec.empty()) {
        const std::string& codec = entry.mp4_codec;
        // Unlike the Matroska branch, this one asks for channels and a sample rate whatever the
        // codec, TrueHD included.
        if (!is_mp4_packet_audio(codec) || entry.channels <= 0 || entry.sample_rate <= 0)
            return false;
        // TrueHD and PCM need no configuration record; the other codecs do. AAC with 2 channels at
        // 48000 Hz and an empty decoder_config gives false.
        return codec == "truehd" || is_mp4_pcm(codec) || !entry.decoder_config.empty();
    }
    const std::string& id = entry.matroska_codec;
    if (!is_matroska_packet_audio(id))
        return false;
    if (id == "A_TRUEHD")
        return true; // its major sync blocks carry the set-up
    // PCM has no decoder configuration; its depth, channels and rate take that place.
    if (is_matroska_pcm(id))
        return pcm_is_readable(entry);
    return !entry.decoder_config.empty();
}

namespace {

// H.264 a Blu-ray player cannot decode: it has decoders for 8-bit 4:2:0
// video up to the High profile.
bool beyond_blu_ray_avc(const EsEntry& e)
{
    // Zero stands for a value not known and is not held against the stream. A depth of 10 with
    // chroma format 1 (4:2:0) is beyond the limit; depth 0 with chroma 0 is not.
    return e.stream_type() == stream_type::video_h264 &&
           ((e.video_bit_depth != 0 && e.video_bit_depth != 8) || (e.chroma_format != 0 && e.chroma_format != 1));
}

// MPEG-2 video a Blu-ray player cannot decode: it has a Main profile
// decoder, for 4:2:0 video (contribution feeds send the 4:2:2 profile).
bool beyond_blu_ray_mpeg2(const EsEntry& e)
{
    // The two codes are levels of the 4:2:2 profile. Testing them as well catches such a stream
    // when its chroma format is unknown (0).
    const int pl = e.mpeg2_profile_level;
    return e.stream_type() == stream_type::video_mpeg2 &&
           ((e.chroma_format != 0 && e.chroma_format != 1) || pl == 0x82 || pl == 0x85);
}

// The profile of a profile_and_level_indication (ISO/IEC 13818-2 8.1, 8.2).
std::string mpeg2_profile_name(int pl)
{
    // These codes have the escape bit 0x80 set and do not follow the profile-and-level layout, so
    // they are matched before the bits are taken apart.
    if (pl == 0x82 || pl == 0x85)
        return "4:2:2";
    if (pl >= 0x8A && pl <= 0x8E)
        return "Multi-view";
    constexpr const char* kNames[] = {"", "High", "Spatially Scalable", "SNR Scalable", "Main", "Simple"};
    // Bits 6 to 4 hold the profile: 0x48 shifted by 4 is 4, "Main". Profiles 0, 6 and 7 and the
    // remaining escape codes give "unknown", so the empty name at index 0 is never returned.
    const int profile = (pl >> 4) & 7;
    return !(pl & 0x80) && profile >= 1 && profile <= 5 ? kNames[profile] : "unknown";
}

} // namespace

namespace {

// Video the encoder decodes that a disc has no stream type for, by its
// codec's name: transport stream types, and Matroska's CodecIDs.
struct EncodedCodec {
    // Zero marks a codec matched by its CodecID alone; an empty codec_id marks one matched by its
    // stream type alone.
    uint8_t stream_type;
    const char* codec_id;
    const char* name;
};
constexpr EncodedCodec kEncodedCodecs[] = {
    {stream_type::video_hevc, "V_MPEGH/ISO/HEVC", "HEVC"},
    {0x10, "", "MPEG-4 Part 2"},
    {stream_type::video_mpeg1, "", "MPEG-1"},
    {0, "V_VP9", "VP9"},
    {0, "V_VP8", "VP8"},
    {0, "V_AV1", "AV1"},
};

// Finds the table row for the entry, or null. The pointer leads into a constant table and stays
// valid.
const EncodedCodec* encoded_codec(const EsEntry& e)
{
    // Without a CodecID the stream type decides, and the test for non-zero matters: an MP4 track
    // of type 0 would otherwise match the VP9 row. With a CodecID the type must be 0 and the ID
    // equal, so the rows with an empty ID cannot match.
    for (const EncodedCodec& c : kEncodedCodecs)
        if (e.matroska_codec.empty() ? c.stream_type != 0 && c.stream_type == e.stream_type()
                                     : e.stream_type() == 0 && e.matroska_codec == c.codec_id)
            return &c;
    return nullptr;
}

} // namespace

VideoFacts video_facts(const EsEntry& e)
{
    VideoFacts v;
    // For a codec that no disc holds, its name is the one fact passed on; the other fields keep
    // their defaults.
    if (const EncodedCodec* c = encoded_codec(e)) {
        v.codec = c->name;
        return v;
    }
    v.stream_type = e.stream_type();
    v.avc_profile = e.avc_profile;
    v.avc_level = e.avc_level;
    v.chroma_format = e.chroma_format;
    v.bit_depth = e.video_bit_depth;
    v.mpeg2_profile_level = e.mpeg2_profile_level;
    v.width = e.width;
    v.height = e.height;
    v.video_format = e.video_format;
    v.frame_rate = e.frame_rate;
    v.ref_frames = e.avc_ref_frames;
    v.gop_frames = e.gop_frames;
    return v;
}

// Asks about the kind of video only, not whether its depth, chroma or size suits a disc:
// reencode_reasons and kept_video_refusal look into that.
bool can_keep_video_as_is(const EsEntry& e)
{
    const uint8_t t = e.stream_type();
    return e.matroska_encoding.empty() && !encoded_codec(e) &&
           (t == stream_type::video_h264 || t == stream_type::video_mpeg2 || t == stream_type::video_vc1);
}

// An empty list means that re-encoding is not called for, either because the video is fine or
// because the stream is no video the encoder takes. disc_use treats one reason or more as a
// decision to re-encode.
std::vector<std::string> reencode_reasons(const EsEntry& e)
{
    // disc_use refuses these before it asks; the test gives other callers the same answer.
    if (!e.matroska_encoding.empty() || e.no_data || e.scrambled)
        return {};
    if (!encoded_codec(e) && !can_keep_video_as_is(e))
        return {};
    // (A video of which nothing could be read is held to nothing.)
    return disc_video_problems(video_facts(e));
}

std::string reencode_reason(const EsEntry& e)
{
    std::string text;
    // Two reasons "a" and "b" become "a; b"; no reasons give an empty string.
    for (const std::string& reason : reencode_reasons(e))
        text += (text.empty() ? "" : "; ") + reason;
    return text;
}

// Names what speaks against copying audio that has a disc type, or returns an empty string.
// disc_use converts the stream when there is text, and disc_use_reason quotes it, so the wording
// has to fit inside a sentence.
std::string as_is_concern(const EsEntry& e)
{
    const uint8_t t = e.stream_type();
    if (t == stream_type::audio_ac3plus && e.ac3_core == false)
        return "Dolby Digital Plus without a Dolby Digital core";
    if (t == stream_type::audio_truhd && e.ac3_core == false)
        return "Dolby TrueHD without its AC-3 frames";
    // An unknown rate (0) raises no concern. The %g format drops trailing zeros: 44100 prints as
    // "44.1 kHz" and 96000 as "96 kHz".
    if (e.frame_sample_rate > 0 && e.frame_sample_rate != 48000 &&
        (t == stream_type::audio_ac3 || t == stream_type::audio_ac3plus || t == stream_type::audio_dts ||
         t == stream_type::audio_dtshd || t == stream_type::audio_dtshd_master)) {
        char rate[32];
        std::snprintf(rate, sizeof rate, "%g kHz", e.frame_sample_rate / 1000.0);
        const bool dts = t != stream_type::audio_ac3 && t != stream_type::audio_ac3plus;
        return std::string(dts ? "DTS" : "Dolby Digital") + " at " + rate + " (a disc's is at 48 kHz)";
    }
    return "";
}

// Gives the one verdict that the reason texts follow. The tests overlap, so moving one can change
// the result; refusal_reason repeats the order of some of them to explain the same cause.
DiscUse disc_use(const EsEntry& entry)
{
    // Run-length-coded DVD bitmaps are no presentation graphics segments;
    // those of a Matroska track with its palette are converted.
    if (!entry.matroska_encoding.empty() || entry.dvd_subpicture || entry.no_data || entry.scrambled)
        return DiscUse::refused;
    if (!reencode_reasons(entry).empty())
        return DiscUse::reencoded;
    // Has to come before the outside_table test, which would send a Matroska or MP4 subtitle
    // without a stream type to can_start_decoder, and so to a refusal.
    if (is_vobsub(entry) || is_text_subtitle(entry))
        return DiscUse::graphics;
    // A DVD's LPCM headers are no Blu-ray LPCM headers.
    if (entry.program_stream_lpcm)
        return DiscUse::converted;
    if (outside_table(entry))
        return can_start_decoder(entry) ? DiscUse::converted : DiscUse::refused;
    // A stream with both kinds of descriptor counts as teletext, as it does in codec_name.
    if (is_dvb_subtitle(entry) && !is_teletext(entry))
        return DiscUse::graphics;
    const uint8_t t = entry.stream_type();
    // Must stand before the test for disc types: AC-3 at 44.1 kHz has a disc type and would
    // otherwise be written unchanged.
    if (!as_is_concern(entry).empty())
        return DiscUse::converted;
    // MPEG-1 video is left out here. If it was not chosen for re-encoding above, it falls through
    // to the refusal below.
    if ((stream_type::is_bd_video(t) && t != stream_type::video_mpeg1) || stream_type::is_bd_audio(t) ||
        (t >= stream_type::sub_pg && t <= stream_type::sub_text))
        return DiscUse::written;
    switch (t) {
    case stream_type::audio_mpeg1:
    case stream_type::audio_mpeg2:
    case stream_type::audio_aac_adts:
    case stream_type::audio_aac_latm: return DiscUse::converted;
    default: return DiscUse::refused;
    }
}

std::string codec_name(const EsEntry& entry)
{
    // outside_table is true with either codec string set, so the MP4 one is tested first and what
    // remains is Matroska. A codec without a table name appears under its raw identifier.
    if (outside_table(entry) && !entry.mp4_codec.empty()) {
        const char* name = mp4_name(entry.mp4_codec);
        return name ? name : entry.mp4_codec;
    }
    if (outside_table(entry)) {
        const char* name = matroska_name(entry.matroska_codec);
        return name ? name : entry.matroska_codec;
    }
    // The program stream demuxer lists DVD subpictures under the presentation graphics type, so
    // this flag must be looked at before the stream type is named.
    if (entry.dvd_subpicture)
        return "DVD Subtitle Stream";
    if (is_teletext(entry))
        return "DVB Teletext Stream";
    if (is_dvb_subtitle(entry))
        return "DVB Subtitle Stream";
    for (const Name& n : kBroadcastNames)
        if (n.stream_type == entry.stream_type())
            return n.name;
    return stream_type_name(entry.stream_type());
}

// Builds a comma-separated line from the facts that are known and leaves out the rest, for example
// "stereo, 48 kHz, eng".
std::string stream_details(const EsEntry& e)
{
    std::string text;
    // Puts the comma before a part only when text is already there, and skips empty parts. The
    // part is copied into the text, so buf can be reused straight away.
    auto add = [&](const std::string& part) {
        if (!part.empty())
            text += (text.empty() ? "" : ", ") + part;
    };
    char buf[64];
    if (e.width > 0 && e.height > 0) {
        std::snprintf(buf, sizeof buf, "%dx%d", e.width, e.height);
        add(buf);
        // Null means that the code has no name, and the part is left out.
        if (const char* rate = video_code_name(kFrameRateNames, e.frame_rate))
            add(std::string(rate) + " fps");
        if (const char* aspect = video_code_name(kAspectRatioNames, e.aspect_ratio))
            add(aspect);
    }
    // MPEG-1 audio starts at 32 kHz and the lower rates belong to MPEG-2: layer 2 at 48000 gives
    // "MPEG-1 Layer II", at 24000 "MPEG-2 Layer II".
    if (const char* layer = mpeg_layer_text(e.mpeg_audio_layer))
        add(std::string(e.sample_rate >= 32000 ? "MPEG-1 " : "MPEG-2 ") + layer);
    if ((e.stream_type() == stream_type::audio_aac_adts || e.stream_type() == stream_type::audio_aac_latm) &&
        e.sample_rate)
        add(e.aac_he ? "HE-AAC" : "AAC LC");
    if (e.channels > 0) {
        // Indexed by the channel count: 6 gives "5.1". Index 0 is never read because of the test
        // above, and counts over 8 are written as a number.
        static constexpr const char* kLayouts[9] = {nullptr,      "mono", "stereo", "3 channels", "4 channels",
                                                    "5 channels", "5.1",  "6.1",    "7.1"};
        add(e.channels <= 8 ? kLayouts[e.channels] : std::to_string(e.channels) + " channels");
    }
    if (e.sample_rate > 0) {
        // 48000 prints as "48 kHz" and 44100, which is no whole number of kHz, as "44.1 kHz".
        if (e.sample_rate % 1000 == 0)
            std::snprintf(buf, sizeof buf, "%d kHz", e.sample_rate / 1000);
        else
            std::snprintf(buf, sizeof buf, "%.1f kHz", e.sample_rate / 1000.0);
        add(buf);
    }
    if (is_text_subtitle(e))
        add(e.text_format + ", " + std::to_string(e.text_cues) + (e.text_cues == 1 ? " cue" : " cues"));
    if (!e.language.empty()) {
        std::string languages = e.language + audio_type_suffix(e.language_audio_type);
        // The descriptor's other languages (a second programme, audio
        // description, the other half of dual mono) are not lost.
        for (const std::string& more : e.more_languages)
            languages += ", also " + more;
        add(languages);
    }
    if (is_dvb_subtitle(e))
        add(for_hard_of_hearing(e) ? "for the hard of hearing" : "normal");
    return text;
}

namespace {
// Why a stream cannot go on a disc at all (disc_use refused).
std::string refusal_reason(const EsEntry& e);
} // namespace

// An empty result means that the stream is written unchanged. The concern for converted audio is
// asked again because disc_use returns a verdict without its cause.
std::string disc_use_reason(const EsEntry& e)
{
    switch (disc_use(e)) {
    case DiscUse::written: return "";
    case DiscUse::converted: {
        const std::string concern = as_is_concern(e);
        return concern.empty() ? "converted to AC-3"
                               : "converted to AC-3: " + concern + ", which a standalone player may not play";
    }
    case DiscUse::graphics: return "converted to presentation graphics";
    case DiscUse::reencoded: return "re-encoded: " + reencode_reason(e);
    // Leaves the switch for the common ending, where refusal_reason finds the cause.
    case DiscUse::refused: break;
    }
    return refusal_reason(e);
}

// For video that is to be kept without re-encoding: empty when it can be, otherwise the reason. It
// adds the depth, chroma and profile limits that can_keep_video_as_is does not check.
std::string kept_video_refusal(const EsEntry& e)
{
    return can_keep_video_as_is(e) && !beyond_blu_ray_avc(e) && !beyond_blu_ray_mpeg2(e) ? "" : refusal_reason(e);
}

namespace {

// Expects a stream that was already turned away and looks for the first cause that fits. States of
// the whole stream (encoding, scrambling, no data) come before the codec, since they hold whatever
// the codec is.
std::string refusal_reason(const EsEntry& e)
{
    if (!e.matroska_encoding.empty())
        return "its frames are stored with " + e.matroska_encoding + " (a Matroska ContentEncoding), which is not read";
    if (e.dvd_subpicture)
        return "DVD subpictures are not converted";
    if (e.scrambled)
        return "it is scrambled (encrypted by the broadcaster): the recording must be descrambled first";
    if (e.no_data)
        return "the recording sends none of its packets in its first minutes (its tables announce it, but it is "
               "not sent)";
    // This test and the MPEG-2 one below serve kept_video_refusal, which calls here when either
    // limit is passed.
    if (beyond_blu_ray_avc(e)) {
        const std::string profile = avc_profile_name(e.avc_profile);
        const std::string chroma = chroma_format_name(e.chroma_format);
        return "H.264 " + profile + " video (" + std::to_string(e.video_bit_depth) + "-bit " + chroma +
               ") cannot go on a Blu-ray disc: its players decode 8-bit 4:2:0 video only";
    }
    if (beyond_blu_ray_mpeg2(e)) {
        // The profile code alone can cause the refusal, with the chroma format still unknown (0);
        // "?" then stands in its place.
        const std::string chroma = e.chroma_format >= 1 ? chroma_format_name(e.chroma_format) : "?";
        return "MPEG-2 " + mpeg2_profile_name(e.mpeg2_profile_level) + " profile video (" + chroma +
               ") cannot go on a Blu-ray disc: its players decode 4:2:0 video of the Main profile only";
    }
    if (outside_table(e) && !e.mp4_codec.empty()) {
        const std::string& codec = e.mp4_codec;
        // The codec itself could be converted, so the set-up must have failed in
        // can_start_decoder. Channels and rate are printed because a zero there is one of the
        // causes.
        if (is_mp4_packet_audio(codec))
            return codec + " audio of " + std::to_string(e.channels) + " channels at " + std::to_string(e.sample_rate) +
                   " Hz without its decoder set-up cannot be converted";
        // The codec name does not tell the kind of track, so the filled-in fields do: a rate or
        // channels mean audio, a width means video, and neither means subtitles or data.
        if (e.sample_rate > 0 || e.channels > 0)
            return "MP4 audio " + codec + " is neither copied nor converted";
        if (e.width > 0)
            return "MP4 video " + codec + " cannot go on a Blu-ray disc";
        return "MP4 track " + codec + " (subtitles or data) is not carried over";
    }
    if (outside_table(e)) {
        const std::string& id = e.matroska_codec;
        // PCM gets here when pcm_is_readable said no, so the text lists the three numbers that it
        // tests.
        if (is_matroska_pcm(id))
            return id + " audio of " + std::to_string(e.bits_per_sample) + " bits, " + std::to_string(e.channels) +
                   " channels at " + std::to_string(e.sample_rate) + " Hz cannot be converted";
        if (is_matroska_packet_audio(id))
            return id + " without its decoder set-up (CodecPrivate) cannot be converted";
        // Matroska CodecIDs begin with a letter for the kind of track. The test for an empty
        // string avoids reading a first character that is not there and leads to the default text.
        switch (id.empty() ? ' ' : id[0]) {
        case 'A': return id + " audio from Matroska is neither copied nor converted";
        case 'S': return id + " subtitles from Matroska are not carried over";
        case 'V': return "Matroska video " + id + " cannot go on a Blu-ray disc";
        default: return "Matroska codec " + id + " is not known";
        }
    }
    if (is_teletext(e))
        return "teletext is not converted";
    // Used by the default case alone; the returned std::string copies the text before the array
    // goes out of scope.
    char buf[80];
    switch (e.stream_type()) {
    case stream_type::video_mpeg1: return "MPEG-1 video cannot go on a Blu-ray disc";
    case 0x10: return "MPEG-4 video cannot go on a Blu-ray disc";
    case stream_type::video_hevc: return "HEVC video cannot go on a Blu-ray disc";
    case stream_type::private_sections:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x15: return "data streams cannot go on a Blu-ray disc";
    default: std::snprintf(buf, sizeof buf, "stream type 0x%02X is not known", e.stream_type()); return buf;
    }
}

} // namespace

std::string stream_label(uint16_t pid, const std::string& name, const std::string& matroska_codec, int stream_type)
{
    char buf[200];
    // The CodecID comes from the input file, so it is cut to 64 characters; snprintf also keeps a
    // long name within the buffer.
    if (!matroska_codec.empty())
        std::snprintf(buf, sizeof buf, "PID 0x%04X (%s, Matroska codec %s)", pid, name.c_str(),
                      matroska_codec.substr(0, 64).c_str());
    else
        std::snprintf(buf, sizeof buf, "PID 0x%04X (%s, stream type 0x%02X)", pid, name.c_str(), stream_type);
    return buf;
}

std::string stream_label(const EsEntry& e)
{
    if (!e.mp4_codec.empty()) {
        char buf[200];
        std::snprintf(buf, sizeof buf, "PID 0x%04X (%s, MP4 codec %s)", e.pid(), codec_name(e).c_str(),
                      e.mp4_codec.substr(0, 64).c_str());
        return buf;
    }
    // The type from the table is preferred: a private stream recognised as AC-3 is shown with the
    // AC-3 name but the private type it was sent with. Zero means that none was saved, and the
    // current type is used.
    return stream_label(e.pid(), codec_name(e), e.matroska_codec,
                        e.input_stream_type ? e.input_stream_type : e.stream_type());
}

} // namespace velmora
