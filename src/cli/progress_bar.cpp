#include "cli/progress_bar.h"

#include <cstdio>
#include <unistd.h>

namespace velmora::cli {

namespace {

// The percent steps of the plain lines.
constexpr int kLineStep = 10;

} // namespace

ProgressBar::ProgressBar() : tty_(isatty(STDERR_FILENO) == 1) {}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::update(int percent, const std::string& text)
{
    if (percent >= 0)
        percent = percent > 100 ? 100 : percent;
    else
        percent = percent_;
    if (percent == percent_ && text == text_ && open_)
        return;
    percent_ = percent;
    text_ = text;
    if (tty_) {
        constexpr int width = 40;
        const int filled = percent * width / 100;
        std::fprintf(stderr, "\r[%.*s%*s] %3d%% %-40.40s", filled, "########################################",
                     width - filled, "", percent, text.c_str());
        open_ = true;
    } else if (text != printed_ || percent / kLineStep > printed_percent_ / kLineStep) {
        // Into a pipe or a log: a line per stage and per tenth of it, not one
        // per percent; a long write would otherwise show its first percent only.
        std::fprintf(stderr, "%3d%% %s\n", percent, text.c_str());
        printed_ = text;
        printed_percent_ = percent;
    }
    std::fflush(stderr);
}

void ProgressBar::finish()
{
    if (tty_ && open_)
        std::fputc('\n', stderr);
    open_ = false;
}

} // namespace velmora::cli
