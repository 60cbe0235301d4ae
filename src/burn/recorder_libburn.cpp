// The libburn backend: libburn's start and end, the scan for drives (and the
// extra pseudo-drives), grabbing a drive and the label of its disc. The
// grabbed drive itself is in libburn_drive.cpp.

#include "burn/recorder_libburn.h"

#include "burn/libburn_support.h"
#include "udf/volume_label.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace velmora {

namespace libburn {

using namespace ::burn;

// The most severe recent message of libburn's queue, or fallback.
std::string last_message(std::string fallback)
{
    int code = 0;
    int os_errno = 0;
    char text[BURN_MSGS_MESSAGE_LEN];
    char severity[80];
    std::string found;
    // Each call takes a message of severity SORRY or worse out of the queue, so the loop empties
    // it of these and keeps the text of the last one.
    while (burn_msgs_obtain(const_cast<char*>("SORRY"), &code, text, &os_errno, severity) == 1)
        found = text;
    return found.empty() ? fallback : found;
}

// Drops what earlier calls left in libburn's queue.
void clear_messages()
{
    int code = 0;
    int os_errno = 0;
    char text[BURN_MSGS_MESSAGE_LEN];
    char severity[80];
    // No message reaches the severity NEVER, so nothing is returned and the whole queue is
    // discarded.
    burn_msgs_obtain(const_cast<char*>("NEVER"), &code, text, &os_errno, severity);
}

} // namespace libburn

namespace {

using namespace ::burn;
using namespace libburn;

// Shares one running libburn between all handles. handles_ decides what may be done to the
// library: it is shut down or scanned only while the count is zero. The locking methods take
// drive_table_mutex themselves, while start expects its caller to hold it.
class LibburnBackend : public RecorderBackend {
public:
    ~LibburnBackend() override
    {
        if (started_ && handles_ == 0)
            burn_finish();
    }

    long start_up() override
    {
        std::lock_guard lock(drive_table_mutex());
        return start() ? 0 : 1;
    }

    void shut_down() override
    {
        std::lock_guard lock(drive_table_mutex());
        // A handle still open keeps the library up; the next call starts it again.
        if (started_ && handles_ == 0) {
            burn_finish();
            started_ = false;
        }
    }

    long find_recorders(EventFunction events, void* context, Failure& failure) override
    {
        // Collected first and reported at the end, so that no event function runs while the mutex
        // is held.
        std::vector<RecorderAddress> found;
        {
            std::lock_guard lock(drive_table_mutex());
            if (!start())
                return failure.set(kScanFailed, 0, "libburn could not be started");
            // A scan needs every drive of the last one given up; an open
            // handle (a running burn) would make it fail.
            if (handles_ == 0) {
                burn_drive_info* infos = nullptr;
                unsigned int count = 0;
                int result = 0;
                // burn_drive_scan returns 0 while it is still working, so it is called again until
                // it gives a positive result or a negative one for failure.
                while ((result = burn_drive_scan(&infos, &count)) == 0) {}
                if (result > 0) {
                    for (unsigned int i = 0; i < count; ++i) {
                        char adr[BURN_DRIVE_ADR_LEN] = {};
                        // The list's current length serves as the index, so a drive without an
                        // address leaves no gap. After two real drives with indexes 0 and 1, the
                        // first extra drive gets 2.
                        if (burn_drive_get_adr(&infos[i], adr) > 0)
                            found.push_back(scsi_address(adr, found.size()));
                        burn_drive_info_forget(&infos[i], 0);
                    }
                    burn_drive_info_free(infos);
                }
            }
        }
        // Read at every scan, so a change of the variable shows at the next one. These drives are
        // listed even when an open handle kept the real scan from running.
        if (const char* extra = std::getenv("VELMORA_EXTRA_DRIVES"))
            for (const std::string& device : parse_extra_drives(extra))
                found.push_back(scsi_address(device, found.size()));
        {
            std::lock_guard lock(drive_table_mutex());
            // Stored before the events go out, so that an event function can already look up a
            // reported address with device_name.
            known_ = found;
        }
        for (const RecorderAddress& address : found)
            if (events)
                events(kEventRecorderFound, context, &address, nullptr);
        return 0;
    }

    long open_recorder(RecorderHandle& handle, Failure& failure, const RecorderAddress& address, EventFunction events,
                       void* context, size_t) override
    {
        // Held through the whole grab, so that no scan or shutdown through this backend can come
        // between starting the library and counting the new handle.
        std::lock_guard lock(drive_table_mutex());
        if (!start())
            return failure.set(kGrabFailed, 0, "libburn could not be started");
        if (address.device.empty())
            return failure.set(kNoSuchDrive, 0, "no drive address");
        burn_drive_info* info = nullptr;
        // A copy, because libburn takes the address as a writable char pointer.
        std::string device = address.device;
        // libburn takes a folder for a blank disc of a terabyte; no image can be written to it.
        if (device.starts_with(kStdioPrefix)) {
            const std::string path = device.substr(kStdioPrefix.size());
            std::error_code error;
            // A path that does not exist is not a folder and goes on to libburn; the error code
            // keeps the check from throwing.
            if (std::filesystem::is_directory(path, error))
                return failure.set(kGrabFailed, EISDIR, "'" + path + "' is a folder, not a file for the disc image");
        }
        // Without this, last_message could report a message left by an earlier call as the reason
        // for this failure.
        clear_messages();
        if (burn_drive_scan_and_grab(&info, device.data(), 0) != 1 || !info) {
            if (info)
                burn_drive_info_free(info);
            return failure.set(kGrabFailed, 0, last_message("Cannot open the drive '" + device + "'"));
        }
        ++handles_;
        // The callback gives the count back and captures this, so the backend must outlive its
        // handles. A count that never returned to zero would block every later scan and shutdown.
        handle = make_drive_handle(info, device, events, context, [this] { --handles_; });
        return 0;
    }

