// velmora-cli burn IMAGE [--device ADDR] [--speed 4.0x|max] [--opc] [--eject] [--no-verify]

#include "burn/burner.h"
#include "burn/console_prompter.h"
#include "burn/device_list.h"
#include "burn/failure_words.h"
#include "burn/media.h"
#include "burn/recorder_choice.h"
#include "burn/write_speed.h"
#include "cli/commands.h"
#include "cli/disc_run.h"
#include "cli/progress_bar.h"
#include "common/stop.h"
#include "job/burn_job.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora::cli {

namespace {

constexpr const char* kUsage =
    "usage: velmora-cli burn IMAGE [--device ADDR] [--speed 4.0x|max] [--opc] [--eject] [--no-verify]\n";

// Media a video disc can be written to.
constexpr int kWritableMedia[] = {
    kMediaDvdR, kMediaDvdRam, kMediaDvdRwRestricted, kMediaDvdRwSequential, kMediaDvdPlusRw, kMediaDvdPlusR,
    kMediaBdR,  kMediaBdRe};

} // namespace

int cmd_burn(int argc, char** argv)
{
    std::string image;
    std::string device;
    std::string speed = "max";
    bool opc = false, eject = false, verify = true;
    for (int i = 0; i < argc; ++i) {
        const std::string_view word = argv[i];
        if ((word == "--device" || word == "--speed") && i + 1 < argc) {
            (word == "--device" ? device : speed) = argv[++i];
        } else if (word == "--opc") {
            opc = true;
        } else if (word == "--eject") {
            eject = true;
        } else if (word == "--no-verify") {
            verify = false;
        } else if (!word.starts_with("--") && image.empty()) {
            image = argv[i];
        } else {
            std::fprintf(stderr, "velmora-cli burn: unexpected '%s'\n%s", argv[i], kUsage);
            return 2;
        }
    }
    if (image.empty()) {
        std::fprintf(stderr, "velmora-cli burn: no image given\n%s", kUsage);
        return 2;
    }
    const std::optional<SpeedRequest> request = parse_speed_request(speed);
    if (!request) {
        std::fprintf(stderr, "velmora-cli burn: --speed '%s' is not a speed; give one like 4, 4x, 4.0x or max\n",
                     speed.c_str());
        return 2;
    }
    std::error_code error;
    if (!std::filesystem::is_regular_file(image, error)) {
        std::fprintf(stderr, "velmora-cli: %s: %s\n", image.c_str(),
                     std::filesystem::exists(image, error) ? "not a regular file" : "no such file");
        return 1;
    }

    ConsolePrompter prompter(BoxAnswer::no, BoxAnswer::cancel);
    DeviceList devices(prompter);
    std::optional<job::BurnOrder> order = order_burn(devices, device, *request, speed);
    if (!order)
        return 1;
    order->image = image;
    order->opc = opc;
    order->eject = eject;
    order->verify = verify;
    return burn_with_progress(*order);
}

std::optional<job::BurnOrder> order_burn(DeviceList& devices, const std::string& device, const SpeedRequest& speed,
                                         const std::string& asked)
{
    offer_recorder(device);
    std::string open_failure;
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
    if (info.media_type == kMediaEmpty) {
        std::fprintf(stderr, "velmora-cli: %s: no disc, or the recorder is not ready\n", info.address.device.c_str());
        return std::nullopt;
    }
    if (std::find(std::begin(kWritableMedia), std::end(kWritableMedia), info.media_type) == std::end(kWritableMedia)) {
        std::fprintf(stderr, "velmora-cli: %s: a %s disc cannot take a video disc image\n", info.address.device.c_str(),
                     info.media_name.c_str());
        return std::nullopt;
    }
    SpeedList speeds;
    if (devices.write_speeds(speeds, nullptr, 1) == 0) {
        if (info.size_text != kBlankSizeText)
            std::fprintf(stderr, "velmora-cli: %s: the disc is not blank (%s); erase it with 'velmora-cli erase'\n",
                         info.address.device.c_str(), info.size_text.c_str());
        return std::nullopt;
    }
    if (speeds.empty()) {
        std::fprintf(stderr, "velmora-cli: %s: the recorder accepts none of the write speeds\n",
                     info.address.device.c_str());
        return std::nullopt;
    }
    // Never faster than asked: a disc may not take more, whatever the recorder offers.
    const SpeedChoice choice = choose_write_speed(speeds, speed);
    const SpeedRecord& chosen = *choice.record;
    if (choice.below_slowest)
        std::fprintf(stderr, "velmora-cli: speed %s is slower than any offered; writing at %s, the slowest\n",
                     asked.c_str(), chosen.text.c_str());
    else if (!choice.offered)
        std::fprintf(stderr, "velmora-cli: speed %s is not offered; writing at %s, the fastest below it\n",
                     asked.c_str(), chosen.text.c_str());
    job::BurnOrder order;
    order.device = info.address;
    order.device_type = info.media_type;
    order.speed = chosen;
    return order;
}

int burn_with_progress(const job::BurnOrder& order)
{
    const std::string image = order.image.string();
    std::fprintf(stderr, "velmora-cli: burning %s to %s at %s\n", image.c_str(), order.device.device.c_str(),
                 order.speed.text.c_str());
    // The burn is the job's burn and verify stages; SIGINT and SIGTERM end
    // the write at its next block.
    StopRequest stop;
    const StopOnSignals stop_on_signals(stop);
    Burner burner;
    job::ProgressTracker tracker(job::JobOutput::burn, 1, job::Stage::burn);
    ProgressBar bar;
    try {
        job::run_burn(
            burner, order, tracker,
            [&bar](const job::Progress& p, const std::string& text) { bar.update(p.percent, text); }, stop);
    } catch (const Stopped&) {
        bar.finish();
        return StopOnSignals::report_stop(stop, "the disc is not complete");
    } catch (const std::exception& e) {
        bar.finish();
        // The log's line names the burning SDK's calls; a person gets the step and the reason.
        std::fprintf(stderr, "velmora-cli: the burn failed: %s\n", plain_failure(e.what()).c_str());
        return 1;
    }
    bar.finish();
    std::printf("burned %s to %s%s\n", image.c_str(), order.device.device.c_str(), order.verify ? ", verified" : "");
    return 0;
}

} // namespace velmora::cli
