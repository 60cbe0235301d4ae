/*
 * Imitates optical drives in memory, so that burning, erasing and reading back can run without
 * hardware. The backend's constructor turns the INI file into a list of recorders; a search
 * reports their addresses, and opening one returns a handle that holds the backend and an index
 * into that list. Handles on one recorder therefore share its disc state under the backend's
 * mutex, and a burn through one is seen by the others. Handle operations that return an error
 * number first check whether the INI file names them as the one to fail. The backend must outlive
 * its handles, and the list must keep its order and length while they exist.
 */
#include "burn/recorder_simulated.h"

#include "common/ini_file.h"
#include "burn/media.h"
#include "common/stop.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace velmora {

namespace {

constexpr size_t kBlock = 2048;
// One chunk is 128 blocks. A burn looks for a stop request and reports progress once per chunk, so
// this size sets how soon it reacts to a cancel.
constexpr size_t kWriteChunk = 256 * 1024;
constexpr long kNoSuchRecorder = 0x100;
constexpr long kRefusedSpeed = 0x101;
constexpr long kNotSupported = 0x102;
constexpr long kIoError = 0x103;

// One drive together with its disc. The backend owns it and handles reach it by index, so access
// needs the backend's mutex. The values start from the INI file; blank, used, free, nwa and
// current_write then change with burns, erases and speed settings.
struct SimulatedRecorder {
    RecorderAddress address;
    DeviceInformation identity;
    int media_type = kMediaEmpty;
    bool blank = true;
    int64_t used = 0;
    int64_t free = 0;
    long nwa = -1; // -1: derived from blank and used
    bool is_dvd = false;
    int max_write = 0;
    int max_read = 0;
    int current_write = 0;
    // Write speeds in KB/s that set_speeds turns down; only an exact match counts.
    std::vector<int> refused;
    std::string label;
    MediaFormats media_formats{};
    bool track_at_once = true;
    bool opc = true;
    // When empty, a burn still reads its image and reports progress but stores nothing, and
    // read_data fails.
    std::string burn_file;
    bool corrupt_read_back = false;
    // The single operation that fails, matched exactly and with case. It fails on each call, not
    // just the first, and failure holds what it reports.
    std::string fail;
    Failure failure;
};

// Reads decimal, or hexadecimal after "0x": "0x1F" gives 31. from_chars leaves value alone when no
// number is found or it does not fit, so the fallback comes back in those cases. Characters after
// the number are ignored: "12abc" gives 12.
long to_long(const std::string& text, long fallback)
{
    long value = fallback;
    const char* first = text.data();
    const char* last = first + text.size();
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        first += 2;
        base = 16;
    }
    std::from_chars(first, last, value, base);
    return value;
}

// Splits at commas and keeps positions: "1,,3" gives 1, 0, 3, since an empty or unreadable item
// counts as 0. Empty text gives an empty list, which callers use to tell missing values from
// zeros.
std::vector<long> to_longs(const std::string& text)
{
    std::vector<long> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        out.push_back(to_long(item, 0));
    return out;
}

// Declared early because the two classes need each other: a handle refers to its backend and the
// backend creates handles. The handle's methods are defined after both classes for the same
// reason.
class SimulatedBackend;

class SimulatedHandle : public Recorder {
public:
    SimulatedHandle(SimulatedBackend& backend, size_t index, EventFunction events, void* context)
        : backend_(backend), index_(index), events_(events), context_(context)
    {
    }
    ~SimulatedHandle() override;

