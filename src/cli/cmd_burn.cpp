// velmora-cli burn IMAGE [--device ADDR] [--speed 4.0x|max] [--opc] [--eject] [--no-verify]

#include "app/language.h"
#include "app/log.h"
#include "burn/burner.h"
#include "burn/console_prompter.h"
#include "burn/device_list.h"
#include "burn/failure_words.h"
#include "burn/recorder_choice.h"
#include "burn/write_speed.h"
#include "cli/commands.h"
#include "cli/disc_run.h"
#include "cli/progress_bar.h"
#include "common/stop.h"
#include "job/burn_job.h"
#include "job/job_run.h"
#include "job/medium.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora::cli {

namespace {

// Carries a burn from the command line to a written disc in three steps. cmd_burn turns the words
// into a job request, order_burn turns the burn part of it into a target with a recorder, its disc
// and a speed, and burn_with_progress writes that target and prints the outcome. The order leaves
// order_burn without the image path, so the caller has to fill it in before the burn step.
// cmd_make goes through the same two steps for its --burn option. Status 2 stands for a bad
// command line, 1 for a refusal or a failed burn, and 0 for a finished disc.
constexpr const char* kUsage =
    "usage: velmora-cli burn IMAGE [--device ADDR] [--speed 4.0x|max] [--opc] [--eject] [--no-verify]\n";

} // namespace

// Keeps the texts and the log in one place, so that DeviceList, Burner and plain_failure are all
// given the same ones.
BurnContext burn_context() { return {section_texts(kDeviceSection), section_texts(kDialogSection), log_line}; }

// The loop starts at argv[0], so the caller has to pass the words after the command name, not the
// program's own argv.
int cmd_burn(int argc, char** argv)
{
    job::JobRequest request;
    request.kind = job::OutputKind::image;
    // The choice is created inside the request, so the options stored through this reference are
    // already part of what check_request looks at.
    job::BurnChoice& burn = request.burn.emplace();
    std::string speed = "max";
    for (int i = 0; i < argc; ++i) {
        const std::string_view word = argv[i];
        // An option that is the last word has no value, fails the i + 1 test and ends in the error
        // branch below, since it matches nothing else.
        if ((word == "--device" || word == "--speed") && i + 1 < argc) {
            (word == "--device" ? burn.device : speed) = argv[++i];
        } else if (word == "--opc") {
            burn.opc = true;
        } else if (word == "--eject") {
            burn.eject = true;
        } else if (word == "--no-verify") {
            burn.verify = false;
        } else if (!word.starts_with("--") && request.output.empty()) {
            // The first plain word is the image; a second one finds output filled and is reported
            // as unexpected. The test is for two dashes, so a word with a single dash counts as a
            // path.
            request.output = argv[i];
        } else {
            std::fprintf(stderr, "velmora-cli burn: unexpected '%s'\n%s", argv[i], kUsage);
            return 2;
        }
    }
    if (request.output.empty()) {
        std::fprintf(stderr, "velmora-cli burn: no image given\n%s", kUsage);
        return 2;
    }
    // Parsing waits until after the loop so that the default "max" takes the same route as a given
    // value. The text itself is kept, because order_burn quotes it in its messages.
    const std::optional<SpeedRequest> asked = parse_speed_request(speed);
    if (!asked) {
        std::fprintf(stderr, "velmora-cli burn: --speed '%s' is not a speed; give one like 4, 4x, 4.0x or max\n",
                     speed.c_str());
        return 2;
    }
    burn.speed = *asked;
    // The image made before is the job's input.
    if (const std::optional<job::JobFailure> failure = job::check_request(request)) {
        std::fprintf(stderr, "velmora-cli: %s\n", failure->text().c_str());
        return 1;
    }

    ConsolePrompter prompter(BoxAnswer::no, BoxAnswer::cancel);
    DeviceList devices(prompter, burn_context());
    std::optional<BurnTarget> target = order_burn(devices, burn, speed);
    if (!target)
        return 1;
    // order_burn is not handed the image path, and burn_with_progress needs it to measure and
    // write the file.
    target->order.image = request.output;
    return burn_with_progress(*target);
}

