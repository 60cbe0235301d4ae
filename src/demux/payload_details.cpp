// What one PES payload tells about its stream: coded size, audio frame headers.

#include "demux/payload_details.h"

#include "common/stream_type.h"
#include "common/audio_frame.h"
#include "demux/bit_reader.h"
#include "demux/es_parsers.h"
#include "demux/stream_details.h"

#include <algorithm>

namespace velmora {

namespace {

// channel_configuration 1-7 of ISO/IEC 14496-3.
constexpr int kAacChannels[8] = {0, 1, 2, 3, 4, 5, 6, 8};

// Searches byte by byte and returns the first header whose bitstream id and rate are both
// accepted, so a sync pattern that turns up by chance inside other data usually costs only another
// step.
std::optional<AudioHeader> ac3_header(const uint8_t* d, size_t size)
{
    // Eight bytes from the sync word cover every field read below; the furthest is the
    // low-frequency flag, at bit 55 at most.
    for (size_t i = 0; i + 8 <= size; ++i) {
        if (d[i] != 0x0B || d[i + 1] != 0x77)
            continue;
        const uint8_t* f = d + i;
        // AC-3 and E-AC-3 keep bsid in the same five bits, so it can be read before the layout of
        // the rest is known. It then picks the branch: up to 8 is AC-3, 11 to 16 is E-AC-3, and 9,
        // 10 and anything above 16 are passed over.
        const int bsid = f[5] >> 3;
        static constexpr int kChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
        AudioHeader h;
        if (bsid <= 8) {
            h.sample_rate = ac3_sample_rate(f[4] >> 6);
            const int acmod = f[6] >> 5;
            // The low-frequency flag follows acmod at bit 51, but up to two optional 2-bit mix
            // fields come in between, depending on acmod. With acmod 7 both the centre and
            // surround fields are there, so the flag is at bit 55 and a set flag gives 5 + 1 = 6
            // channels; with acmod 1 it is at bit 51 itself.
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
            // In E-AC-3 these fields sit at fixed places in one byte. For 0x3F the rate code is 0,
            // the next two bits are 3, acmod is 7 and the low-frequency flag is 1, which gives 6
            // channels.
            h.sample_rate = eac3_sample_rate(f[4] >> 6, (f[4] >> 4) & 3);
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

// A TrueHD major sync (F8 72 6F BA): the rate, and the channels of the
// 8-channel presentation where it has any, else of the 6-channel one.
std::optional<AudioHeader> truehd_header(const uint8_t* d, size_t size)
{
    // Channels per bit of a presentation's channel assignment.
    static constexpr int kChannelsOfBit[13] = {2, 1, 1, 2, 2, 2, 2, 1, 1, 2, 2, 1, 1};
    static constexpr int kRates[3] = {48000, 96000, 192000};
    for (size_t i = 0; i + 8 <= size; ++i) {
        if (d[i] != 0xF8 || d[i + 1] != 0x72 || d[i + 2] != 0x6F || d[i + 3] != 0xBA)
            continue;
        const uint32_t info = uint32_t(d[i + 4]) << 24 | uint32_t(d[i + 5]) << 16 | uint32_t(d[i + 6]) << 8 | d[i + 7];
        // Only codes 0 to 2 have an entry in kRates, so this test also keeps the index below in
        // bounds.
        if ((info >> 28) > 2)
            continue;
        // Sums the channels of the set bits, since one bit may stand for a pair: assignment 0x0F
        // gives 2 + 1 + 1 + 2 = 6.
        auto channels = [&](uint32_t assignment, int bits) {
            int n = 0;
            for (int b = 0; b < bits; ++b)
                n += (assignment >> b & 1) ? kChannelsOfBit[b] : 0;
            return n;
        };
        AudioHeader h;
        h.sample_rate = kRates[info >> 28];
        // The 8-channel assignment is the low 13 bits and the 6-channel one the 5 bits from bit
        // 15. An 8-channel sum of 0 means that presentation is absent, and the other is used.
        const int eight = channels(info & 0x1FFF, 13), six = channels(info >> 15 & 0x1F, 5);
        h.channels = eight > 0 ? eight : six;
        return h;
    }
    return std::nullopt;
}

std::optional<AudioHeader> dts_header(const uint8_t* d, size_t size)
{
    for (size_t i = 0; i + 11 <= size; ++i) {
        if (!is_dts_sync(d + i))
            continue;
        // The fields read end at bit 55 after the 4-byte sync word (28 + 6 + 4 + 15 + 2), so 7
        // bytes are enough; together they make the 11 the loop asks for.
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
        // The mask keeps the 6-bit amode inside the 16-entry table. Amode 9 gives 5 channels, and
        // an lff of 1 or 2 adds the low-frequency channel, making 6.
        h.channels = kChannels[amode & 15] + (lff == 1 || lff == 2 ? 1 : 0);
        return h;
    }
    return std::nullopt;
}

// AudioSpecificConfig (ISO/IEC 14496-3 1.6.2.1): object type, rate, channels.
bool read_audio_specific_config(BitReader& b, AudioHeader& h)
{
    // A 5-bit value of 31 is an escape: the type is then 32 plus the next 6 bits.
    auto object_type = [&] {
        uint32_t t = b.read_bits(5);
        return t == 31 ? 32 + b.read_bits(6) : t;
    };
    // Index 15 means the rate itself follows in 24 bits. Both lambdas advance the shared reader,
    // so they must be called in the order of the fields.
    auto rate = [&]() -> int {
        const uint32_t index = b.read_bits(4);
        if (index == 15)
            return int(b.read_bits(24));
        return aac_sample_rate(index);
    };
    const uint32_t type = object_type();
    h.sample_rate = rate();
    const uint32_t configuration = b.read_bits(4);
    // Configurations 0 and 8 to 15 leave the channel count at 0. The header is still accepted, as
    // only the rate and the reader's state decide the result.
    h.channels = configuration < 8 ? kAacChannels[configuration] : 0;
    if (type == 5 || type == 29) { // SBR (HE-AAC) or PS (HE-AAC v2)
        h.he = true;
        // A second rate follows for these types and is the one after band replication: a 24000 Hz
        // core with an extension rate of 48000 is reported as 48000. A 0 keeps the core's rate.
        if (const int extended = rate())
            h.sample_rate = extended;
        // Parametric stereo makes two channels out of a mono core.
        if (type == 29 && h.channels == 1)
            h.channels = 2;
    }
    // Fields read past the end of the data must not count. On failure h may be partly filled, so
    // the caller has to discard it.
    return !b.overrun() && h.sample_rate > 0;
}

// A 2-bit count, stored less one, then that many bytes. Both callers drop the value and need only
// the reader moved past it.
uint32_t latm_value(BitReader& b)
{
    const uint32_t bytes = b.read_bits(2) + 1;
    return b.read_bits(int(8 * bytes));
}

} // namespace

std::optional<AudioHeader> mpeg_audio_header(const uint8_t* d, size_t size)
{
    for (size_t i = 0; i + 4 <= size; ++i) {
        if (d[i] != 0xFF || (d[i + 1] & 0xE0) != 0xE0)
            continue;
        const int version = (d[i + 1] >> 3) & 3; // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1
        const int layer_bits = (d[i + 1] >> 1) & 3;
        const int bitrate = d[i + 2] >> 4;
        const int rate_index = (d[i + 2] >> 2) & 3;
        // Rejects the reserved version, layer and rate codes and the forbidden bitrate. ADTS
        // frames carry layer bits 00, so they are not taken for MPEG audio here.
        if (version == 1 || layer_bits == 0 || bitrate == 15 || rate_index == 3)
            continue;
        AudioHeader h;
        // The layer is coded backwards: bits 3 are layer 1, bits 1 are layer 3.
        h.layer = 4 - layer_bits;
        h.sample_rate = mpeg_audio_sample_rate(version, rate_index);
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
        // The 3-bit configuration straddles two bytes. With 0x4C and 0x80 the rate index is 3
        // (48000 Hz) and the configuration is 0 << 2 | 2, stereo.
        const int configuration = ((d[i + 2] & 1) << 2) | (d[i + 3] >> 6);
        if (rate_index >= 13)
            continue;
        AudioHeader h;
        h.sample_rate = aac_sample_rate(unsigned(rate_index));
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
        // The reader stops at the end of the element or of the data, whichever comes first, so a
        // truncated configuration shows up as an overrun.
        BitReader b(d + i + 3, std::min(length, size - i - 3));
        if (b.read_bits(1)) // useSameStreamMux: the configuration is elsewhere
            continue;
        const uint32_t version = b.read_bits(1);
        if (version && b.read_bits(1)) // audioMuxVersionA 1 is reserved
            continue;
        if (version)
            latm_value(b);                              // taraBufferFullness
        b.read_bits(1);                                 // allStreamsSameTimeFraming
        b.read_bits(6);                                 // numSubFrames
        // Both counts are stored less one, so 0 means a single one. The layout read below holds
        // only for that case.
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

// What an audio header tells (nothing without one).
void take_audio(EsEntry& entry, const std::optional<AudioHeader>& h)
{
    // Without a header the entry stays untouched; its sample rate remains 0, and a later payload
    // is tried again.
    if (!h)
        return;
    entry.channels = h->channels;
    entry.sample_rate = h->sample_rate;
    entry.mpeg_audio_layer = h->layer;
    entry.aac_he = h->he;
}

void fill_mpeg2_video(EsEntry& entry, const uint8_t* payload, size_t length)
{
    if (Mpeg2VideoParser p(payload, length); p.is_valid() && p.has_bits(0, 24)) {
        entry.width = int(p.bits_at(0, 12));
        entry.height = int(p.bits_at(12, 12));
        // The sequence extension: its identifier, then the profile
        // and level, progressive_sequence and chroma_format.
        if (p.extension.is_valid() && p.extension.has_bits(0, 15)) {
            entry.mpeg2_profile_level = int(p.extension.bits_at(4, 8));
            entry.chroma_format = int(p.extension.bits_at(13, 2));
        }
    }
}

void fill_avc_video(EsEntry& entry, const uint8_t* payload, size_t length)
{
    // Width marks the video as known, so nothing is stored until the parser gives a real one.
    if (AvcParser p(payload, length); p.is_valid() && p.width() > 0) {
        entry.width = p.width();
        entry.height = p.picture_height();
        entry.avc_profile = p.profile();
        entry.avc_level = p.level();
        entry.chroma_format = p.chroma_format();
        entry.video_bit_depth = p.bit_depth();
    }
}

// Some broadcasters list AAC as MPEG-2 audio: the first frame tells.
void fill_mpeg_audio(EsEntry& entry, const uint8_t* payload, size_t length)
{
    // Seven bytes let the search look at offset 0 only. A chance ADTS pattern deeper in a true
    // MPEG audio payload therefore cannot change the stream's type.
    if (auto h = adts_header(payload, std::min<size_t>(length, 7))) {
        entry.es_bytes[0] = stream_type::audio_aac_adts;
        take_audio(entry, h);
    } else if (auto l = latm_header(payload, std::min<size_t>(length, 3) == 3 ? length : 0); l && payload[0] == 0x56) {
        entry.es_bytes[0] = stream_type::audio_aac_latm;
        take_audio(entry, l);
    } else {
        take_audio(entry, mpeg_audio_header(payload, length));
    }
}

void fill_aac_adts(EsEntry& entry, const uint8_t* payload, size_t length)
{
    // The stream is already listed as AAC, so here the whole payload is searched and a frame may
    // begin anywhere in it.
    if (auto h = adts_header(payload, length)) {
        take_audio(entry, h);
    } else if (auto l = latm_header(payload, length)) {
        // A DVB AAC descriptor does not say which transport: the sync word does.
        entry.es_bytes[0] = stream_type::audio_aac_latm;
        take_audio(entry, l);
    }
}

// Private data that no descriptor names: a frame header at the start of the
// payload does (192-byte streams list AAC like this).
void fill_private_data(EsEntry& entry, const uint8_t* payload, size_t length)
{
    // Seven bytes are the least an ADTS header needs, and they also cover the bsid read from
    // payload[5] below.
    if (is_teletext(entry) || is_dvb_subtitle(entry) || length < 7)
        return;
    if (is_ac3_sync(payload)) {
        if (auto h = ac3_header(payload, length)) {
            entry.es_bytes[0] = (payload[5] >> 3) > 10 ? stream_type::audio_ac3plus : stream_type::audio_ac3;
            take_audio(entry, h);
        }
    } else if (auto adts = adts_header(payload, 7)) {
        entry.es_bytes[0] = stream_type::audio_aac_adts;
        take_audio(entry, adts);
    } else if (auto latm = payload[0] == 0x56 ? latm_header(payload, length) : std::nullopt) {
        entry.es_bytes[0] = stream_type::audio_aac_latm;
        take_audio(entry, latm);
    }
}

// A DVD's LPCM: the substream id, frame count, first access unit pointer and
// frame number, then quantisation, rate and channels.
void fill_dvd_lpcm(EsEntry& entry, const uint8_t* payload)
{
    static constexpr int kRates[4] = {48000, 96000, 44100, 32000};
    // One byte holds both: 0x11 has rate code 1 and channel code 1, so 96000 Hz and 2 channels.
    entry.sample_rate = kRates[(payload[5] >> 4) & 3];
    entry.channels = (payload[5] & 7) + 1;
}

} // namespace

void fill_stream_details(EsEntry& entry, const uint8_t* payload, size_t length)
{
    if (!payload || length == 0)
        return;
    // A width or sample rate of 0 stands for unknown. Once set, the cases that test these flags
    // skip parsing, so the first header found is kept.
    const bool video_known = entry.width != 0;
    const bool audio_known = entry.sample_rate != 0;
    switch (entry.stream_type()) {
    case stream_type::video_mpeg2:
        if (!video_known)
            fill_mpeg2_video(entry, payload, length);
        break;
    case stream_type::video_h264:
        if (!video_known)
            fill_avc_video(entry, payload, length);
        break;
    case stream_type::audio_mpeg1:
    case stream_type::audio_mpeg2:
        if (!audio_known)
            fill_mpeg_audio(entry, payload, length);
        break;
    case stream_type::audio_aac_adts:
        if (!audio_known)
            fill_aac_adts(entry, payload, length);
        break;
    case stream_type::audio_aac_latm:
        if (!audio_known)
            take_audio(entry, latm_header(payload, length));
        break;
    // This case does not test audio_known, because the call has to settle the codec as well as the
    // rate.
    case stream_type::private_data: fill_private_data(entry, payload, length); break;
    case stream_type::audio_ac3:
    case stream_type::audio_ac3plus:
        if (!audio_known)
            take_audio(entry, ac3_header(payload, length));
        break;
    case stream_type::audio_dts:
    case stream_type::audio_dtshd:
    case stream_type::audio_dtshd_master:
        if (!audio_known)
            take_audio(entry, dts_header(payload, length));
        break;
    case stream_type::audio_truhd:
        if (!audio_known)
            take_audio(entry, truehd_header(payload, length));
        break;
    case stream_type::audio_lpcm:
        // The length test belongs here because fill_dvd_lpcm reads payload[5] without checking.
        if (!audio_known && entry.program_stream_lpcm && length >= 7)
            fill_dvd_lpcm(entry, payload);
        break;
    default: break;
    }
}

} // namespace velmora
