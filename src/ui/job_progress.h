#pragma once
// One bar over a whole job, from the job's stages (reading the inputs,
// authoring every title, then the image, then the burn and its
// verification), with the stage and title in words and the elapsed and
// remaining time. The clock stops while a box is open.

#include "job/progress.h"

#include <chrono>
#include <string>

namespace velmora::ui {

class JobProgress {
public:
    using Clock = std::chrono::steady_clock;

    enum class Stage { idle, reading, authoring, imaging, burning, verifying };

    // A job of `titles` titles made of `inputs` files, which it reads first.
    void start(job::JobOutput output, int titles, int inputs, Clock::time_point now = Clock::now());
    // Input k (from 0) is read before the job writes anything.
    void probing(int input, Clock::time_point now = Clock::now());
    // A report of the authoring core, by kind (ProgressKind).
    void report(int kind, int value, Clock::time_point now = Clock::now());
    void imaging(int percent, Clock::time_point now = Clock::now());
    // The burner's message codes: 8 write progress, 7 other, 9 verification.
    void burning(int code, int percent, Clock::time_point now = Clock::now());
    // A box is open (the job may wait for its answer): the time until
    // resume() is not the job's.
    void pause(Clock::time_point now = Clock::now());
    void resume(Clock::time_point now = Clock::now());

    Stage stage() const;
    const job::Progress& progress() const { return tracker_.progress(); }
    // The whole job in percent, never going back.
    int percent() const;
    // The job's own seconds: since it started, less the time boxes were open.
    long long elapsed_seconds(Clock::time_point now = Clock::now()) const;
    // "Authoring title 2 of 3 (45%) - 00:01:10 elapsed, about 00:02:00 left".
    // The time left is the current stage's pace over the rest of the bar.
    std::string line(Clock::time_point now = Clock::now()) const;

private:
    Clock::duration active(Clock::time_point now) const;
    // A report may begin a new stage: its pace is measured from there.
    void follow_stage(Stage before, Clock::time_point now);

    bool started_job_ = false;
    job::ProgressTracker tracker_;
    Clock::time_point started_{};
    Clock::duration paused_{};
    int pauses_ = 0;
    Clock::time_point paused_since_{};
    int input_ = 0;
    int inputs_ = 1;
    Clock::duration stage_started_{}; // active time when the stage began
    int stage_start_percent_ = 0;
};

// "hh:mm:ss" of a number of seconds.
std::string clock_text(long long seconds);

} // namespace velmora::ui
