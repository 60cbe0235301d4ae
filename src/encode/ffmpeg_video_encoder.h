#pragma once
// The VideoEncoder of FFmpeg's libavcodec (its decoders, and libx264 as the
// encoder) and libswscale.

#include "author/video_encoder.h"

#include <memory>

namespace velmora {

// Raises velmora::Error when the stream has no decoder or the H.264 encoder
// (libx264) is missing from libavcodec.
std::unique_ptr<VideoEncoder> make_ffmpeg_video_encoder(const EsEntry& input, const VideoEncodeSettings& settings);

// The x264 options of a disc's H.264 for a target, as ffmpeg's -x264-params
// takes them (the speed benchmark gives ffmpeg the same).
std::string disc_x264_params(const DiscVideoTarget& target, const VideoEncodeSettings& settings);

} // namespace velmora
