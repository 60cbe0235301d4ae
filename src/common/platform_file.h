#pragma once
// The file-system calls that the standard library has no word for: creating a
// file or folder that must not exist yet (never through a symbolic link),
// renaming without replacing, and the advisory locks that keep two runs off
// one output. Everything else goes through std::filesystem.

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace velmora::platform {

// Creates path for writing, unbuffered; fails (EEXIST) when anything, a
// symbolic link too, is already there. The stream, or null with ec set.
std::FILE* create_new_file(const std::filesystem::path& path, std::error_code& ec);
// Creates the folder (mode 0700); false with ec set when anything is there.
bool create_new_folder(const std::filesystem::path& path, std::error_code& ec);
// Renames from to to, failing (EEXIST) when to exists.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// An exclusive advisory lock held while the object lives.
class Lock {
public:
    Lock() = default;
    ~Lock();
    Lock(Lock&& other) noexcept;
    Lock& operator=(Lock&& other) noexcept;

    // Locks an existing folder. False with ec set (EWOULDBLOCK when another
    // process holds it).
    bool lock_folder(const std::filesystem::path& folder, std::error_code& ec);
    // Locks the lock file at path, creating it; the file is removed again
    // when the lock ends. False with ec set as above.
    bool lock_file(const std::filesystem::path& path, std::error_code& ec);
    bool held() const { return fd_ >= 0; }
    void release();

private:
    int fd_ = -1;
    std::filesystem::path remove_on_release_;
};

// True when ec says the lock is held by someone else.
bool is_held_elsewhere(const std::error_code& ec);

} // namespace velmora::platform
