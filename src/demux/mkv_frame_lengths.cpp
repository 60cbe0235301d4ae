// What a Matroska frame of audio lasts, codec by codec: AC-3 and E-AC-3, DTS,
// MPEG audio, AAC, Opus, FLAC, TrueHD and PCM.

#include "demux/mkv_frame_lengths.h"

#include "common/audio_frame.h"
#include "common/stream_type.h"
#include "demux/bit_reader.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace velmora::mkv {

int64_t audio_frame_ns(uint8_t stream_type, const uint8_t* p, size_t size)
{
    int samples = 0, rate = 0;
    if ((stream_type == stream_type::audio_ac3 || stream_type == stream_type::audio_ac3plus) && size >= 6 &&
        is_ac3_sync(p)) {
        if (const auto f = ac3_frame(p, size); f && f->sample_rate > 0) {
            samples = f->samples;
            rate = f->sample_rate;
        }
    } else if (stream_type == stream_type::audio_dts && size >= 10 && is_dts_sync(p)) {
        samples = ((((p[4] & 0x01) << 6) | (p[5] >> 2)) + 1) * 32;
        rate = dts_sample_rate((p[8] >> 2) & 0x0F);
    }
    return rate > 0 ? int64_t(samples) * 1000000000 / rate : -1;
}

