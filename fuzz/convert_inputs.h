#pragma once
// The inputs of the audio converter target: what its first bytes choose (the
// codec and the track's set-up) and how the rest is cut into payloads. The
// seed maker writes the same layout from the fixtures' audio.
//
//   codec index, channels - 1, rate index, bits index, set-up length n, n bytes of set-up,
//   then payloads: flags, length (2 bytes, big-endian), the bytes
//   (flags: 1 a PTS follows the length, 4 bytes; 2 drop 20 ms at the payload's end;
//   4 start another encoding stretch before it)

#include "common/stream_type.h"

#include <cstdint>

namespace velmora::fuzz {

struct ConvertCodec {
    uint8_t stream_type;        // 0 for Matroska
    const char* matroska_codec; // "" for a transport stream's audio
    bool dvd_lpcm = false;      // a program stream's LPCM
};

namespace st = stream_type;
inline constexpr ConvertCodec kConvertCodecs[] = {
    {st::audio_mpeg1, ""},
    {st::audio_mpeg2, ""},
    {st::audio_aac_adts, ""},
    {st::audio_aac_latm, ""},
    {st::audio_ac3, ""},
    {st::audio_ac3plus, ""},
    {st::audio_truhd, ""},
    {st::audio_dts, ""},
    {st::audio_dtshd, ""},
    {st::audio_dtshd_master, ""},
    {0, "A_VORBIS"},
    {0, "A_OPUS"},
    {0, "A_FLAC"},
    {0, "A_AAC"},
    {0, "A_TRUEHD"},
    {0, "A_PCM/INT/LIT"},
    {0, "A_PCM/INT/BIG"},
    {0, "A_PCM/FLOAT/IEEE"},
    {st::audio_lpcm, "", true},
};
inline constexpr int kConvertRates[] = {48000, 44100, 32000, 96000, 22050, 8000};
inline constexpr int kConvertBits[] = {16, 24, 8, 32, 64};

inline constexpr uint8_t kConvertHasPts = 1, kConvertDiscard = 2, kConvertRestart = 4;

} // namespace velmora::fuzz
