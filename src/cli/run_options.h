#pragma once
// What the words of every sub-command share. main takes the options of the
// whole run (-q, -v, --progress FORM) out of them wherever they stand before
// a "--", and gives "--name=value" to the sub-command as "--name" "value";
// a "--" itself is left for the sub-command, whose later words are files
// however they begin.

#include <string>
#include <string_view>
#include <vector>

namespace velmora::cli {

// How progress is shown on stderr: a bar as wide as the terminal, a line a
// stage, one JSON object a line, or not at all. automatic: the bar on a
// terminal, the lines otherwise.
enum class ProgressForm { automatic, bar, lines, json, none };

struct RunOptions {
    ProgressForm progress = ProgressForm::automatic;
    // No progress and no closing line: only failures, warnings and the
    // streams left out (which are never dropped without a word).
    bool quiet = false;
    // Also the log's lines and the core's own progress texts.
    bool verbose = false;
};

// The run's options as main took them.
const RunOptions& run_options();

// Takes -q/--quiet, -v/--verbose and --progress FORM (or --progress=FORM)
// out of `words`, up to a "--", into the run's options. 0, or 2 after a line
// naming the option.
int take_run_options(std::vector<char*>& words);

// "--name=value" as "--name" and "value", up to a "--". A name that takes
// no value (takes_value says false) stays one word, which the sub-command
// refuses as an unknown option with its value.
template <typename TakesValue>
std::vector<std::string> split_inline_values(const std::vector<char*>& words, TakesValue takes_value)
{
    std::vector<std::string> out;
    bool files_only = false;
    for (const char* w : words) {
        const std::string_view word = w;
        const size_t equals = word.find('=');
        if (!files_only && word.starts_with("--") && equals != std::string_view::npos &&
            takes_value(word.substr(0, equals))) {
            out.emplace_back(word.substr(0, equals));
            out.emplace_back(word.substr(equals + 1));
            continue;
        }
        files_only = files_only || word == "--";
        out.emplace_back(word);
    }
    return out;
}

} // namespace velmora::cli
