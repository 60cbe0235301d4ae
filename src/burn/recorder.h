#pragma once
// Velmora's recorder interface: the operations the device list, the burner
// and the erase call, under Velmora's names. The log lines keep quoting each
// operation by the burning SDK's name (StarBurn_CdvdBurnerGrabber_...), word
// for word, so that the logs read as they always have. Every recorder operation returns 0 on success or a
// failure number, and then fills a Failure with that number, a status word
// and the library's text. Two backends implement it: libburn (real drives and
// "stdio:" pseudo-drives, the default) and a simulated recorder chosen by
// VELMORA_SIMULATED_RECORDERS.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

class StopRequest; // common/stop.h

// Event codes the backends report through the event function.
enum RecorderEvent : int {
    kEventImageAnalysed = 5,  // first -> uint64_t bytes, second -> uint64_t blocks
    kEventRecorderFound = 10, // first -> RecorderAddress
    kEventWriteProgress = 12, // first -> int64_t total, second -> int64_t done
    kEventDvdPlusRwFormatBegin = 21,
    kEventDvdPlusRwFormatEnd = 22,
    kEventDvdRwQuickFormatBegin = 30,
    kEventDvdRwQuickFormatEnd = 31,
    kEventProgress = 39, // first -> uint32_t total, second -> uint32_t remaining
};

// Called as (event code, context, first pointer, second pointer), on whatever
// thread the backend reports from.
using EventFunction = void (*)(int code, void* context, const void* first, const void* second);

// The failure text of a write that a stop request ended.
inline constexpr const char* kWriteCancelled = "the write was cancelled";

// Speeds are in KB/s (1000 bytes); this read speed asks for the fastest.
inline constexpr int kFastestReadSpeed = 0xFFFF;

struct RecorderAddress {
    // Byte 0 as the backend reports it, then the SCSI address: port, bus,
    // target, logical unit.
    std::array<uint8_t, 5> bytes{};
    // What the backend opens: "/dev/sr0", "stdio:/path/disc.iso", a simulated name.
    std::string device;

    bool operator==(const RecorderAddress&) const = default;
};

struct Failure {
    long number = 0;
    long status = 0;
    std::string text;

    void clear() { *this = Failure{}; }
    // Records a failure and returns its number, for "return failure.set(...)".
    long set(long failure_number, long status_word, std::string failure_text);
};

struct DeviceInformation {
    std::string vendor;
    std::string product;
    std::string revision;
};

struct DiscType {
    int code = 0;     // media type code (see media.h)
    std::string name; // the media name shown for it
};

struct TocTrack {
    uint32_t start_address = 0; // first block
    uint32_t end_address = 0;   // first block after the track
    uint32_t block_size = 2048;
};

struct TocInformation {
    bool valid = false;
    bool is_dvd = false;
    long sessions = 0;
    std::vector<TocTrack> tracks;
};

struct TrackInformation {
    bool blank = false;
    bool nwa_valid = false;
    long free_blocks = 0;
    long nwa = 0; // next writable address
    long track_number = 0;
};

struct Speeds {
    int current_read = 0;
    int max_read = 0;
    int current_write = 0;
    int max_write = 0;
};

struct WriteModes {
    bool track_at_once = false;
    bool session_at_once = false;
    bool disc_at_once_pq = false;
    bool disc_at_once_raw = false;
};

struct MediaTrayStatus {
    bool media_present = false;
    bool tray_open = false;
};

struct BufferUnderrunProtection {
    bool enabled = false;
    bool supported = false;
};

struct DiscInformation {
    bool erasable = false;
    uint8_t disc_status = 0;         // 0 blank, 1 appendable, 2 complete, 3 other
    uint8_t last_session_status = 0; // 0 empty, 1 incomplete, 3 complete
};

// Ten media flags; the device list keeps the last four.
using MediaFormats = std::array<uint8_t, 10>;

// One opened recorder: a handle belongs to the thread that created it.
class Recorder {
public:
    virtual ~Recorder() = default;

