#pragma once
// The core's one door to the operating system's file calls, for what the
// standard library has no word for: opening an input that must be a regular
// file without waiting on it, creating a file or folder that must not exist
// yet (never through a symbolic link), renaming without replacing, the
// kernel's file copy, and the advisory locks that keep two runs off one
// output. Everything else goes through std::filesystem.

#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <filesystem>
#include <system_error>

namespace velmora::platform {

// Creates path for writing, unbuffered; fails (EEXIST) when anything, a
// symbolic link too, is already there. The file is locked (as Lock does) for
// as long as the stream is open, so that no other run takes it for what an
// interrupted run left; EEXIST too when another run took it first. The
// stream, or null with ec set.
std::FILE* create_new_file(const std::filesystem::path& path, std::error_code& ec);
// Creates the folder (mode 0700); false with ec set when anything is there.
bool create_new_folder(const std::filesystem::path& path, std::error_code& ec);
// Renames from to to, failing (EEXIST) when to exists.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// Appends the first `length` bytes of the file at source (never through a
// symbolic link) to `to` at its current position, through the kernel's file
// copy (which shares extents where the file system can), else read and write. `on_chunk` runs after each
// piece with the bytes copied so far and may throw to stop. The bytes
// copied; fewer than length (with `grew` false) when the file became
// shorter, `grew` true when it is longer than length, `write_errno` set when
// writing failed. Throws Error naming the source when it cannot be read.
struct CopyResult {
    std::uint64_t copied = 0;
    bool grew = false;
    int write_errno = 0;
};
CopyResult copy_file_into(const std::filesystem::path& source, std::FILE* to, std::uint64_t length,
                          const std::function<void(std::uint64_t)>& on_chunk);

// Claims disk space for the file's bytes [offset, offset + length) before
// they are written, without changing its size: the file system then
// allocates once per claim instead of reserving room for every page as it is
// written. Best effort: where the file system cannot, nothing happens.
void reserve_space(std::FILE* file, std::uint64_t offset, std::uint64_t length);
// Gives back what reserve_space claimed past the file's end (claimed up to
// `claimed_to`).
void release_unused_space(std::FILE* file, std::uint64_t claimed_to);

// A read-only view of an input's bytes in the page cache, a window of it at a
// time, so that reading costs the process no copy. Where the file becomes
// shorter under a window (or its storage fails there), those bytes read as
// zeros and failed() turns true, where an ordinary mapping would kill the
// process with SIGBUS. One reader at a time uses a window.
class FileWindow {
public:
    FileWindow() = default;
    ~FileWindow();
    FileWindow(const FileWindow&) = delete;
    FileWindow& operator=(const FileWindow&) = delete;

    // The bytes [offset, offset + length) of the open file fd, whose size
    // is file_size, mapping another window where they are not in this one.
    // Null when the file cannot be mapped: the caller then reads it.
    const std::uint8_t* view(int fd, std::uint64_t offset, std::size_t length, std::uint64_t file_size);
    // The same where this window holds them already, else null: maps nothing.
    const std::uint8_t* mapped(std::uint64_t offset, std::size_t length) const
    {
        return base_ && offset >= offset_ && length <= length_ && offset - offset_ <= length_ - length
                   ? base_ + (offset - offset_)
                   : nullptr;
    }
    // True once bytes of a window could not be read from the file.
    bool failed() const;
    // Unmaps the window; the next view maps another.
    void unmap();

private:
    int slot_ = -1; // in the table the SIGBUS handler looks faults up in
    const std::uint8_t* base_ = nullptr;
    std::uint64_t offset_ = 0;
    std::size_t length_ = 0;
};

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
    // Locks the folder or file that is at path now, never through a symbolic
    // link. False with ec set: EWOULDBLOCK as above, ENOENT when nothing (or
    // something else by now) is at path.
    bool lock_existing(const std::filesystem::path& path, std::error_code& ec);
    bool held() const { return fd_ >= 0; }
    void release();

private:
    int fd_ = -1;
    std::filesystem::path remove_on_release_;
};

// True when ec says the lock is held by someone else.
bool is_held_elsewhere(const std::error_code& ec);

// What the kernel knows a file by, whatever the path it is reached through
// (a hard link, a bind mount).
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    auto operator<=>(const FileId&) const = default;
};
// The file at path (the link itself, not its target, unless follow is set);
// false when there is none.
bool file_id(const std::filesystem::path& path, bool follow, FileId& id);

// An input open for reading, closed with the object: a regular file only,
// read at any offset (it keeps no file position of its own).
class InputFile {
public:
    // Refuses anything but a regular file (a FIFO, a device, a folder) with
    // Error("not a regular file") without waiting on it, and a file that
    // cannot be opened with Error("cannot open the file: " and the system's
    // reason).
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Its size now: a recording still being made grows while it is read.
    std::uint64_t size() const;
    // Copies up to count bytes at offset; fewer at the end of the file (or
    // where it cannot be read).
    std::size_t read(std::uint64_t offset, std::uint8_t* to, std::size_t count) const;
    // For the windows (FileWindow::view).
    int descriptor() const { return fd_; }

private:
    int fd_ = -1;
};

} // namespace velmora::platform
