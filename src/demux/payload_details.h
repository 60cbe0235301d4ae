#pragma once
// What one PES payload tells about its stream: coded size, audio frame headers.

#include "demux/es_entry.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace velmora {

// Fills width and height or channels and sample rate (and the MPEG audio
// layer, AAC's form) from one PES payload, where they are still unknown.
void fill_stream_details(EsEntry& entry, const uint8_t* payload, size_t length);

// MPEG audio (ISO/IEC 11172-3, 13818-3) and AAC (ADTS and LATM) headers.
struct AudioHeader {
    int layer = 0; // MPEG audio 1-3
    int channels = 0;
    int sample_rate = 0;
    bool he = false; // AAC with SBR signalled
};
std::optional<AudioHeader> mpeg_audio_header(const uint8_t* data, size_t size);
std::optional<AudioHeader> adts_header(const uint8_t* data, size_t size);
// The StreamMuxConfig of the first LATM AudioMuxElement that carries one.
std::optional<AudioHeader> latm_header(const uint8_t* data, size_t size);

} // namespace velmora