    virtual DeviceInformation device_information() = 0;
    virtual DiscType inserted_disc_type() = 0;
    virtual MediaFormats supported_media_formats() = 0;

    virtual long test_unit_ready(Failure& failure) = 0;
    virtual long read_toc(TocInformation& toc, Failure& failure) = 0;
    // track 255 asks for the invisible track, the one the next write goes to.
    virtual long read_track_information(int track, TrackInformation& info, Failure& failure) = 0;
    virtual long read_speeds(Speeds& speeds, Failure& failure) = 0;
    virtual long set_speeds(int read_kbps, int write_kbps, Failure& failure) = 0;
    virtual long probe_write_modes(WriteModes& modes, Failure& failure) = 0;
    virtual long read_media_tray_status(MediaTrayStatus& status, Failure& failure) = 0;
    virtual long read_underrun_protection(BufferUnderrunProtection& bup, Failure& failure) = 0;
    virtual long set_underrun_protection(bool enable, Failure& failure) = 0;
    virtual long read_disc_information(DiscInformation& info, Failure& failure) = 0;
    virtual long send_opc(Failure& failure) = 0;
    // Writes the file as one data track at the next writable address and
    // reports events 5, 12 and 39 while it works. `stop` (the job's, may be
    // null) ends it with kWriteCancelled.
    virtual long write_track_at_once(const std::filesystem::path& image, const StopRequest* stop, Failure& failure) = 0;
    virtual long close_session(Failure& failure) = 0;
    virtual long eject(Failure& failure) = 0;
    // quick: only the disc's structures; otherwise the whole disc.
    virtual long blank(bool quick, Failure& failure) = 0;
    // Reads written data back from byte offset (a multiple of 2048); count is
    // what was read, which may be short at the end of the medium.
    virtual long read_data(uint64_t offset, uint8_t* buffer, size_t size, size_t& count, Failure& failure) = 0;
};

using RecorderHandle = std::unique_ptr<Recorder>;

class RecorderBackend {
public:
    virtual ~RecorderBackend() = default;

    virtual long start_up() = 0;
    virtual void shut_down() = 0;
    // Reports every recorder with event 10, in the backend's order.
    virtual long find_recorders(EventFunction events, void* context, Failure& failure) = 0;
    virtual long open_recorder(RecorderHandle& handle, Failure& failure, const RecorderAddress& address,
                               EventFunction events, void* context, size_t cache_bytes) = 0;
    virtual long device_name(const RecorderAddress& address, std::string& name) = 0;
    // The file-system volume label of the disc in an opened recorder, whose
    // device name device_name gave.
    virtual bool volume_label(Recorder& handle, const std::string& device_name, std::string& label) = 0;
    // Non-zero for a data image, zero for a sound file.
    virtual long is_audio_file(const std::filesystem::path& image) = 0;
    virtual long audio_stream_size(const std::filesystem::path& image, uint64_t& size) = 0;
    // Handles created and not yet destroyed.
    virtual int open_handle_count() = 0;
};

// The backend of this process: the simulated one while
// VELMORA_SIMULATED_RECORDERS names a file (a change of the variable takes
// effect at the next call), otherwise libburn.
RecorderBackend& recorder_backend();

// The calls over the backend of this process.
long start_recorders();
void stop_recorders();
// The window and its tests still call these by the old names.
inline long StarBurn_UpStart() { return start_recorders(); }
inline void StarBurn_DownShut() { stop_recorders(); }
long find_recorders(EventFunction events, void* context, Failure& failure);
long open_recorder(RecorderHandle& handle, Failure& failure, const RecorderAddress& address, EventFunction events,
                   void* context, size_t cache_bytes);
void close_recorder(RecorderHandle& handle);
long recorder_device_name(const RecorderAddress& address, std::string& name);
long is_audio_file(const std::filesystem::path& image);
long audio_stream_size(const std::filesystem::path& image, uint64_t& size);

} // namespace velmora
