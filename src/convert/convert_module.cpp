// The converter module's one entry point. Failures cross the module's edge
// as text, not as exceptions.

#include "convert/ffmpeg_audio_converter.h"

#include <cstdio>
#include <exception>

extern "C" {
#include <libavutil/log.h>
}

extern "C" __attribute__((visibility("default"))) velmora::AudioConverter*
velmora_make_audio_converter(const velmora::EsEntry* input, char* error, size_t error_size)
{
    // A damaged input frame becomes silence; FFmpeg's own lines would only
    // break up the program's output.
    av_log_set_level(AV_LOG_QUIET);
    try {
        return velmora::make_ffmpeg_audio_converter(*input).release();
    } catch (const std::exception& e) {
        std::snprintf(error, error_size, "%s", e.what());
    } catch (...) {
        std::snprintf(error, error_size, "audio conversion: unknown failure");
    }
    return nullptr;
}
