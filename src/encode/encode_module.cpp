// The encoder module's one entry point. Failures cross the module's edge
// as text, not as exceptions.

#include "encode/ffmpeg_video_encoder.h"

#include <cstdio>
#include <exception>

extern "C" {
#include <libavutil/log.h>
}

extern "C" __attribute__((visibility("default"))) velmora::VideoEncoder*
velmora_make_video_encoder(const velmora::EsEntry* input, const velmora::VideoEncodeSettings* settings, char* error,
                           size_t error_size)
{
    // A damaged picture is counted and said once; FFmpeg's and x264's own
    // lines would only break up the program's output.
    av_log_set_level(AV_LOG_QUIET);
    try {
        return velmora::make_ffmpeg_video_encoder(*input, *settings).release();
    } catch (const std::exception& e) {
        std::snprintf(error, error_size, "%s", e.what());
    } catch (...) {
        std::snprintf(error, error_size, "video encoding: unknown failure");
    }
    return nullptr;
}
