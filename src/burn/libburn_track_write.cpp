// Writing an image file to a drive grabbed through libburn as one data
// track, track at once, with the disc closed: the file as libburn's track
// source (which ends at the job's stop request), the buffer that keeps the
// drive fed, and the wait for the drive with its progress.

#include "burn/libburn_support.h"

#include "common/stop.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace velmora::libburn {

using namespace ::burn;

namespace {

// How long (in 10 ms polls) a write's end waits for libburn's buffer thread.
constexpr int kFifoEndPolls = 1000;

// The image as libburn's track source: a file read front to back that ends
// early once the job's stop is requested (or libburn cancels it), so that
// libburn's buffer thread, which reads it, ends with the write instead of
// going on.
struct ImageSource {
    int fd = -1;
    off_t size = 0;
    const StopRequest* stop = nullptr;
    std::atomic<bool> cancelled{false};
    // The source ended at a stop request or libburn's cancel, before the end
    // of the file; and how many bytes it handed over.
    std::atomic<bool> cut_short{false};
    std::atomic<int64_t> delivered{0};

    static ImageSource& of(burn_source* s) { return *static_cast<ImageSource*>(s->data); }

    static int read(burn_source* s, unsigned char* buffer, int size)
    {
        ImageSource& self = of(s);
        if (self.cancelled || (self.stop && self.stop->requested())) {
            self.cut_short = true;
            return 0;
        }
        int done = 0;
        while (done < size) {
            const ssize_t n = ::read(self.fd, buffer + done, size_t(size - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return -1;
            if (n == 0)
                break;
            done += int(n);
        }
        self.delivered += done;
        return done;
    }
    static off_t get_size(burn_source* s) { return of(s).size; }
    static int set_size(burn_source* s, off_t size)
    {
        of(s).size = size;
        return 1;
    }
    static int cancel(burn_source* s)
    {
        of(s).cancelled = true;
        return 1;
    }
    static void free_data(burn_source* s)
    {
        ImageSource* self = &of(s);
        ::close(self->fd);
        delete self;
    }
};

// A new source over the image file, or nullptr with errno set.
burn_source* image_source(const std::filesystem::path& image, const StopRequest* stop)
{
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return nullptr;
    }
    auto* s = static_cast<burn_source*>(calloc(1, sizeof(burn_source)));
    if (!s) {
        ::close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    auto* data = new ImageSource;
    data->fd = fd;
    data->size = st.st_size;
    data->stop = stop;
    s->refcount = 1;
    s->read = nullptr; // version 1: read_xt and cancel
    s->version = 1;
    s->read_xt = &ImageSource::read;
    s->get_size = &ImageSource::get_size;
    s->set_size = &ImageSource::set_size;
    s->cancel = &ImageSource::cancel;
    s->free_data = &ImageSource::free_data;
    s->data = data;
    return s;
}

} // namespace

bool wait_for_drive(burn_drive* drive, uint64_t image_bytes, const StopRequest* stop, EventFunction events,
                    void* context)
{
    while (burn_drive_get_status(drive, nullptr) == BURN_DRIVE_SPAWNING)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    burn_progress progress{};
    int64_t last_done = -1;
    burn_drive_status status;
    bool cancelled = false;
    while ((status = burn_drive_get_status(drive, &progress)) != BURN_DRIVE_IDLE) {
        // A stop request (the window's Cancel, a signal) ends the write; the
        // disc keeps what was written so far.
        if (!cancelled && stop && stop->requested()) {
            burn_drive_cancel(drive);
            cancelled = true;
        }
        if (events && image_bytes > 0) {
            const int64_t total = static_cast<int64_t>(image_bytes);
            const int64_t done = std::min<int64_t>(total, static_cast<int64_t>(progress.sector) * kBlock);
            if (status == BURN_DRIVE_WRITING && done != last_done) {
                events(kEventWriteProgress, context, &total, &done);
                last_done = done;
            } else if (status != BURN_DRIVE_WRITING) {
                // Lead-in, pre-gap, closing: no bytes move, the burn goes on.
                const uint32_t blocks = static_cast<uint32_t>(std::max(progress.sectors, 1));
                const uint32_t remaining =
                    static_cast<uint32_t>(std::clamp(progress.sectors - progress.sector, 0, progress.sectors));
                events(kEventProgress, context, &blocks, &remaining);
            }
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return cancelled;
}

long write_image_track(burn_drive* drive, const std::filesystem::path& image, const StopRequest* stop,
                       TrackWriteOptions options, EventFunction events, void* context, Failure& failure)
{
    std::error_code error;
    const uint64_t size = std::filesystem::file_size(image, error);
    if (error)
        return failure.set(kWriteFailed, error.value(), "cannot read the image '" + image.string() + "'");
    burn_source* file = image_source(image, stop);
    if (!file)
        return failure.set(kWriteFailed, errno, last_message("cannot open the image '" + image.string() + "'"));
    // A ring buffer keeps the drive fed while the file is read; it holds a
    // reference to the file source, which lives until the buffer is freed.
    burn_source* fifo = burn_fifo_source_new(file, 2048, 2048, 0);
    const ImageSource& source = ImageSource::of(file);
    burn_source_free(file);
    if (!fifo)
        return failure.set(kWriteFailed, 0, last_message("cannot make the write buffer"));

    burn_write_opts* opts = burn_write_opts_new(drive);
    burn_disc* disc = burn_disc_create();
    burn_session* session = burn_session_create();
    burn_track* track = burn_track_create();
    burn_disc_add_session(disc, session, BURN_POS_END);
    burn_track_define_data(track, 0, 0, 0, BURN_MODE1);
    burn_track_set_source(track, fifo);
    burn_session_add_track(session, track, BURN_POS_END);
    burn_write_opts_set_write_type(opts, BURN_WRITE_TAO, BURN_BLOCK_MODE1);
    burn_write_opts_set_underrun_proof(opts, options.underrun_proof ? 1 : 0);
    burn_write_opts_set_perform_opc(opts, options.perform_opc ? 1 : 0);
    burn_write_opts_set_multi(opts, 0); // close the disc: nothing is appended to a video disc

    long result = 0;
    char reasons[BURN_REASONS_LEN] = {};
    if (burn_precheck_write(opts, disc, reasons, 1) != 1) {
        result = failure.set(kWriteFailed, 0, std::string("the disc cannot take this write: ") + reasons);
    } else {
        const uint64_t blocks = (size + kBlock - 1) / kBlock;
        if (events)
            events(kEventImageAnalysed, context, &size, &blocks);
        clear_messages();
        burn_disc_write(opts, disc);
        // A stop that came before the polls met the drive busy still ended the
        // source: the disc lacks the rest, and the write is not a success.
        if (wait_for_drive(drive, size, stop, events, context) || (source.cut_short && stop && stop->requested()))
            result = failure.set(kWriteFailed, 0, kWriteCancelled);
        else if (burn_drive_wrote_well(drive) != 1)
            result = failure.set(kWriteFailed, 0, last_message("the write did not complete"));
        else if (source.delivered < int64_t(size))
            result = failure.set(kWriteFailed, 0,
                                 "the write did not complete: the image was read to byte " +
                                     std::to_string(source.delivered) + " of " + std::to_string(size));
        else if (events) {
            const int64_t total = static_cast<int64_t>(size);
            events(kEventWriteProgress, context, &total, &total);
        }
    }
    // libburn's buffer thread may still be reading when a cancelled write
    // is over: the image source ends at the stop request, and the sources
    // are freed once the thread has seen it end.
    for (int k = 0; k < kFifoEndPolls; ++k) {
        int fifo_size = 0, fifo_free = 0;
        char* status_text = nullptr;
        const int status = burn_fifo_inquire_status(fifo, &fifo_size, &fifo_free, &status_text);
        if (status < 0 || (status & 3) != 1) // the input is no longer active
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    burn_write_opts_free(opts);
    burn_source_free(fifo);
    burn_track_free(track);
    burn_session_free(session);
    burn_disc_free(disc);
    return result;
}

} // namespace velmora::libburn
