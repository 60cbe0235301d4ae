/*
 * Looks up the encoder module once and, if it is there, installs a factory that fetches the
 * module's entry point at each call, hands it the input and settings, and turns a null result back
 * into an exception.
 */
#include "encode/encode_loader.h"

#include "author/video_encoder.h"
#include "common/error.h"
#include "modules/module_loader.h"

#include <memory>

namespace velmora {

namespace {

using MakeEncoder = VideoEncoder* (*)(const EsEntry* input, const VideoEncodeSettings* settings, char* error,
                                      size_t error_size);

} // namespace

bool install_video_encoder_module()
{
    // Found now, loaded on the first encoding and kept for the process.
    auto module = std::make_shared<Module>("velmora_encode", "VELMORA_ENCODE_MODULE", "the video encoder");
    if (module->path().empty())
        return false;
    set_video_encoder_factory(
        [module](const EsEntry& input, const VideoEncodeSettings& settings) -> std::unique_ptr<VideoEncoder> {
            auto make = reinterpret_cast<MakeEncoder>(module->entry("velmora_make_video_encoder"));
            // The entry reports a failure as text in this buffer, and the zeroed bytes keep it a
            // valid string throughout.
            char error[256] = {};
            VideoEncoder* encoder = make(&input, &settings, error, sizeof error);
            if (!encoder)
                throw Error(error);
            return std::unique_ptr<VideoEncoder>(encoder);
        });
    return true;
}

} // namespace velmora
