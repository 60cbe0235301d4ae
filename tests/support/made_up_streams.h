#pragma once
// Streams as the muxer and the database writers take them, made up with the
// attributes a test needs: the clip information and playlist tests share them.

#include "demux/es_entry.h"

#include <cstdint>

namespace velmora::test {

// type and pid, the video format or audio presentation, the frame rate or
// sampling frequency, 16:9.
inline EsEntry stream(uint8_t type, uint16_t pid, int format_or_presentation = 0, int rate_or_frequency = 0)
{
    EsEntry e = EsEntry::made_up(type, pid);
    e.video_format = e.audio_presentation = format_or_presentation;
    e.frame_rate = e.sampling_frequency = rate_or_frequency;
    e.aspect_ratio = aspect_ratio::a16_9;
    return e;
}

inline const EsEntry avc_1080i = stream(0x1B, 0x1011, video_format::i1080, frame_rate::r29_97);
inline const EsEntry ac3_51 = stream(0x81, 0x1100, audio_presentation::multi_channel, sampling_frequency::f48k);

} // namespace velmora::test
