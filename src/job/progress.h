#pragma once
// A job's progress as stages: probing the inputs, authoring title n of N,
// the image, the burn and its verification, each with the fraction done of
// it and of the whole job, so that what shows it never reads a text.

#include <optional>
#include <string>

namespace velmora::job {

enum class Stage { probe, author, image, burn, verify };

// What the job makes: it decides the stages and their shares of the whole.
enum class JobOutput { folder, image, burn };

struct Progress {
    Stage stage = Stage::probe;
    int title = 0; // probe, author: the input, from 0
    int titles = 1;
    int percent = 0;           // author: of the title; otherwise of the stage
    double stage_fraction = 0; // 0..1 of the stage
    double job_fraction = 0;   // 0..1 of the whole job, never going back
};

class ProgressTracker {
public:
    // A job that starts at `first`: the probe of its inputs, or authoring
    // when they were probed before; or the image or the burn, when the job
    // is only that (a folder or an image made before): then its stages are
    // the whole of it.
    explicit ProgressTracker(JobOutput output = JobOutput::folder, int titles = 1, Stage first = Stage::probe);

    // Input k being probed before the job starts.
    const Progress& probing(int title, int percent);
    // A report of the job's pipeline: (kind, value) as its context's
    // progress function gets them (ProgressKind). False when it is no step
    // of the job: a notice, a negative value, an input opened while its
    // title starts.
    bool core_report(int kind, int value);
    const Progress& imaging(int percent);
    // A burner message code (write progress, other progress, verification).
    const Progress& burning(int code, int percent);

    const Progress& progress() const { return progress_; }
    JobOutput output() const { return output_; }

private:
    const Progress& set(Stage stage, double stage_fraction, int percent);

    JobOutput output_;
    Stage first_;
    Progress progress_;
};

// The seconds a job still needs, from the seconds it has run and the
// fraction of it done, at the rate so far: none before 2 % and 2 s (the rate
// says nothing yet) and none once it is done.
std::optional<double> remaining_seconds(double job_fraction, double elapsed_seconds);

} // namespace velmora::job
