/*
 * Finds the recorders, reads what each one holds and answers later questions from the stored
 * result. find_recorders reports addresses through device_events into a FoundRecorders;
 * scan_devices then opens them in turn and fills one DiscInfo apiece, with read_disc_size
 * supplying the byte counts. DeviceList runs that scan on its own thread, swaps the finished
 * vector in under mutex_ and lets its readers take copies through device(). The write speed
 * queries reopen the recorder at its stored address, so a scan has to come first.
 */
#include "burn/device_list.h"

#include "burn/media.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace velmora {

namespace {

constexpr size_t kScanCacheBytes = 1;
constexpr int64_t kBytesPerSecond = 153600; // 2048-byte blocks at 75 per second
constexpr double kMegabyte = 1048576.0;

const char* yes_no(bool value) { return value ? "Yes" : "No"; }

// The not-blank texts of write_speeds by media type.
struct NotBlankText {
    int media_type;
    const char* key;
    const char* english;
};

// Doubles as the list of media that the windowed write_speeds accepts: a type without a row gets
// the box about a missing or unwritable disc, so a new writable medium needs a row here.
constexpr NotBlankText kNotBlankTexts[] = {
    {kMediaCdR, "strCDRNotEmptyInfo", "CD-R disc is not blank, please erase this disc before burning"},
    {kMediaCdRw, "strCDRWNotEmptyInfo", "CD-RW disc is not blank, please erase this disc before burning"},
    {kMediaDvdR, "strDVDRNotEmptyInfo", "DVD-R disc is not blank, please erase this disc before burning"},
    {kMediaDvdPlusR, "strDVDRNotEmptyInfo", "DVD-R disc is not blank, please erase this disc before burning"},
    {kMediaDvdRwRestricted, "strDVDPLUSRWNotEmptyInfo",
     "DVD+R disc is not blank, please erase this disc before burning"},
    {kMediaDvdRwSequential, "strDVDPLUSRWNotEmptyInfo",
     "DVD+R disc is not blank, please erase this disc before burning"},
    {kMediaDvdPlusRw, "strDVDPLUSRWNotEmptyInfo", "DVD+R disc is not blank, please erase this disc before burning"},
    {kMediaBdR, "strBDRNotEmptyInfo", "BD-R disc is not blank, please erase this disc before burning"},
    {kMediaBdRe, "strBDRENotEmptyInfo", "BD-RE disc is not blank, please erase this disc before burning"},
};

} // namespace

// The scan passes a FoundRecorders to find_recorders; the open_recorder calls pass a null context,
// and their events are dropped before anything is logged or stored.
void device_events(int code, void* context, const void* first, const void*)
{
    if (code != kEventRecorderFound || !first)
        return;
    auto* found = static_cast<FoundRecorders*>(context);
    if (!found)
        return;
    const auto& address = *static_cast<const RecorderAddress*>(first);
    if (found->context)
        found->context->log_line(0, "DeviceCallback: Probing SCSI address %ld:%ld:%ld:%ld for CD/DVD device... ",
                                 static_cast<long>(address.bytes[1]), static_cast<long>(address.bytes[2]),
                                 static_cast<long>(address.bytes[3]), static_cast<long>(address.bytes[4]));
    // The order of these calls becomes the order of the device list, and so the meaning of an
    // index.
    found->addresses.push_back(address);
}

