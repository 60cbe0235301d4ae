#include "common/platform_file.h"

#include "common/error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>
#include <cstdio>
#include <atomic>
#include <csignal>
#include <mutex>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::platform {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

} // namespace

namespace {

// Whether the open descriptor is still what path names.
bool names(int fd, const std::filesystem::path& path)
{
    struct stat opened {
    }, named{};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

} // namespace

std::FILE* create_new_file(const std::filesystem::path& path, std::error_code& ec)
{
    // O_EXCL with O_CREAT refuses a symbolic link as well as a file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        ec = last_error();
        return nullptr;
    }
    // Another run that looks for leftovers may lock the new file before this
    // one does, and remove it: the name is then lost, and the caller takes
    // another.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !names(fd, path)) {
        ::close(fd);
        ec = std::make_error_code(std::errc::file_exists);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        ec = last_error();
        ::close(fd);
        ::unlink(path.c_str());
        return nullptr;
    }
    std::setvbuf(file, nullptr, _IONBF, 0);
    ec.clear();
    return file;
}

bool create_new_folder(const std::filesystem::path& path, std::error_code& ec)
{
    if (::mkdir(path.c_str(), 0700) != 0) {
        ec = last_error();
        return false;
    }
    ec.clear();
    return true;
}

bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        ec.clear();
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        ec = last_error();
        return false;
    }
#endif
    // A file system without it: a hard link cannot replace either.
    if (::link(from.c_str(), to.c_str()) != 0) {
        ec = last_error();
        return false;
    }
    ::unlink(from.c_str());
    ec.clear();
    return true;
}

CopyResult copy_file_into(const std::filesystem::path& source, std::FILE* to, std::uint64_t length,
                          const std::function<void(std::uint64_t)>& on_chunk)
{
    // A name that became a link since the image's folder was scanned is not
    // followed out of it.
    const int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        throw FileError(source.string(), std::string("cannot open file (") + std::strerror(errno) + ")");
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{in};
    CopyResult r;
    if (std::fflush(to) != 0) {
        r.write_errno = errno;
        return r;
    }
    const int out = ::fileno(to);
    off_t out_offset = ::ftello(to);
    if (out_offset < 0) {
        r.write_errno = errno;
        return r;
    }
    constexpr std::uint64_t kPiece = std::uint64_t{8} << 20; // a progress step, not a buffer
    off_t in_offset = 0;
    // A file that starts mid-page in the image (an odd sector) cannot share
    // blocks with its source on any file system, and the kernel's copy then
    // builds every page from two: it took 1.3 times as long as reading and
    // writing it through the buffer below.
    bool kernel_copy = out_offset % ::sysconf(_SC_PAGESIZE) == 0;
    std::vector<char> buffer;
    while (r.copied < length) {
        // Pieces end on the image's 8 MiB boundaries. The kernel copies in
        // runs of 64 KiB from where a call starts; a run that starts inside
        // a 64 KiB block of the image makes it build the page cache from
        // small pieces, and the copy took 1.4 times as long.
        const std::uint64_t to_boundary = kPiece - std::uint64_t(out_offset) % kPiece;
        const auto want = static_cast<std::size_t>(std::min(length - r.copied, to_boundary));
        ssize_t done = -1;
        if (kernel_copy) {
            done = ::copy_file_range(in, &in_offset, out, &out_offset, want, 0);
            // Across file systems, or where the kernel cannot: the plain way.
            if (done < 0 &&
                (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM)) {
                kernel_copy = false;
                continue;
            }
            if (done < 0 && errno == EIO)
                throw FileError(source.string(), std::string("cannot read file (") + std::strerror(errno) + ")");
            if (done < 0) {
                r.write_errno = errno;
                return r;
            }
        } else {
            // 128 KiB a time, as cp reads and writes, in steps of the source
            // file. The kernel gives each write page-cache blocks as large as
            // it is and as its place in the file allows; large ones come from
            // memory not touched for a while, which is slow to touch again on
            // a virtual machine: 1 MiB writes then took three times as long,
            // 4 MiB ones four times, and 128 KiB writes on page boundaries of
            // an image whose file starts mid-page (after the first piece)
            // twice as long as the same writes mid-page.
            constexpr std::size_t kBuffer = std::size_t{128} << 10;
            buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(length, kBuffer)));
            const std::size_t step = std::min({want, buffer.size(), kBuffer - std::size_t(in_offset) % kBuffer});
            done = ::pread(in, buffer.data(), step, in_offset);
            if (done < 0)
                throw FileError(source.string(), std::string("cannot read file (") + std::strerror(errno) + ")");
            for (ssize_t put = 0; put < done;) {
                const ssize_t n = ::pwrite(out, buffer.data() + put, std::size_t(done - put), out_offset + put);
                if (n < 0) {
                    r.write_errno = errno;
                    return r;
                }
                put += n;
            }
            in_offset += done;
            out_offset += done;
        }
        if (done == 0)
            break; // the file became shorter
        r.copied += std::uint64_t(done);
        if (on_chunk)
            on_chunk(r.copied);
    }
    if (r.copied == length) {
        char extra;
        r.grew = ::pread(in, &extra, 1, in_offset) == 1;
    }
    if (::fseeko(to, out_offset, SEEK_SET) != 0)
        r.write_errno = errno;
    return r;
}

