// velmora-cli image FOLDER -o IMAGE [--label TEXT] [--replace]

#include "cli/commands.h"
#include "cli/disc_run.h"
#include "cli/progress_bar.h"
#include "common/stop.h"
#include "job/progress.h"
#include "udf/udf_image.h"
#include "job/work_folder.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::cli {

int check_label(const char* command, const std::string& label)
{
    const std::size_t characters = job::label_characters(label);
    if (characters <= job::kLabelMaxCharacters)
        return 0;
    std::fprintf(stderr, "velmora-cli %s: --label has %zu characters; a UDF volume label holds at most %zu\n", command,
                 characters, job::kLabelMaxCharacters);
    return 2;
}

int build_image_with_progress(const std::string& folder, const std::string& label, const std::string& image,
                              const char* command, const StopRequest& stop)
{
    // The job's image stage; the bar shows the builder's own text.
    job::ProgressTracker tracker(job::JobOutput::image, 1, job::Stage::image);
    ProgressBar bar;
    std::string failure;
    const int result = udf::build_udf_image(
        folder, label, image,
        [&bar, &tracker](int percent, const char* text) {
            bar.update(tracker.imaging(percent).percent, text);
            return 0;
        },
        &failure, &stop);
    bar.finish();
    if (result != 0) {
        if (!stop.requested()) // a stop has a line of its own
            std::fprintf(stderr, "velmora-cli %s: %s\n", command, failure.c_str());
        return 1;
    }
    return 0;
}

int cmd_image(int argc, char** argv)
{
    constexpr const char* usage = "usage: velmora-cli image FOLDER -o IMAGE [--label TEXT] [--replace]\n";
    std::string folder, image, label = job::kDefaultLabel;
    bool replace = false;
    for (int i = 0; i < argc; ++i) {
        const std::string_view word = argv[i];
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

    // Only a Blu-ray folder becomes a disc image: a folder without BDMV is
    // most likely the wrong one.
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec) &&
        !std::filesystem::is_directory(std::filesystem::path(folder) / "BDMV", ec)) {
        std::fprintf(stderr, "velmora-cli: %s: holds no BDMV folder (not a Blu-ray folder)\n", folder.c_str());
        return 1;
    }
    StopRequest stop;
    const StopOnSignals stop_on_signals(stop);
    const auto claim = claim_output("image", {job::OutputKind::image, image, replace, {folder}});
    if (!claim)
        return 1;
    const int built = build_image_with_progress(folder, label, image, "image", stop);
    if (built != 0 && stop.requested())
        return StopOnSignals::report_stop(stop);
    if (built != 0)
        return 1;
    claim->commit();
    std::printf("Completed! %s\n", image.c_str());
    return 0;
}

} // namespace velmora::cli
