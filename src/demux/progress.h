#pragma once
// The one process-wide progress function that input analysis and authoring
// report through: (kind, value, text). Kind 1 is opening a file, kind 2 is
// authoring; value is a percent or a title index. Kind 3 is a warning about
// the title being authored (value -1): something the disc cannot fix that a
// player may show.

#include <functional>
#include <string>

namespace velmora {

using ProgressCallback = std::function<int(int kind, int value, const char* text)>;

// Stores the process-wide callback; an empty function switches reporting off.
int set_progress_callback(ProgressCallback callback);
// Calls the callback when one is registered.
void report(int kind, int value, const char* text);

} // namespace velmora
