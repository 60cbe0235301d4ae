/*
 * Holds the process's one encoder factory in a function-local static, created empty on first use
 * by either the setter or getter.
 */
#include "author/video_encoder.h"

namespace velmora {

namespace {

VideoEncoderFactory& factory_slot()
{
    static VideoEncoderFactory factory;
    return factory;
}

} // namespace

void set_video_encoder_factory(VideoEncoderFactory factory) { factory_slot() = std::move(factory); }

const VideoEncoderFactory& video_encoder_factory() { return factory_slot(); }

} // namespace velmora
