#pragma once
// Erasing a rewritable disc before a burn: prepare_erase checks the disc and
// asks quick or full, start_erase runs erase_thread, which announces its
// expected duration (erase_started, waited for) and its end (erase_done, or
// erase_failed when the disc was not erased).

#include "burn/device_list.h"
#include "burn/listener.h"
#include "burn/named_event.h"
#include "burn/recorder.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace velmora {

struct EraseRecord {
    int erase_speed = 0; // KB/s
    RecorderAddress erase_address;
    int erase_mode = 0; // 0 quick, 1 full
    int erase_media_type = 0;
    int64_t erase_used = 0;
    int64_t erase_free = 0;
    std::shared_ptr<NamedEvent> erase_event;
    BurnListener* erase_window = nullptr;
};

// The write speed an erase of this media type uses; 0 when it cannot be erased.
int erase_speed_for(int media_type);
// The seconds announced before erasing.
unsigned erase_estimate(const EraseRecord& record);

class Eraser {
public:
    // The erase speaks through the device list's context.
    Eraser(DeviceList& devices, Prompter& prompter);
    // Waits for an erase that is still running.
    ~Eraser();
    Eraser(const Eraser&) = delete;
    Eraser& operator=(const Eraser&) = delete;

    // 0 go ahead; -1 the event cannot be made; -2 the disc cannot be erased;
    // -3 no recorder, none selected, or the user keeps a blank disc; -4 cancelled.
    int prepare_erase();
    // Starts erase_thread with a copy of the record and returns at once; -1
    // while an erase is still running.
    int start_erase(BurnListener* window);
    // Blocks until the running erase, if any, has ended (for velmora-cli and tests).
    void wait_for_erase();

    const EraseRecord& record() const { return record_; }

private:
    DeviceList& devices_;
    Prompter& prompter_;
    EraseRecord record_;
    std::atomic<bool> running_{false};
    std::thread worker_;
};

// The erase itself: 1 when the disc was erased, 0 otherwise, with the error
// line in *error_line.
int erase_thread(const EraseRecord& record, Prompter& prompter, const BurnContext& context, std::string* error_line);

} // namespace velmora