    DeviceInformation device_information() override;
    DiscType inserted_disc_type() override;
    MediaFormats supported_media_formats() override;
    long test_unit_ready(Failure& failure) override;
    long read_toc(TocInformation& toc, Failure& failure) override;
    long read_track_information(int track, TrackInformation& info, Failure& failure) override;
    long read_speeds(Speeds& speeds, Failure& failure) override;
    long set_speeds(int read_kbps, int write_kbps, Failure& failure) override;
    long probe_write_modes(WriteModes& modes, Failure& failure) override;
    long read_media_tray_status(MediaTrayStatus& status, Failure& failure) override;
    long read_underrun_protection(BufferUnderrunProtection& bup, Failure& failure) override;
    long set_underrun_protection(bool enable, Failure& failure) override;
    long read_disc_information(DiscInformation& info, Failure& failure) override;
    long send_opc(Failure& failure) override;
    long write_track_at_once(const std::filesystem::path& image, const StopRequest* stop, Failure& failure) override;
    long close_session(Failure& failure) override;
    long eject(Failure& failure) override;
    long blank(bool quick, Failure& failure) override;
    long read_data(uint64_t offset, uint8_t* buffer, size_t size, size_t& count, Failure& failure) override;

private:
    // Neither this nor injected takes the lock. The caller must already hold the backend's mutex,
    // which is not recursive, so locking here would deadlock.
    SimulatedRecorder& recorder();
    // The injected failure of operation, or 0.
    long injected(const char* operation, Failure& failure);

    SimulatedBackend& backend_;
    size_t index_;
    EventFunction events_;
    void* context_;
    // Kept in the handle, unlike the disc state: a recorder opened again starts with the
    // protection off.
    bool bup_ = false;
};

class SimulatedBackend : public RecorderBackend {
public:
    explicit SimulatedBackend(const std::string& ini_file)
    {
        const IniFile ini = IniFile::load(ini_file);
        // The limit of 64 keeps a mistyped count from building a huge list, and each index fits
        // the one address byte it is stored in. A missing or negative count gives no recorders.
        const long count = std::clamp(to_long(ini.value("Recorders", "count").value_or("0"), 0), 0L, 64L);
        for (long i = 0; i < count; ++i) {
            const std::string section = "Recorder" + std::to_string(i);
            auto text = [&](const char* key, const char* fallback) {
                return ini.value(section, key).value_or(fallback);
            };
            // The fallback serves both a missing key and a value that is not a number.
            auto number = [&](const char* key, long fallback) {
                auto value = ini.value(section, key);
                return value ? to_long(*value, fallback) : fallback;
            };
            SimulatedRecorder r;
            r.address.bytes[0] = static_cast<uint8_t>(i);
            std::string address = text("address", "");
            // The address uses colons, but to_longs splits at commas.
            std::replace(address.begin(), address.end(), ':', ',');
            const std::vector<long> parts = to_longs(address);
            // Byte 0 holds the index, so the four parts go to bytes 1 to 4. A missing third part
            // becomes the index and other missing parts 0: recorder 3 without an address gets 3,
            // 0, 0, 3, 0. Addresses thus differ from each other even when the INI file gives none
            // or repeats one.
            for (size_t k = 0; k < 4; ++k)
                r.address.bytes[k + 1] = static_cast<uint8_t>(k < parts.size() ? parts[k] : (k == 2 ? i : 0));
            r.address.device = text("device", ("sim:" + std::to_string(i)).c_str());
            r.identity = {text("vendor", "VELMORA"), text("product", "SIMULATED"), text("revision", "1.00")};
            r.media_type = static_cast<int>(number("media_type", kMediaEmpty));
            r.blank = number("blank", 1) != 0;
            r.used = number("used", 0);
            r.free = number("free", 0);
            r.nwa = number("nwa", -1);
            r.is_dvd = number("is_dvd", 0) != 0;
            r.max_write = static_cast<int>(number("max_write_speed", 0));
            // max_write must be read before this, as it is the default for the read speed.
            r.max_read = static_cast<int>(number("max_read_speed", r.max_write));
            r.current_write = r.max_write;
            for (long speed : to_longs(text("refused_speeds", "")))
                r.refused.push_back(static_cast<int>(speed));
            r.label = text("label", "");
            const std::vector<long> formats = to_longs(text("media_formats", ""));
            // Stops at the shorter of the two lists: formats left out stay 0 and surplus ones are
            // ignored.
            for (size_t k = 0; k < r.media_formats.size() && k < formats.size(); ++k)
                r.media_formats[k] = static_cast<uint8_t>(formats[k]);
            r.track_at_once = number("track_at_once", 1) != 0;
            r.opc = number("opc", 1) != 0;
            r.burn_file = text("burn_file", "");
            r.corrupt_read_back = number("corrupt_read_back", 0) != 0;
            r.fail = text("fail", "");
            r.failure = {number("fail_number", 1), number("fail_status", 0), text("fail_text", "simulated failure")};
            recorders_.push_back(std::move(r));
        }
        // Applies to the whole backend, so it is read from the common section and not per
        // recorder.
        sound_image_ = to_long(ini.value("Recorders", "sound_image").value_or("0"), 0) != 0;
    }

