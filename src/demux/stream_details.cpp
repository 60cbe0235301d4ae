#include "demux/stream_details.h"

#include "common/stream_type.h"
#include "demux/audio_frame.h"
#include "demux/bit_reader.h"
#include "demux/es_parsers.h"
#include "demux/probe.h"

#include <algorithm>

#include <cstdio>
#include <cstring>

namespace velmora {

namespace {

constexpr int kAacRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
// channel_configuration 1-7 of ISO/IEC 14496-3.
constexpr int kAacChannels[8] = {0, 1, 2, 3, 4, 5, 6, 8};

// Descriptor tags of ISO/IEC 13818-1 and ETSI EN 300 468.
constexpr uint8_t kRegistration = 0x05, kIso639 = 0x0A, kVbiTeletext = 0x46, kTeletext = 0x56,
                  kSubtitling = 0x59, kDvbAc3 = 0x6A, kDvbEac3 = 0x7A, kDvbDts = 0x7B, kDvbAac = 0x7C;

// Calls f(tag, data, length) for each descriptor of the entry.
template <typename F>
void for_each_descriptor(const EsEntry& entry, F f)
{
    const std::vector<uint8_t>& b = entry.es_bytes;
    size_t at = 5;
    const size_t end = std::min(b.size(), 5 + size_t(entry.es_info_length()));
    while (at + 2 <= end) {
        const size_t length = b[at + 1];
        if (at + 2 + length > end)
            break;
        f(b[at], b.data() + at + 2, length);
        at += 2 + length;
    }
}

bool has_descriptor(const EsEntry& entry, uint8_t wanted)
{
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
    {0x01, "MPEG1 Video Stream"},      {0x05, "Private Sections (data)"},
    {0x0B, "DSM-CC Data Stream"},      {0x0C, "DSM-CC Data Stream"},
    {0x0D, "DSM-CC Data Stream"},      
    {0x10, "MPEG-4 Video Stream"},     
    {0x15, "Metadata Stream"},         {0x24, "HEVC Video Stream"},
};

// Matroska tracks outside the stream-type table, by CodecID (or its start,
// ending in '/').
struct MatroskaName {
    const char* codec_id;
    const char* name;
};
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
        if (n.codec_id[length - 1] == '/' ? codec_id.compare(0, length, n.codec_id) == 0 : codec_id == n.codec_id)
            return n.name;
    }
    return nullptr;
}

// A Matroska track that the stream-type table does not hold.
bool outside_table(const EsEntry& e) { return e.stream_type() == 0 && !e.matroska_codec.empty(); }

const char* mpeg_layer_text(int layer)
{
    switch (layer) {
    case 1: return "Layer I";
    case 2: return "Layer II";
    case 3: return "Layer III (MP3)";
    default: return nullptr;
    }
}

std::optional<AudioHeader> ac3_header(const uint8_t* d, size_t size)
{
    for (size_t i = 0; i + 8 <= size; ++i) {
        if (d[i] != 0x0B || d[i + 1] != 0x77)
            continue;
        const uint8_t* f = d + i;
        const int bsid = f[5] >> 3;
        static constexpr int kChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
        AudioHeader h;
        if (bsid <= 8) {
            static constexpr int kRates[4] = {48000, 44100, 32000, 0};
            h.sample_rate = kRates[f[4] >> 6];
            const int acmod = f[6] >> 5;
            size_t bit = 51;
            if ((acmod & 1) && acmod != 1)
                bit += 2;
            if (acmod & 4)
                bit += 2;
            if (acmod == 2)
                bit += 2;
            BitReader b(f, 8);
            b.skip_bits(bit);
            h.channels = kChannels[acmod] + int(b.read_bits(1));
        } else if (bsid >= 11 && bsid <= 16) {
            static constexpr int kRates[4] = {48000, 44100, 32000, 0};
            static constexpr int kHalfRates[4] = {24000, 22050, 16000, 0};
            const int fscod = f[4] >> 6;
            h.sample_rate = fscod == 3 ? kHalfRates[(f[4] >> 4) & 3] : kRates[fscod];
            h.channels = kChannels[(f[4] >> 1) & 7] + (f[4] & 1);
        } else {
            continue;
        }
        if (h.sample_rate == 0)
            continue;
        return h;
    }
    return std::nullopt;
}

