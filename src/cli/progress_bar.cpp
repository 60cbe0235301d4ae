#include "cli/progress_bar.h"

#include "common/json_text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <sys/ioctl.h>
#include <unistd.h>

namespace velmora::cli {

namespace {

// The narrowest bar worth drawing (the words are cut before it gets
// narrower), and the width it keeps before the times give way.
constexpr int kLeastBar = 10;
constexpr int kGoodBar = 20;

std::string numbered(const char* what, int n, int of)
{
    return std::string(what) + " " + std::to_string(n) + " of " + std::to_string(of);
}

// Whole percents, as the tracker counts them (0.29 * 100 is 28.999...).
int percent_of(double fraction) { return std::clamp(int(fraction * 100 + 1e-9), 0, 100); }

} // namespace

std::string clock_text(double seconds)
{
    const long long s = std::max(0LL, static_cast<long long>(seconds));
    char out[32];
    std::snprintf(out, sizeof out, "%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return out;
}

ProgressStep job_step(const job::Progress& p)
{
    ProgressStep s;
    s.fraction = p.job_fraction;
    switch (p.stage) {
    case job::Stage::probe:
        s.stage = "probe";
        s.title = p.title + 1;
        s.titles = p.titles;
        s.words = numbered("Reading file", s.title, s.titles);
        break;
    case job::Stage::author:
        s.stage = "author";
        s.title = p.title + 1;
        s.titles = p.titles;
        s.words = numbered("Authoring title", s.title, s.titles);
        break;
    case job::Stage::image:
        s.stage = "image";
        s.words = "Building the UDF image";
        break;
    case job::Stage::burn:
        s.stage = "burn";
        s.words = "Writing the disc";
        break;
    case job::Stage::verify:
        s.stage = "verify";
        s.words = "Verifying the disc";
        break;
    }
    return s;
}

ProgressStep reading_step(size_t file, size_t files)
{
    ProgressStep s;
    s.stage = "probe";
    s.words = numbered("Reading file", int(file + 1), int(files));
    return s;
}

ProgressBar::ProgressBar(ProgressForm form) : form_(form), started_(Clock::now())
{
    if (form_ == ProgressForm::automatic)
        form_ = isatty(STDERR_FILENO) == 1 ? ProgressForm::bar : ProgressForm::lines;
}

ProgressBar::~ProgressBar() { finish(); }

int ProgressBar::terminal_columns()
{
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        const long n = std::strtol(columns, nullptr, 10);
        if (n > 0 && n < 10000)
            return int(n);
    }
    return 80;
}

std::string ProgressBar::bar_line(const ProgressStep& step, double elapsed, std::optional<double> remaining,
                                  int columns)
{
    const int width = std::max(columns, 2 * kLeastBar) - 1;
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", percent_of(step.fraction));
    const std::string left = remaining ? "about " + clock_text(*remaining) + " left" : std::string();
    // The times as long as there is room: both, the one that says most, none.
    const std::string times[] = {clock_text(elapsed) + " elapsed" + (left.empty() ? "" : ", " + left),
                                 left.empty() ? clock_text(elapsed) : left, ""};
    std::string words = step.words;
    const std::string* chosen = &times[2];
    int bar = 0;
    // The most times that leave a bar of a good width, else of the least.
    for (const int least : {kGoodBar, kLeastBar}) {
        for (const std::string& t : times) {
            const int fixed = int(words.size()) + 4 + 4 + (t.empty() ? 0 : 2 + int(t.size())); // " [" "] " "100%"
            if (bar == 0 && width - fixed >= least) {
                chosen = &t;
                bar = width - fixed;
            }
        }
    }
    if (bar == 0) {
        // Too narrow even without the times: the words give way.
        words.resize(size_t(std::max(0, width - kLeastBar - 8)));
        bar = width - int(words.size()) - 8;
    }
    const int filled = percent_of(step.fraction) * bar / 100;
    std::string line = words + (words.empty() ? "[" : " [") + std::string(size_t(filled), '#') +
                       std::string(size_t(bar - filled), '.') + "] " + percent;
    if (!chosen->empty())
        line += "  " + *chosen;
    if (words.empty())
        line += ' '; // the space the words' one took
    return line;
}

std::string ProgressBar::json_line(const ProgressStep& step, double elapsed, std::optional<double> remaining)
{
    return "{\"format_version\": " + std::to_string(kJsonFormatVersion) + ", \"stage\": " + json_string(step.stage) +
           ", \"title\": " + std::to_string(step.title) + ", \"titles\": " + std::to_string(step.titles) +
           ", \"fraction\": " + json_number(step.fraction, 2) + ", \"elapsed_seconds\": " + json_number(elapsed, 1) +
           ", \"remaining_seconds\": " + (remaining ? json_number(*remaining, 1) : "null") +
           ", \"text\": " + json_string(step.words) + "}";
}

void ProgressBar::update(const ProgressStep& step)
{
    ProgressStep s = step;
    fraction_ = std::max(fraction_, std::clamp(s.fraction, 0.0, 1.0));
    s.fraction = fraction_;
    last_ = s;
    show(s, false);
}

void ProgressBar::complete()
{
    fraction_ = 1;
    last_.fraction = 1;
    show(last_, true);
    finish();
}

void ProgressBar::show(const ProgressStep& step, bool last)
{
    if (form_ == ProgressForm::none)
        return;
    const double elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
    const std::optional<double> remaining =
        last ? std::optional<double>(0) : job::remaining_seconds(step.fraction, elapsed);
    const std::string stage = std::string(step.stage) + " " + step.words; // the stage, its title or file
    const int percent = percent_of(step.fraction);
    switch (form_) {
    case ProgressForm::bar: {
        const std::string line = bar_line(step, elapsed, last ? std::nullopt : remaining, terminal_columns());
        if (open_ && line == drawn_)
            return;
        // Spaces over what a longer line before left.
        const size_t cover = drawn_.size() > line.size() ? drawn_.size() - line.size() : 0;
        std::fprintf(stderr, "\r%s%*s", line.c_str(), int(cover), "");
        open_ = true;
        drawn_ = line;
        break;
    }
    case ProgressForm::lines:
        // Into a pipe or a log: a line as each stage of the job begins, not
        // one a percent. (Reading the inputs is quick and comes before the
        // job: a refusal of the inputs or the output stays one line.)
        if (last || stage == stage_shown_ || std::string_view(step.stage) == "probe")
            return;
        std::fprintf(stderr, "%3d%% %s, %s elapsed\n", percent, step.words.c_str(), clock_text(elapsed).c_str());
        break;
    case ProgressForm::json:
        if (!last && stage == stage_shown_ && percent == percent_shown_)
            return;
        std::fprintf(stderr, "%s\n", json_line(step, elapsed, remaining).c_str());
        break;
    case ProgressForm::automatic:
    case ProgressForm::none: return;
    }
    stage_shown_ = stage;
    percent_shown_ = percent;
    std::fflush(stderr);
}

void ProgressBar::finish()
{
    if (open_)
        std::fputc('\n', stderr);
    open_ = false;
    drawn_.clear();
}

} // namespace velmora::cli
