// The text renderer module's one entry point. Failures cross the module's
// edge as text, not as exceptions.

#include "textrender/libass_renderer.h"

#include <cstdio>
#include <exception>

extern "C" __attribute__((visibility("default"))) velmora::textsub::TextRenderer*
velmora_make_text_renderer(const velmora::textsub::TextTrack* track, const velmora::textsub::RenderFrame* frame,
                           char* error, size_t error_size)
{
    try {
        return velmora::textrender::make_libass_renderer(*track, *frame).release();
    } catch (const std::exception& e) {
        std::snprintf(error, error_size, "%s", e.what());
    } catch (...) {
        std::snprintf(error, error_size, "text subtitles: unknown failure of the renderer");
    }
    return nullptr;
}