void reserve_space(std::FILE* file, std::uint64_t offset, std::uint64_t length)
{
    if (length == 0 || offset > std::uint64_t(INT64_MAX) - length)
        return;
    // FALLOC_FL_KEEP_SIZE: the claim shows in no size, and a failure (no
    // such call, no room) only means the pages are reserved as they come.
    ::fallocate(::fileno(file), FALLOC_FL_KEEP_SIZE, off_t(offset), off_t(length));
}

void release_unused_space(std::FILE* file, std::uint64_t claimed_to)
{
    struct stat st;
    if (std::fflush(file) != 0 || ::fstat(::fileno(file), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    // A hole punched past the end gives the blocks back wherever holes can
    // be punched; cutting the file to its own size does on ext4 and tmpfs
    // (and is all that is left where holes cannot be punched).
    if (claimed_to > std::uint64_t(st.st_size) && claimed_to <= std::uint64_t(INT64_MAX))
        (void)::fallocate(::fileno(file), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, st.st_size,
                          off_t(claimed_to - std::uint64_t(st.st_size)));
    (void)::ftruncate(::fileno(file), st.st_size);
}

Lock::~Lock() { release(); }

Lock::Lock(Lock&& other) noexcept : fd_(other.fd_), remove_on_release_(std::move(other.remove_on_release_))
{
    other.fd_ = -1;
    other.remove_on_release_.clear();
}

Lock& Lock::operator=(Lock&& other) noexcept
{
    if (this != &other) {
        release();
        fd_ = other.fd_;
        remove_on_release_ = std::move(other.remove_on_release_);
        other.fd_ = -1;
        other.remove_on_release_.clear();
    }
    return *this;
}

namespace {

// Opens path and takes its lock without waiting; the descriptor, or -1 with
// ec set (and nothing left open).
int open_locked(const std::filesystem::path& path, int flags, std::error_code& ec)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0) {
        ec = last_error();
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ec = last_error();
        ::close(fd);
        return -1;
    }
    ec.clear();
    return fd;
}

} // namespace

bool Lock::lock_folder(const std::filesystem::path& folder, std::error_code& ec)
{
    release();
    fd_ = open_locked(folder, O_RDONLY | O_DIRECTORY, ec);
    return fd_ >= 0;
}

bool Lock::lock_file(const std::filesystem::path& path, std::error_code& ec)
{
    release();
    // The holder removes the file before it unlocks; a run that opened the
    // old file meanwhile finds it gone from its name and tries again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = open_locked(path, O_RDWR | O_CREAT | O_NOFOLLOW, ec);
        if (fd < 0)
            return false;
        if (names(fd, path)) {
            fd_ = fd;
            remove_on_release_ = path;
            ec.clear();
            return true;
        }
        ::close(fd);
    }
    ec = std::make_error_code(std::errc::resource_unavailable_try_again);
    return false;
}

bool Lock::lock_existing(const std::filesystem::path& path, std::error_code& ec)
{
    release();
    // O_NONBLOCK: a FIFO under such a name must not hold the run up.
    const int fd = open_locked(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, ec);
    if (fd < 0)
        return false;
    // Removed (and perhaps made again) between the open and the lock.
    if (!names(fd, path)) {
        ::close(fd);
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
        return false;
    }
    fd_ = fd;
    return true;
}

void Lock::release()
{
    if (fd_ < 0)
        return;
    if (!remove_on_release_.empty())
        ::unlink(remove_on_release_.c_str());
    ::close(fd_);
    fd_ = -1;
    remove_on_release_.clear();
}

bool is_held_elsewhere(const std::error_code& ec) { return ec.value() == EWOULDBLOCK || ec.value() == EAGAIN; }