    long device_name(const RecorderAddress& address, std::string& name) override
    {
        std::lock_guard lock(drive_table_mutex());
        // The address bytes of the last scan come first; the device text in the address is used
        // only when none match. An address with neither gives kNoSuchDrive.
        for (const RecorderAddress& known : known_)
            if (known.bytes == address.bytes) {
                name = known.device;
                return 0;
            }
        if (!address.device.empty()) {
            name = address.device;
            return 0;
        }
        return kNoSuchDrive;
    }

    bool volume_label(Recorder& handle, const std::string&, std::string& label) override
    {
        // Another backend's handle reads nothing, and so has no label here.
        auto found = read_volume_label(
            [&handle](uint32_t block, uint8_t* data) { return read_drive_block(handle, block, data); });
        // Without a label the caller's string is left as it was.
        if (!found)
            return false;
        label = *found;
        return true;
    }

    // Every file counts as a data image here, whatever its content.
    long is_audio_file(const std::filesystem::path&) override { return 1; }

    long audio_stream_size(const std::filesystem::path&, uint64_t&) override { return kNotSupported; }

    int open_handle_count() override
    {
        std::lock_guard lock(drive_table_mutex());
        return handles_;
    }

private:
    bool start()
    {
        // Makes repeated calls cheap, and lets the library come up again after shut_down has
        // cleared the flag.
        if (started_)
            return true;
        if (burn_initialize() != 1)
            return false;
        // Keep libburn's messages off the terminal; failures read them from the queue.
        burn_msgs_set_severities(const_cast<char*>("ALL"), const_cast<char*>("NEVER"), const_cast<char*>("velmora: "));
        started_ = true;
        return true;
    }

    // Builds the five address bytes by which device_name finds a drive again. A real drive at
    // index 0 with host 2, channel 0, target 1 and unit 0 gives 0, 2, 0, 1, 0; a pseudo-drive at
    // index 2 gives 2, 0, 0, 2, 0.
    static RecorderAddress scsi_address(const std::string& device, size_t index)
    {
        RecorderAddress address;
        address.device = device;
        address.bytes[0] = static_cast<uint8_t>(index);
        int bus = 0, host = 0, channel = 0, target = 0, lun = 0;
        std::string path = device;
        if (!device.starts_with(kStdioPrefix) &&
            burn_drive_obtain_scsi_adr(path.data(), &bus, &host, &channel, &target, &lun) == 1) {
            address.bytes[1] = static_cast<uint8_t>(host);
            address.bytes[2] = static_cast<uint8_t>(channel);
            address.bytes[3] = static_cast<uint8_t>(target);
            address.bytes[4] = static_cast<uint8_t>(lun);
        } else {
            // No SCSI address: the position in the list keeps addresses apart.
            address.bytes[3] = static_cast<uint8_t>(index);
        }
        return address;
    }

    bool started_ = false;
    int handles_ = 0;
    // The drives of the last scan, extra ones included, in the order they were reported.
    std::vector<RecorderAddress> known_;
};

} // namespace

std::unique_ptr<RecorderBackend> make_libburn_backend() { return std::make_unique<LibburnBackend>(); }

// Splits the value into lines and each line at colons, except that a "stdio:" entry runs on to the
// next ":stdio:" or the end of its line. "/dev/sr0:/dev/sr1" gives two entries, and
// "stdio:/a:b.iso" stays whole. A plain device path after a pseudo-drive therefore needs a line of
// its own.
std::vector<std::string> parse_extra_drives(std::string_view value)
{
    std::vector<std::string> out;
    size_t line_start = 0;
    // The position may equal the size, which yields one last empty line and adds nothing; the step
    // past line_end then ends the loop.
    while (line_start <= value.size()) {
        size_t line_end = value.find('\n', line_start);
        if (line_end == std::string_view::npos)
            line_end = value.size();
        std::string_view line = value.substr(line_start, line_end - line_start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        size_t pos = 0;
        while (pos < line.size()) {
            size_t end;
            if (line.substr(pos).starts_with(kStdioPrefix)) {
                // In "stdio:/a.iso:stdio:/b.iso" the match is at 12, so the first entry is
                // "stdio:/a.iso" and the next starts at 13.
                end = line.find(":stdio:", pos + kStdioPrefix.size());
                if (end == std::string_view::npos)
                    end = line.size();
                std::string_view entry = line.substr(pos, end - pos);
                while (entry.ends_with(':')) // trailing separators
                    entry.remove_suffix(1);
                // A bare "stdio:" has lost its own colon by now, so it is too short and is
                // dropped.
                if (entry.size() > kStdioPrefix.size())
                    out.emplace_back(entry);
            } else {
                end = line.find(':', pos);
                if (end == std::string_view::npos)
                    end = line.size();
                // Skips the empty pieces that leading or doubled colons leave.
                if (end > pos)
                    out.emplace_back(line.substr(pos, end - pos));
            }
            pos = end + 1;
        }
        line_start = line_end + 1;
    }
    return out;
}

} // namespace velmora