    long start_up() override { return 0; }
    void shut_down() override {}

    long find_recorders(EventFunction events, void* context, Failure& failure) override
    {
        // Addresses are copied under the lock and reported after it is released, so an event
        // function may call back into the backend, for example to open the recorder it was just
        // told about. Reporting under the lock would deadlock there.
        std::vector<RecorderAddress> addresses;
        {
            std::lock_guard lock(mutex);
            // Checked for all recorders before anything is reported: one recorder with this
            // failure makes the whole search fail without a single event.
            for (const SimulatedRecorder& r : recorders_)
                if (r.fail == "FindDevice")
                    return failure.set(r.failure.number, r.failure.status, r.failure.text);
            for (const SimulatedRecorder& r : recorders_)
                addresses.push_back(r.address);
        }
        for (const RecorderAddress& address : addresses)
            if (events)
                events(kEventRecorderFound, context, &address, nullptr);
        return 0;
    }

    long open_recorder(RecorderHandle& handle, Failure& failure, const RecorderAddress& address, EventFunction events,
                       void* context, size_t) override
    {
        std::lock_guard lock(mutex);
        // Matches by device name alone; the address bytes are not compared. With duplicate names
        // the first recorder wins and the later ones cannot be opened.
        for (size_t i = 0; i < recorders_.size(); ++i) {
            if (recorders_[i].address.device != address.device)
                continue;
            if (recorders_[i].fail == "Create")
                return failure.set(recorders_[i].failure.number, recorders_[i].failure.status,
                                   recorders_[i].failure.text);
            handle = std::make_unique<SimulatedHandle>(*this, i, events, context);
            // Balanced by the handle's destructor. A failed open returns before this line and
            // leaves the count as it was.
            ++handles;
            return 0;
        }
        return failure.set(kNoSuchRecorder, 0, "no simulated recorder '" + address.device + "'");
    }

    long device_name(const RecorderAddress& address, std::string& name) override
    {
        std::lock_guard lock(mutex);
        // The reverse of open_recorder's lookup: here the bytes must match and the device name is
        // the result. There is no Failure to fill, so an injected failure passes on only its
        // number.
        for (const SimulatedRecorder& r : recorders_)
            if (r.address.bytes == address.bytes) {
                if (r.fail == "GetDeviceNameByDeviceAddress")
                    return r.failure.number;
                name = r.address.device;
                return 0;
            }
        return kNoSuchRecorder;
    }

    bool volume_label(Recorder&, const std::string& device_name, std::string& label) override
    {
        std::lock_guard lock(mutex);
        // Found through the device name, not through the recorder passed in. An empty label counts
        // as no label, and label is then left untouched.
        for (const SimulatedRecorder& r : recorders_)
            if (r.address.device == device_name && !r.label.empty()) {
                label = r.label;
                return true;
            }
        return false;
    }

    // The path is not looked at: sound_image alone decides the answer for every file.
    long is_audio_file(const std::filesystem::path&) override { return sound_image_ ? 0 : 1; }

    long audio_stream_size(const std::filesystem::path&, uint64_t&) override { return kNotSupported; }

    int open_handle_count() override { return handles.load(); }

    // Public because the handles lock it and reach into recorders_ directly.
    std::mutex mutex;
    std::vector<SimulatedRecorder> recorders_;
    // Atomic because the handle's destructor and open_handle_count use it without taking the
    // mutex.
    std::atomic<int> handles{0};

private:
    bool sound_image_ = false;
};

SimulatedHandle::~SimulatedHandle() { --backend_.handles; }

SimulatedRecorder& SimulatedHandle::recorder() { return backend_.recorders_[index_]; }

