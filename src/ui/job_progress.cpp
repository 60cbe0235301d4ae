/*
 * Turns the reports of a running job into one percentage and a status line in words. start() gives
 * the tracker a fresh state and must come first, since until then stage() is idle and line() is
 * empty. Each later report goes to the tracker, and the stage before and after it is compared so
 * that the pace is measured anew when a stage begins. Pauses are taken out of the clock in
 * active(), from which both the elapsed and the remaining time are worked out.
 */
#include "ui/job_progress.h"

#include "app/language.h"

#include <algorithm>
#include <cstdio>

namespace velmora::ui {
namespace {

std::string text(const char* key, const char* english) { return get_text(kDialogSection, key, english); }

using Seconds = std::chrono::duration<double>;

} // namespace

// Negative input counts as 0, and hours are not wrapped at a day: 3725 gives 01:02:05 and 360000
// gives 100:00:00.
std::string clock_text(long long seconds)
{
    seconds = std::max(seconds, 0LL);
    char out[32];
    std::snprintf(out, sizeof out, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return out;
}

void JobProgress::start(job::JobOutput output, int titles, int inputs, Clock::time_point now)
{
    tracker_ = job::ProgressTracker(output, titles, job::Stage::probe);
    started_job_ = true;
    started_ = now;
    paused_ = {};
    pauses_ = 0;
    input_ = 0;
    // At least one input keeps the range 0 to inputs_ - 1 in probing() valid, as std::clamp needs.
    inputs_ = std::max(inputs, 1);
    stage_started_ = {};
    stage_start_percent_ = 0;
}

void JobProgress::follow_stage(Stage before, Clock::time_point now)
{
    // The caller must read the stage before it updates the tracker, or no change would be seen.
    // The start is kept as active time, so pauses do not count against the stage's pace.
    if (stage() != before) {
        stage_started_ = active(now);
        stage_start_percent_ = percent();
    }
}

void JobProgress::probing(int input, Clock::time_point now)
{
    const Stage before = stage();
    input_ = std::clamp(input, 0, inputs_ - 1);
    tracker_.probing(input_, 0);
    follow_stage(before, now);
}

void JobProgress::report(int kind, int value, Clock::time_point now)
{
    const Stage before = stage();
    tracker_.core_report(kind, value);
    follow_stage(before, now);
}

void JobProgress::imaging(int percent, Clock::time_point now)
{
    const Stage before = stage();
    tracker_.imaging(percent);
    follow_stage(before, now);
}

void JobProgress::burning(int code, int percent, Clock::time_point now)
{
    const Stage before = stage();
    tracker_.burning(code, percent);
    follow_stage(before, now);
}

void JobProgress::pause(Clock::time_point now)
{
    // Pauses nest, and only the outermost one marks the time. Paused at 10 s and 12 s, then
    // resumed at 15 s and 20 s, the job loses 10 s.
    if (pauses_++ == 0)
        paused_since_ = now;
}

void JobProgress::resume(Clock::time_point now)
{
    // A resume() without a matching pause() is ignored, so the count never falls below zero.
    if (pauses_ > 0 && --pauses_ == 0)
        paused_ += now - paused_since_;
}

JobProgress::Clock::duration JobProgress::active(Clock::time_point now) const
{
    // During a pause the clock stands still at the moment the pause began.
    const Clock::time_point until = pauses_ > 0 ? paused_since_ : now;
    return std::max(until - started_ - paused_, Clock::duration::zero());
}

long long JobProgress::elapsed_seconds(Clock::time_point now) const
{
    return std::chrono::duration_cast<std::chrono::seconds>(active(now)).count();
}

JobProgress::Stage JobProgress::stage() const
{
    if (!started_job_)
        return Stage::idle;
    switch (tracker_.progress().stage) {
    case job::Stage::probe: return Stage::reading;
    case job::Stage::author: return Stage::authoring;
    case job::Stage::image: return Stage::imaging;
    case job::Stage::burn: return Stage::burning;
    case job::Stage::verify: return Stage::verifying;
    }
    return Stage::authoring;
}

// Rounded to the nearest whole percent, so a fraction of 0.996 already shows as 100.
int JobProgress::percent() const { return static_cast<int>(tracker_.progress().job_fraction * 100 + 0.5); }

std::string JobProgress::line(Clock::time_point now) const
{
    std::string words;
    char numbers[64];
    const job::Progress& p = tracker_.progress();
    // The stage's own percentage, where it reports one.
    bool stage_percent = true;
    switch (stage()) {
    case Stage::idle: return {};
    case Stage::reading:
        std::snprintf(numbers, sizeof numbers, " %d %s %d", input_ + 1, text("strProgressOf", "of").c_str(), inputs_);
        words = text("strProgressReading", "Reading file") + numbers;
        break;
    case Stage::authoring:
        std::snprintf(numbers, sizeof numbers, " %d %s %d", p.title + 1, text("strProgressOf", "of").c_str(), p.titles);
        words = text("strProgressAuthoring", "Authoring title") + numbers;
        break;
    case Stage::imaging:
        // The image's files are written while the titles are: what is left
        // are its directories and descriptors, which report no steps.
        stage_percent = p.percent > 0;
        words = stage_percent ? text("strProgressImaging", "Building the UDF image")
                              : text("strProgressFinishingImage", "Finishing the UDF image");
        break;
    case Stage::burning: words = text("strProgressBurning", "Writing the disc"); break;
    case Stage::verifying: words = text("strProgressVerifying", "Verifying the disc"); break;
    }
    if (stage_percent) {
        // This is the percentage of the current stage, while the time left below uses percent()
        // for the whole job.
        std::snprintf(numbers, sizeof numbers, " (%d%%)", p.percent);
        words += numbers;
    }
    const long long elapsed = elapsed_seconds(now);
    words += " \u2013 " + clock_text(elapsed) + " " + text("strProgressElapsed", "elapsed");
    // The time left at this stage's pace, once it has said something.
    const int whole = percent();
    const double stage_seconds = std::chrono::duration_cast<Seconds>(active(now) - stage_started_).count();
    const int moved = whole - stage_start_percent_;
    // At least one percent of movement avoids dividing by zero, and two seconds avoid an estimate
    // from too short a time.
    if (whole < 100 && moved >= 1 && stage_seconds >= 2) {
        // A stage that began at 20% and stands at 30% after 60 s needs 6 s per percent, so the
        // remaining 70% give 420 s, shown as 00:07:00.
        const auto left = static_cast<long long>(stage_seconds / moved * (100 - whole) + 0.5);
        words +=
            ", " + text("strProgressAbout", "about") + " " + clock_text(left) + " " + text("strProgressLeft", "left");
    }
    return words;
}

} // namespace velmora::ui
