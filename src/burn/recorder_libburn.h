#pragma once
// The libburn backend: the computer's optical drives, then every address in
// VELMORA_EXTRA_DRIVES ("stdio:PATH" pseudo-drives that write to a file, or
// further device paths), separated by ":" or newlines.

#include "burn/recorder.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

std::unique_ptr<RecorderBackend> make_libburn_backend();

// The addresses of a VELMORA_EXTRA_DRIVES value, in order. A "stdio:" prefix
// keeps the path after it whole up to the next ":stdio:" or line end, so a
// list reads "stdio:/tmp/a.iso:stdio:/tmp/b.iso".
std::vector<std::string> parse_extra_drives(std::string_view value);

} // namespace velmora
