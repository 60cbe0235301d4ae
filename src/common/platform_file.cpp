#include "common/platform_file.h"

#include "common/error.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

[[noreturn]] void refuse(int fd, const Error& error)
{
    ::close(fd);
    throw error;
}

Error cannot_open(int saved_errno) { return Error(std::string("cannot open the file: ") + std::strerror(saved_errno)); }

} // namespace

std::FILE* open_for_reading(const std::string& path)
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
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file)
        refuse(fd, cannot_open(errno));
    return file;
}

} // namespace velmora
