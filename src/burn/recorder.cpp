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

    std::lock_guard lock(mutex);
    const char* file = std::getenv("VELMORA_SIMULATED_RECORDERS");
    if (file && *file) {
        if (!simulated || simulated_file != file) {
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

long StarBurn_UpStart() { return recorder_backend().UpStart(); }

void StarBurn_DownShut() { recorder_backend().DownShut(); }

long StarBurn_FindDevice(EventFunction events, void* context, Failure& failure)
{
    return recorder_backend().FindDevice(events, context, failure);
}

long StarBurn_CdvdBurnerGrabber_Create(RecorderHandle& handle, Failure& failure, const RecorderAddress& address,
                                       EventFunction events, void* context, size_t cache_bytes)
{
    return recorder_backend().Create(handle, failure, address, events, context, cache_bytes);
}

void StarBurn_Destroy(RecorderHandle& handle) { handle.reset(); }

long StarBurn_GetDeviceNameByDeviceAddress(const RecorderAddress& address, std::string& name)
{
    return recorder_backend().GetDeviceNameByDeviceAddress(address, name);
}

long StarBurn_IsAudioFileSupported(const std::filesystem::path& image)
{
    return recorder_backend().IsAudioFileSupported(image);
}

long StarBurn_GetAudioFileStreamSizeInUCHARs(const std::filesystem::path& image, uint64_t& size)
{
    return recorder_backend().GetAudioFileStreamSizeInUCHARs(image, size);
}

} // namespace velmora