// Asks for the table of contents and the track information separately, so when one fails the
// results of the other still count. blank turns true only through the track information, used
// comes only from the table of contents. Callers must initialise used and free themselves, as
// scan_devices does with 0.
void read_disc_size(Recorder& handle, int64_t& used, int64_t& free, bool& blank, const BurnContext& context)
{
    blank = false;
    Failure failure;
    TocInformation toc;
    const bool have_toc = handle.read_toc(toc, failure) == 0;
    if (!have_toc)
        context.log_line(
            3,
            "GetDiscSize: StarBurn_CdvdBurnerGrabber_GetTOCInformation() failed, exception %ld, status %ld, text '%s'",
            failure.number, failure.status, failure.text.c_str());

    failure.clear();
    TrackInformation track;
    if (handle.read_track_information(255, track, failure) != 0) {
        context.log_line(
            3,
            "GetDiscSize: StarBurn_CdvdBurnerGrabber_GetTrackInformation() failed, exception %ld, status %ld, text '%s'",
            failure.number, failure.status, failure.text.c_str());
    } else {
        context.log_line(0, "GetDiscSize: Track blank: %s, NWA] valid: %s, free LBs %ld, NWA %ld, track number %ld",
                         yes_no(track.blank), yes_no(track.nwa_valid), track.free_blocks, track.nwa,
                         track.track_number);
        // With any next writable address but 0, blank stays false and the free block count is not
        // taken over. A count of 360000 becomes 737280000 bytes.
        if (track.nwa == 0) {
            blank = track.blank;
            // 64-bit: a BD holds more than 2^31 bytes.
            if (!(have_toc && toc.is_dvd))
                free = static_cast<int64_t>(track.free_blocks) * 2048;
        }
    }

    if (have_toc) {
        context.log_line(0, "GetDiscSize: TOC IsValid %s, IsDVD %s, NumberOfSessions: %ld, NumberOfTracks: %ld",
                         yes_no(toc.valid), yes_no(toc.is_dvd), toc.sessions, static_cast<long>(toc.tracks.size()));
        used = 0;
        for (const TocTrack& t : toc.tracks) {
            // Widened first, so that the product is formed in 64 bits: a track from 0 to 2000000
            // with 2048-byte blocks takes 4096000000 bytes, more than a signed 32-bit number
            // holds.
            const int64_t track_space =
                (static_cast<int64_t>(t.end_address) - static_cast<int64_t>(t.start_address)) * t.block_size;
            used += track_space;
            context.log_line(0, "TrackSpace.QuadPart = %lld, UsedSpace.QuadPart = %lld",
                             static_cast<long long>(track_space), static_cast<long long>(used));
        }
        if (toc.is_dvd) {
            free = used;
            context.log_line(0, "FreeSpace.QuadPart = %lld", static_cast<long long>(free));
        }
    }
}

std::vector<DiscInfo> scan_devices(const BurnContext& context)
{
    FoundRecorders found;
    found.context = &context;
    Failure failure;
    const std::vector<RecorderAddress>& addresses = found.addresses;
    // A failure here does not end the scan: addresses reported before it are already in found and
    // are looked at below.
    if (find_recorders(device_events, &found, failure) != 0)
        context.log_line(3, "DeviceInfoThread: StarBurn_FindDevice() failed, exception %ld, status %ld, text '%s'",
                         failure.number, failure.status, failure.text.c_str());

    // One entry per address, made before the loop, so that a recorder that cannot be opened keeps
    // its place and index.
    std::vector<DiscInfo> devices(addresses.size());
    for (size_t i = 0; i < addresses.size(); ++i) {
        DiscInfo& info = devices[i];
        const RecorderAddress& address = addresses[i];
        RecorderHandle handle;
        failure.clear();
        if (open_recorder(handle, failure, address, device_events, nullptr, kScanCacheBytes) != 0) {
            context.log_line(
                3, "DeviceInfoThread: StarBurn_CdvdBurnerGrabber_Create() failed, exception %ld, status %ld, text '%s'",
                failure.number, failure.status, failure.text.c_str());
            // Listed with its address and the reason, so that a mistyped pseudo-drive shows which.
            info.address = address;
            // Never left empty here, since an empty open_failure means that the recorder was
            // opened.
            info.open_failure = failure.text.empty() ? "the recorder cannot be opened" : failure.text;
            continue;
        }
        info.address = address;
        const DeviceInformation identity = handle->device_information();
        info.vendor = identity.vendor;
        info.product = identity.product;
        info.revision = identity.revision;

        std::string device_name;
        // This call returns its error number directly, 0 for success, and does not fill failure.
        // Without a label volume_label stays empty and the scan of this recorder goes on.
        if (long error = recorder_device_name(address, device_name); error != 0) {
            context.log_line(3, "DeviceInfoThread(): StarBurn_GetDeviceNameByDeviceAddress() failed, exception %d",
                             static_cast<int>(error));
        } else {
            std::string label;
            if (recorder_backend().volume_label(*handle, device_name, label))
                info.volume_label = label;
        }

        failure.clear();
        // A recorder that is not ready counts as one without a disc: kMediaEmpty makes the size
        // block below be skipped, so size_text stays empty and blank false.
        if (handle->test_unit_ready(failure) != 0) {
            context.log_line(
                3,
                "DeviceInfoThread: StarBurn_CdvdBurnerGrabber_TestUnitReady() failed, exception %ld, status %ld, text '%s'",
                failure.number, failure.status, failure.text.c_str());
            info.media_type = kMediaEmpty;
            info.media_name = std::string(media_type_name(kMediaEmpty));
        } else {
            const DiscType type = handle->inserted_disc_type();
            info.media_type = type.code;
            info.media_name = type.name;
        }

        if (info.media_type != kMediaEmpty) {
            int64_t used = 0;
            int64_t free = 0;
            bool blank = false;
            read_disc_size(*handle, used, free, blank, context);
            info.blank = blank;
            if (blank) {
                info.size_text = kBlankSizeText;
            } else {
                char text[64];
                std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(used) / kMegabyte);
                info.size_text = text;
            }
            // For the seconds below, a negative free counts as 0 and the quotient is capped at
            // INT_MAX before it is narrowed. 737280000 free bytes give 4800 seconds, or 80
            // minutes.
            info.free_bytes = info.space_free = free;
            // The whole value, not its low 32 bits: a DVD holds more than 4 GiB.
            info.free_seconds =
                static_cast<int>(std::min<int64_t>(std::max<int64_t>(free, 0) / kBytesPerSecond, INT_MAX));
            info.space_used = used;
        }

        const MediaFormats flags = handle->supported_media_formats();
        // The first six flags are skipped and the rest go into an array of four, so MediaFormats
        // must not hold more than ten.
        std::copy(flags.begin() + 6, flags.end(), info.media_flags.begin());
        close_recorder(handle);
    }
    return devices;
}

