// The MP4 module's one entry point. Failures cross the module's edge as
// text, not as exceptions; the source's own calls are guarded by the loader.

#include "mp4/ffmpeg_mp4_source.h"

#include <cstdio>
#include <exception>

extern "C" __attribute__((visibility("default"))) velmora::MediaSource* velmora_open_mp4(velmora::InputReader* input,
                                                                                         char* error, size_t error_size)
{
    try {
        return velmora::open_ffmpeg_mp4_source(*input).release();
    } catch (const std::exception& e) {
        std::snprintf(error, error_size, "%s", e.what());
    } catch (...) {
        std::snprintf(error, error_size, "the MP4 file cannot be read: unknown failure");
    }
    return nullptr;
}
