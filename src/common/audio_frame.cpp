#include "common/audio_frame.h"

#include <cstring>

namespace velmora {

namespace {

// ATSC A/52 Table 5.18: 16-bit words per frame by frmsizecod, for fscod 0
// (48 kHz), 1 (44.1 kHz) and 2 (32 kHz).
constexpr uint16_t kAc3FrameWords[3][38] = {
    {64,  64,  80,  80,  96,  96,  112, 112, 128, 128, 160, 160, 192, 192,  224,  224,  256,  256,  320,
     320, 384, 384, 448, 448, 512, 512, 640, 640, 768, 768, 896, 896, 1024, 1024, 1152, 1152, 1280, 1280},
    {69,  70,  87,  88,  104, 105, 121, 122, 139, 140, 174, 175, 208, 209,  243,  244,  278,  279,  348,
     349, 417, 418, 487, 488, 557, 558, 696, 697, 835, 836, 975, 976, 1114, 1115, 1253, 1254, 1393, 1394},
    {96,  96,  120, 120, 144, 144, 168, 168, 192, 192,  240,  240,  288,  288,  336,  336,  384,  384,  480,
     480, 576, 576, 672, 672, 768, 768, 960, 960, 1152, 1152, 1344, 1344, 1536, 1536, 1728, 1728, 1920, 1920},
};
constexpr int kAc3Rates[3] = {48000, 44100, 32000};
constexpr int kEac3HalfRates[3] = {24000, 22050, 16000};
constexpr int kEac3Blocks[4] = {1, 2, 3, 6};
// DTS SFREQ codes; 0 marks an invalid code.
constexpr int kDtsRates[16] = {0, 8000, 16000, 32000, 0, 0, 11025, 22050, 44100, 0, 0, 12000, 24000, 48000, 0, 0};
constexpr int kMpegAudioRates[3] = {44100, 48000, 32000}; // MPEG-1's
constexpr int kAacRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

bool is_dts_hd_sync(const uint8_t* b) { return b[0] == 0x64 && b[1] == 0x58 && b[2] == 0x20 && b[3] == 0x25; }

} // namespace

std::optional<AudioFrame> ac3_frame(const uint8_t* b, size_t size)
{
    if (size < 6)
        return AudioFrame{};
    const int bsid = b[5] >> 3;
    if (bsid <= 8) {
        const int fscod = b[4] >> 6;
        const int frmsizecod = b[4] & 0x3F;
        if (fscod == 3 || frmsizecod > 37)
            return std::nullopt;
        return AudioFrame{size_t(kAc3FrameWords[fscod][frmsizecod]) * 2, 1536, ac3_sample_rate(fscod)};
    }
    if (bsid >= 11 && bsid <= 16) {
        const int strmtyp = b[2] >> 6;
        const size_t frmsiz = size_t((b[2] & 0x07) << 8) | b[3];
        const int fscod = b[4] >> 6, fscod2 = (b[4] >> 4) & 3; // fscod2 is numblkscod below fscod 3
        const int rate = eac3_sample_rate(fscod, fscod2);
        if (rate == 0)
            return std::nullopt;
        const int blocks = fscod == 3 ? 6 : kEac3Blocks[fscod2];
        // A dependent substream (strmtyp 1) belongs to the independent frame
        // before it and does not move the clock.
        return AudioFrame{(frmsiz + 1) * 2, strmtyp == 1 ? 0 : blocks * 256, rate};
    }
    return std::nullopt;
}

std::optional<bool> has_ac3_core(const uint8_t* d, size_t size)
{
    std::optional<bool> core;
    for (size_t i = find_ac3_frame(d, size, 0); i < size;) {
        if ((d[i + 5] >> 3) <= 8)
            return true;
        const AudioFrame frame = *ac3_frame(d + i, size - i);
        if (frame.samples > 0)
            core = false; // an independent substream
        i = find_ac3_frame(d, size, i + frame.length);
    }
    return core;
}

int dts_sample_rate(unsigned sfreq) { return kDtsRates[sfreq & 0x0F]; }

int ac3_sample_rate(int fscod) { return fscod >= 0 && fscod < 3 ? kAc3Rates[fscod] : 0; }

int eac3_sample_rate(int fscod, int fscod2)
{
    if (fscod != 3)
        return ac3_sample_rate(fscod);
    return fscod2 >= 0 && fscod2 < 3 ? kEac3HalfRates[fscod2] : 0;
}

int mpeg_audio_sample_rate(int version, int sampling_frequency)
{
    if (version < 0 || version > 3 || version == 1 || sampling_frequency < 0 || sampling_frequency > 2)
        return 0;
    return kMpegAudioRates[sampling_frequency] / (version == 3 ? 1 : version == 2 ? 2 : 4);
}

int aac_sample_rate(unsigned sampling_frequency_index)
{
    return sampling_frequency_index < 13 ? kAacRates[sampling_frequency_index] : 0;
}

namespace {

// The first position at or after i where a sync word of `length` bytes that
// starts with `first` and passes `is_sync` begins, or size. Candidates are
// found with memchr: audio payloads run to many kilobytes.
template <class IsSync>
size_t find_sync(const uint8_t* d, size_t size, size_t i, uint8_t first, size_t length, IsSync is_sync)
{
    for (; i + length <= size; ++i) {
        const void* hit = std::memchr(d + i, first, size - (length - 1) - i);
        if (!hit)
            return size;
        i = size_t(static_cast<const uint8_t*>(hit) - d);
        if (is_sync(d + i))
            return i;
    }
    return size;
}

} // namespace

size_t find_ac3_sync(const uint8_t* d, size_t size, size_t i)
{
    return find_sync(d, size, i, 0x0B, 2, [](const uint8_t* p) { return is_ac3_sync(p); });
}

size_t find_dts_sync(const uint8_t* d, size_t size, size_t i)
{
    return find_sync(d, size, i, 0x7F, 4, [](const uint8_t* p) { return is_dts_sync(p); });
}

namespace {

template <class Find, class FrameAt, class IsSync>
size_t find_frame(const uint8_t* d, size_t size, size_t i, size_t sync_length, Find find, FrameAt frame_at,
                  IsSync is_sync)
{
    for (i = find(d, size, i); i < size; i = find(d, size, i + 1)) {
        const std::optional<AudioFrame> frame = frame_at(d + i, size - i);
        if (!frame || frame->length == 0)
            continue;
        const size_t next = i + frame->length;
        if (next + sync_length > size || is_sync(d + next))
            return i;
    }
    return size;
}

} // namespace

size_t find_ac3_frame(const uint8_t* d, size_t size, size_t i)
{
    return find_frame(d, size, i, 2, find_ac3_sync, ac3_frame, is_ac3_sync);
}

size_t find_dts_frame(const uint8_t* d, size_t size, size_t i)
{
    return find_frame(d, size, i, 4, find_dts_sync, dts_frame, is_dts_sync);
}

std::optional<AudioFrame> dts_frame(const uint8_t* b, size_t size)
{
    if (size < 10)
        return AudioFrame{};
    // FTYPE(1) SHORT(5) CPF(1) NBLKS(7) FSIZE(14) AMODE(6) SFREQ(4) after the sync word.
    const int nblks = ((b[4] & 0x01) << 6) | (b[5] >> 2);
    const size_t fsize = (size_t(b[5] & 0x03) << 12) | (size_t(b[6]) << 4) | (b[7] >> 4);
    const int rate = dts_sample_rate((b[8] >> 2) & 0x0F);
    if (fsize < 95 || nblks < 5 || rate == 0)
        return std::nullopt;
    AudioFrame frame{fsize + 1, (nblks + 1) * 32, rate};
    // DTS-HD extension substreams behind the core belong to the same frame.
    // A frame that ends with the bytes is taken as it is, so that the last
    // frame of a stream is not held back.
    for (;;) {
        if (frame.length + 4 > size)
            return frame;
        const uint8_t* x = b + frame.length;
        if (!is_dts_hd_sync(x))
            break;
        if (frame.length + 10 > size)
            return AudioFrame{};
        uint64_t v = 0;
        for (int i = 5; i < 10; ++i)
            v = (v << 8) | x[i];
        // nExtSSIndex(2) bHeaderSizeType(1), then the header size and nuExtSSFsize.
        const bool long_header = (v >> 37) & 1;
        frame.length += long_header ? size_t((v >> 5) & 0xFFFFF) + 1 : size_t((v >> 13) & 0xFFFF) + 1;
    }
    return frame;
}

} // namespace velmora
