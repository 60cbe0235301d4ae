/*
 * Turns a burn choice into an order, hands it to the burner and, for a caller that blocks, waits
 * for the result. The order leaves burn_order without an image path, which has to be set before
 * start_burn copies it into the job. run_burn installs its message function before starting, then
 * reads the outcome its own listener stored.
 */
#include "job/burn_job.h"

#include "burn/named_event.h"

#include <mutex>

namespace velmora::job {

BurnOrder burn_order(const BurnChoice& choice, const DiscInfo& disc, const SpeedList& offered, SpeedChoice* speed)
{
    // Never faster than asked: a disc may not take more, whatever the recorder offers.
    const SpeedChoice chosen = choose_write_speed(offered, choice.speed);
    if (speed)
        *speed = chosen;
    BurnOrder order;
    order.device = disc.address;
    order.device_type = disc.media_type;
    // Without a chosen record the order keeps its default SpeedRecord.
    if (chosen.record)
        order.speed = *chosen.record;
    order.opc = choice.opc;
    order.eject = choice.eject;
    order.verify = choice.verify;
    return order;
}

bool start_burn(Burner& burner, const BurnOrder& order, BurnListener& listener, const StopRequest& stop)
{
    BurnSettings settings;
    burner.get_settings(&settings);
    // The burning flag doubles as the busy mark: when set, the order is refused before any setting
    // changes.
    if (settings.burning != 0)
        return false;
    settings.speed = order.speed;
    settings.opc = order.opc ? 1 : 0;
    settings.eject = order.eject ? 1 : 0;
    settings.verify = order.verify ? 1 : 0;
    settings.burning = 1;
    burner.set_settings(&settings);

    BurnJob job;
    job.image_path = order.image;
    job.device_address = order.device;
    job.device_type = order.device_type;
    job.eject = settings.eject;
    job.notify_window = &listener;
    job.done_event = open_named_event("BurnEvent");
    job.stop = &stop;
    return burner.start_burn(&job) == 0;
}

namespace {

class Outcome : public BurnListener {
public:
    void burn_done() override { succeeded = true; }
    void burn_failed(const std::string& text) override { error = text; }
    bool succeeded = false;
    std::string error;
};

} // namespace

void run_burn(Burner& burner, const BurnOrder& order, ProgressTracker& tracker, const BurnProgress& progress,
              const StopRequest& stop)
{
    stop.throw_if_requested();
    std::mutex mutex;
    // The lock lets one message at a time use the tracker and the progress function.
    burner.set_message_callback([&](int code, int value, const std::string& text) {
        const std::lock_guard lock(mutex);
        if (progress)
            progress(value < 0 ? tracker.progress() : tracker.burning(code, value), text);
    });
    // The message function refers to locals here, so it is removed on every way out, throws
    // included, and before the mutex is destroyed.
    struct CallbackOff {
        Burner& burner;
        ~CallbackOff() { burner.set_message_callback(nullptr); }
    } callback_off{burner};
    Outcome outcome;
    if (!start_burn(burner, order, outcome, stop))
        throw BurnFailed("another burn is still running");
    burner.wait_for_burn();
    // Success is tested before the stop, so a request arriving after the disc is finished does not
    // raise Stopped.
    if (outcome.succeeded)
        return;
    stop.throw_if_requested();
    throw BurnFailed(outcome.error);
}

} // namespace velmora::job
