#include "modules/module_loader.h"

#include "common/error.h"

#include <cstdlib>
#include <filesystem>

#include <dlfcn.h>

namespace velmora {

namespace {

std::string find_module(const std::string& name, const std::string& variable)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // The user's own choice, like any other setting of their environment.
    if (const char* given = std::getenv(variable.c_str()); given && *given)
        return fs::exists(given, ec) ? given : "";
    // Beside the program (as the build leaves it), then where it is installed
    // relative to the program: wherever the program is, never a path that
    // was valid only on the machine that built it.
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !program.has_parent_path())
        return "";
    const fs::path folder = program.parent_path();
    const std::string file = VELMORA_MODULE_PREFIX + name + VELMORA_MODULE_SUFFIX;
    for (const fs::path& candidate : {folder / file, (folder / VELMORA_MODULES_FROM_PROGRAM / file).lexically_normal()})
        if (fs::is_regular_file(candidate, ec))
            return candidate.string();
    return "";
}

} // namespace

Module::Module(std::string name, std::string variable, std::string feature)
    : path_(find_module(name, variable)), feature_(std::move(feature))
{
}

void* Module::entry(const char* symbol)
{
    std::call_once(once_, [&] {
        if (path_.empty()) {
            failure_ = feature_ + " cannot be loaded: its module is not installed";
            return;
        }
        handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            const char* why = dlerror();
            failure_ = feature_ + " cannot be loaded: " + (why ? why : path_.c_str());
        }
    });
    if (!handle_)
        throw Error(failure_);
    void* address = dlsym(handle_, symbol);
    if (!address)
        throw Error(feature_ + " cannot be loaded: " + path_ + " has no entry point");
    return address;
}

} // namespace velmora
