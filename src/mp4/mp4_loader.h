#pragma once
// Installs the process-wide reader of MP4 and MOV files over the MP4 module
// (libavformat), loaded on the first such file. The module is looked for in
// $VELMORA_MP4_MODULE, beside the program and where it is installed
// relative to the program (src/modules); without one nothing is installed
// and such files are refused with the reason.

namespace velmora {

// True when a module was found and the reader installed.
bool install_mp4_module();

} // namespace velmora