DeviceList::DeviceList(Prompter& prompter, BurnContext context) : prompter_(prompter), context_(std::move(context)) {}

DeviceList::~DeviceList() { wait_for_scan(); }

// window must outlive the scan. Its devices_found runs on the scan thread and must not call
// start_device_scan or wait_for_scan, because both would join the thread they run on.
int DeviceList::start_device_scan(BurnListener* window, int value)
{
    // One scan at a time; the readers keep the last complete list meanwhile.
    wait_for_scan();
    value_ = value;
    // Set before the thread exists: set afterwards, it could overwrite the false of a scan that
    // has already ended.
    scanning_ = true;
    scan_ = std::thread([this, window] {
        std::vector<DiscInfo> found = scan_devices(context_);
        {
            std::lock_guard lock(mutex_);
            devices_ = std::move(found);
        }
        // Cleared after the list is published and before the report, with mutex_ already released,
        // so the listener finds scanning() false and can read the new list at once.
        scanning_ = false;
        if (window)
            window->devices_found();
    });
    return 0;
}

// Returns a copy so that callers can work with the entry, even open the recorder, without holding
// mutex_ while a scan replaces the list. The range check also turns a current_ of -1, or an index
// past the end of a newer, shorter list, into nullopt.
std::optional<DiscInfo> DeviceList::device(int i) const
{
    std::lock_guard lock(mutex_);
    if (i < 0 || i >= static_cast<int>(devices_.size()))
        return std::nullopt;
    return devices_[static_cast<size_t>(i)];
}

void DeviceList::wait_for_scan()
{
    if (scan_.joinable())
        scan_.join();
}

int DeviceList::device_count() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(devices_.size());
}

int DeviceList::select_device(int i)
{
    // An invalid index clears the selection, and the result is still 0. device_count takes mutex_
    // itself, so this must not run with that lock held.
    current_ = (i >= 0 && i < device_count()) ? i : -1;
    return 0;
}

int DeviceList::disc_info(int i, DiscInfo* out) const
{
    if (!out)
        return -1;
    const std::optional<DiscInfo> info = device(i);
    if (!info)
        return -2;
    *out = *info;
    return 0;
}

void DeviceList::device_identity(std::string* first, std::string* second, int* type, int64_t* free, int* seconds) const
{
    // One copy serves all outputs, so they describe the same recorder even if a new scan ends
    // meanwhile. Null pointers are skipped; prepare_erase asks for the type alone.
    const std::optional<DiscInfo> current = device(current_);
    if (!current) {
        if (type)
            *type = -1;
        return;
    }
    const DiscInfo& info = *current;
    if (first)
        *first = info.vendor;
    if (second)
        *second = info.product;
    if (type)
        *type = info.media_type;
    if (free)
        *free = info.free_bytes;
    if (seconds)
        *seconds = info.free_seconds;
}