long SimulatedHandle::injected(const char* operation, Failure& failure)
{
    const SimulatedRecorder& r = recorder();
    if (r.fail != operation)
        return 0;
    return failure.set(r.failure.number, r.failure.status, r.failure.text);
}

DeviceInformation SimulatedHandle::device_information()
{
    std::lock_guard lock(backend_.mutex);
    return recorder().identity;
}

DiscType SimulatedHandle::inserted_disc_type()
{
    std::lock_guard lock(backend_.mutex);
    const int code = recorder().media_type;
    return {code, std::string(media_type_name(code))};
}

MediaFormats SimulatedHandle::supported_media_formats()
{
    std::lock_guard lock(backend_.mutex);
    return recorder().media_formats;
}

long SimulatedHandle::test_unit_ready(Failure& failure)
{
    std::lock_guard lock(backend_.mutex);
    if (long n = injected("TestUnitReady", failure))
        return n;
    // An injected failure takes precedence over the missing disc.
    if (recorder().media_type == kMediaEmpty)
        return failure.set(2, 0x023A00, "Medium not present");
    return 0;
}

long SimulatedHandle::read_toc(TocInformation& toc, Failure& failure)
{
    std::lock_guard lock(backend_.mutex);
    if (long n = injected("GetTOCInformation", failure))
        return n;
    const SimulatedRecorder& r = recorder();
    toc = {};
    toc.valid = true;
    toc.is_dvd = r.is_dvd;
    // Everything written appears as one session with one track from block 0, however many burns
    // made it. With nothing used the table is still valid but has no tracks.
    toc.sessions = r.used > 0 ? 1 : 0;
    // Rounds up to whole blocks: 2049 bytes used give 2 blocks.
    if (r.used > 0)
        toc.tracks.push_back({0, static_cast<uint32_t>((r.used + kBlock - 1) / kBlock), kBlock});
    return 0;
}

long SimulatedHandle::read_track_information(int, TrackInformation& info, Failure& failure)
{
    std::lock_guard lock(backend_.mutex);
    if (long n = injected("GetTrackInformation", failure))
        return n;
    const SimulatedRecorder& r = recorder();
    info.blank = r.blank;
    info.nwa_valid = true;
    // Free space rounds down, since a partial block cannot be written: 5000 bytes give 2 blocks.
    info.free_blocks = static_cast<long>(r.free / static_cast<int64_t>(kBlock));
    // A configured address of 0 or more wins. Otherwise a blank disc starts at 0 and a used one
    // after its last block, rounded up: 5000 bytes used give block 3.
    info.nwa = r.nwa >= 0 ? r.nwa : (r.blank ? 0 : static_cast<long>((r.used + kBlock - 1) / kBlock));
    info.track_number = r.used > 0 ? 2 : 1;
    return 0;
}

long SimulatedHandle::read_speeds(Speeds& speeds, Failure& failure)
{
    std::lock_guard lock(backend_.mutex);
    if (long n = injected("GetSpeeds", failure))
        return n;
    const SimulatedRecorder& r = recorder();
    speeds = {r.max_read, r.max_read, r.current_write, r.max_write};
    return 0;
}

long SimulatedHandle::set_speeds(int, int write_kbps, Failure& failure)
{
    std::lock_guard lock(backend_.mutex);
    if (long n = injected("SetSpeeds", failure))
        return n;
    SimulatedRecorder& r = recorder();
    // The refusal is tested before the limit is applied, so a listed speed above max_write is
    // refused and not lowered. current_write keeps its value on a refusal.
    if (std::find(r.refused.begin(), r.refused.end(), write_kbps) != r.refused.end())
        return failure.set(kRefusedSpeed, 0x052400, "Invalid field in CDB");
    // Too high a request is lowered without an error: with a maximum of 5000, asking for 8000 sets
    // 5000. Callers learn the real speed from read_speeds.
    r.current_write = std::min(write_kbps, r.max_write);
    return 0;
}

