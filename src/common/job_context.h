#pragma once
// What one job hands down its pipeline, as FFmpeg's format context carries
// its interrupt callback and its logging: where its progress reports and its
// messages go, its stop request, and the input it is at. Nothing of a run is
// kept process-wide, so that two jobs may run side by side in one process.

#include "common/stop.h"

#include <functional>
#include <string>
#include <utility>

namespace velmora {

// What a report is, so that no front end has to read the texts to know.
enum class ProgressKind : int {
    open_file = 1,      // value: percent of opening and scanning an input ("Open file...")
    authoring = 2,      // value: percent of the title being written ("Create blu-ray folder...")
    stream_notice = 3,  // value: the title, or -1 for the title being written; the text names
                        // a stream left out, or what a player may show
    title_started = 4,  // value: the title ("Start author index k file.")
    title_finished = 5, // value: the title ("Author index k file completed.")
    player_check = 6,   // value: -1; the text says why the title's disc fails the player check
    image = 7,          // value: percent of the image made of the titles ("UDF building...")
};

// (kind, value, text) -> ignored; kind is a ProgressKind.
using ProgressCallback = std::function<int(int kind, int value, const char* text)>;

inline constexpr char kOpenFileText[] = "Open file...";

class JobContext {
public:
    JobContext() = default;
    explicit JobContext(ProgressCallback progress_function) : progress(std::move(progress_function)) {}
    JobContext(const JobContext&) = delete;
    JobContext& operator=(const JobContext&) = delete;

    // Every report of the job, on the thread that runs it; empty: none.
    ProgressCallback progress;
    // The text of the box an input without streams raises while the job
    // authors it, on the job's thread; empty: none.
    std::function<void(const char* text)> message;
    // Asked from any thread; looked at by the job's loops.
    StopRequest stop;

    void report(ProgressKind kind, int value, const char* text) const
    {
        if (progress)
            progress(int(kind), value, text);
    }
    void say(const char* text) const
    {
        if (message)
            message(text);
    }
    void throw_if_stopped() const { stop.throw_if_requested(); }
    // The percentages of opening an input, as this job's open_file reports.
    std::function<void(int percent)> open_progress() const
    {
        if (!progress)
            return {};
        return [this](int percent) { report(ProgressKind::open_file, percent, kOpenFileText); };
    }

    // The input the job is probing or authoring (its title, from 0, and its
    // path), for the front end to name in what it shows of a report; -1 and
    // empty before the first. Set and read on the job's thread.
    int current_title() const { return current_title_; }
    const std::string& current_input() const { return current_input_; }
    void set_current_input(int title, std::string path)
    {
        current_title_ = title;
        current_input_ = std::move(path);
    }

private:
    int current_title_ = -1;
    std::string current_input_;
};

} // namespace velmora
