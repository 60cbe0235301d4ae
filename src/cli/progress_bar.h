#pragma once
// Progress on stderr: a bar redrawn in place when stderr is a terminal,
// one plain line per stage (a change of text) otherwise.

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
    std::string printed_; // the last stage written as a plain line
};

} // namespace velmora::cli
