// velmora-cli erase [--device ADDR] [--full]

#include "burn/console_prompter.h"
#include "burn/device_list.h"
#include "burn/erase.h"
#include "burn/failure_words.h"
#include "burn/recorder_choice.h"
#include "cli/commands.h"
#include "cli/progress_bar.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace velmora::cli {

namespace {

// The erase reports no progress of its own: as in the window, the bar moves
// a step every hundredth of the announced duration and stops at 99.
class EraseProgress : public BurnListener {
public:
    // A std::thread destroyed while still joinable ends the program, so the ticker is joined here
    // even when finish was never reached.
    ~EraseProgress() { stop(); }
    // The bar runs on a thread of its own so that this callback returns at once. It must not come
    // a second time while that thread is unjoined, as assigning over a joinable thread ends the
    // program.
    void erase_started(unsigned seconds) override
    {
        ticker_ = std::thread([this, seconds] {
            // A hundredth of the duration in milliseconds: 60 seconds give steps of 600 ms.
            const auto step = std::chrono::milliseconds(static_cast<long>(seconds * 10.0));
            std::unique_lock lock(mutex_);
            for (int percent = 0; percent < 100 && !stopped_; ++percent) {
                bar_.update(percent, "Erasing the disc, please wait...");
                // The wait releases the mutex, so stop() can take it between steps. The predicate
                // ends the wait early on a stop and ignores spurious wakeups.
                stop_.wait_for(lock, step, [this] { return stopped_; });
            }
        });
    }
    void erase_done() override { succeeded = true; }
    void erase_failed(const std::string& text) override { error = text; }
    void stop()
    {
        {
            // Setting the flag under the mutex keeps the ticker from testing it just before the
            // change and then missing the notification.
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        stop_.notify_all();
        // Not joinable when no erase was started or an earlier call has joined it, so finish and
        // the destructor can both call stop.
        if (ticker_.joinable())
            ticker_.join();
    }
    void finish(bool ok)
    {
        // Once the ticker is joined, this thread alone uses the bar and needs no lock.
        stop();
        if (ok)
            bar_.update(100, "Erased");
        bar_.finish();
    }

    bool succeeded = false;
    std::string error;

private:
    ProgressBar bar_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopped_ = false;
    std::thread ticker_;
};

// Boxes before the erase say why it does not start; once it runs, the one
// failure line below says what went wrong, which its box would only repeat.
class ErasePrompter : public ConsolePrompter {
public:
    using ConsolePrompter::ConsolePrompter;
    void show(const std::string& text, BoxIcon icon) override
    {
        if (!erasing)
            ConsolePrompter::show(text, icon);
    }
    std::atomic<bool> erasing{false};
};

} // namespace

int cmd_erase(int argc, char** argv)
{
    std::string device;
    bool full = false;
    for (int i = 0; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--device" && i + 1 < argc) {
            device = argv[++i];
        } else if (word == "--full") {
            full = true;
        } else {
            std::fprintf(stderr,
                         "velmora-cli erase: unexpected '%s'\nusage: velmora-cli erase [--device ADDR] [--full]\n",
                         argv[i]);
            return 2;
        }
    }
    // Asking for an erase answers the questions: yes to a blank disc, and
    // quick ("Yes") or full ("No").
    ErasePrompter prompter(BoxAnswer::yes, full ? BoxAnswer::no : BoxAnswer::yes);
    DeviceList devices(prompter, burn_context());
    offer_recorder(device);
    std::string open_failure;
    scan_and_select(devices, device, &open_failure);
    if (!open_failure.empty()) {
        std::fprintf(stderr, "velmora-cli: %s cannot be opened: %s\n", device.c_str(), open_failure.c_str());
        return 1;
    }
    if (!device.empty() && devices.current_device() < 0) {
        std::fprintf(stderr, "velmora-cli: no recorder at '%s'\n", device.c_str());
        return 1;
    }
    Eraser eraser(devices, prompter);
    if (eraser.prepare_erase() != 0)
        return 1; // the prompter has said why
    EraseProgress progress;
    prompter.erasing = true;
    eraser.start_erase(&progress);
    eraser.wait_for_erase();
    progress.finish(progress.succeeded);
    if (!progress.succeeded) {
        std::fprintf(stderr, "velmora-cli: the erase failed: %s\n",
                     plain_failure(progress.error, burn_context()).c_str());
        return 1;
    }
    std::printf("erased %s (%s)\n", eraser.record().erase_address.device.c_str(), full ? "full" : "quick");
    return 0;
}

} // namespace velmora::cli