std::optional<AudioHeader> dts_header(const uint8_t* d, size_t size)
{
    for (size_t i = 0; i + 11 <= size; ++i) {
        if (!is_dts_sync(d + i))
            continue;
        BitReader b(d + i + 4, 7);
        b.skip_bits(28);
        const uint32_t amode = b.read_bits(6);
        const uint32_t sfreq = b.read_bits(4);
        b.skip_bits(15); // RATE to ASPF
        const uint32_t lff = b.read_bits(2);
        static constexpr int kChannels[16] = {1, 2, 2, 2, 2, 3, 3, 4, 4, 5, 6, 6, 6, 7, 8, 8};
        if (dts_sample_rate(sfreq) == 0)
            continue;
        AudioHeader h;
        h.sample_rate = dts_sample_rate(sfreq);
        h.channels = kChannels[amode & 15] + (lff == 1 || lff == 2 ? 1 : 0);
        return h;
    }
    return std::nullopt;
}

// AudioSpecificConfig (ISO/IEC 14496-3 1.6.2.1): object type, rate, channels.
bool read_audio_specific_config(BitReader& b, AudioHeader& h)
{
    auto object_type = [&] {
        uint32_t t = b.read_bits(5);
        return t == 31 ? 32 + b.read_bits(6) : t;
    };
    auto rate = [&]() -> int {
        const uint32_t index = b.read_bits(4);
        if (index == 15)
            return int(b.read_bits(24));
        return index < 13 ? kAacRates[index] : 0;
    };
    const uint32_t type = object_type();
    h.sample_rate = rate();
    const uint32_t configuration = b.read_bits(4);
    h.channels = configuration < 8 ? kAacChannels[configuration] : 0;
    if (type == 5 || type == 29) { // SBR (HE-AAC) or PS (HE-AAC v2)
        h.he = true;
        if (const int extended = rate())
            h.sample_rate = extended;
        if (type == 29 && h.channels == 1)
            h.channels = 2;
    }
    return !b.overrun() && h.sample_rate > 0;
}

uint32_t latm_value(BitReader& b)
{
    const uint32_t bytes = b.read_bits(2) + 1;
    return b.read_bits(int(8 * bytes));
}

} // namespace

bool is_teletext(const EsEntry& e)
{
    return e.stream_type() == stream_type::private_data &&
           (has_descriptor(e, kTeletext) || has_descriptor(e, kVbiTeletext));
}
bool is_dvb_subtitle(const EsEntry& e)
{
    return e.stream_type() == stream_type::private_data && has_descriptor(e, kSubtitling);
}

bool for_hard_of_hearing(const EsEntry& e)
{
    // subtitling_type 0x20-0x25 of EN 300 468.
    return e.subtitling_type >= 0x20 && e.subtitling_type <= 0x25;
}

std::optional<AudioHeader> mpeg_audio_header(const uint8_t* d, size_t size)
{
    for (size_t i = 0; i + 4 <= size; ++i) {
        if (d[i] != 0xFF || (d[i + 1] & 0xE0) != 0xE0)
            continue;
        const int version = (d[i + 1] >> 3) & 3; // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1
        const int layer_bits = (d[i + 1] >> 1) & 3;
        const int bitrate = d[i + 2] >> 4;
        const int rate_index = (d[i + 2] >> 2) & 3;
        if (version == 1 || layer_bits == 0 || bitrate == 15 || rate_index == 3)
            continue;
        static constexpr int kRates[3] = {44100, 48000, 32000};
        AudioHeader h;
        h.layer = 4 - layer_bits;
        h.sample_rate = kRates[rate_index] / (version == 3 ? 1 : version == 2 ? 2 : 4);
        h.channels = (d[i + 3] >> 6) == 3 ? 1 : 2;
        return h;
    }
    return std::nullopt;
}

std::optional<AudioHeader> adts_header(const uint8_t* d, size_t size)
{
    for (size_t i = 0; i + 7 <= size; ++i) {
        // syncword 0xFFF, layer 00
        if (d[i] != 0xFF || (d[i + 1] & 0xF6) != 0xF0)
            continue;
        const int rate_index = (d[i + 2] >> 2) & 0x0F;
        const int configuration = ((d[i + 2] & 1) << 2) | (d[i + 3] >> 6);
        if (rate_index >= 13)
            continue;
        AudioHeader h;
        h.sample_rate = kAacRates[rate_index];
        h.channels = kAacChannels[configuration];
        return h;
    }
    return std::nullopt;
}

