#pragma once
// Progress on stderr: a bar redrawn in place when stderr is a terminal,
// otherwise plain lines: one when the stage (the text) changes and one at
// each further tenth of it.

#include <string>

namespace velmora::cli {

class ProgressBar {
public:
    ProgressBar();
    ~ProgressBar();
    // A negative percent keeps the bar where it is and changes only the text.
    void update(int percent, const std::string& text);
    // Ends the bar's line (terminal only).
    void finish();

private:
    bool tty_;
    bool open_ = false;
    int percent_ = 0;
    std::string text_;
    std::string printed_;     // the last stage written as a plain line
    int printed_percent_ = 0; // and its percent
};

} // namespace velmora::cli
