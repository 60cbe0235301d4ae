#pragma once
// A library module over an outside library (FFmpeg, libass, ...): found on
// first use in the environment variable the module names, beside the program
// (/proc/self/exe's folder, where the build puts a copy), or where it is
// installed relative to the program (../lib/velmora), and loaded once for the
// process. The programs run without it; only the feature it carries is
// refused, with the reason.

#include <mutex>
#include <string>

namespace velmora {

class Module {
public:
    // name: the module's file name without prefix and suffix ("velmora_convert");
    // variable: the environment variable that may name another copy;
    // feature: what the module does, for messages ("the audio converter").
    Module(std::string name, std::string variable, std::string feature);

    // Where the module is, or "" when there is none.
    const std::string& path() const { return path_; }

    // The address of an entry point of the module, loading it on the first
    // call; throws Error saying what cannot be loaded and why.
    void* entry(const char* symbol);

private:
    std::string path_;
    std::string feature_;
    std::once_flag once_;
    void* handle_ = nullptr;
    std::string failure_;
};

} // namespace velmora
