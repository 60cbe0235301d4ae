#include "job/progress.h"

#include "common/job_context.h"
#include "burn/burner.h"

#include <algorithm>

namespace velmora::job {

namespace {

// The share of the whole job, in percent, that each stage takes, by output:
// authoring, the image, the burn. The image is written while authoring, so
// finishing it is quick; writing a disc is the slowest step.
struct Shares {
    double author;
    double image;
    double burn;
};
constexpr Shares kFolderShares{100, 0, 0};
constexpr Shares kImageShares{95, 5, 0};
constexpr Shares kBurnShares{45, 5, 50};
// Of the burn's share, the part the verification read takes.
constexpr double kVerifyShare = 0.3;

Shares output_shares(JobOutput output)
{
    switch (output) {
    case JobOutput::folder: return kFolderShares;
    case JobOutput::image: return kImageShares;
    case JobOutput::burn: return kBurnShares;
    }
    return kFolderShares;
}

// A job that begins at a later stage (the image of a folder made before,
// the burn of an image) is that stage and those after it: the whole job
// between them, as they share it.
Shares shares_of(JobOutput output, Stage first)
{
    Shares s = output_shares(output);
    if (first == Stage::image || first == Stage::burn || first == Stage::verify)
        s.author = 0;
    if (first == Stage::burn || first == Stage::verify)
        s.image = 0;
    const double whole = s.author + s.image + s.burn;
    if (whole <= 0)
        return kFolderShares;
    return {s.author * 100 / whole, s.image * 100 / whole, s.burn * 100 / whole};
}

} // namespace

ProgressTracker::ProgressTracker(JobOutput output, int titles, Stage first) : output_(output), first_(first)
{
    progress_.titles = std::max(titles, 1);
    progress_.stage = first;
}

const Progress& ProgressTracker::set(Stage stage, double stage_fraction, int percent)
{
    const Shares s = shares_of(output_, first_);
    double before = 0;
    double share = 0;
    switch (stage) {
    case Stage::probe: break; // before the job's own share begins
    case Stage::author: share = s.author; break;
    case Stage::image:
        before = s.author;
        share = s.image;
        break;
    case Stage::burn:
        before = s.author + s.image;
        share = s.burn * (1 - kVerifyShare);
        break;
    case Stage::verify:
        before = s.author + s.image + s.burn * (1 - kVerifyShare);
        share = s.burn * kVerifyShare;
        break;
    }
    stage_fraction = std::clamp(stage_fraction, 0.0, 1.0);
    progress_.stage = stage;
    progress_.stage_fraction = stage_fraction;
    progress_.percent = std::clamp(percent, 0, 100);
    // Whole percents of the job, so that a bar of 100 steps never goes back.
    const double whole = std::clamp(static_cast<int>(before + share * stage_fraction), 0, 100) / 100.0;
    progress_.job_fraction = std::max(progress_.job_fraction, whole);
    return progress_;
}

const Progress& ProgressTracker::probing(int title, int percent)
{
    progress_.title = std::clamp(title, 0, progress_.titles - 1);
    const int p = std::clamp(percent, 0, 100);
    return set(Stage::probe, (progress_.title + p / 100.0) / progress_.titles, p);
}

bool ProgressTracker::core_report(int kind, int value)
{
    if (value < 0)
        return false;
    const int titles = progress_.titles;
    switch (ProgressKind(kind)) {
    case ProgressKind::title_started:
        progress_.title = std::clamp(value, 0, titles - 1);
        set(Stage::author, double(progress_.title) / titles, 0);
        return true;
    case ProgressKind::title_finished:
        progress_.title = std::clamp(value, 0, titles - 1);
        set(Stage::author, double(progress_.title + 1) / titles, 100);
        return true;
    case ProgressKind::authoring: {
        const int percent = std::clamp(value, 0, 100);
        set(Stage::author, (progress_.title + percent / 100.0) / titles, percent);
        return true;
    }
    case ProgressKind::open_file:
        if (progress_.stage != Stage::probe)
            return false; // the title's own look at its input, as it starts
        probing(progress_.title, value);
        return true;
    case ProgressKind::image: imaging(value); return true;
    case ProgressKind::stream_notice:
    case ProgressKind::player_check: return false;
    }
    return false;
}

const Progress& ProgressTracker::imaging(int percent)
{
    const int p = std::clamp(percent, 0, 100);
    return set(Stage::image, p / 100.0, p);
}

const Progress& ProgressTracker::burning(int code, int percent)
{
    const int p = std::clamp(percent, 0, 100);
    return set(code == kMessageVerifyProgress ? Stage::verify : Stage::burn, p / 100.0, p);
}

std::optional<double> remaining_seconds(double job_fraction, double elapsed_seconds)
{
    if (job_fraction < 0.02 || job_fraction >= 1 || elapsed_seconds < 2)
        return std::nullopt;
    return elapsed_seconds * (1 - job_fraction) / job_fraction;
}

} // namespace velmora::job
