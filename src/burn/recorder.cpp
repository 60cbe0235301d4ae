/*
 * Picks the backend that serves the process and forwards the free functions to it. The forwarding
 * calls ask recorder_backend() afresh, so a change of the environment variable between two calls
 * can send them to different backends. A handle already open stays with the backend that made it,
 * and closing it does not go through the selection.
 */
#include "burn/recorder.h"

#include "burn/recorder_libburn.h"
#include "burn/recorder_simulated.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace velmora {

long Failure::set(long failure_number, long status_word, std::string failure_text)
{
    number = failure_number;
    status = status_word;
    text = std::move(failure_text);
    return number;
}

RecorderBackend& recorder_backend()
{
    static std::mutex mutex;
    static std::unique_ptr<RecorderBackend> libburn;
    static std::unique_ptr<RecorderBackend> simulated;
    static std::string simulated_file;
    // A backend replaced by a change of the variable may still serve a worker.
    static std::vector<std::unique_ptr<RecorderBackend>> retired;

    // The lock covers choosing and creating a backend; the calls made on the returned reference
    // run outside it.
    std::lock_guard lock(mutex);
    const char* file = std::getenv("VELMORA_SIMULATED_RECORDERS");
    if (file && *file) {
        if (!simulated || simulated_file != file) {
            // Moving the pointer leaves the backend object where it is, so references returned
            // earlier stay valid.
            if (simulated)
                retired.push_back(std::move(simulated));
            simulated = make_simulated_backend(file);
            simulated_file = file;
        }
        return *simulated;
    }
    if (!libburn)
        libburn = make_libburn_backend();
    return *libburn;
}

long start_recorders() { return recorder_backend().start_up(); }

void stop_recorders() { recorder_backend().shut_down(); }

long find_recorders(EventFunction events, void* context, Failure& failure)
{
    return recorder_backend().find_recorders(events, context, failure);
}

long open_recorder(RecorderHandle& handle, Failure& failure, const RecorderAddress& address, EventFunction events,
                   void* context, size_t cache_bytes)
{
    return recorder_backend().open_recorder(handle, failure, address, events, context, cache_bytes);
}

// The handle's destructor gives the recorder back. The handle is null afterwards, so closing it
// twice is harmless.
void close_recorder(RecorderHandle& handle) { handle.reset(); }

long recorder_device_name(const RecorderAddress& address, std::string& name)
{
    return recorder_backend().device_name(address, name);
}

long is_audio_file(const std::filesystem::path& image) { return recorder_backend().is_audio_file(image); }

long audio_stream_size(const std::filesystem::path& image, uint64_t& size)
{
    return recorder_backend().audio_stream_size(image, size);
}

} // namespace velmora