bool file_id(const std::filesystem::path& path, bool follow, FileId& id)
{
    struct stat st;
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
        return false;
    id = {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
    return true;
}

// --- file windows -----------------------------------------------------------

namespace {

// A window maps this much of the input (32 MiB, and what the view asked for
// past it): little memory counted against the run, and few mappings. Each
// unmapping stops every other processor that runs a thread of the process,
// to clear its address cache: with 8 MiB windows that cost a converted run
// (six threads) 20 ms of its 0.58 s.
constexpr std::size_t kWindowSize = std::size_t(32) << 20;

// The windows a fault is looked up in. The handler reads the table without
// a lock: a slot's range is cleared before its window is unmapped and set
// after the next one is mapped.
struct WindowSlot {
    std::atomic<bool> taken{false};
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> failed{false};
};
constexpr int kWindowSlots = 64;
WindowSlot g_slots[kWindowSlots];
struct sigaction g_previous_bus {};
std::once_flag g_bus_handler_once;
bool g_bus_handler_installed = false;

std::uintptr_t page_size()
{
    static const std::uintptr_t size = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    return size;
}

void on_bus_error(int signal_number, siginfo_t* info, void* context)
{
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (info->si_code > 0) { // a fault, not a signal someone sent
        for (WindowSlot& slot : g_slots) {
            if (at >= slot.begin.load(std::memory_order_acquire) && at < slot.end.load(std::memory_order_acquire)) {
                // Zeros over the page the file no longer backs; the access
                // then completes, and the reader sees failed().
                void* page = reinterpret_cast<void*>(at & ~(page_size() - 1));
                if (::mmap(page, page_size(), PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) !=
                    MAP_FAILED) {
                    slot.failed.store(true, std::memory_order_release);
                    return;
                }
                break;
            }
        }
    }
    // Not one of ours: whatever was there before handles it.
    if (g_previous_bus.sa_flags & SA_SIGINFO) {
        if (g_previous_bus.sa_sigaction)
            g_previous_bus.sa_sigaction(signal_number, info, context);
        return;
    }
    if (g_previous_bus.sa_handler != SIG_DFL && g_previous_bus.sa_handler != SIG_IGN) {
        g_previous_bus.sa_handler(signal_number);
        return;
    }
    ::signal(signal_number, SIG_DFL);
    if (info->si_code <= 0)
        ::raise(signal_number);
    // A fault repeats when the handler returns, now with the default action.
}

void install_bus_handler()
{
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    g_bus_handler_installed = ::sigaction(SIGBUS, &action, &g_previous_bus) == 0;
}

} // namespace

FileWindow::~FileWindow()
{
    unmap();
    if (slot_ >= 0) {
        g_slots[slot_].failed.store(false);
        g_slots[slot_].taken.store(false, std::memory_order_release);
    }
}

void FileWindow::unmap()
{
    if (!base_)
        return;
    g_slots[slot_].end.store(0, std::memory_order_release);
    g_slots[slot_].begin.store(0, std::memory_order_release);
    ::munmap(const_cast<std::uint8_t*>(base_), length_);
    base_ = nullptr;
}

const std::uint8_t* FileWindow::view(int fd, std::uint64_t offset, std::size_t length, std::uint64_t file_size)
{
    if (base_ && offset >= offset_ && offset + length <= offset_ + length_)
        return base_ + (offset - offset_);
    if (offset + length > file_size)
        return nullptr;
    std::call_once(g_bus_handler_once, install_bus_handler);
    if (!g_bus_handler_installed)
        return nullptr;
    if (slot_ < 0) {
        for (int k = 0; k < kWindowSlots && slot_ < 0; ++k) {
            bool expected = false;
            if (g_slots[k].taken.compare_exchange_strong(expected, true))
                slot_ = k;
        }
        if (slot_ < 0)
            return nullptr;
    }
    unmap();
    const std::uint64_t start = offset & ~std::uint64_t(page_size() - 1);
    const std::uint64_t end = std::min(file_size, std::max(start + kWindowSize, offset + length));
    void* base = ::mmap(nullptr, std::size_t(end - start), PROT_READ, MAP_SHARED, fd, off_t(start));
    if (base == MAP_FAILED)
        return nullptr;
    ::madvise(base, std::size_t(end - start), MADV_SEQUENTIAL);
    base_ = static_cast<const std::uint8_t*>(base);
    offset_ = start;
    length_ = std::size_t(end - start);
    g_slots[slot_].begin.store(reinterpret_cast<std::uintptr_t>(base_), std::memory_order_release);
    g_slots[slot_].end.store(reinterpret_cast<std::uintptr_t>(base_) + length_, std::memory_order_release);
    return base_ + (offset - offset_);
}

bool FileWindow::failed() const { return slot_ >= 0 && g_slots[slot_].failed.load(std::memory_order_acquire); }

// --- inputs -----------------------------------------------------------------

namespace {

[[noreturn]] void refuse(int fd, const Error& error)
{
    ::close(fd);
    throw error;
}

Error cannot_open(int saved_errno) { return Error(std::string("cannot open the file: ") + std::strerror(saved_errno)); }

} // namespace

InputFile::InputFile(const std::string& path)
{
    // A plain open() of a FIFO waits for a writer, for ever: look first, then
    // open without waiting and look again at what was opened, in case the
    // name was swapped in between.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw Error("not a regular file");
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw cannot_open(errno);
    if (::fstat(fd, &st) != 0)
        refuse(fd, cannot_open(errno));
    if (!S_ISREG(st.st_mode))
        refuse(fd, Error("not a regular file"));
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        refuse(fd, cannot_open(errno));
    fd_ = fd;
}

InputFile::~InputFile() { ::close(fd_); }

std::uint64_t InputFile::size() const
{
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? std::uint64_t(st.st_size) : 0;
}

std::size_t InputFile::read(std::uint64_t offset, std::uint8_t* to, std::size_t count) const
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd_, to + done, count - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    return done;
}

} // namespace velmora::platform
