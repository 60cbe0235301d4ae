/*
 * Keeps one callback for the whole process and hands reports to it.
 */
#include "demux/progress.h"

namespace velmora {

namespace {
ProgressCallback& progress_slot()
{
    static ProgressCallback callback;
    return callback;
}
} // namespace

int set_progress_callback(ProgressCallback callback)
{
    progress_slot() = std::move(callback);
    return 0;
}

void report(int kind, int value, const char* text)
{
    // An empty std::function tests false here; calling one would throw std::bad_function_call.
    if (const ProgressCallback& f = progress_slot())
        f(kind, value, text);
}

} // namespace velmora
