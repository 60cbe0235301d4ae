#include "convert/convert_loader.h"

#include "author/audio_converter.h"
#include "common/error.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include <dlfcn.h>

namespace velmora {

namespace {

using MakeConverter = AudioConverter* (*)(const EsEntry* input, char* error, size_t error_size);

std::string module_path()
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // The user's own choice, like any other setting of their environment.
    if (const char* given = std::getenv("VELMORA_CONVERT_MODULE"); given && *given)
        return fs::exists(given, ec) ? given : "";
    // Beside the program (as the build leaves it), then where it is installed
    // relative to the program: wherever the program is, never a path that
    // was valid only on the machine that built it.
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !program.has_parent_path())
        return "";
    const fs::path folder = program.parent_path();
    for (const fs::path& candidate :
         {folder / VELMORA_CONVERT_MODULE_NAME,
          (folder / VELMORA_CONVERT_MODULE_FROM_PROGRAM / VELMORA_CONVERT_MODULE_NAME).lexically_normal()})
        if (fs::is_regular_file(candidate, ec))
            return candidate.string();
    return "";
}

} // namespace

bool install_audio_converter_module()
{
    const std::string path = module_path();
    if (path.empty())
        return false;
    set_audio_converter_factory([path](const EsEntry& input) -> std::unique_ptr<AudioConverter> {
        // Loaded once, on the first conversion, and kept for the process.
        static std::once_flag once;
        static MakeConverter make = nullptr;
        static std::string failure;
        std::call_once(once, [&] {
            void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!module) {
                const char* why = dlerror();
                failure = std::string("the audio converter cannot be loaded: ") + (why ? why : path.c_str());
                return;
            }
            make = reinterpret_cast<MakeConverter>(dlsym(module, "velmora_make_audio_converter"));
            if (!make)
                failure = "the audio converter cannot be loaded: " + path + " has no entry point";
        });
        if (!make)
            throw Error(failure);
        char error[256] = {};
        AudioConverter* converter = make(&input, error, sizeof error);
        if (!converter)
            throw Error(error);
        return std::unique_ptr<AudioConverter>(converter);
    });
    return true;
}

} // namespace velmora
