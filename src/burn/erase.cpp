/*
 * Erases a rewritable disc in two stages that share record_. prepare_erase fills the record from
 * the selected recorder and the user's answers; start_erase copies it into a worker thread that
 * runs erase_thread. That function opens the recorder, sets the speed, reports an estimated time
 * and blanks the disc, and its result reaches the window as erase_done or erase_failed.
 * start_erase does not check the record, so it must follow a prepare_erase that returned 0.
 */
#include "burn/erase.h"

#include "burn/media.h"

#include <algorithm>
#include <cstdio>

namespace velmora {

namespace {

constexpr size_t kEraseCacheBytes = 0x100000;

struct EraseMedia {
    int media_type;
    int speed; // KB/s
    // Fixed part of the work in KB, counted for a quick erase as well as a full one.
    int64_t base;
};

// CD-RW at 24x; the rewritable DVDs at 4x; BD-RE (and a file drive) at 2x.
constexpr EraseMedia kEraseMedia[] = {
    {kMediaCdRw, 3600, 40960},
    {kMediaDvdRam, 5540, 716800},
    {kMediaDvdRwRestricted, 5540, 716800},
    {kMediaDvdRwSequential, 5540, 716800},
    {kMediaDvdPlusRw, 5540, 716800},
    {kMediaCdRw2, 5540, 716800},
    {kMediaBdRe, 8992, 716800},
};

// This table decides what can be erased: a type without a row gives null, hence a speed of 0, and
// prepare_erase refuses the disc.
const EraseMedia* erase_media(int media_type)
{
    for (const EraseMedia& m : kEraseMedia)
        if (m.media_type == media_type)
            return &m;
    return nullptr;
}

// Logs a failure of the erase, shows its box and keeps the line.
void erase_failure(Prompter& prompter, const BurnContext& context, std::string* error_line, const char* box_key,
                   const char* box_english, const char* operation, const Failure& failure)
{
    char line[1536];
    std::snprintf(line, sizeof line,
                  "EraseThread: StarBurn_CdvdBurnerGrabber_%s() failed, exception %ld, status %ld, text '%s'",
                  operation, failure.number, failure.status, failure.text.c_str());
    // Passed through "%s" because the failure text may hold percent signs, which would otherwise
    // be read as a format.
    context.log_line(3, "%s", line);
    prompter.show(context.device_text(box_key, box_english), BoxIcon::none);
    if (error_line)
        *error_line = line;
}

} // namespace

int erase_speed_for(int media_type)
{
    const EraseMedia* m = erase_media(media_type);
    return m ? m->speed : 0;
}

// Divides the work in KB by twice the speed and rounds down. A quick CD-RW erase gives 40960 /
// 7200 = 5 seconds; a full one with 737280000 bytes used and none free gives (40960 + 720000) /
// 7200 = 105.
unsigned erase_estimate(const EraseRecord& record)
{
    const EraseMedia* m = erase_media(record.erase_media_type);
    int64_t work = m ? m->base : 0;
    // A full erase goes over the whole disc; 64-bit, as a DVD holds more than 4 GiB.
    if (record.erase_mode == 1)
        work += (std::max<int64_t>(record.erase_free, 0) + std::max<int64_t>(record.erase_used, 0)) >> 10;
    const int64_t rate = 2 * static_cast<int64_t>(record.erase_speed > 0 ? record.erase_speed : 1);
    return static_cast<unsigned>(work / rate);
}

Eraser::Eraser(DeviceList& devices, Prompter& prompter) : devices_(devices), prompter_(prompter) {}

Eraser::~Eraser() { wait_for_erase(); }

// Returns 0 only when record_ is complete. -1 means that the event could not be opened, -2 that
// the medium has no erase speed, -3 that no recorder is there or selected or that the user left a
// blank disc alone, -4 that the choice of mode was cancelled.
int Eraser::prepare_erase()
{
    record_.erase_mode = 0;
    record_.erase_event = open_named_event("BurnEvent");
    if (!record_.erase_event) {
        devices_.context().log_line(3, "CWBurning::OnInitDialog event not created");
        return -1;
    }

    // Without a recorder there is nothing to look at; say so before anything else.
    if (devices_.device_count() <= 0) {
        prompter_.show(devices_.context().device_text("strNoDeviceInfo", "There is no device !"), BoxIcon::none);
        return -3;
    }
    if (devices_.current_device() < 0) {
        prompter_.show(devices_.context().device_text("strNoSelectDeviceInfo", "There is no selected device ! "),
                       BoxIcon::none);
        return -3;
    }

    devices_.device_identity(nullptr, nullptr, &record_.erase_media_type, nullptr, nullptr);
    devices_.device_address(record_.erase_address);
    devices_.disc_space(record_.erase_free, record_.erase_used);

    record_.erase_speed = erase_speed_for(record_.erase_media_type);
    if (record_.erase_speed == 0) {
        prompter_.show(devices_.context().device_text("strEraseFailInfo", "The disc can't be erased !"), BoxIcon::none);
        return -2;
    }

    DiscInfo info;
    devices_.disc_info(devices_.current_device(), &info);
    if (info.blank &&
        prompter_.ask_yes_no(devices_.context().device_text(
            "strDiscisBlankInfo", "Disc is already blank . Do you still want to continue?")) != BoxAnswer::yes)
        return -3;

    switch (prompter_.ask_yes_no_cancel(
        "Quick erase please click 'Yes',\r\nFull erase please click 'No',\r\nCancel please click 'Cancel'.")) {
    case BoxAnswer::yes: record_.erase_mode = 0; break;
    case BoxAnswer::no: record_.erase_mode = 1; break;
    default: return -4;
    }
    return 0;
}

int Eraser::start_erase(BurnListener* window)
{
    // One erase at a time. Refused rather than waited for: the running one
    // may itself be waiting for the caller's thread (erase_started).
    if (running_) {
        devices_.context().log_line(3, "EraseThread: an erase is already running");
        return -1;
    }
    // The last erase has ended, but its thread may still be unjoined, and assigning to a joinable
    // std::thread terminates the program.
    wait_for_erase();
    record_.erase_window = window;
    running_ = true;
    // The worker gets its own copy of the record: a later prepare_erase cannot change it.
    worker_ = std::thread([this, record = record_]() {
        std::string error_line;
        const int result = erase_thread(record, prompter_, devices_.context(), &error_line);
        // Cleared before the window hears of the end, so that its thread can start the next erase
        // on that message; the join in start_erase then waits for the callback to return.
        running_ = false;
        if (!record.erase_window)
            return;
        if (result == 1)
            record.erase_window->erase_done();
        else
            record.erase_window->erase_failed(error_line);
    });
    return 0;
}

void Eraser::wait_for_erase()
{
    // A thread cannot join itself, so a call from the worker, for instance out of erase_done,
    // returns at once.
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id())
        worker_.join();
}

