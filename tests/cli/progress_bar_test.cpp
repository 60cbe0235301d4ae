// The progress line velmora-cli draws: as wide as the terminal whatever it
// says, the words giving way to the bar last, and the JSON object of a step.

#include "cli/progress_bar.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::cli {
namespace {

// Checks the status line that bar_line draws and the object that json_line writes for one job
// step. A job::Progress passes through job_step to become a ProgressStep, with elapsed and
// remaining seconds given beside it. Titles count from zero on the way in, so title 1 of 3 must
// read "title 2 of 3".
ProgressStep authoring(int title, int titles, double fraction)
{
    job::Progress p;
    p.stage = job::Stage::author;
    p.title = title;
    p.titles = titles;
    p.job_fraction = fraction;
    return job_step(p);
}

TEST(ProgressBar, TheLineFillsTheTerminalLessOneColumn)
{
    // As columns shrink, the elapsed time goes first, then the time left, then the bar narrows to
    // 10 cells, and only then are the words cut. Without an estimate, the elapsed time takes its
    // place at 80 columns. Filled cells round down: 0.45 of 14 cells is 6.3, drawn as 6.
    const struct {
        int columns;
        double elapsed;
        std::optional<double> left;
        std::string line;
    } cases[] = {
        {120, 12, 30,
         "Authoring title 2 of 3 [######################............................]  45%  00:00:12 elapsed, "
         "about 00:00:30 left"},
        {80, 12, 30, "Authoring title 2 of 3 [############................]  45%  about 00:00:30 left"},
        {80, 12, std::nullopt, "Authoring title 2 of 3 [#############..................]  45%  00:00:12 elapsed"},
        {60, 12, 30, "Authoring title 2 of 3 [#############................]  45%"},
        {45, 12, 30, "Authoring title 2 of 3 [######........]  45%"},
        {30, 12, 30, "Authoring t [####......]  45%"},
        {5, 12, 30, "A [####......]  45%"}, // below 20 columns: as 20
    };
    for (const auto& c : cases) {
        const std::string line = ProgressBar::bar_line(authoring(1, 3, 0.45), c.elapsed, c.left, c.columns);
        EXPECT_EQ(line.size(), size_t(std::max(c.columns, 20) - 1)) << line;
        EXPECT_EQ(line, c.line);
    }
}

TEST(ProgressBar, AStepAsOneJsonObject)
{
    EXPECT_EQ(ProgressBar::json_line(authoring(0, 2, 0.25), 10, 30),
              "{\"format_version\": 1, \"stage\": \"author\", \"title\": 1, \"titles\": 2, \"fraction\": 0.25, "
              "\"elapsed_seconds\": 10.0, \"remaining_seconds\": 30.0, \"text\": \"Authoring title 1 of 2\"}");
    // A step with no titles reports 0 in both title fields, and a missing estimate is written as
    // null.
    job::Progress verify;
    verify.stage = job::Stage::verify;
    verify.job_fraction = 0.9;
    EXPECT_EQ(ProgressBar::json_line(job_step(verify), 1, std::nullopt),
              "{\"format_version\": 1, \"stage\": \"verify\", \"title\": 0, \"titles\": 0, \"fraction\": 0.90, "
              "\"elapsed_seconds\": 1.0, \"remaining_seconds\": null, \"text\": \"Verifying the disc\"}");
}

} // namespace
} // namespace velmora::cli
