#pragma once
// Installs the process-wide VideoEncoderFactory of the encoder module,
// loaded on the first encoding. The module is looked for in
// $VELMORA_ENCODE_MODULE, beside the program (/proc/self/exe's folder, where
// the build puts a copy), and where it is installed relative to the program
// (../lib/velmora); without one nothing is installed, and video a disc
// cannot hold is kept as it is or refused.

namespace velmora {

// True when a module was found and the factory installed.
bool install_video_encoder_module();

} // namespace velmora
