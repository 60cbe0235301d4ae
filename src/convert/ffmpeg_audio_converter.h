#pragma once
// The AudioConverter of FFmpeg's libavcodec and libswresample.

#include "author/audio_converter.h"

namespace velmora {

// Raises velmora::Error when the stream type has no decoder or FFmpeg
// cannot set up the AC-3 encoder.
std::unique_ptr<AudioConverter> make_ffmpeg_audio_converter(const EsEntry& input);

} // namespace velmora