std::optional<AudioHeader> latm_header(const uint8_t* d, size_t size)
{
    for (size_t i = 0; i + 3 <= size; ++i) {
        // AudioSyncStream: syncword 0x2B7 and a 13-bit length.
        if (d[i] != 0x56 || (d[i + 1] & 0xE0) != 0xE0)
            continue;
        const size_t length = size_t((d[i + 1] & 0x1F) << 8) | d[i + 2];
        BitReader b(d + i + 3, std::min(length, size - i - 3));
        if (b.read_bits(1)) // useSameStreamMux: the configuration is elsewhere
            continue;
        const uint32_t version = b.read_bits(1);
        if (version && b.read_bits(1)) // audioMuxVersionA 1 is reserved
            continue;
        if (version)
            latm_value(b); // taraBufferFullness
        b.read_bits(1);         // allStreamsSameTimeFraming
        b.read_bits(6);         // numSubFrames
        if (b.read_bits(4) != 0 || b.read_bits(3) != 0) // one program, one layer
            continue;
        if (version)
            latm_value(b); // ascLen
        AudioHeader h;
        if (read_audio_specific_config(b, h))
            return h;
    }
    return std::nullopt;
}

namespace {

// The ISO 639 descriptor's audio_type, as a person reads it.
std::string audio_type_suffix(uint8_t audio_type)
{
    switch (audio_type) {
    case 0x01: return " (clean effects)";
    case 0x02: return " (for the hearing impaired)";
    case 0x03: return " (audio description)";
    default: return "";
    }
}

} // namespace

std::vector<Iso639Language> iso639_languages(const EsEntry& entry)
{
    std::vector<Iso639Language> languages;
    bool seen = false;
    for_each_descriptor(entry, [&](uint8_t tag, const uint8_t* data, size_t length) {
        // The first descriptor counts; one whose length is not a whole
        // number of 4-byte entries is damaged and skipped.
        if (tag != kIso639 || seen || length == 0 || length % 4 != 0)
            return;
        seen = true;
        for (size_t at = 0; at + 4 <= length; at += 4) {
            std::string code;
            for (size_t k = 0; k < 3; ++k) {
                const char c = char(data[at + k]);
                if (c >= 'A' && c <= 'Z')
                    code += char(c - 'A' + 'a');
                else if (c >= 'a' && c <= 'z')
                    code += c;
            }
            if (code.size() == 3)
                languages.push_back({code, data[at + 3]});
        }
    });
    return languages;
}

std::optional<std::string> iso639_language(const EsEntry& entry)
{
    const auto languages = iso639_languages(entry);
    if (languages.empty())
        return std::nullopt;
    return languages.front().code;
}

