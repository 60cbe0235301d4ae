#pragma once
// One bar over a whole job, from the job's stages (authoring every title,
// then the image, then the burn and its verification), with the stage and
// title in words and the elapsed and remaining time.

#include "job/progress.h"

#include <chrono>
#include <string>

namespace velmora::ui {

class JobProgress {
public:
    using Clock = std::chrono::steady_clock;

    enum class Stage { idle, authoring, imaging, burning, verifying };

    void start(job::JobOutput output, int titles, Clock::time_point now = Clock::now());
    // A report of the authoring core, by kind (ProgressKind).
    void report(int kind, int value);
    void imaging(int percent);
    // The burner's message codes: 8 write progress, 7 other, 9 verification.
    void burning(int code, int percent);

    Stage stage() const;
    const job::Progress& progress() const { return tracker_.progress(); }
    // The whole job in percent, never going back.
    int percent() const;
    // "Authoring title 2 of 3 (45%) - 00:01:10 elapsed, about 00:02:00 left"
    std::string line(Clock::time_point now = Clock::now()) const;

private:
    bool started_job_ = false;
    job::ProgressTracker tracker_;
    Clock::time_point started_{};
};

// "hh:mm:ss" of a number of seconds.
std::string clock_text(long long seconds);

} // namespace velmora::ui
