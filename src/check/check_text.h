#pragma once
// How the lines of the check say what they found: printf-style text, times
// in milliseconds and seconds, the names of audio codecs.

#include "check/stream_scan.h"
#include "common/stream_type.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

namespace velmora::check {

// printf-style text of at most 511 characters.
inline std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
inline std::string format(const char* f, ...)
{
    char text[512];
    va_list args;
    va_start(args, f);
    std::vsnprintf(text, sizeof text, f, args);
    va_end(args);
    return text;
}

// A time of the 27 MHz clocks (and ms_90k of the 90 kHz one).
inline double ms(int64_t ticks) { return double(ticks) * 1000 / kAtsRate; }
inline double ms_90k(int64_t ticks) { return double(ticks) / 90; }
inline double seconds(int64_t ticks) { return double(ticks) / kAtsRate; }

inline const char* codec_name(uint8_t type)
{
    switch (type) {
    case stream_type::audio_lpcm: return "LPCM";
    case stream_type::audio_ac3: return "AC-3";
    case stream_type::audio_dts: return "DTS";
    case stream_type::audio_truhd: return "TrueHD";
    case stream_type::audio_ac3plus: return "E-AC-3";
    case stream_type::audio_dtshd: return "DTS-HD High Resolution";
    case stream_type::audio_dtshd_master: return "DTS-HD Master Audio";
    case stream_type::audio_ac3plus_secondary: return "secondary E-AC-3";
    case stream_type::audio_dtshd_secondary: return "secondary DTS-HD";
    default: return "audio";
    }
}

} // namespace velmora::check
