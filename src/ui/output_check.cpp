/*
 * Finds out whether an output folder can be made or written by walking up from it to the nearest
 * existing part and testing that one. It creates nothing, and an empty result also covers a path
 * of which no part was found.
 */
#include "ui/output_check.h"

#include "app/language.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <unistd.h>

namespace velmora::ui {

std::optional<std::string> output_problem(const std::string& output_path, const std::string& work_folder)
{
    namespace fs = std::filesystem;
    std::string folder = work_folder;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // The nearest part of the path that exists decides.
    for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
        std::error_code ec;
        const fs::file_status status = fs::status(p, ec);
        if (ec || !fs::exists(status)) {
            // The root is its own parent, so without this check the loop would never end.
            if (p == p.parent_path())
                break;
            continue;
        }
        const std::string cannot =
            output_path + ": " + get_text(kDialogSection, "strOutputCannot", "cannot be written") + ": ";
        if (!fs::is_directory(status))
            return cannot + p.string() + " " + get_text(kDialogSection, "strOutputIsFile", "is a file, not a folder");
        // Making an entry in a folder takes both the write and the search right.
        if (::access(p.c_str(), W_OK | X_OK) != 0)
            return cannot + p.string() + " (" + std::strerror(errno) + ")";
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace velmora::ui
