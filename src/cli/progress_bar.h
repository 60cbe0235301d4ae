#pragma once
// Progress on stderr in the run's form (--progress): a bar as wide as the
// terminal, redrawn in place; into a pipe or a log, a line when a stage
// begins; or one JSON object a line for a front end. Each shows one
// percentage over the whole job, which never goes back, the stage in words
// ("Authoring title 1 of 3"), the time gone and, once it can be told, the
// time left.

#include "cli/run_options.h"
#include "job/progress.h"

#include <chrono>
#include <optional>
#include <string>

namespace velmora::cli {

// What one report shows.
struct ProgressStep {
    const char* stage = "author"; // probe, author, image, burn, verify, erase (the JSON's names)
    std::string words;            // "Authoring title 1 of 3"
    int title = 0;                // counted from 1; 0 in a stage that is no title's
    int titles = 0;
    double fraction = 0; // of the whole job
};

// A job's progress as a step: its stage, title and words.
ProgressStep job_step(const job::Progress& p);
// Reading the inputs before the job: file `file` (from 0) of `files` (a
// stage that is no title's: the titles are known once every file is read).
ProgressStep reading_step(size_t file, size_t files);

class ProgressBar {
public:
    using Clock = std::chrono::steady_clock;

    explicit ProgressBar(ProgressForm form = run_options().progress);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void update(const ProgressStep& step);
    // The job done: the bar, or a last JSON object, at 100 %.
    void complete();
    // Ends the bar's line before another line is written (terminal only);
    // the next update draws the bar again.
    void finish();

    // The columns of the terminal on stderr: its window size (TIOCGWINSZ),
    // else COLUMNS, else 80.
    static int terminal_columns();
    // The bar's line for a step, at most columns - 1 wide (a line that fills
    // the last column wraps on some terminals).
    static std::string bar_line(const ProgressStep& step, double elapsed, std::optional<double> remaining, int columns);
    // The one JSON object of a step.
    static std::string json_line(const ProgressStep& step, double elapsed, std::optional<double> remaining);

private:
    void show(const ProgressStep& step, bool last);

    ProgressForm form_;
    Clock::time_point started_;
    bool open_ = false;       // a bar line is on the terminal
    double fraction_ = 0;     // the most shown yet
    std::string drawn_;       // the bar's line as last drawn
    std::string stage_shown_; // the stage and words of the last plain line or JSON object
    int percent_shown_ = -1;  // and the percent of the last JSON object
    ProgressStep last_;
};

// "hh:mm:ss" of a number of seconds.
std::string clock_text(double seconds);

} // namespace velmora::cli
