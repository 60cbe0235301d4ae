/*
 * Holds one process-wide callback and passes reports to it, with percentages of opening an input
 * relayed through a plain function.
 */
#include "author/progress.h"

#include "demux/demuxer.h"

namespace velmora {

namespace {
// Built on first call, so it is ready even during static initialisation.
ProgressCallback& progress_slot()
{
    static ProgressCallback callback;
    return callback;
}

void report_open_file(int percent) { report(ProgressKind::open_file, percent, "Open file..."); }
} // namespace

int set_progress_callback(ProgressCallback callback)
{
    progress_slot() = std::move(callback);
    // Tests the slot, as the parameter has been moved from.
    set_open_progress(progress_slot() ? report_open_file : nullptr);
    return 0;
}

void report(ProgressKind kind, int value, const char* text)
{
    // The callback's int result is ignored.
    if (const ProgressCallback& f = progress_slot())
        f(int(kind), value, text);
}

} // namespace velmora
