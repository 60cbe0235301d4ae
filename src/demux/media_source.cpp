/*
 * Keeps the factory in a function-local static, built on first use, so installing it during static
 * initialisation works.
 */
#include "demux/media_source.h"

namespace velmora {

namespace {

MediaSourceFactory& installed()
{
    static MediaSourceFactory factory;
    return factory;
}

} // namespace

void set_mp4_source_factory(MediaSourceFactory factory) { installed() = std::move(factory); }

const MediaSourceFactory& mp4_source_factory() { return installed(); }

} // namespace velmora
