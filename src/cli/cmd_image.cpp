// velmora-cli image FOLDER -o IMAGE [--label TEXT] [--replace]

#include "cli/commands.h"
#include "cli/disc_run.h"
#include "cli/progress_bar.h"
#include "common/job_context.h"
#include "job/job_run.h"
#include "job/progress.h"
#include "job/work_folder.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::cli {

// Packs a folder into an image file by running it as a job. The words become a JobRequest, a
// JobContext carries the stop request and the progress callback, and run_job does the work and
// returns a failure or nothing. check_label is shared with cmd_make, which passes its own name for
// the message; it returns 0 for a label that fits, one of exactly the greatest length included,
// and 2 after printing why a longer one is refused.
int check_label(const char* command, const std::string& label)
{
    const std::size_t characters = job::label_characters(label);
    if (characters <= job::kLabelMaxCharacters)
        return 0;
    std::fprintf(stderr, "velmora-cli %s: --label has %zu characters; a UDF volume label holds at most %zu\n", command,
                 characters, job::kLabelMaxCharacters);
    return 2;
}

int cmd_image(int argc, char** argv)
{
    constexpr const char* usage = "usage: velmora-cli image FOLDER -o IMAGE [--label TEXT] [--replace]\n";
    std::string folder, image, label = job::kDefaultLabel;
    bool replace = false;
    for (int i = 0; i < argc; ++i) {
        const std::string_view word = argv[i];
        // Points at the variable the option fills, or is null for a word without a separate value,
        // so that the options share one test for a missing value.
        std::string* value = word == "-o" || word == "--output" ? &image : word == "--label" ? &label : nullptr;
        if (value) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "velmora-cli image: %s needs a value\n%s", argv[i], usage);
                return 2;
            }
            *value = argv[++i];
        } else if (word == "--replace") {
            replace = true;
        } else if (word.starts_with("--output=")) {
            // "--output=" is 9 characters long and "--label=" 8. With nothing after the sign,
            // image stays empty and is refused after the loop.
            image = word.substr(9);
        } else if (word.starts_with("--label=")) {
            label = word.substr(8);
        } else if (word.size() > 1 && word[0] == '-') {
            std::fprintf(stderr, "velmora-cli image: unknown option '%s'\n%s", argv[i], usage);
            return 2;
        } else if (folder.empty()) {
            folder = word;
        } else {
            std::fprintf(stderr, "velmora-cli image: give one folder\n%s", usage);
            return 2;
        }
    }
    if (folder.empty() || image.empty()) {
        std::fputs(usage, stderr);
        return 2;
    }
    if (const int bad = check_label("image", label))
        return bad;

    // The folder is the job's input, the image its output; the job library
    // checks, claims and packs it as it does an authored disc.
    job::JobRequest request;
    request.folder = folder;
    request.kind = job::OutputKind::image;
    request.output = image;
    request.label = label;
    request.replace = replace;
    JobContext context;
    // The signals set the same stop request that the job is given and that is read after it, so
    // the context has to exist first and outlive this object.
    const StopOnSignals stop_on_signals(context.stop);
    // The job's image stage; the bar shows the builder's own text.
    job::ProgressTracker tracker(job::JobOutput::image, 1, job::Stage::image);
    ProgressBar bar;
    // Captures the bar and the tracker by reference, which holds because both live until after
    // run_job has returned. Progress of other kinds leaves the bar alone.
    context.progress = [&bar, &tracker](int kind, int value, const char* text) {
        if (kind == int(ProgressKind::image))
            bar.update(tracker.imaging(value).percent, text);
        return 0;
    };
    job::ClaimQuestions questions;
    questions.leftovers = [](const std::vector<std::filesystem::path>& removed,
                             const std::vector<std::string>& recovered) {
        print_leftovers("image", removed, recovered);
    };
    const std::optional<job::JobFailure> failure = job::run_job(request, context, questions);
    bar.finish();
    // A stopped job comes back as a failure too, so the stop is looked at first. Both conditions
    // are needed: when the signal arrives too late to hinder the job, there is no failure and the
    // image is reported as completed.
    if (failure && context.stop.requested())
        return StopOnSignals::report_stop(context.stop);
    if (failure) {
        // The packer's own line names the file it failed on.
        if (failure->problem == job::JobFailure::Problem::failed)
            std::fprintf(stderr, "velmora-cli image: %s\n", failure->text().c_str());
        else
            std::fprintf(stderr, "velmora-cli: %s%s\n", failure->text().c_str(),
                         failure->replace_would_help ? "; --replace replaces it" : "");
        return 1;
    }
    std::printf("Completed! %s\n", image.c_str());
    return 0;
}

} // namespace velmora::cli