long SimulatedHandle::probe_write_modes(WriteModes& modes, Failure& failure)
{
    std::lock_guard lock(backend_.mutex);
    if (long n = injected("ProbeSupportedWriteModes", failure))
        return n;
    modes = {recorder().track_at_once, true, false, false};
    return 0;
}

long SimulatedHandle::read_media_tray_status(MediaTrayStatus& status, Failure& failure)
{
    std::lock_guard lock(backend_.mutex);
    if (long n = injected("GetMediaTrayStatus", failure))
        return n;
    status = {recorder().media_type != kMediaEmpty, false};
    return 0;
}

long SimulatedHandle::read_underrun_protection(BufferUnderrunProtection& bup, Failure& failure)
{
    std::lock_guard lock(backend_.mutex);
    if (long n = injected("GetBUP", failure))
        return n;
    bup = {bup_, true};
    return 0;
}

long SimulatedHandle::set_underrun_protection(bool enable, Failure& failure)
{
    std::lock_guard lock(backend_.mutex);
    if (long n = injected("SetBUP", failure))
        return n;
    bup_ = enable;
    return 0;
}

long SimulatedHandle::read_disc_information(DiscInformation& info, Failure& failure)
{
    std::lock_guard lock(backend_.mutex);
    if (long n = injected("GetDiscInformation", failure))
        return n;
    const SimulatedRecorder& r = recorder();
    // The middle test is a range, so it depends on the numeric order of the media constants: each
    // code from kMediaDvdRam to kMediaDvdPlusRw counts as rewritable.
    const bool rewritable = r.media_type == kMediaCdRw || r.media_type == kMediaCdRw2 ||
                            (r.media_type >= kMediaDvdRam && r.media_type <= kMediaDvdPlusRw) ||
                            r.media_type == kMediaBdRe;
    info = {rewritable, static_cast<uint8_t>(r.blank ? 0 : 2), static_cast<uint8_t>(r.blank ? 0 : 3)};
    return 0;
}

long SimulatedHandle::send_opc(Failure& failure)
{
    std::lock_guard lock(backend_.mutex);
    if (long n = injected("SendOPC", failure))
        return n;
    if (!recorder().opc)
        return failure.set(kNotSupported, 0x052000, "Invalid command operation code");
    return 0;
}

// Copies the image in three stages: settings are taken under the lock, the file is copied without
// it, and the disc state is updated under it again. Other calls and the event function can thus
// use the backend during a long burn. An early return on failure or cancel leaves the disc state
// as it was, though part of the data may already be in burn_file.
long SimulatedHandle::write_track_at_once(const std::filesystem::path& image, const StopRequest* stop, Failure& failure)
{
    std::string target;
    long nwa = 0;
    {
        std::lock_guard lock(backend_.mutex);
        if (long n = injected("TrackAtOnceFromFile", failure))
            return n;
        const SimulatedRecorder& r = recorder();
        target = r.burn_file;
        nwa = r.nwa > 0 ? r.nwa : 0;
    }
    std::ifstream in(image, std::ios::binary);
    std::error_code error;
    const uint64_t size = std::filesystem::file_size(image, error);
    if (!in || error)
        return failure.set(kIoError, 0, "cannot read the image '" + image.string() + "'");
    std::fstream out;
    if (!target.empty()) {
        // Opening for both reading and writing fails on a missing file, so it is created first.
        // Opening for writing alone would create it but also empty an existing one, losing earlier
        // data.
        if (!std::filesystem::exists(target))
            std::ofstream(target, std::ios::binary).flush();
        out.open(target, std::ios::binary | std::ios::in | std::ios::out);
        if (!out)
            return failure.set(kIoError, 0, "cannot write '" + target + "'");
        // A start address of 16 puts the image at byte 32768.
        out.seekp(static_cast<std::streamoff>(nwa) * static_cast<std::streamoff>(kBlock));
    }
    const uint64_t blocks = (size + kBlock - 1) / kBlock;
    // Event arguments point to local variables, so a receiver must copy what it wants to keep.
    if (events_)
        events_(kEventImageAnalysed, context_, &size, &blocks);
    std::vector<char> chunk(kWriteChunk);
    int64_t total = static_cast<int64_t>(size);
    int64_t done = 0;
    while (done < total) {
        if (stop && stop->requested())
            return failure.set(kIoError, 0, kWriteCancelled);
        // The last chunk may be shorter: a 600 KiB image is read as 256, 256 and 88 KiB. An empty
        // image skips the loop.
        const size_t want = static_cast<size_t>(std::min<int64_t>(total - done, static_cast<int64_t>(chunk.size())));
        in.read(chunk.data(), static_cast<std::streamsize>(want));
        // Fewer bytes than the size promised means the image shrank or could not be read during
        // the burn.
        if (in.gcount() != static_cast<std::streamsize>(want))
            return failure.set(kIoError, 0, "short read of the image");
        if (out.is_open())
            out.write(chunk.data(), static_cast<std::streamsize>(want));
        done += static_cast<int64_t>(want);
        if (events_)
            events_(kEventWriteProgress, context_, &total, &done);
    }
    if (out.is_open()) {
        out.flush();
        // A stream stays in its failed state, so this one check after the flush also catches an
        // earlier chunk that could not be written.
        if (!out)
            return failure.set(kIoError, 0, "write error on '" + target + "'");
    }
    const uint32_t track_blocks = static_cast<uint32_t>(blocks);
    const uint32_t remaining = 0;
    if (events_)
        events_(kEventProgress, context_, &track_blocks, &remaining);
    std::lock_guard lock(backend_.mutex);
    SimulatedRecorder& r = recorder();
    r.blank = false;
    // Whole blocks are charged, as on a disc: an image of 2049 bytes uses 4096. Free space stops
    // at 0 instead of going negative.
    r.used += static_cast<int64_t>(blocks * kBlock);
    r.free = std::max<int64_t>(0, r.free - static_cast<int64_t>(blocks * kBlock));
    return 0;
}

