#pragma once
// A folder of a test's own under the temporary folder, removed with the
// object (kept when VELMORA_KEEP_TEST_FILES is set, to look at it after a
// failure). Named by the process as well: two test runs may share the machine.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace velmora::test {

struct ScratchFolder {
    std::filesystem::path path;
    // `prefix` names the test program, `name` the folder within it; with
    // `create` false only the place is made ready (for a run that must create
    // the folder itself).
    ScratchFolder(const std::string& prefix, const std::string& name, bool create = true)
        : path(std::filesystem::temp_directory_path() /
               ("velmora_" + prefix + "_" + std::to_string(::getpid()) + "_" + name))
    {
        std::filesystem::remove_all(path);
        if (create)
            std::filesystem::create_directories(path);
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        if (!std::getenv("VELMORA_KEEP_TEST_FILES"))
            std::filesystem::remove_all(path, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
};

} // namespace velmora::test