namespace {

// The AC-3 or E-AC-3 frames of one Matroska frame: those of the first one's
// kind (the AC-3 core, or one independent E-AC-3 substream; a dependent
// substream adds nothing).
FrameLength dolby_length(const uint8_t* p, size_t size)
{
    FrameLength length;
    std::optional<int> kind; // -1 AC-3, else the E-AC-3 substreamid
    for (size_t at = 0; at + 6 <= size && is_ac3_sync(p + at);) {
        const auto f = ac3_frame(p + at, size - at);
        if (!f || f->length == 0)
            break;
        const int frame_kind = (p[at + 5] >> 3) <= 8 ? -1 : (p[at + 2] >> 3) & 7;
        if (f->samples > 0 && f->sample_rate > 0 && (!kind || (*kind == frame_kind && f->sample_rate == length.rate))) {
            kind = frame_kind;
            length.rate = f->sample_rate;
            length.samples += f->samples;
        }
        at += f->length;
    }
    return length;
}

FrameLength dts_length(const uint8_t* p, size_t size)
{
    FrameLength length;
    for (size_t at = 0; at + 10 <= size && is_dts_sync(p + at);) {
        const auto f = dts_frame(p + at, size - at);
        if (!f || f->length == 0 || f->sample_rate <= 0 || (length.rate && f->sample_rate != length.rate))
            break;
        length.rate = f->sample_rate;
        length.samples += f->samples;
        at += f->length;
    }
    return length;
}

// An MPEG audio frame (ISO/IEC 11172-3, 13818-3): 384 samples in Layer I,
// 1152 in Layer II and in Layer III of MPEG-1, 576 in Layer III at the
// lower rates of MPEG-2 and 2.5.
FrameLength mpeg_audio_length(const uint8_t* p, size_t size)
{
    if (size < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return {};
    const int version = (p[1] >> 3) & 3; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const int layer = (p[1] >> 1) & 3;   // 3 Layer I, 2 Layer II, 1 Layer III
    const int rate_index = (p[2] >> 2) & 3;
    if (version == 1 || layer == 0 || rate_index == 3)
        return {};
    const int rate = mpeg_audio_sample_rate(version, rate_index);
    const int samples = layer == 3 ? 384 : layer == 2 || version == 3 ? 1152 : 576;
    return {samples, rate};
}

// An AAC frame: 1024 samples (960 where the GASpecificConfig's
// frameLengthFlag says so) at the rate of the core its AudioSpecificConfig
// (ISO/IEC 14496-3 1.6.2.1) gives, which SBR doubles at the output.
FrameLength aac_length(const std::vector<uint8_t>& config)
{
    BitReader r(config.data(), config.size());
    const auto object_type = [&r] {
        const uint32_t t = r.read_bits(5);
        return t == 31 ? 32 + r.read_bits(6) : t;
    };
    const auto rate = [&r]() -> int64_t {
        const uint32_t index = r.read_bits(4);
        return index == 15 ? r.read_bits(24) : aac_sample_rate(index);
    };
    uint32_t type = object_type();
    const int64_t core = rate();
    r.read_bits(4);                // channelConfiguration
    if (type == 5 || type == 29) { // SBR or PS: the extension's rate, then the core's object type
        rate();
        type = object_type();
    }
    // The general audio objects, whose config begins with frameLengthFlag.
    static constexpr uint32_t kGeneral[] = {1, 2, 3, 4, 6, 7, 17, 19, 20, 21, 22, 23};
    if (r.overrun() || core <= 0 || std::find(std::begin(kGeneral), std::end(kGeneral), type) == std::end(kGeneral))
        return {};
    const bool short_frames = r.read_flag();
    return r.overrun() ? FrameLength{} : FrameLength{short_frames ? 960 : 1024, core};
}

// An Opus packet (RFC 6716 3.1): its TOC byte's frame length (2.5 to 60 ms)
// times the frames it codes, at 48 kHz.
FrameLength opus_length(const uint8_t* p, size_t size)
{
    if (size < 1)
        return {};
    const int config = p[0] >> 3;
    // 48 kHz samples of a frame: SILK 10/20/40/60 ms, hybrid 10/20, CELT 2.5/5/10/20.
    static constexpr int kSilk[4] = {480, 960, 1920, 2880};
    static constexpr int kCelt[4] = {120, 240, 480, 960};
    const int samples = config < 12 ? kSilk[config & 3] : config < 16 ? kSilk[config & 1] : kCelt[config & 3];
    const int code = p[0] & 3;
    int frames = code == 0 ? 1 : code < 3 ? 2 : 0;
    if (code == 3 && size >= 2)
        frames = p[1] & 0x3F;
    return frames > 0 ? FrameLength{int64_t(samples) * frames, 48000} : FrameLength{};
}

// A FLAC frame: the block size its header codes (FLAC format, FRAME_HEADER).
FrameLength flac_length(const uint8_t* p, size_t size, int rate)
{
    if (size < 5 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8 || rate <= 0)
        return {};
    const int code = p[2] >> 4;
    if (code == 1)
        return {192, rate};
    if (code >= 2 && code <= 5)
        return {int64_t(576) << (code - 2), rate};
    if (code >= 8)
        return {int64_t(256) << (code - 8), rate};
    if (code != 6 && code != 7)
        return {};
    // The block size follows the frame's number, a UTF-8-like code of 1-7 bytes.
    size_t at = 4;
    int extra = 0;
    while (extra < 7 && (p[at] & (0x80 >> extra)))
        ++extra;
    at += extra == 0 ? 1 : size_t(extra);
    if (extra == 1 || at + size_t(code - 5) > size)
        return {};
    const int64_t blocks = code == 6 ? p[at] : (p[at] << 8) | p[at + 1];
    return {blocks + 1, rate};
}

// Dolby TrueHD access units (each 1/1200 s: 40 samples at 48 kHz, 80 at 96):
// as many as the 12-bit lengths (in 16-bit words) that lead each one count.
FrameLength truehd_length(const uint8_t* p, size_t size, int rate)
{
    const int per_unit = rate > 0 && rate % 48000 == 0   ? 40 * (rate / 48000)
                         : rate > 0 && rate % 44100 == 0 ? 40 * (rate / 44100)
                                                         : 0;
    int64_t units = 0;
    for (size_t at = 0; per_unit > 0 && at + 4 <= size;) {
        const size_t length = (size_t(p[at] & 0x0F) << 8 | p[at + 1]) * 2;
        if (length < 4 || length > size - at)
            return {};
        ++units;
        at += length;
    }
    return units > 0 ? FrameLength{units * per_unit, rate} : FrameLength{};
}

} // namespace

FrameLength frame_length(const MkvDemuxer::Track& track, const EsEntry& es, const uint8_t* p, size_t size)
{
    switch (track.stream_type) {
    case stream_type::audio_ac3:
    case stream_type::audio_ac3plus: return dolby_length(p, size);
    case stream_type::audio_dts: return dts_length(p, size);
    case stream_type::audio_mpeg1: return mpeg_audio_length(p, size);
    default: break;
    }
    if (!track.packets)
        return {};
    if (track.codec_id.rfind("A_AAC", 0) == 0)
        return aac_length(es.decoder_config);
    if (track.codec_id == "A_OPUS")
        return opus_length(p, size);
    if (track.codec_id == "A_FLAC")
        return flac_length(p, size, track.sample_rate);
    if (track.codec_id == "A_TRUEHD")
        return truehd_length(p, size, track.sample_rate);
    if (track.codec_id.rfind("A_PCM/", 0) == 0 && track.bit_depth > 0 && track.bit_depth % 8 == 0 &&
        track.channels > 0 && track.sample_rate > 0)
        return {int64_t(size / (size_t(track.channels) * size_t(track.bit_depth / 8))), track.sample_rate};
    return {};
}

} // namespace velmora::mkv
