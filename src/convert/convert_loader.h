#pragma once
// Installs the process-wide AudioConverterFactory of the converter module,
// loaded on the first conversion. The module is looked for in
// $VELMORA_CONVERT_MODULE, beside the program (/proc/self/exe's folder, where
// the build puts a copy), and where it is installed relative to the program
// (../lib/velmora); without one nothing is installed and conversions are
// refused.

namespace velmora {

// True when a module was found and the factory installed.
bool install_audio_converter_module();

} // namespace velmora
