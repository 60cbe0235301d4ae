#pragma once
// Writing a finished image to a disc as a stage of the job: one order gives
// the burner its settings and its job, the write and the verification run
// on the burner's worker thread, and a stop request ends the write at its
// next block. The window starts it and hears the end as a listener;
// velmora-cli waits for it.

#include "burn/burner.h"
#include "common/error.h"
#include "common/stop.h"
#include "job/job_request.h"
#include "job/progress.h"

#include <filesystem>
#include <functional>
#include <string>

namespace velmora::job {

struct BurnOrder {
    std::filesystem::path image;
    RecorderAddress device;
    int device_type = 0;
    SpeedRecord speed;
    bool opc = false;
    bool eject = false;
    bool verify = true;
};

// The order for the choice's burn to the recorder that holds `disc`, at the
// speed the choice asks for among those the recorder offers (not empty):
// the fastest at or below it (choose_write_speed), which `speed`, when
// given, tells how it was found. Its image is still to fill.
BurnOrder burn_order(const BurnChoice& choice, const DiscInfo& disc, const SpeedList& offered,
                     SpeedChoice* speed = nullptr);

// Hands the image to the burner's worker and returns at once; the end goes
// to the listener (burn_done, burn_failed), the progress to the burner's
// message function, and `stop` (the job's, which must outlive the burn) ends
// the write. False while an earlier burn is still running.
bool start_burn(Burner& burner, const BurnOrder& order, BurnListener& listener, const StopRequest& stop);

// The burn ended early or the disc does not read back as the image: the
// burner's error line.
class BurnFailed : public Error {
public:
    explicit BurnFailed(const std::string& line) : Error(line) {}
};

// Each message of the burner as the job's progress (the burn and verify
// stages) with the burner's text; a message with a negative value leaves the
// progress as it was.
using BurnProgress = std::function<void(const Progress& progress, const std::string& text)>;

// Burns and waits for the end. Throws Stopped when `stop` ended it,
// BurnFailed otherwise.
void run_burn(Burner& burner, const BurnOrder& order, ProgressTracker& tracker, const BurnProgress& progress,
              const StopRequest& stop);

} // namespace velmora::job