// Picks the recorder, examines its disc and settles the speed without writing anything; nullopt
// means there is to be no burn. The checks go from recorder to disc to speed, because each later
// question makes sense only once the earlier one is answered. asked is the user's wording and
// serves the messages alone; the parsed speed travels in choice.
std::optional<BurnTarget> order_burn(DeviceList& devices, const job::BurnChoice& choice, const std::string& asked)
{
    const std::string& device = choice.device;
    offer_recorder(device);
    std::string open_failure;
    // A negative index covers two cases: open_failure holds the reason when the recorder could not
    // be opened, and is empty when none was found. The message then depends on whether an address
    // was given.
    const int index = scan_and_select(devices, device, &open_failure);
    if (index < 0) {
        if (!open_failure.empty())
            std::fprintf(stderr, "velmora-cli: %s cannot be opened: %s\n", device.c_str(), open_failure.c_str());
        else
            std::fprintf(stderr, "velmora-cli: %s\n",
                         device.empty() ? "no recorder found" : ("no recorder at '" + device + "'").c_str());
        return std::nullopt;
    }
    DiscInfo info;
    devices.disc_info(index, &info);
    // The disc is judged here without an image size, since cmd_make orders the burn before its
    // image exists. burn_with_progress asks again with the size.
    const std::vector<job::MediumProblem> problems = job::medium_problems(info);
    if (job::breaks(problems, job::MediumProblem::no_disc)) {
        std::fprintf(stderr, "velmora-cli: %s: no disc, or the recorder is not ready\n", info.address.device.c_str());
        return std::nullopt;
    }
    if (job::breaks(problems, job::MediumProblem::not_video_medium)) {
        std::fprintf(stderr, "velmora-cli: %s: a %s disc cannot take a video disc image\n", info.address.device.c_str(),
                     info.media_name.c_str());
        return std::nullopt;
    }
    SpeedList speeds;
    // Zero from write_speeds ends the order. A line is printed here only for a disc that is not
    // blank, naming the command that erases it.
    if (devices.write_speeds(speeds, nullptr, 1) == 0) {
        if (job::breaks(problems, job::MediumProblem::not_blank))
            std::fprintf(stderr, "velmora-cli: %s: the disc is not blank (%s); erase it with 'velmora-cli erase'\n",
                         info.address.device.c_str(), info.size_text.c_str());
        return std::nullopt;
    }
    // The list can be empty even after a successful call. It has to be refused here, because
    // burn_order below needs a record to choose.
    if (speeds.empty()) {
        std::fprintf(stderr, "velmora-cli: %s: the recorder accepts none of the write speeds\n",
                     info.address.device.c_str());
        return std::nullopt;
    }
    BurnTarget target;
    SpeedChoice speed;
    target.order = job::burn_order(choice, info, speeds, &speed);
    target.disc = info;
    const SpeedRecord& chosen = *speed.record;
    // With 4.0x and 6.0x on offer, a request for 2x is below the slowest and writes at 4.0x, while
    // 5x is merely not offered and drops to 4.0x as well. The first case is tested first so that
    // it gets its own wording.
    if (speed.below_slowest)
        std::fprintf(stderr, "velmora-cli: speed %s is slower than any offered; writing at %s, the slowest\n",
                     asked.c_str(), chosen.text.c_str());
    else if (!speed.offered)
        std::fprintf(stderr, "velmora-cli: speed %s is not offered; writing at %s, the fastest below it\n",
                     asked.c_str(), chosen.text.c_str());
    return target;
}

// Returns the command's exit status, 0 only when run_burn comes back without an exception. The
// order's image has to be set by then.
int burn_with_progress(const BurnTarget& target)
{
    const job::BurnOrder& order = target.order;
    const std::string image = order.image.string();
    // A disc too small for the image is refused before anything is written.
    std::error_code error;
    const uint64_t image_bytes = std::filesystem::file_size(order.image, error);
    // When the size cannot be read there is no number to compare, so this check is passed over.
    if (!error && job::breaks(job::medium_problems(target.disc, image_bytes), job::MediumProblem::too_small)) {
        std::fprintf(stderr,
                     "velmora-cli: %s: the image %s (%llu bytes) does not fit on the disc (%lld bytes free); "
                     "nothing was written\n",
                     order.device.device.c_str(), image.c_str(), static_cast<unsigned long long>(image_bytes),
                     static_cast<long long>(target.disc.free_bytes));
        return 1;
    }
    std::fprintf(stderr, "velmora-cli: burning %s to %s at %s\n", image.c_str(), order.device.device.c_str(),
                 order.speed.text.c_str());
    // The burn is the job's burn and verify stages; SIGINT and SIGTERM end
    // the write at its next block.
    StopRequest stop;
    const StopOnSignals stop_on_signals(stop);
    Burner burner(burn_context());
    job::ProgressTracker tracker(job::JobOutput::burn, 1, job::Stage::burn);
    ProgressBar bar;
    try {
        job::run_burn(
            burner, order, tracker,
            [&bar](const job::Progress& p, const std::string& text) { bar.update(p.percent, text); }, stop);
    } catch (const Stopped&) {
        // Stopped is caught ahead of the general handler so that an interrupted burn is reported
        // as a stop and not as a failure. The bar is finished before a message is printed.
        bar.finish();
        return StopOnSignals::report_stop(stop, "the disc is not complete");
    } catch (const std::exception& e) {
        bar.finish();
        // The log's line names the burning SDK's calls; a person gets the step and the reason.
        std::fprintf(stderr, "velmora-cli: the burn failed: %s\n", plain_failure(e.what(), burn_context()).c_str());
        return 1;
    }
    bar.finish();
    std::printf("burned %s to %s%s\n", image.c_str(), order.device.device.c_str(), order.verify ? ", verified" : "");
    return 0;
}

} // namespace velmora::cli