// Boxes and window calls made here come from the worker thread. The first step that fails ends the
// erase, so failure needs no clearing between steps.
int erase_thread(const EraseRecord& record, Prompter& prompter, const BurnContext& context, std::string* error_line)
{
    RecorderHandle handle;
    Failure failure;
    if (open_recorder(handle, failure, record.erase_address, device_events, nullptr, kEraseCacheBytes) != 0) {
        erase_failure(prompter, context, error_line, "strCreateObjectFailInfo", "Object_Create failed !", "Create",
                      failure);
        return 0;
    }
    if (handle->test_unit_ready(failure) != 0) {
        erase_failure(prompter, context, error_line, "strTestUnitReadyFailInfo", "TestUnitReady failed !",
                      "TestUnitReady", failure);
        return 0;
    }
    if (handle->set_speeds(kFastestReadSpeed, record.erase_speed, failure) != 0) {
        erase_failure(prompter, context, error_line, "strSetSpeedFailInfo", "Warning! Set speeds Failed!", "SetSpeeds",
                      failure);
        return 0;
    }

    const unsigned seconds = erase_estimate(record);
    context.log_line(0, "EraseThread: %s erase, about %u seconds", record.erase_mode == 0 ? "Quick" : "Full", seconds);
    // Runs on this thread before blank, so the erase begins only once the window has returned from
    // the call.
    if (record.erase_window)
        record.erase_window->erase_started(seconds);

    if (handle->blank(record.erase_mode == 0, failure) != 0) {
        // Not erased: the window must not report success.
        erase_failure(prompter, context, error_line, "strDiscEraseFailInfo", "Disc Erased Failed!", "Blank", failure);
        return 0;
    }
    close_recorder(handle);
    context.log_line(0, "OK! EraseThread: Disc erased");
    return 1;
}

} // namespace velmora
