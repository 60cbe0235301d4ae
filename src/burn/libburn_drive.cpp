// One drive grabbed through libburn as a Recorder: what the recorder
// interface asks of it, down to the erase (the write of a track from an image
// file is libburn_track_write.cpp's).

#include "burn/libburn_support.h"

#include "burn/media.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::libburn {

namespace {

using namespace ::burn;

// Copies a fixed-size field that need not end in a null, then drops the padding blanks. For a
// field of blanks only, find_last_not_of gives npos, npos + 1 wraps to 0, and the result is empty.
std::string trimmed(const char* text, size_t size)
{
    std::string out(text, strnlen(text, size));
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

// BD profiles (0x41 to 0x43) lie above this range, so read_toc leaves is_dvd false for them.
bool is_dvd_profile(int profile) { return profile >= 0x10 && profile <= 0x2B; }

// Owns info_ and through it the grabbed drive. A null info_ means the drive was lost in regrab, so
// a method must test it before it calls drive(), stdio() or profile(). The underrun, OPC and eject
// settings are only stored here; the write and the destructor act on them later.
class LibburnHandle : public Recorder {
public:
    LibburnHandle(burn_drive_info* info, std::string device, EventFunction events, void* context,
                  std::function<void()> released)
        : info_(info), device_(std::move(device)), events_(events), context_(context), released_(std::move(released))
    {
    }
    ~LibburnHandle() override;

    DeviceInformation device_information() override
    {
        if (!info_)
            return {};
        return {trimmed(info_->vendor, sizeof info_->vendor), trimmed(info_->product, sizeof info_->product),
                trimmed(info_->revision, sizeof info_->revision)};
    }

    DiscType inserted_disc_type() override
    {
        if (!info_)
            return {kMediaEmpty, std::string(media_type_name(kMediaEmpty))};
        const burn_disc_status status = burn_disc_get_status(drive());
        // A drive that is not ready is reported as having no disc; test_unit_ready is the call
        // that tells the two apart.
        if (status == BURN_DISC_EMPTY || status == BURN_DISC_UNREADY)
            return {kMediaEmpty, std::string(media_type_name(kMediaEmpty))};
        const int profile = this->profile();
        const int code = media_type_of_profile(profile);
        // A file drive keeps the code its profile maps to but carries its own media name.
        if (profile == kStdioProfile)
            return {code, std::string(kStdioMediaName)};
        return {code, std::string(media_type_name(code))};
    }

    // Flags: reads CD, writes CD-R, writes CD-RW, reads DVD, writes DVD-R,
    // writes DVD-RAM, writes DVD+R, writes DVD+RW, writes BD-R, writes BD-RE.
    MediaFormats supported_media_formats() override
    {
        MediaFormats flags{};
        if (!info_)
            return flags;
        // A file drive claims the two BD write flags and nothing else, not even reading.
        if (stdio()) {
            flags[8] = flags[9] = 1;
            return flags;
        }
        int count = 0;
        int profiles[64];
        char current[64];
        burn_drive_get_all_profiles(drive(), &count, profiles, current);
        // The second bound keeps the loop inside profiles, whatever count comes back. Several
        // profiles may set the same flag, as 0x11 and 0x14 to 0x16 do for flag 4.
        for (int i = 0; i < count && i < 64; ++i) {
            switch (profiles[i]) {
            case 0x08: flags[0] = 1; break;
            case 0x09: flags[1] = 1; break;
            case 0x0A: flags[2] = 1; break;
            case 0x10: flags[3] = 1; break;
            case 0x11:
            case 0x14:
            case 0x15:
            case 0x16: flags[4] = 1; break;
            case 0x12: flags[5] = 1; break;
            case 0x1B:
            case 0x2B: flags[6] = 1; break;
            case 0x1A:
            case 0x13: flags[7] = 1; break;
            case 0x41:
            case 0x42: flags[8] = 1; break;
            case 0x43: flags[9] = 1; break;
            default: break;
            }
        }
        return flags;
    }

    long test_unit_ready(Failure& failure) override
    {
        if (!info_)
            return lost(failure);
        // Blank, appendable and full discs all count as ready. The status word packs the sense
        // data: 0x023A00 is key 2, ASC 3A, ASCQ 00.
        switch (burn_disc_get_status(drive())) {
        case BURN_DISC_EMPTY: return failure.set(kNoMedium, 0x023A00, "Medium not present");
        case BURN_DISC_UNREADY: return failure.set(kNotReady, 0x020400, "Logical unit not ready");
        default: return 0;
        }
    }

    long read_toc(TocInformation& toc, Failure& failure) override
    {
        if (!info_)
            return lost(failure);
        toc = {};
        toc.is_dvd = is_dvd_profile(profile());
        if (stdio()) {
            toc.valid = true;
            // The file counts as one track from block 0, its size rounded up to whole blocks: 5000
            // bytes give (5000 + 2047) / 2048 = 3. An empty or absent file gives a valid table
            // without sessions or tracks.
            if (const int64_t used = stdio_size(); used > 0) {
                toc.sessions = 1;
                toc.tracks.push_back(
                    {0, static_cast<uint32_t>((static_cast<uint64_t>(used) + kBlock - 1) / kBlock), kBlock});
            }
            return 0;
        }
        const burn_disc_status status = burn_disc_get_status(drive());
        // A blank disc is a success with no tracks. It is settled before burn_drive_get_disc,
        // whose null result would be reported as kNoToc.
        if (status == BURN_DISC_BLANK) {
            toc.valid = true;
            return 0;
        }
        burn_disc* disc = burn_drive_get_disc(drive());
        if (!disc)
            return failure.set(kNoToc, 0, last_message("No table of contents on the medium"));
        int sessions = 0;
        burn_session** session_list = burn_disc_get_sessions(disc, &sessions);
        toc.valid = true;
        toc.sessions = sessions;
        for (int s = 0; s < sessions; ++s) {
            int tracks = 0;
            burn_track** track_list = burn_session_get_tracks(session_list[s], &tracks);
            for (int t = 0; t < tracks; ++t) {
                burn_toc_entry entry{};
                burn_track_get_entry(track_list[t], &entry);
                // start_lba and track_blocks belong to the extension fields that bit 0 vouches
                // for; an entry without it is left out, so toc.tracks can be shorter than the
                // disc's track list.
                if (!(entry.extensions_valid & 1))
                    continue;
                // Negative values are raised to 0 before the cast, since they would otherwise
                // become huge unsigned block numbers. The second field is the end, one past the
                // last block: start 100 with 50 blocks gives {100, 150}.
                const uint32_t start = static_cast<uint32_t>(std::max(0, entry.start_lba));
                toc.tracks.push_back({start, start + static_cast<uint32_t>(std::max(0, entry.track_blocks)), kBlock});
            }
        }
        // The sessions and tracks walked above belong to disc, so it is released only after the
        // loops.
        burn_disc_free(disc);
        return 0;
    }

    // The track number asked for is ignored: the answer describes where the next track would go,
    // with track_number one more than the tracks already there.
    long read_track_information(int, TrackInformation& info, Failure& failure) override
    {
        if (!info_)
            return lost(failure);
        burn_write_opts* opts = burn_write_opts_new(drive());
        if (!opts)
            return failure.set(kNotReady, 0, last_message("Cannot inquire the drive"));
        const off_t available = burn_disc_available_space(drive(), opts);
        // libburn answers in bytes; the division drops a partial block.
        info.free_blocks = static_cast<long>(available / static_cast<off_t>(kBlock));
        if (stdio()) {
            const int64_t used = stdio_size();
            info.blank = used <= 0;
            info.nwa_valid = true;
            // The next write position is the first block after the rounded-up content: 5000 bytes
            // give nwa 3 and track_number 2, an empty file nwa 0 and track_number 1.
            info.nwa = info.blank ? 0 : static_cast<long>((static_cast<uint64_t>(used) + kBlock - 1) / kBlock);
            info.track_number = info.blank ? 1 : 2;
        } else {
            int lba = 0;
            int nwa = 0;
            // Three outcomes: below 0 is an error, 1 means nwa can be used, and anything else is
            // still a success, but with nwa_valid false and nwa 0.
            const int valid = burn_disc_track_lba_nwa(drive(), opts, 0, &lba, &nwa);
            if (valid < 0) {
                // opts is freed by hand on each way out, so a new early return needs the same
                // call.
                burn_write_opts_free(opts);
                return failure.set(kNotReady, 0, last_message("Cannot read the track information"));
            }
            info.blank = burn_disc_get_status(drive()) == BURN_DISC_BLANK;
            info.nwa_valid = valid == 1;
            info.nwa = valid == 1 ? nwa : 0;
            TocInformation toc;
            Failure ignored;
            // A table of contents that cannot be read does not fail this call; the number falls
            // back to 1.
            info.track_number = read_toc(toc, ignored) == 0 ? static_cast<long>(toc.tracks.size()) + 1 : 1;
        }
        burn_write_opts_free(opts);
        return 0;
    }

    long read_speeds(Speeds& speeds, Failure& failure) override
    {
        if (!info_)
            return lost(failure);
        if (stdio()) {
            // A file has no speeds of its own: it takes every row of the BD table.
            const int fastest = bd_speed_table().back().kbps;
            speeds = {fastest, fastest, write_speed_ ? write_speed_ : fastest, fastest};
            return 0;
        }
        const int max_read = burn_drive_get_read_speed(drive());
        const int max_write = burn_drive_get_write_speed(drive());
        // The order is current read, fastest read, current write, fastest write. A stored speed is
        // capped at the drive's maximum, so 10000 set on a drive that reaches 8000 reads back as
        // 8000; a stored 0 reads back as the maximum.
        speeds = {read_speed_ ? std::min(read_speed_, max_read) : max_read, max_read,
                  write_speed_ ? std::min(write_speed_, max_write) : max_write, max_write};
        return 0;
    }

    long set_speeds(int read_kbps, int write_kbps, Failure& failure) override
    {
        if (!info_)
            return lost(failure);
        // libburn takes 0 for the fastest.
        const int read = read_kbps == kFastestReadSpeed ? 0 : read_kbps;
        burn_drive_set_speed(drive(), read, write_kbps);
        // The translated value is stored, so after kFastestReadSpeed read_speeds sees 0 and
        // reports the drive's maximum.
        read_speed_ = read;
        write_speed_ = write_kbps;
        return 0;
    }

    long probe_write_modes(WriteModes& modes, Failure& failure) override
    {
        if (!info_)
            return lost(failure);
        if (stdio()) {
            modes = {true, true, false, false};
            return 0;
        }
        // Each mode is one bit test on the block types libburn listed for the drive when it was
        // scanned; no command is sent here.
        modes.track_at_once = (info_->tao_block_types & BURN_BLOCK_MODE1) != 0;
        modes.session_at_once = (info_->sao_block_types & BURN_BLOCK_SAO) != 0;
        modes.disc_at_once_pq = (info_->raw_block_types & BURN_BLOCK_RAW16) != 0;
        modes.disc_at_once_raw = (info_->raw_block_types & BURN_BLOCK_RAW96R) != 0;
        // DVD and BD drives write data tracks incrementally, which libburn
        // drives as track-at-once.
        const int profile = this->profile();
        if (profile >= 0x10)
            modes.track_at_once = true;
        return 0;
    }

    long read_media_tray_status(MediaTrayStatus& status, Failure& failure) override
    {
        if (!info_)
            return lost(failure);
        // Only an empty drive counts as having no medium; one that is not ready still reports a
        // medium, unlike in inserted_disc_type.
        status.media_present = burn_disc_get_status(drive()) != BURN_DISC_EMPTY;
        status.tray_open = false; // libburn cannot tell an open tray from an empty one
        return 0;
    }

    long read_underrun_protection(BufferUnderrunProtection& bup, Failure& failure) override
    {
        if (!info_)
            return lost(failure);
        burn_write_opts* opts = burn_write_opts_new(drive());
        if (!opts)
            return failure.set(kNotReady, 0, last_message("Cannot inquire the drive"));
        // opts is a throwaway used to ask whether the drive accepts the setting. Turning it on
        // there changes no later write; what a write will use is underrun_proof_, reported as
        // enabled.
        bup.supported = stdio() || burn_write_opts_set_underrun_proof(opts, 1) == 1;
        bup.enabled = underrun_proof_;
        burn_write_opts_free(opts);
        return 0;
    }

    long set_underrun_protection(bool enable, Failure&) override
    {
        // Nothing reaches the drive yet: write_track_at_once passes the flag on, so it must be set
        // before the write.
        underrun_proof_ = enable;
        return 0;
    }

    long read_disc_information(DiscInformation& info, Failure& failure) override
    {
        if (!info_)
            return lost(failure);
        if (stdio()) {
            const bool blank = stdio_size() <= 0;
            // A file drive is erasable in any state; it is either blank (0, 0) or complete (2, 3),
            // never appendable, although read_track_information gives it a next write position.
            info = {true, static_cast<uint8_t>(blank ? 0 : 2), static_cast<uint8_t>(blank ? 0 : 3)};
            return 0;
        }
        info.erasable = burn_disc_erasable(drive()) != 0;
        // Translates libburn's status into the numbers of the MMC disc information: disc 0 empty,
        // 1 incomplete, 2 complete, 3 other; last session 0 empty, 1 incomplete, 3 complete.
        switch (burn_disc_get_status(drive())) {
        case BURN_DISC_BLANK:
            info.disc_status = 0;
            info.last_session_status = 0;
            break;
        case BURN_DISC_APPENDABLE:
            info.disc_status = 1;
            info.last_session_status = 1;
            break;
        case BURN_DISC_FULL:
            info.disc_status = 2;
            info.last_session_status = 3;
            break;
        default:
            info.disc_status = 3;
            info.last_session_status = 0;
            break;
        }
        return 0;
    }

    long send_opc(Failure& failure) override
    {
        if (!info_)
            return lost(failure);
        // A real drive calibrates at the start of the write run; a file cannot.
        if (stdio())
            return failure.set(kNotSupported, 0x052000, "Optimum power calibration is not supported by a file");
        // The flag is not reset after a write, so each later write through this handle calibrates
        // too.
        perform_opc_ = true;
        return 0;
    }

    long write_track_at_once(const std::filesystem::path& image, const StopRequest* stop, Failure& failure) override
    {
        if (!info_)
            return lost(failure);
        return write_image_track(drive(), image, stop, {underrun_proof_, perform_opc_}, events_, context_, failure);
    }

    long close_session(Failure& failure) override;

    long eject(Failure&) override
    {
        // The tray moves only when the handle is destroyed, so the drive stays usable after this
        // call. A file drive ignores the request.
        eject_on_release_ = true;
        return 0;
    }

    long blank(bool quick, Failure& failure) override;

    long read_data(uint64_t offset, uint8_t* buffer, size_t size, size_t& count, Failure& failure) override
    {
        if (!info_)
            return lost(failure);
        off_t got = 0;
        count = 0;
        const int result = burn_read_data(drive(), static_cast<off_t>(offset), reinterpret_cast<char*>(buffer),
                                          static_cast<off_t>(size), &got, 2 | 4);
        // count is set before the result is judged, so a failed read still tells the caller how
        // many bytes arrived.
        count = static_cast<size_t>(std::max<off_t>(0, got));
        if (result == 1)
            return 0;
        // A read at or past the end of a file drive is a short read, not an error.
        if (stdio() && static_cast<int64_t>(offset) >= stdio_size())
            return 0;
        return failure.set(kReadFailed, 0x031100, last_message("Unrecovered read error"));
    }

    // Not part of the Recorder interface: read_drive_block reaches it. A short read counts as a
    // failure, so true means that data holds 2048 bytes. The block number is widened before the
    // multiplication because block 2097152 already starts at byte 4294967296, beyond 32 bits.
    bool read_block(uint32_t block, uint8_t* data)
    {
        if (!info_)
            return false;
        off_t got = 0;
        return burn_read_data(drive(), static_cast<off_t>(block) * static_cast<off_t>(kBlock),
                              reinterpret_cast<char*>(data), kBlock, &got, 2 | 4) == 1 &&
               got == static_cast<off_t>(kBlock);
    }

private:
    // After a failed close_session the drive is gone from this handle.
    static long lost(Failure& failure) { return failure.set(kGrabFailed, 0, "the drive was lost"); }
    // Dereferences info_, so it must not be called once the drive is lost; stdio() and profile()
    // rest on it as well. regrab replaces the drive, so the pointer must not be kept across
    // close_session.
    burn_drive* drive() const { return info_->drive; }
    // Role 1 is a real optical drive; any other role is handled as a file.
    bool stdio() const { return burn_drive_get_drive_role(drive()) != 1; }
    // Valid only for a device name that starts with the prefix: "stdio:/tmp/a.iso" gives
    // "/tmp/a.iso".
    std::string stdio_path() const { return device_.substr(kStdioPrefix.size()); }
    // The bytes in a file drive; 0 when the file does not exist yet.
    int64_t stdio_size() const
    {
        struct stat st {};
        // A path that is not a regular file also counts as 0 bytes.
        if (::stat(stdio_path().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return 0;
        return static_cast<int64_t>(st.st_size);
    }
    // 0 when the profile cannot be read. It matches none of the profile tests here, so blank()
    // then takes the branch that asks whether the disc is erasable.
    int profile() const
    {
        int profile = 0;
        char name[80];
        if (burn_disc_get_profile(drive(), &profile, name) != 1)
            return 0;
        return profile;
    }
    bool regrab(Failure& failure);

    burn_drive_info* info_;
    std::string device_;
    EventFunction events_;
    void* context_;
    std::function<void()> released_; // under the drive table lock
    // In KB/s; 0 means not set or the fastest, and read_speeds turns it into the drive's maximum.
    int read_speed_ = 0;
    int write_speed_ = 0;
    bool underrun_proof_ = false;
    bool perform_opc_ = false;
    bool eject_on_release_ = false;
};

LibburnHandle::~LibburnHandle()
{
    // Held to the end of the destructor, so the drive is released and released_ has run before
    // another thread can scan or grab.
    std::lock_guard lock(drive_table_mutex());
    // After a failed regrab there is nothing left to release, but released_ must still run to
    // report that the handle is gone.
    if (info_) {
        burn_drive_release(drive(), eject_on_release_ && !stdio() ? 1 : 0);
        burn_drive_info_free(info_);
    }
    released_();
}

// Gives the drive up and grabs it again by its device name. It takes the drive table lock itself,
// and the mutex is not recursive, so the caller must not hold it. On failure info_ stays null for
// good, and later calls that need the drive answer with lost().
bool LibburnHandle::regrab(Failure& failure)
{
    std::lock_guard lock(drive_table_mutex());
    burn_drive_release(drive(), 0);
    burn_drive_info_free(info_);
    // Cleared at once, so that neither the test below nor the destructor can meet the freed
    // pointer.
    info_ = nullptr;
    if (burn_drive_scan_and_grab(&info_, device_.data(), 0) != 1 || !info_) {
        // A scan can fail and still hand back a drive list, which has to be freed here because
        // info_ is about to be cleared.
        if (info_)
            burn_drive_info_free(info_);
        info_ = nullptr;
        failure.set(kGrabFailed, 0, last_message("Cannot open the drive '" + device_ + "' again"));
        return false;
    }
    return true;
}

long LibburnHandle::close_session(Failure& failure)
{
    if (!info_)
        return lost(failure);
    // The write run closed the session and the disc already; grabbing the
    // drive again makes it read the new state of the medium.
    if (!regrab(failure))
        return failure.number;
    return 0;
}

// Erases in one of three ways: a file is truncated, an overwritable disc is formatted, and any
// other disc is blanked if the drive calls it erasable. For a real drive the call blocks until the
// drive is idle again.
long LibburnHandle::blank(bool quick, Failure& failure)
{
    if (!info_)
        return lost(failure);
    if (stdio()) {
        // Erasing a file drive empties the file. A file that is not there is
        // no disc: "erased" would hide a mistyped path.
        struct stat st {};
        // (The quote as a char: "'" + a temporary string makes GCC 12 warn falsely, -Wrestrict.)
        if (::stat(stdio_path().c_str(), &st) != 0)
            return failure.set(kEraseFailed, errno,
                               '\'' + stdio_path() + "' does not exist: there is nothing to erase");
        // A file that is already empty is left alone and counts as erased.
        if (stdio_size() > 0 && ::truncate(stdio_path().c_str(), 0) != 0)
            return failure.set(kEraseFailed, errno,
                               std::string("cannot empty '") + stdio_path() + "': " + std::strerror(errno));
        return 0;
    }
    const int profile = this->profile();
    // Old messages are dropped first, so that last_message at the end speaks of this erase and not
    // of an earlier call.
    clear_messages();
    if (profile == 0x1A || profile == 0x43 || profile == 0x12) {
        // DVD+RW, BD-RE and DVD-RAM are overwritable: erasing is formatting.
        if (profile == 0x1A && events_)
            events_(kEventDvdPlusRwFormatBegin, context_, nullptr, nullptr);
        // Bit 4 is set either way, so a disc that is already formatted is formatted again. Quick
        // adds bit 6, full the size mode 2.
        burn_disc_format(drive(), 0, quick ? (1 << 4) | (1 << 6) : (1 << 4) | (2 << 1));
        // The format runs on in libburn after the call returns, so its result can be judged only
        // after this wait. Zero image bytes mean no progress events, and the null stop means it
        // cannot be cancelled.
        wait_for_drive(drive(), 0, nullptr, events_, context_);
        if (profile == 0x1A && events_)
            events_(kEventDvdPlusRwFormatEnd, context_, nullptr, nullptr);
    } else {
        // Tested before the Begin event, so a refused disc never leaves a listener waiting for the
        // End event.
        if (!burn_disc_erasable(drive()))
            return failure.set(kNotErasable, 0x052100, "the disc cannot be erased");
        // Only a quick erase of these two profiles is announced; a CD-RW (0x0A) or a full erase
        // runs without format events.
        const bool dvd_rw = profile == 0x13 || profile == 0x14;
        if (dvd_rw && quick && events_)
            events_(kEventDvdRwQuickFormatBegin, context_, nullptr, nullptr);
        burn_disc_erase(drive(), quick ? 1 : 0);
        wait_for_drive(drive(), 0, nullptr, events_, context_);
        if (dvd_rw && quick && events_)
            events_(kEventDvdRwQuickFormatEnd, context_, nullptr, nullptr);
    }
    // The one check for both disc branches: starting the job and waiting for it do not say whether
    // it worked.
    if (burn_drive_wrote_well(drive()) != 1)
        return failure.set(kEraseFailed, 0, last_message("the erase did not complete"));
    return 0;
}

} // namespace

// The handle takes over info and frees it, so the caller must not use or free it afterwards.
// context is kept as a bare pointer and must outlive the handle's use of events.
RecorderHandle make_drive_handle(::burn::burn_drive_info* info, std::string device, EventFunction events, void* context,
                                 std::function<void()> released)
{
    return std::make_unique<LibburnHandle>(info, std::move(device), events, context, std::move(released));
}

bool read_drive_block(Recorder& handle, uint32_t block, uint8_t* data)
{
    // The cast gives null for a Recorder of another backend, which turns into false instead of a
    // bad call.
    auto* drive = dynamic_cast<LibburnHandle*>(&handle);
    return drive && drive->read_block(block, data);
}

} // namespace velmora::libburn
