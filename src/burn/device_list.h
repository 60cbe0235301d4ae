#pragma once
// The recorders of the computer, the disc in each and the write speeds the
// current one accepts. A scan runs on its own thread and ends with
// devices_found (message 1029). The scan builds its list apart and publishes
// it whole, under the list's lock, just before it reports; until then every
// reader sees the previous complete list.

#include "burn/burn_context.h"
#include "burn/listener.h"
#include "burn/recorder.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora {

struct DiscInfo {
    RecorderAddress address;
    std::string product;  // second identification text
    std::string vendor;   // first identification text
    std::string revision; // third identification text
    int media_type = 0;   // 14 when the recorder is not ready
    std::string media_name;
    bool blank = false;    // the disc holds nothing (as the recorder reads it); false without a disc
    std::string size_text; // "Blank", the used space as "%.2f MB", or empty without a disc: for people
    int64_t free_bytes = 0;
    int free_seconds = 0; // free_bytes in 2048-byte blocks at 75 per second
    std::string volume_label;
    std::array<uint8_t, 4> media_flags{};
    int64_t space_free = 0;
    int64_t space_used = 0;
    // Why the recorder could not be opened (the rest but the address is then
    // empty); empty when it was.
    std::string open_failure;
};

struct SpeedRecord {
    int kbps = 0;
    std::string text; // "4.0x (5540 KB/s)"
};

using SpeedList = std::vector<SpeedRecord>;

// The size_text of a blank disc.
inline constexpr const char* kBlankSizeText = "Blank";

// Used and free bytes of the disc in an opened recorder, and whether it is
// blank; used and free are written only when the disc tells them.
void read_disc_size(Recorder& handle, int64_t& used, int64_t& free, bool& blank, const BurnContext& context);

class DeviceList {
public:
    // context: the boxes' texts and where the log lines go (an Eraser over
    // the list uses it too).
    explicit DeviceList(Prompter& prompter, BurnContext context = {});
    // Waits for a scan that is still running.
    ~DeviceList();
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;

    // Starts scan_devices and returns at once; window->devices_found()
    // follows when the lists are filled. value is kept and not used.
    int start_device_scan(BurnListener* window, int value);
    // Blocks until the running scan, if any, has ended (for velmora-cli and tests).
    void wait_for_scan();
    // True from start_device_scan until the new list is published.
    bool scanning() const { return scanning_; }

    int device_count() const;
    int select_device(int i);
    int current_device() const { return current_; }
    // 0 and a copy of recorder i; -1 without out, -2 for an invalid index.
    int disc_info(int i, DiscInfo* out) const;
    // vendor, product, media_type, free_bytes and free_seconds of the current
    // recorder; without one only type is written, as -1.
    void device_identity(std::string* first, std::string* second, int* type, int64_t* free, int* seconds) const;
    // The current recorder's address; out stays as it is without one.
    void device_address(RecorderAddress& out) const;
    // space_free and space_used of the current recorder; without one a box
    // asks the user to select a recorder.
    void disc_space(int64_t& free, int64_t& used) const;

    // The DVD table, fastest first.
    int default_speeds(SpeedList& list) const;
    // The speeds the current recorder accepts for its blank disc (1), or 0
    // after telling the user why there are none.
    int write_speeds(SpeedList& list, BurnListener* window, int value) const;
    // The rows of the media's table up to the recorder's maximum write speed
    // that it accepts; 0 when the recorder cannot be asked.
    int write_speeds(SpeedList& list, int i) const;
    // The command line still calls it by the old name.
    int GetWriteSpeed(SpeedList& list, int i) const { return write_speeds(list, i); }

    const BurnContext& context() const { return context_; }

private:
    // A copy of recorder i, taken under the lock.
    std::optional<DiscInfo> device(int i) const;

    Prompter& prompter_;
    const BurnContext context_;
    int current_ = -1;
    int value_ = 0;
    mutable std::mutex mutex_;
    std::vector<DiscInfo> devices_; // guarded by mutex_
    std::atomic<bool> scanning_{false};
    std::thread scan_;
};

// What the scan's event function reaches through its context: the
// recorders found so far, and where their log lines go.
struct FoundRecorders {
    const BurnContext* context = nullptr;
    std::vector<RecorderAddress> addresses;
};

// The event function of the scan and the erase: event 10 logs the recorder
// found and appends its address to the FoundRecorders that context points at
// (when it is not null); others are ignored.
void device_events(int code, void* context, const void* first, const void* second);

// The scan itself, run by start_device_scan on its own thread: every
// recorder with the disc it holds, in the order the library reported them.
std::vector<DiscInfo> scan_devices(const BurnContext& context = {});

} // namespace velmora
