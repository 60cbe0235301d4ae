/*
 * Burns an image file onto a disc through a recorder, can read it back for comparison, and runs
 * this work on a worker thread. Burner keeps settings, job and message function under one mutex;
 * start_burn merges them into a private copy, so changes made during a burn reach only a later
 * one. burn_thread takes that copy through the recorder steps in order and gives up at the first
 * failure it does not tolerate, reporting the last error line. Progress comes back through
 * burn_events, which finds its message function and log in the BurnEvents that burn_thread owns.
 */
#include "burn/burner.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velmora {

namespace {

constexpr long kCacheMegabytes = 160;
constexpr size_t kBurnCacheBytes = 0x200000;
// Because verify_track advances by whole chunks until the last one, its disc reads start on block
// boundaries: with a track at block 0, the second read starts at byte 1048576, which is block 512.
constexpr size_t kVerifyChunk = 1024 * 1024; // a multiple of the 2048-byte block
constexpr const char* kBurningText = "Burning to disc, please wait...";
constexpr const char* kVerifyingText = "Verifying data, please wait...";

const char* yes_no(bool value) { return value ? "Yes" : "No"; }

// The open image file; closed on every way out.
class ImageFile {
public:
    // A failed open leaves fd_ at -1, which the destructor skips. Opening a folder read-only
    // succeeds, so a valid descriptor does not yet mean an image; burn_thread checks the file type
    // afterwards.
    explicit ImageFile(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ImageFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would hold the same descriptor, and the second destructor would close a number that
    // may by then belong to another file.
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// The log lines of one burn; the last error line is what a failure reports.
class BurnLog {
public:
    // Only a reference is kept, so the context must outlive the log.
    explicit BurnLog(const BurnContext& context) : context_(context) {}
    // The attribute counts the hidden this as argument 1, which makes format the third and the
    // variable arguments the fourth. Without it the compiler would not check the many format
    // strings below.
    void line(int level, const char* format, ...) __attribute__((format(printf, 3, 4)))
    {
        va_list args;
        va_start(args, format);
        // Variable arguments cannot be passed on to log_line, so the va_list form is called; its
        // return value is the line as logged, cut if it was too long.
        std::string text = context_.log_vline(level, format, args);
        va_end(args);
        // The 3 is the value of kError, declared after this class, and the two must stay equal.
        // Progress lines logged at that level replace last_error too, so a failure has to be
        // logged last before it is reported.
        if (level == 3)
            last_error = std::move(text);
    }
    std::string last_error;

private:
    const BurnContext& context_;
};

constexpr int kInfo = 0;
constexpr int kWarning = 2;
constexpr int kError = 3;

// Reads the track back from the disc and compares it with the image. false
// after logging why it differs or could not be read.
bool verify_track(Recorder& handle, int fd, const std::string& path, uint64_t image_size, long nwa, BurnLog& log,
                  const BurnEvents& events)
{
    std::vector<uint8_t> disc(kVerifyChunk);
    std::vector<uint8_t> image(kVerifyChunk);
    // burn_thread refuses a track whose nwa is above 0, so for nwa 0 the comparison starts at byte
    // 0 of the disc.
    const uint64_t start = static_cast<uint64_t>(nwa) * 2048;
    uint64_t done = 0;
    // No percentage equals -1, so the first chunk is reported even when it rounds down to 0.
    int reported = -1;
    while (done < image_size) {
        // The last chunk is only what remains: an image of 2.5 MiB is read as 1048576, 1048576 and
        // 524288 bytes.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kVerifyChunk, image_size - done));
        const ssize_t got = ::pread(fd, image.data(), want, static_cast<off_t>(done));
        // A short read counts as a failure like an error does. The size was measured before the
        // burn, so an image that shrank since then ends here instead of being compared with stale
        // buffer bytes.
        if (got != static_cast<ssize_t>(want)) {
            log.line(
                kError,
                "TrackAtOnceFromFile:main(): Verifying data failed, the image '%s' could not be read at byte %lld, status %ld",
                path.c_str(), static_cast<long long>(done), static_cast<long>(errno));
            return false;
        }
        Failure failure;
        size_t count = 0;
        if (handle.read_data(start + done, disc.data(), want, count, failure) != 0) {
            log.line(
                kError,
                "TrackAtOnceFromFile:main(): Verifying data failed, reading the disc at byte %lld failed, exception %ld, status %ld, text '%s'",
                static_cast<long long>(done), failure.number, failure.status, failure.text.c_str());
            return false;
        }
        for (size_t i = 0; i < want; ++i) {
            // Tested before the bytes are compared, because the disc buffer past count may still
            // hold the previous chunk. If 1046528 of 1048576 bytes arrive and all match, the
            // failure is reported at offset 1046528 of this chunk.
            if (i >= count) {
                log.line(kError,
                         "TrackAtOnceFromFile:main(): Verifying data failed, the disc ends at byte %lld of %lld",
                         static_cast<long long>(done + i), static_cast<long long>(image_size));
                return false;
            }
            if (disc[i] != image[i]) {
                log.line(
                    kError,
                    "TrackAtOnceFromFile:main(): Verifying data failed, the disc differs from the image at byte %lld",
                    static_cast<long long>(done + i));
                return false;
            }
        }
        done += want;
        // Rounds down, and reaches 100 only with the last chunk, when done equals image_size. A 3
        // MiB image reports 33, 66 and 100.
        const int percent = static_cast<int>(done * 100 / image_size);
        if (percent != reported) {
            reported = percent;
            events.send(kMessageVerifyProgress, percent, kVerifyingText);
        }
    }
    log.line(kInfo, "OK! TrackAtOnceFromFile:main(): Verified %lld bytes of data", static_cast<long long>(image_size));
    return true;
}

} // namespace

// Turns a recorder event into progress messages and log lines. The code decides what first and
// second point to: 64-bit values for the image analysis and the write progress, 32-bit ones for
// kEventProgress. A sender using another width would make the casts below read wrong memory.
void burn_events(int code, void* context, const void* first, const void* second)
{
    BurnEvents* events = static_cast<BurnEvents*>(context);
    if (!events)
        return;
    // An empty context drops its log lines, so the cases below can log without testing for one. It
    // is declared before the reference that may bind to it and lives as long.
    const BurnContext none;
    const BurnContext& log = events->context ? *events->context : none;
    switch (code) {
    case kEventImageAnalysed:
        if (first && second) {
            log.log_line(0, "TrackAtOnceFromFile:Callback(): Target file size in UCHARs %lld, LBs %lld",
                         static_cast<long long>(*static_cast<const uint64_t*>(first)),
                         static_cast<long long>(*static_cast<const uint64_t*>(second)));
            log.log_line(0, "TrackAtOnceFromFile:Callback(): TARGET_FILE_ANALYZE_END");
        }
        break;
    case kEventWriteProgress: {
        if (!first || !second)
            break;
        const int64_t total = *static_cast<const int64_t*>(first);
        const int64_t done = *static_cast<const int64_t*>(second);
        if (total <= 0)
            break; // no percentage of nothing
        const int64_t percent = done * 100 / total;
        // The exchange stores the new percentage and returns the old one in a single step, so
        // repeats send nothing. burn_thread sets the value to 0 before the write: of 4000 units,
        // 39 done still gives 0 and stays silent, and 40 done sends 1.
        if (percent != events->last_percentage.exchange(percent)) {
            events->send(kMessageWriteProgress, static_cast<int>(percent), kBurningText);
            log.log_line(0, "%lld%% ", static_cast<long long>(percent));
        }
        break;
    }
    case kEventDvdPlusRwFormatBegin: log.log_line(0, "TrackAtOnceFromFile:Callback(): DVDPLUSRW_FORMAT_BEGIN"); break;
    case kEventDvdPlusRwFormatEnd: log.log_line(0, "TrackAtOnceFromFile:Callback(): DVDPLUSRW_FORMAT_END"); break;
    case kEventDvdRwQuickFormatBegin:
        log.log_line(0, "TrackAtOnceFromFile:Callback(): DVDRW_QUICK_FORMAT_BEGIN");
        break;
    case kEventDvdRwQuickFormatEnd: log.log_line(0, "TrackAtOnceFromFile:Callback(): DVDRW_QUICK_FORMAT_END"); break;
    case kEventProgress: {
        if (!first || !second)
            break;
        // The second value counts what is left, not what is done. With total 200 and remaining 50
        // the result is (20000 - 5000) / 200 = 75. A remaining above total is clamped to it and
        // gives 0, where the unsigned subtraction would otherwise wrap.
        const uint64_t total = *static_cast<const uint32_t*>(first);
        const uint64_t remaining = *static_cast<const uint32_t*>(second);
        if (total == 0)
            break; // no percentage of nothing
        // 64-bit so that a large block count times 100 cannot wrap.
        const int64_t percent = static_cast<int64_t>((total * 100 - std::min(remaining, total) * 100) / total);
        events->send(kMessageProgress, static_cast<int>(percent), kBurningText);
        log.log_line(0, "%lld%%", static_cast<long long>(percent));
        break;
    }
    default: break;
    }
}

// Returns 1 for a finished burn and 0 for a failed one. error_line may be null and is written only
// on failure. job is changed: its device_type is filled in once the disc has been read.
int burn_thread(BurnJob& job, const BurnContext& context, std::string* error_line)
{
    BurnLog log(context);
    // Each use comes right after an error-level line, so last_error holds the reason for this
    // failure. A new exit must log its reason at kError first, or the caller gets the text of an
    // earlier progress line.
    auto fail = [&]() {
        if (error_line)
            *error_line = log.last_error;
        return 0;
    };
    const std::string image = job.image_path.string();
    Failure failure;
    // One call to the recorder: false after its failure is logged as
    // "<where>() failed, exception N, status N, text '...'".
    const auto step = [&](long result, int level, const char* where) {
        // The recorder call is an argument of step, so it has already run and filled failure when
        // this body reads it. Steps that may fail without ending the burn clear failure
        // afterwards, so that its text cannot turn up in a later line.
        if (result == 0)
            return true;
        log.line(level, "%s() failed, exception %ld, status %ld, text '%s'", where, failure.number, failure.status,
                 failure.text.c_str());
        return false;
    };

    // The log lines of the burn are kept word for word, their odd blanks,
    // "( '%s' )" and "EXITing" included: logs of every version read alike.
    // 1. The image: a data image is opened and held until the burn ends.
    std::unique_ptr<ImageFile> file;
    uint64_t image_size = 0;
    // Nonzero means a data image here and 0 a sound file. Only a data image gets an ImageFile; for
    // sound, file stays null, which later rules out verification.
    if (is_audio_file(job.image_path) != 0) {
        file = std::make_unique<ImageFile>(job.image_path);
        if (file->fd() < 0) {
            // Saved before the log calls, which may change errno.
            const long status = errno;
            log.line(kError, "Failed! TrackAtOnceFromFile:main(): EXITing with failure!");
            log.line(kError, "TrackAtOnceFromFile:main(): CreateFile( '%s' ) failed, status %ld", image.c_str(),
                     status);
            return fail();
        }
        log.line(kError, "OK! TrackAtOnceFromFile:main(): Getting file size... ");
        struct stat st {};
        // The type test is needed because a folder opens without error. The status logged is errno
        // when fstat fails, 0 for an empty regular file and EISDIR for whatever is not a regular
        // file.
        if (::fstat(file->fd(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
            // A folder or an empty file is no image either.
            const long status = ::fstat(file->fd(), &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EISDIR);
            log.line(kError, "TrackAtOnceFromFile:main(): EXITing with failure!");
            log.line(kError, "TrackAtOnceFromFile:main(): GetFileSize() failed, status %ld!", status);
            return fail();
        }
        image_size = static_cast<uint64_t>(st.st_size);
        log.line(kError, "OK! TrackAtOnceFromFile:main(): Burning %lld UCHARs of data image '%s'",
                 static_cast<long long>(image_size), image.c_str());
    } else {
        uint64_t size = 0;
        // The size of a sound image is that of its audio stream and is used only for the log line;
        // the recorder is given the path, not this number.
        const long status = audio_stream_size(job.image_path, size);
        if (status != 0) {
            log.line(
                kError,
                "Failed! TrackAtOnceFromFile:main(): EXITing with failure, StarBurn_GetAudioFileStreamSizeInUCHARs( '%s', 0x%p, 0x%p ) failed, status %d ( 0x%x )",
                image.c_str(), static_cast<const void*>(image.c_str()), static_cast<void*>(&size),
                static_cast<int>(status), static_cast<unsigned>(status));
            return fail();
        }
        image_size = size;
        log.line(kError, "OK!\nTrackAtOnceFromFile:main(): Burning %lld UCHARs of sound image '%s'",
                 static_cast<long long>(size), image.c_str());
    }

    // 2-3. The recorder.
    const auto& a = job.device_address.bytes;
    log.line(kError, "TrackAtOnceFromFile:main(): %ld MBs of cache will be used during burn process", kCacheMegabytes);
    log.line(kError, "TrackAtOnceFromFile:main(): Probing SCSI address %ld:%ld:%ld:%ld for CD/DVD burner device... ",
             static_cast<long>(a[1]), static_cast<long>(a[2]), static_cast<long>(a[3]), static_cast<long>(a[4]));
    // Declared before handle, so on an early return it is destroyed after it. open_recorder is
    // given its address for the callbacks, which must stay valid while the recorder is open.
    BurnEvents events;
    events.messages = job.messages;
    events.context = &context;
    RecorderHandle handle;
    if (!step(open_recorder(handle, failure, job.device_address, burn_events, &events, kBurnCacheBytes), kError,
              "TrackAtOnceFromFile:main(): StarBurn_CdvdBurnerGrabber_Create"))
        return fail();

    // 4. Write modes.
    log.line(kError, "TrackAtOnceFromFile:main(): Probing supported write modes... ");
    WriteModes modes;
    if (!step(handle->probe_write_modes(modes, failure), kError,
              "TrackAtOnceFromFile:main(): StarBurn_CdvdBurnerGrabber_ProbeSupportedWriteModes"))
        return fail();
    log.line(
        kError,
        "OK! TrackAtOnceFromFile:main(): Track-At-Once: %s, Session-At-Once: %s, Disc-At-Once PQ: %s, Disc-At-Once raw P-W: %s",
        yes_no(modes.track_at_once), yes_no(modes.session_at_once), yes_no(modes.disc_at_once_pq),
        yes_no(modes.disc_at_once_raw));
    if (!modes.track_at_once)
        log.line(kError, "TrackAtOnceFromFile:main(): Track-At-Once is unsupported!");

    // 5. Media and tray.
    log.line(kError, "TrackAtOnceFromFile:main(): Getting media and door/tray status... ");
    MediaTrayStatus tray;
    // The tray status is only for the log. A recorder that cannot report it goes on to the
    // unit-ready test, which does end the burn when it fails.
    if (!step(handle->read_media_tray_status(tray, failure), kError,
              "TrackAtOnceFromFile:main(): WARNING! StarBurn_CdvdBurnerGrabber_GetMediaTrayStatus")) {
        failure.clear();
    } else {
        log.line(kError, "OK! TrackAtOnceFromFile:main(): Media is %s, door/tray is %s",
                 tray.media_present ? "present" : "absent", tray.tray_open ? "opened" : "closed");
    }

    // 6. Ready.
    log.line(kError, "TrackAtOnceFromFile:main(): Testing unit ready... ");
    if (!step(handle->test_unit_ready(failure), kError,
              "TrackAtOnceFromFile:main(): StarBurn_CdvdBurnerGrabber_TestUnitReady"))
        return fail();

    // 7-8. Buffer underrun protection.
    log.line(kError, "OK! TrackAtOnceFromFile:main(): Getting BUP (Buffer Underrun Protection) support... ");
    BufferUnderrunProtection bup;
    if (!step(handle->read_underrun_protection(bup, failure), kError,
              "DiscSVCDBurnerThread: StarBurn_CdvdBurnerGrabber_GetBUP"))
        return fail();
    log.line(kInfo, "OK! DiscBurnerThread:: BUP (Buffer Underrun Protection) Enabled: %s, Supported: %s",
             yes_no(bup.enabled), yes_no(bup.supported));
    log.line(kInfo, "DiscSVCDBurnerThread: Enabling BUP (Buffer Underrun Protection)... ");
    // Logged as a warning, so last_error stays untouched: a recorder that refuses to turn
    // protection on still burns. Failing to read the protection state just above ends the burn.
    if (!step(handle->set_underrun_protection(true, failure), kWarning,
              "Failed! DiscSVCDBurnerThread: WARNING! StarBurn_CdvdBurnerGrabber_SetBUP")) {
        failure.clear();
    } else {
        log.line(kInfo, "OK!");
    }

    // 9-10. Speeds.
    log.line(kInfo, "DiscDVSDBurnerThread: Setting choosed CD/DVD speeds... ");
    // Unlike the calibration below, a refused speed ends the burn, although its log text says
    // WARNING.
    if (!step(handle->set_speeds(kFastestReadSpeed, job.speed.kbps, failure), kError,
              "DiscDVDBurnerThread: WARNING! StarBurn_CdvdBurnerGrabber_SetSpeeds"))
        return fail();
    log.line(kInfo, "OK! DiscDVDBurnerThread: Getting current CD/DVD speeds... ");
    Speeds speeds;
    if (!step(handle->read_speeds(speeds, failure), kError,
              "DiscDVDBurnerThread: StarBurn_CdvdBurnerGrabber_GetSpeeds"))
        return fail();
    log.line(kInfo, "OK! DiscDVDBurnerThread: Current read speed %ld KBps (%ld maximum)",
             static_cast<long>(speeds.current_read), static_cast<long>(speeds.max_read));
    log.line(kInfo, "DiscDVDBurnerThread: Current write speed %ld KBps (%ld maximum)",
             static_cast<long>(speeds.current_write), static_cast<long>(speeds.max_write));

    // 11. The track the write goes to.
    log.line(kError, "TrackAtOnceFromFile:main(): Getting track information... ");
    TrackInformation track;
    if (!step(handle->read_track_information(255, track, failure), kError,
              "TrackAtOnceFromFile:main(): StarBurn_CdvdBurnerGrabber_GetTrackInformation"))
        return fail();
    log.line(kError,
             "OK! TrackAtOnceFromFile:main(): Track blank: %s, NWA valid: %s, free LBs %ld, NWA %ld, track number %ld",
             yes_no(track.blank), yes_no(track.nwa_valid), track.free_blocks, track.nwa, track.track_number);
    // A next writable address above 0 means something is already on the disc. This has to come
    // before the write, and it also fixes where verify_track starts reading.
    if (track.nwa > 0) {
        log.line(kError, "TrackAtOnceFromFile:main(): WARNING! NWA is >0 ( %d ), disc is not blank!",
                 static_cast<int>(track.nwa));
        return fail();
    }

    // 12. The disc.
    log.line(kError, "TrackAtOnceFromFile:main(): Getting disc information... ");
    DiscInformation disc;
    if (!step(handle->read_disc_information(disc, failure), kError,
              "TrackAtOnceFromFile:main(): StarBurn_CdvdBurnerGrabber_GetDiscInformation"))
        return fail();
    job.device_type = handle->inserted_disc_type().code;
    log.line(
        kError,
        "OK! TrackAtOnceFromFile:main(): Disc erasable: %s, Disc status: 0x%02X, Last session status: 0x%02X, Disc type: %ld\n",
        yes_no(disc.erasable), disc.disc_status, disc.last_session_status, static_cast<long>(job.device_type));

    // 13. Calibration; a recorder that cannot calibrate still writes. (The
    // missing blank of "Failed!StarBurn..." is kept on purpose, like every
    // odd blank and "( %s )" of these log lines: they read as they always have.)
    if (job.opc) {
        log.line(kError, "TrackAtOnceFromFile:main(): Sending OPC (Optimum Power Calibration)... ");
        // The result is kept in a variable because the bare "Failed!" line must be logged before
        // step writes the details.
        if (const long opc = handle->send_opc(failure); opc != 0) {
            log.line(kError, "Failed!StarBurn_CdvdBurnerGrabber_SendOPC");
            step(opc, kError, "TrackAtOnceFromFile:main(): WARNING! StarBurn_CdvdBurnerGrabber_SendOPC");
            log.line(kError, "TrackAtOnceFromFile:main(): Writing the stuff to the CD/DVD disc >>>");
            failure.clear();
            // The failed calibration was logged at error level. As the burn goes on, its line must
            // not remain as the reason for a failure.
            log.last_error.clear();
        } else {
            log.line(kError, "OK! TrackAtOnceFromFile:main(): Writing the stuff to the CD/DVD disc >>>");
        }
    }

    // 14. The write.
    events.last_percentage = 0;
    // The recorder opens the image by its path, while the descriptor held in file serves the later
    // comparison. job.stop is handed on here only; verify_track does not look at it.
    if (!step(handle->write_track_at_once(job.image_path, job.stop, failure), kError,
              "TrackAtOnceFromFile:main(): StarBurn_CdvdBurnerGrabber_TrackAtOnceFromFile"))
        return fail();

    // 15. Close.
    log.line(kError, "TrackAtOnceFromFile:main(): Closing session... ");
    // A failed close is logged but does not end the burn; with verification on, the comparison
    // decides the result.
    if (!step(handle->close_session(failure), kError,
              "TrackAtOnceFromFile:main(): StarBurn_CdvdBurnerGrabber_CloseSession"))
        failure.clear();

    // 16. Verification: a disc that does not read back as the image is a failed burn.
    log.line(kError, "OK! TrackAtOnceFromFile:main(): Verifying data >>>");
    // Runs while the recorder is still open and before the eject, since it reads the disc through
    // handle. Sound images have no file to compare with and pass without it.
    if (job.verify && file && !verify_track(*handle, file->fd(), image, image_size, track.nwa, log, events))
        return fail();

    // 17. eject; its result does not matter.
    if (job.eject) {
        log.line(kError, "TrackAtOnceFromFile:main(): Ejecting the disc... ");
        // failure is passed because the call requires it and is not read again.
        handle->eject(failure);
        log.line(kError, "OK! Eject!");
    }

    // 18. Give everything back.
    close_recorder(handle);
    // Closes the image only after the recorder has been closed.
    file.reset();
    stop_recorders();
    log.line(kError, "TrackAtOnceFromFile:main(): EXITing with success");
    return 1;
}

// The worker uses this object's mutex, settings and context, so destruction blocks until a running
// burn has ended.
Burner::~Burner() { wait_for_burn(); }

int Burner::set_message_callback(BurnMessageFunction function)
{
    // The function is copied into the job when a burn starts, so replacing it here does not affect
    // a burn already running.
    std::lock_guard lock(mutex_);
    message_function_ = std::move(function);
    return 0;
}

int Burner::get_settings(BurnSettings* out) const
{
    if (!out)
        return -1;
    std::lock_guard lock(mutex_);
    *out = settings_;
    return 0;
}

int Burner::set_settings(const BurnSettings* in)
{
    if (!in)
        return -1;
    std::lock_guard lock(mutex_);
    settings_ = *in;
    return 0;
}

int Burner::set_job(const BurnJob* in)
{
    // A null pointer is refused with -1 and the stored job stays as it was.
    if (!in)
        return -1;
    std::lock_guard lock(mutex_);
    job_ = *in;
    return 0;
}

// Starts a burn in the background; 0 means started, not succeeded. A null job burns the one stored
// by set_job or by an earlier start.
int Burner::start_burn(const BurnJob* job)
{
    // One burn at a time. Refused rather than waited for: the running one
    // may be waiting for the caller's thread in the message function.
    if (running_) {
        context_.log_line(3, "TrackAtOnceFromFile:main(): a burn is already running");
        return -1;
    }
    // The previous worker may have finished without being joined, and assigning a new thread to a
    // joinable std::thread ends the program.
    wait_for_burn();
    running_ = true;
    BurnJob work;
    {
        std::lock_guard lock(mutex_);
        if (job)
            job_ = *job;
        // The stored settings replace whatever the caller's job says about speed, calibration,
        // eject and verification.
        job_.speed = settings_.speed;
        job_.opc = settings_.opc;
        job_.eject = settings_.eject;
        job_.verify = settings_.verify;
        job_.messages = message_function_;
        // The worker gets its own copy, so the mutex is not held during the burn and the setters
        // do not block for its length.
        work = job_;
    }
    // mutable lets burn_thread write to the captured job, whose type it takes by non-const
    // reference.
    worker_ = std::thread([this, work]() mutable {
        std::string error_line;
        const int result = burn_thread(work, context_, &error_line);
        {
            std::lock_guard lock(mutex_);
            settings_.burning = 0;
        }
        // Cleared before the window is told, so that a new burn started from another thread in
        // answer is not refused as already running.
        running_ = false;
        if (!work.notify_window)
            return;
        // Called without the mutex, so the window may use the getters and setters from inside
        // these calls.
        if (result == 1)
            work.notify_window->burn_done();
        else
            work.notify_window->burn_failed(error_line);
    });
    return 0;
}

void Burner::wait_for_burn()
{
    // A thread cannot join itself: a call from the worker, for instance out of a message function,
    // returns at once instead of waiting for its own end.
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id())
        worker_.join();
}

} // namespace velmora
