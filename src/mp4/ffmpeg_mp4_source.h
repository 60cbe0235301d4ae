#pragma once
// The reader of ISO base media files (MP4, MOV, M4V) over FFmpeg's
// libavformat, whose reads of the file go through the core's InputReader.

#include "demux/media_source.h"

#include <memory>

namespace velmora {

// Opens the file on `input` (which must outlive the source); raises Error
// with a one-line reason when libavformat cannot read it, or its sample
// tables point past the end of the file.
std::unique_ptr<MediaSource> open_ffmpeg_mp4_source(InputReader& input);

} // namespace velmora
