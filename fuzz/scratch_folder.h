#pragma once
// Where the targets that need files write them: memory-backed /dev/shm when
// there is one, so that a busy disk does not count as a slow input. One
// folder per process, removed when the process exits.

#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace velmora::fuzz {

class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name)
    {
        std::error_code ec;
        const std::filesystem::path base =
            std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : std::filesystem::temp_directory_path();
        path_ = base / (name + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace velmora::fuzz
