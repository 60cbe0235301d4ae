#pragma once
// The burner: writes a finished image to the disc in a recorder as one
// track, track-at-once, closes the session, reads the track back to verify
// it and, if asked, ejects the disc. The work runs on a worker thread that
// reports progress through the message function and its end to the job's
// window.

#include "burn/burn_context.h"
#include "burn/device_list.h"
#include "burn/listener.h"
#include "burn/named_event.h"
#include "burn/recorder.h"
#include "common/stop.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace velmora {

struct BurnSettings {
    SpeedRecord speed; // the chosen write speed
    int opc = 1;       // send optimum power calibration before writing
    int eject = 0;     // eject the disc when finished
    int burning = 0;   // set by the Start flow, cleared when the burn ends either way
    int verify = 1;    // read the track back and compare it with the image
};

// Message function codes: 8 write progress, 7 other progress, 9 verification.
inline constexpr int kMessageWriteProgress = 8;
inline constexpr int kMessageProgress = 7;
inline constexpr int kMessageVerifyProgress = 9;

// Called as (code, value, text) on the burn worker's thread.
using BurnMessageFunction = std::function<void(int code, int value, const std::string& text)>;

struct BurnJob {
    std::filesystem::path image_path;
    SpeedRecord speed;
    RecorderAddress device_address;
    int eject = 0;
    int opc = 0;
    int verify = 1;
    int device_type = 0; // the worker overwrites it with the type it reads from the disc
    BurnListener* notify_window = nullptr;
    std::shared_ptr<NamedEvent> done_event; // handed over; nothing waits on it
    // Where this burn's messages go: start_burn sets the burner's message
    // function.
    BurnMessageFunction messages;
    // The job's stop request, which outlives the burn; it ends the write at
    // its next block. Null: none.
    const StopRequest* stop = nullptr;
};

class Burner {
public:
    // context: where the burns' log lines go.
    explicit Burner(BurnContext context = {}) : context_(std::move(context)) {}
    // Waits for a burn that is still running.
    ~Burner();
    Burner(const Burner&) = delete;
    Burner& operator=(const Burner&) = delete;

    // The message function of the burns started from now on.
    int set_message_callback(BurnMessageFunction function);
    int get_settings(BurnSettings* out) const;
    int set_settings(const BurnSettings* in);
    int set_job(const BurnJob* in);
    // Replaces the stored job when one is given, copies speed, opc, eject and
    // verify from the settings into it and starts burn_thread; returns at once.
    // -1 while a burn is still running.
    int start_burn(const BurnJob* job);
    // Blocks until the running burn, if any, has ended (for velmora-cli and tests).
    void wait_for_burn();

private:
    const BurnContext context_;
    mutable std::mutex mutex_;
    BurnSettings settings_;
    BurnJob job_;
    BurnMessageFunction message_function_;
    std::atomic<bool> running_{false};
    std::thread worker_;
};

// The burn itself, logging to the context: 1 when it succeeded, 0 on every
// path that ends early, with the error line that ended it in *error_line.
int burn_thread(BurnJob& job, const BurnContext& context, std::string* error_line);

// What the burn's event function reaches through its context: where the
// burn's messages and log lines go, and the write percentage it told them
// last (written on the library's thread, reset by the worker before the write).
struct BurnEvents {
    BurnMessageFunction messages;
    const BurnContext* context = nullptr; // null: nothing logged
    std::atomic<int64_t> last_percentage{0};
    void send(int code, int value, const std::string& text) const
    {
        if (messages)
            messages(code, value, text);
    }
};

// The event function of the burn; context is its BurnEvents (null: ignored).
void burn_events(int code, void* context, const void* first, const void* second);

} // namespace velmora
