/*
 * Keeps one process-wide renderer factory, empty until set_text_renderer_factory stores one, which
 * text_renderer_factory hands out by reference.
 */
#include "textsub/text_track.h"

namespace velmora::textsub {

namespace {
TextRendererFactory& installed_factory()
{
    static TextRendererFactory factory;
    return factory;
}
} // namespace

void set_text_renderer_factory(TextRendererFactory factory) { installed_factory() = std::move(factory); }

const TextRendererFactory& text_renderer_factory() { return installed_factory(); }

} // namespace velmora::textsub
