#pragma once
// What a Matroska frame of audio lasts, by the header of its codec: the
// times of a block's laces, and the clock that times converted audio.

#include "demux/mkv_demuxer.h"

#include <cstddef>
#include <cstdint>

namespace velmora::mkv {

// The time one audio frame lasts, in ns, from its own header; -1 when the
// header does not say.
int64_t audio_frame_ns(uint8_t stream_type, const uint8_t* p, size_t size);

// A frame's length: samples at a rate (0 when not known).
struct FrameLength {
    int64_t samples = 0;
    int64_t rate = 0;
};

// What a frame of the track lasts by its own header; nothing for Vorbis,
// whose frames' lengths its set-up header tells, and which keeps the file's
// times.
FrameLength frame_length(const MkvDemuxer::Track& track, const EsEntry& es, const uint8_t* p, size_t size);

} // namespace velmora::mkv