void recognise_table_entry(EsEntry& entry)
{
    if (entry.es_bytes.empty())
        return;
    const uint8_t type = entry.stream_type();
    entry.input_stream_type = type;
    const auto languages = iso639_languages(entry);
    if (!languages.empty()) {
        entry.language = languages.front().code;
        entry.language_audio_type = languages.front().audio_type;
        entry.more_languages.clear();
        for (size_t k = 1; k < languages.size(); ++k)
            entry.more_languages.push_back(languages[k].code + audio_type_suffix(languages[k].audio_type));
    }
    // Subtitles name their language in their own descriptors (the first
    // entry: the stream's first page).
    for_each_descriptor(entry, [&](uint8_t tag, const uint8_t* data, size_t length) {
        if ((tag != kSubtitling && tag != kTeletext && tag != kVbiTeletext) || length < 4)
            return;
        if (tag == kSubtitling && entry.subtitling_type == 0 && length >= 8)
            entry.subtitling_type = data[3];
        if (!entry.language.empty())
            return;
        std::string code;
        for (int k = 0; k < 3; ++k) {
            const char c = char(data[k]);
            if (c >= 'A' && c <= 'Z')
                code += char(c - 'A' + 'a');
            else if (c >= 'a' && c <= 'z')
                code += c;
        }
        if (code.size() == 3)
            entry.language = code;
    });

    // Graphics and VC-1 keep their Blu-ray types.
    const bool is_private = type == stream_type::private_data ||
                            (type >= stream_type::audio_atsc_eac3 && type != stream_type::sub_pg && type != stream_type::sub_ig && type != stream_type::sub_text &&
                             type != stream_type::video_vc1);
    if (!is_private)
        return;
    uint8_t named = type == stream_type::audio_atsc_eac3 ? stream_type::audio_ac3plus : 0;
    for_each_descriptor(entry, [&](uint8_t tag, const uint8_t* data, size_t length) {
        if (named)
            return;
        switch (tag) {
        case kDvbAc3: named = stream_type::audio_ac3; break;
        case kDvbEac3: named = stream_type::audio_ac3plus; break;
        case kDvbDts: named = stream_type::audio_dts; break;
        case kDvbAac: named = stream_type::audio_aac_adts; break; // LATM is told by its sync word
        case kRegistration:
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
    if (named)
        entry.es_bytes[0] = named;
}

void fill_stream_details(EsEntry& entry, const uint8_t* payload, size_t length)
{
    if (!payload || length == 0)
        return;
    const uint8_t type = entry.stream_type();
    auto audio = [&](const std::optional<AudioHeader>& h) {
        if (!h)
            return;
        entry.channels = h->channels;
        entry.sample_rate = h->sample_rate;
        entry.mpeg_audio_layer = h->layer;
        entry.aac_he = h->he;
    };
    const bool video_known = entry.width != 0;
    const bool audio_known = entry.sample_rate != 0;
    switch (type) {
    case stream_type::video_mpeg2:
        if (!video_known)
            if (Mpeg2VideoParser p(payload, length); p.is_valid() && p.has_bits(0, 24)) {
                entry.width = int(p.bits_at(0, 12));
                entry.height = int(p.bits_at(12, 12));
            }
        break;
    case stream_type::video_h264:
        if (!video_known)
            if (AvcParser p(payload, length); p.is_valid() && p.width() > 0) {
                entry.width = p.width();
                entry.height = p.picture_height();
            }
        break;
    case stream_type::audio_mpeg1:
    case stream_type::audio_mpeg2:
        if (audio_known)
            break;
        // Some broadcasters list AAC as MPEG-2 audio: the first frame tells.
        if (auto h = adts_header(payload, std::min<size_t>(length, 7))) {
            entry.es_bytes[0] = stream_type::audio_aac_adts;
            audio(h);
        } else if (auto l = latm_header(payload, std::min<size_t>(length, 3) == 3 ? length : 0);
                   l && payload[0] == 0x56) {
            entry.es_bytes[0] = stream_type::audio_aac_latm;
            audio(l);
        } else {
            audio(mpeg_audio_header(payload, length));
        }
        break;
    case stream_type::audio_aac_adts:
        if (!audio_known) {
            if (auto h = adts_header(payload, length)) {
                audio(h);
            } else if (auto l = latm_header(payload, length)) {
                // A DVB AAC descriptor does not say which transport: the sync word does.
                entry.es_bytes[0] = stream_type::audio_aac_latm;
                audio(l);
            }
        }
        break;
    case stream_type::audio_aac_latm:
        if (!audio_known)
            audio(latm_header(payload, length));
        break;
    case stream_type::private_data:
        // Private data that no descriptor names: a frame header at the start
        // of the payload does (192-byte streams list AAC like this).
        if (is_teletext(entry) || is_dvb_subtitle(entry) || length < 7)
            break;
        if (is_ac3_sync(payload)) {
            if (auto h = ac3_header(payload, length)) {
                entry.es_bytes[0] = (payload[5] >> 3) > 10 ? stream_type::audio_ac3plus : stream_type::audio_ac3;
                audio(h);
            }
        } else if (auto adts = adts_header(payload, 7)) {
            entry.es_bytes[0] = stream_type::audio_aac_adts;
            audio(adts);
        } else if (auto latm = payload[0] == 0x56 ? latm_header(payload, length) : std::nullopt) {
            entry.es_bytes[0] = stream_type::audio_aac_latm;
            audio(latm);
        }
        break;
    case stream_type::audio_ac3:
    case stream_type::audio_ac3plus:
        if (!audio_known)
            audio(ac3_header(payload, length));
        break;
    case stream_type::audio_dts:
    case stream_type::audio_dtshd:
    case stream_type::audio_dtshd_master:
        if (!audio_known)
            audio(dts_header(payload, length));
        break;
    default: break;
    }
}

bool is_matroska_packet_audio(const std::string& codec_id)
{
    return codec_id == "A_VORBIS" || codec_id == "A_OPUS" || codec_id == "A_FLAC" || codec_id == "A_AAC" ||
           codec_id.rfind("A_AAC/", 0) == 0;
}

DiscUse disc_use(const EsEntry& entry)
{
    if (outside_table(entry))
        return is_matroska_packet_audio(entry.matroska_codec) && !entry.decoder_config.empty() ? DiscUse::converted
                                                                                               : DiscUse::refused;
    if (is_dvb_subtitle(entry) && !is_teletext(entry))
        return DiscUse::graphics;
    const uint8_t t = entry.stream_type();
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
    if (outside_table(entry)) {
        const char* name = matroska_name(entry.matroska_codec);
        return name ? name : entry.matroska_codec;
    }
    if (is_teletext(entry))
        return "DVB Teletext Stream";
    if (is_dvb_subtitle(entry))
        return "DVB Subtitle Stream";
    for (const Name& n : kBroadcastNames)
        if (n.stream_type == entry.stream_type())
            return n.name;
    return stream_type_name(entry.stream_type());
}

std::string stream_details(const EsEntry& e)
{
    std::string text;
    auto add = [&](const std::string& part) {
        if (!part.empty())
            text += (text.empty() ? "" : ", ") + part;
    };
    char buf[64];
    if (e.width > 0 && e.height > 0) {
        std::snprintf(buf, sizeof buf, "%dx%d", e.width, e.height);
        add(buf);
        static constexpr const char* kRates[8] = {nullptr, "23.976 fps", "24 fps", "25 fps",
                                                  "29.97 fps", nullptr, "50 fps", "59.94 fps"};
        if (e.frame_rate > 0 && e.frame_rate < 8 && kRates[e.frame_rate])
            add(kRates[e.frame_rate]);
        if (e.aspect_ratio == aspect_ratio::a16_9)
            add("16:9");
        else if (e.aspect_ratio == aspect_ratio::a4_3)
            add("4:3");
    }
    if (const char* layer = mpeg_layer_text(e.mpeg_audio_layer))
        add(std::string(e.sample_rate >= 32000 ? "MPEG-1 " : "MPEG-2 ") + layer);
    if ((e.stream_type() == stream_type::audio_aac_adts || e.stream_type() == stream_type::audio_aac_latm) && e.sample_rate)
        add(e.aac_he ? "HE-AAC" : "AAC LC");
    if (e.channels > 0) {
        static constexpr const char* kLayouts[9] = {nullptr, "mono", "stereo", "3 channels", "4 channels",
                                                    "5 channels", "5.1", "6.1", "7.1"};
        add(e.channels <= 8 ? kLayouts[e.channels] : std::to_string(e.channels) + " channels");
    }
    if (e.sample_rate > 0) {
        if (e.sample_rate % 1000 == 0)
            std::snprintf(buf, sizeof buf, "%d kHz", e.sample_rate / 1000);
        else
            std::snprintf(buf, sizeof buf, "%.1f kHz", e.sample_rate / 1000.0);
        add(buf);
    }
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

std::string disc_use_reason(const EsEntry& e)
{
    switch (disc_use(e)) {
    case DiscUse::written: return "";
    case DiscUse::converted: return "converted to AC-3";
    case DiscUse::graphics: return "converted to presentation graphics";
    case DiscUse::refused: break;
    }
    if (outside_table(e)) {
        const std::string& id = e.matroska_codec;
        if (is_matroska_packet_audio(id))
            return id + " without its decoder set-up (CodecPrivate) cannot be converted";
        switch (id.empty() ? ' ' : id[0]) {
        case 'A': return id + " audio from Matroska is neither copied nor converted";
        case 'S': return id + " subtitles from Matroska are not carried over";
        case 'V': return "Matroska video " + id + " cannot go on a Blu-ray disc";
        default: return "Matroska codec " + id + " is not known";
        }
    }
    if (is_teletext(e))
        return "teletext is not converted";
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
    default:
        std::snprintf(buf, sizeof buf, "stream type 0x%02X is not known", e.stream_type());
        return buf;
    }
}

std::string stream_label(uint16_t pid, const std::string& name, const std::string& matroska_codec, int stream_type)
{
    char buf[200];
    if (!matroska_codec.empty())
        std::snprintf(buf, sizeof buf, "PID 0x%04X (%s, Matroska codec %s)", pid, name.c_str(),
                      matroska_codec.substr(0, 64).c_str());
    else
        std::snprintf(buf, sizeof buf, "PID 0x%04X (%s, stream type 0x%02X)", pid, name.c_str(), stream_type);
    return buf;
}

std::string stream_label(const EsEntry& e)
{
    return stream_label(e.pid(), codec_name(e), e.matroska_codec,
                        e.input_stream_type ? e.input_stream_type : e.stream_type());
}

} // namespace velmora
