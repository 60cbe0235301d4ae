/*
 * Walks up from the output's folder to the nearest part that exists and reports it if it is a file
 * or not writable, without creating anything.
 */
#include "job/output_path.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <unistd.h>

namespace velmora::job {

namespace fs = std::filesystem;

std::string OutputPathProblem::reason() const
{
    const std::string cannot = "cannot be written: " + part.string();
    return is_file ? cannot + " is a file, not a folder" : cannot + " (" + system_reason + ")";
}

std::optional<OutputPathProblem> output_path_problem(OutputKind kind, const fs::path& output)
{
    std::string folder = kind == OutputKind::folder ? output.string() : output.parent_path().string();
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
        std::error_code ec;
        const fs::file_status status = fs::status(p, ec);
        if (ec || !fs::exists(status)) {
            // "/" is its own parent, so without this stop the walk would not end.
            if (p == p.parent_path())
                break;
            continue;
        }
        if (!fs::is_directory(status))
            return OutputPathProblem{p, true, {}};
        // Making an entry in a folder takes search permission as well as write permission, hence
        // both bits.
        if (::access(p.c_str(), W_OK | X_OK) != 0)
            return OutputPathProblem{p, false, std::strerror(errno)};
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace velmora::job