void DeviceList::device_address(RecorderAddress& out) const
{
    if (const std::optional<DiscInfo> current = device(current_))
        out = current->address;
}

void DeviceList::disc_space(int64_t& free, int64_t& used) const
{
    const std::optional<DiscInfo> current = device(current_);
    if (!current) {
        prompter_.show(context_.device_text("strNotSelectedInfo", "Please select device for burning DVD"),
                       BoxIcon::information);
        return;
    }
    free = current->space_free;
    used = current->space_used;
}

int DeviceList::default_speeds(SpeedList& list) const
{
    const auto table = dvd_speed_table();
    // Walked backwards because the table's rows go from slow to fast. They are appended; list is
    // not cleared.
    for (auto row = table.rbegin(); row != table.rend(); ++row)
        list.push_back({row->kbps, std::string(row->text)});
    return 1;
}

// Takes only the address and the media type from the stored entry and asks the recorder for the
// rest. A result of 1 means that it answered; if it refused every row, nothing has been added to
// list.
int DeviceList::write_speeds(SpeedList& list, int i) const
{
    const std::optional<DiscInfo> found = device(i);
    if (!found)
        return 0;
    const DiscInfo& info = *found;
    RecorderHandle handle;
    Failure failure;
    if (open_recorder(handle, failure, info.address, device_events, nullptr, kScanCacheBytes) != 0) {
        context_.log_line(
            3,
            "CWInfoTable::GetWriteSpeed: StarBurn_CdvdBurnerGrabber_Create() failed, exception %ld, status %ld, text '%s'",
            failure.number, failure.status, failure.text.c_str());
        return 0;
    }
    failure.clear();
    if (handle->test_unit_ready(failure) != 0) {
        context_.log_line(
            3,
            "CWInfoTable::GetWriteSpeed: StarBurn_CdvdBurnerGrabber_TestUnitReady() failed, exception %ld, status %ld, text '%s'",
            failure.number, failure.status, failure.text.c_str());
        return 0;
    }
    failure.clear();
    Speeds speeds;
    if (handle->read_speeds(speeds, failure) != 0) {
        context_.log_line(
            3,
            "CWInfoTable::GetWriteSpeed: StarBurn_CdvdBurnerGrabber_GetSpeeds() failed, exception %ld, status %ld, text '%s'",
            failure.number, failure.status, failure.text.c_str());
        return 0;
    }
    for (const SpeedRow& row : speed_table_for(info.media_type)) {
        // Stopping at the first row above the maximum relies on the table rising in speed. With a
        // max_write of 5540 the row of 5540 is still tried, and the next faster one ends the loop.
        if (row.kbps > speeds.max_write)
            break;
        failure.clear();
        // The test really sets the speed, with reading at the recorder's maximum. A refused row is
        // left out without a log line.
        if (handle->set_speeds(speeds.max_read, row.kbps, failure) == 0)
            list.push_back({row.kbps, std::string(row.text)});
    }
    close_recorder(handle);
    return 1;
}

// Judges the media type and then blank from the last scan before it turns to the recorder, so
// after a disc change or an erase a new scan is needed first. Without a selected recorder it
// returns 0 with no box; the other failures show one.
int DeviceList::write_speeds(SpeedList& list, BurnListener* window, int value) const
{
    const std::optional<DiscInfo> current = device(current_);
    if (!current)
        return 0;
    const DiscInfo& info = *current;
    const auto checked = std::find_if(std::begin(kNotBlankTexts), std::end(kNotBlankTexts),
                                      [&](const NotBlankText& t) { return t.media_type == info.media_type; });
    if (checked == std::end(kNotBlankTexts)) {
        prompter_.show(context_.device_text("strNoDiscInfo", "Disc is no writable or there is no disc in drive "),
                       BoxIcon::exclamation);
        return 0;
    }
    if (!info.blank) {
        prompter_.show(context_.device_text(checked->key, checked->english), BoxIcon::exclamation);
        if (window)
            window->disc_not_blank(value);
        return 0;
    }
    if (write_speeds(list, current_) == 1)
        return 1;
    prompter_.show(context_.device_text("strWriteSpeedErrorInfo", "Could not determine write speed"),
                   BoxIcon::exclamation);
    return 0;
}

} // namespace velmora
