#pragma once
// The one process-wide progress function that input analysis and authoring
// report through: (kind, value, text). The kinds say what a report is, so
// that no caller has to read the texts to know.

#include <functional>
#include <string>

namespace velmora {

enum class ProgressKind : int {
    open_file = 1,      // value: percent of opening and scanning an input ("Open file...")
    authoring = 2,      // value: percent of the title being written ("Create blu-ray folder...")
    stream_notice = 3,  // value: the title, or -1 for the title being written; the text names
                        // a stream left out, or what a player may show
    title_started = 4,  // value: the title ("Start author index k file.")
    title_finished = 5, // value: the title ("Author index k file completed.")
    player_check = 6,   // value: -1; the text says why the title's disc fails the player check
};

using ProgressCallback = std::function<int(int kind, int value, const char* text)>;

// Stores the process-wide callback; an empty function switches reporting off.
int set_progress_callback(ProgressCallback callback);
// Calls the callback when one is registered.
void report(ProgressKind kind, int value, const char* text);

} // namespace velmora
