/*
 * Has text subtitle renderers made by a separate module: the installed factory passes the track
 * and the frame by address to a C entry point, and gets back either a renderer it then owns or
 * null with the reason as text. Nothing is installed when the module has no path.
 */
#include "textrender/textrender_loader.h"

#include "common/error.h"
#include "modules/module_loader.h"
#include "textsub/text_track.h"

#include <memory>

namespace velmora {

namespace {

using MakeRenderer = textsub::TextRenderer* (*)(const textsub::TextTrack* track, const textsub::RenderFrame* frame,
                                                char* error, size_t error_size);

} // namespace

bool install_text_renderer_module()
{
    // Found now, loaded on the first track and kept for the process.
    auto module =
        std::make_shared<Module>("velmora_textrender", "VELMORA_TEXTRENDER_MODULE", "the text subtitle renderer");
    if (module->path().empty())
        return false;
    textsub::set_text_renderer_factory(
        [module](const textsub::TextTrack& track,
                 const textsub::RenderFrame& frame) -> std::unique_ptr<textsub::TextRenderer> {
            auto make = reinterpret_cast<MakeRenderer>(module->entry("velmora_make_text_renderer"));
            // Holds up to 255 characters of the reason; the module's snprintf cuts a longer one.
            char error[256] = {};
            textsub::TextRenderer* renderer = make(&track, &frame, error, sizeof error);
            if (!renderer)
                throw Error(error);
            return std::unique_ptr<textsub::TextRenderer>(renderer);
        });
    return true;
}

} // namespace velmora