long SimulatedHandle::close_session(Failure& failure)
{
    std::lock_guard lock(backend_.mutex);
    return injected("CloseSession", failure);
}

long SimulatedHandle::eject(Failure& failure)
{
    std::lock_guard lock(backend_.mutex);
    // Only the injected failure matters here: the disc stays in the recorder and later calls still
    // report it.
    return injected("Eject", failure);
}

long SimulatedHandle::blank(bool, Failure& failure)
{
    std::lock_guard lock(backend_.mutex);
    if (long n = injected("Blank", failure))
        return n;
    // Quick and full erases do the same. The used bytes become free again, and a configured nwa is
    // dropped so that the next address is derived anew, which for a blank disc is 0.
    SimulatedRecorder& r = recorder();
    if (!r.burn_file.empty() && std::filesystem::exists(r.burn_file))
        std::filesystem::resize_file(r.burn_file, 0);
    r.free += r.used;
    r.used = 0;
    r.blank = true;
    r.nwa = -1;
    return 0;
}

long SimulatedHandle::read_data(uint64_t offset, uint8_t* buffer, size_t size, size_t& count, Failure& failure)
{
    std::string source;
    bool corrupt = false;
    {
        std::lock_guard lock(backend_.mutex);
        if (long n = injected("ReadData", failure))
            return n;
        source = recorder().burn_file;
        corrupt = recorder().corrupt_read_back;
    }
    // Set before the first file access, so a medium error reports no bytes.
    count = 0;
    std::ifstream in(source, std::ios::binary);
    if (source.empty() || !in)
        return failure.set(kIoError, 0x030000, "Medium error");
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(size));
    // Reading across the end of the file is not an error: the call returns 0 with a smaller count,
    // and 0 bytes at or past the end. Callers must check count.
    count = static_cast<size_t>(std::max<std::streamsize>(0, in.gcount()));
    // Alters one byte in the middle of each read: of 2048 bytes, the one at 1024. XOR with a
    // nonzero value changes the byte whatever it was, so a comparison with the image must differ.
    if (corrupt && count > 0)
        buffer[count / 2] ^= 0x5A;
    return 0;
}

} // namespace

std::unique_ptr<RecorderBackend> make_simulated_backend(const std::string& ini_file)
{
    return std::make_unique<SimulatedBackend>(ini_file);
}

} // namespace velmora
