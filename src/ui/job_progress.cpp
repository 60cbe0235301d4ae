/*
 * Turns the raw reports of a running job into a stage, one percentage and a status line. start()
 * has to come first: it replaces the tracker and notes the time, and until then the stage is idle
 * and the line empty. The report, imaging and burning calls feed the tracker, while stage, percent
 * and line read from it without changing anything.
 */
#include "ui/job_progress.h"

#include "app/language.h"

#include <algorithm>
#include <cstdio>

namespace velmora::ui {
namespace {

std::string text(const char* key, const char* english) { return get_text(kDialogSection, key, english); }

} // namespace

std::string clock_text(long long seconds)
{
    // A negative count shows as zero. 3725 seconds give 01:02:05, and hours run on past 24.
    seconds = std::max(seconds, 0LL);
    char out[32];
    std::snprintf(out, sizeof out, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return out;
}

void JobProgress::start(job::JobOutput output, int titles, Clock::time_point now)
{
    tracker_ = job::ProgressTracker(output, titles, job::Stage::author);
    started_job_ = true;
    started_ = now;
}

void JobProgress::report(int kind, int value) { tracker_.core_report(kind, value); }

void JobProgress::imaging(int percent) { tracker_.imaging(percent); }

void JobProgress::burning(int code, int percent) { tracker_.burning(code, percent); }

JobProgress::Stage JobProgress::stage() const
{
    if (!started_job_)
        return Stage::idle;
    switch (tracker_.progress().stage) {
    // Probing has no words of its own and shows as authoring.
    case job::Stage::probe:
    case job::Stage::author: return Stage::authoring;
    case job::Stage::image: return Stage::imaging;
    case job::Stage::burn: return Stage::burning;
    case job::Stage::verify: return Stage::verifying;
    }
    return Stage::authoring;
}

// Adding 0.5 rounds to the nearest whole number: a fraction of 0.456 gives 46.
int JobProgress::percent() const { return static_cast<int>(tracker_.progress().job_fraction * 100 + 0.5); }

std::string JobProgress::line(Clock::time_point now) const
{
    std::string words;
    char numbers[64];
    const job::Progress& p = tracker_.progress();
    switch (stage()) {
    case Stage::idle: return {};
    case Stage::authoring:
        // The tracker counts titles from 0, the user from 1. A long translation is cut to the
        // buffer, not written past it.
        std::snprintf(numbers, sizeof numbers, " %d %s %d", p.title + 1, text("strProgressOf", "of").c_str(), p.titles);
        words = text("strProgressAuthoring", "Authoring title") + numbers;
        break;
    case Stage::imaging: words = text("strProgressImaging", "Building the UDF image"); break;
    case Stage::burning: words = text("strProgressBurning", "Writing the disc"); break;
    case Stage::verifying: words = text("strProgressVerifying", "Verifying the disc"); break;
    }
    std::snprintf(numbers, sizeof numbers, " (%d%%)", p.percent);
    words += numbers;
    const long long elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - started_).count();
    words += " \u2013 " + clock_text(elapsed) + " " + text("strProgressElapsed", "elapsed");
    // Remaining time once the bar has moved enough to say something.
    const int whole = percent();
    // The lower bound on whole also keeps the division from zero. At 25% after 70 seconds, 70 * 75
    // / 25 leaves 210, shown as 00:03:30.
    if (whole >= 2 && whole < 100 && elapsed >= 2) {
        const long long left = elapsed * (100 - whole) / whole;
        words +=
            ", " + text("strProgressAbout", "about") + " " + clock_text(left) + " " + text("strProgressLeft", "left");
    }
    return words;
}

} // namespace velmora::ui
