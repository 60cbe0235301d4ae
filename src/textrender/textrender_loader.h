#pragma once
// Installs the process-wide TextRendererFactory of the text renderer module
// (libass), loaded on the first text subtitle track. The module is looked
// for in $VELMORA_TEXTRENDER_MODULE, beside the program, and where it is
// installed relative to the program (../lib/velmora); without one nothing is
// installed and text subtitles are left out with a warning.

namespace velmora {

// True when a module was found and the factory installed.
bool install_text_renderer_module();

} // namespace velmora
