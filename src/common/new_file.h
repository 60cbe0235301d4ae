#pragma once
// Output files are written whole or not at all. A NewFile is created new
// under a temporary name in the folder of its final name (never over an
// existing file, never through a symbolic link) and takes the final name
// only in commit(), once it is complete and closed. Dropped without commit,
// it removes its temporary: a failed or stopped run leaves nothing under a
// final name.

#include "common/platform_file.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace velmora {

// The marker in every temporary name a run makes beside an output: a file
// being written, ".NAME.velmora-partial-XXXXXX", a work area,
// ".NAME.velmora-work-XXXXXX". A later run on the same output knows from it
// what an interrupted run left behind. Every temporary is locked by the run
// that made it for as long as it uses it (a NewFile while it is open, a
// TemporaryFolder while it lives): one that can be locked is a leftover.
inline constexpr char kTemporaryMarker[] = ".velmora-";

// ".NAME.velmora-KIND-XXXXXX" beside path, with six random characters (or
// the given ones).
std::filesystem::path temporary_beside(const std::filesystem::path& path, const char* kind);
std::filesystem::path temporary_beside(const std::filesystem::path& path, const char* kind, const std::string& suffix);

// The parts of a temporary name that a run on an output named `output_name`
// makes beside it.
struct TemporaryName {
    std::string kind;
    std::string suffix; // the six characters
};
bool parse_temporary_of(const std::string& name, const std::string& output_name, TemporaryName& parts);
inline bool is_temporary_of(const std::string& name, const std::string& output_name)
{
    TemporaryName parts;
    return parse_temporary_of(name, output_name, parts);
}

class NewFile {
public:
    enum class Replace { no, yes };

    NewFile() = default;
    ~NewFile() { discard(); }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Creates the temporary for final_path. False with ec set when it cannot
    // (the folder is missing or not writable).
    bool create(const std::filesystem::path& final_path, std::error_code& ec);
    // The open temporary (unbuffered unless the caller sets a buffer).
    std::FILE* stream() const { return file_; }
    const std::filesystem::path& final_path() const { return final_; }
    const std::filesystem::path& temporary_path() const { return temporary_; }

    // Closes the temporary and renames it over the final name (or, with
    // Replace::no, fails with EEXIST when something is there). False with ec
    // set; the temporary is gone either way.
    bool commit(std::error_code& ec, Replace replace = Replace::yes);
    // Closes and removes the temporary; nothing when there is none.
    void discard();

private:
    std::FILE* file_ = nullptr;
    std::filesystem::path final_;
    std::filesystem::path temporary_;
};

// A folder under a temporary name, locked while this lives (it is not
// removed here: that is its owner's to decide).
struct TemporaryFolder {
    std::filesystem::path path;
    std::string suffix;
    platform::Lock lock;
    bool empty() const { return path.empty(); }
};

// Creates a new folder with a unique temporary name beside path (mode 0700),
// locked from the moment it has its name; with a suffix, that name or none.
// The folder, or throws Error naming path and the reason.
TemporaryFolder create_temporary_folder_beside(const std::filesystem::path& path, const char* kind,
                                               const std::string& suffix = {});

} // namespace velmora
