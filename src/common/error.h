#pragma once
// The one exception type of the core: it carries a constant English text
// ("sync byte missing", "create clpi error", ...). A caller that must show a
// person why something failed keeps the inner text through nested exceptions.

#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

namespace velmora {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failure of one file: the text is "PATH: reason", and the two parts stay
// apart for whoever shows them.
class FileError : public Error {
public:
    FileError(const std::string& file_path, const std::string& why)
        : Error(file_path + ": " + why), path(file_path), reason(why)
    {
    }
    std::string path;
    std::string reason;
};

// An input that is not the same from one read of it to the next: it became
// shorter while a run read it, or two readers of it met other bytes.
inline constexpr char kInputChangedText[] = "the file changed while it was being read";

// A failure to write the output (a full disk, a file-size limit): the run
// names the output, not the input it was reading when it happened.
class OutputError : public Error {
public:
    using Error::Error;
};

// "write error", with the system's reason when there is one ("write error
// (No space left on device)"), so that a full disk reads as one.
inline OutputError write_error(int saved_errno)
{
    if (saved_errno == 0)
        return OutputError("write error");
    return OutputError(std::string("write error (") + std::strerror(saved_errno) + ")");
}

// The innermost text of a chain built with std::throw_with_nested.
inline std::string innermost_text(const std::exception& e)
{
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        return innermost_text(inner);
    } catch (...) {
    }
    return e.what();
}

} // namespace velmora
