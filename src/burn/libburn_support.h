#pragma once
// What the two halves of the libburn backend share: its failure numbers,
// libburn's one drive table and message queue, and the opened drive (a
// Recorder) that the backend hands out.

#include "burn/recorder.h"

#include <libburn/libburn.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace velmora::libburn {

inline constexpr size_t kBlock = 2048;
inline constexpr std::string_view kStdioPrefix = "stdio:";
inline constexpr auto kPollInterval = std::chrono::milliseconds(100);

// Failure numbers of this backend; the status word carries the SCSI sense
// (key << 16 | ASC << 8 | ASCQ) where one applies.
inline constexpr long kGrabFailed = 0x200;
inline constexpr long kNotReady = 0x201;
inline constexpr long kNoMedium = 0x202;
inline constexpr long kNoToc = 0x203;
inline constexpr long kNotSupported = 0x204;
inline constexpr long kWriteFailed = 0x205;
inline constexpr long kEraseFailed = 0x206;
inline constexpr long kReadFailed = 0x207;
inline constexpr long kNotErasable = 0x208;
inline constexpr long kScanFailed = 0x209;
inline constexpr long kNoSuchDrive = 0x20A;

// libburn keeps one drive table for the process: scanning, grabbing and
// releasing are done one at a time.
inline std::mutex& drive_table_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// The most severe recent message of libburn's queue, or fallback.
std::string last_message(std::string fallback);
// Drops what earlier calls left in libburn's queue.
void clear_messages();

// Waits until the drive has finished its job, reporting the write of an
// image of image_bytes (0: no write) through events; a stop request cancels
// the write. True when it did.
bool wait_for_drive(::burn::burn_drive* drive, uint64_t image_bytes, const StopRequest* stop, EventFunction events,
                    void* context);

struct TrackWriteOptions {
    bool underrun_proof = false; // buffer underrun protection
    bool perform_opc = false;    // optimum power calibration first
};

// Writes the image file to the drive's disc as one data track, track at
// once, and closes the disc; reports events 5, 12 and 39. `stop` (may be
// null) ends it with kWriteCancelled.
long write_image_track(::burn::burn_drive* drive, const std::filesystem::path& image, const StopRequest* stop,
                       TrackWriteOptions options, EventFunction events, void* context, Failure& failure);

// A drive the backend grabbed, as a Recorder; `released` runs under the drive
// table lock when the handle gives the drive back.
RecorderHandle make_drive_handle(::burn::burn_drive_info* info, std::string device, EventFunction events, void* context,
                                 std::function<void()> released);
// Reads one 2048-byte block of the disc in a handle of this backend; false
// for another backend's handle or a failed read.
bool read_drive_block(Recorder& handle, uint32_t block, uint8_t* data);

} // namespace velmora::libburn
