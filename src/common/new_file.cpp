/*
 * Makes, names and cleans up the temporaries beside an output. A NewFile goes from create(),
 * through writes to its stream, to commit() or discard(); its stream pointer and temporary path
 * record what is still to be closed or removed. Work folders share the naming scheme and the retry
 * under a new random suffix, and parse_temporary_of takes such names apart again.
 */
#include "common/new_file.h"

#include "common/error.h"
#include "common/platform_file.h"

#include <cerrno>
#include <random>

namespace velmora {

namespace fs = std::filesystem;

namespace {

std::string random_suffix()
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 engine{std::random_device{}()};
    // Both bounds are inclusive and sizeof counts the closing NUL: 36 characters make it 37, so
    // the picks run from 0 to 35.
    std::uniform_int_distribution<int> pick(0, int(sizeof kLetters) - 2);
    std::string s(6, 'x');
    for (char& c : s)
        c = kLetters[pick(engine)];
    return s;
}

} // namespace

fs::path temporary_beside(const fs::path& path, const char* kind)
{
    return temporary_beside(path, kind, random_suffix());
}

fs::path temporary_beside(const fs::path& path, const char* kind, const std::string& suffix)
{
    // '.' as a char: "." + a temporary string makes GCC 12 warn falsely (-Wrestrict).
    return path.parent_path() / ('.' + path.filename().string() + kTemporaryMarker + kind + "-" + suffix);
}

bool parse_temporary_of(const std::string& name, const std::string& output_name, TemporaryName& parts)
{
    const std::string prefix = "." + output_name + kTemporaryMarker;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    // KIND-XXXXXX
    const std::string rest = name.substr(prefix.size());
    // The last dash splits the name, so a kind may itself hold dashes. In "partial-ab12cd" it is
    // at 7 of 14 characters, which leaves the required 6. On failure parts is left untouched.
    const std::size_t dash = rest.rfind('-');
    if (dash == std::string::npos || dash == 0 || rest.size() - dash - 1 != 6)
        return false;
    parts.kind = rest.substr(0, dash);
    parts.suffix = rest.substr(dash + 1);
    return true;
}

bool NewFile::create(const fs::path& final_path, std::error_code& ec)
{
    // An object used again gives up its uncommitted temporary first.
    discard();
    for (int attempt = 0; attempt < 32; ++attempt) {
        const fs::path candidate = temporary_beside(final_path, "partial");
        file_ = platform::create_new_file(candidate, ec);
        if (!file_) {
            // Only a taken name is worth another try; any other error would meet the next name
            // too. When the attempts run out, ec still says file_exists.
            if (ec == std::errc::file_exists)
                continue;
            return false;
        }
        final_ = final_path;
        temporary_ = candidate;
        return true;
    }
    return false;
}

bool NewFile::commit(std::error_code& ec, Replace replace)
{
    if (!file_) {
        ec = std::make_error_code(std::errc::bad_file_descriptor);
        return false;
    }
    // A full disk may show only when the last data is flushed or closed.
    const bool flushed = std::fflush(file_) == 0;
    // errno is saved at once because fclose may overwrite it; the first failure is the one
    // reported.
    int saved = flushed ? 0 : errno;
    const bool closed = std::fclose(file_) == 0;
    if (!closed && saved == 0)
        saved = errno;
    // fclose ends the stream even when it fails, so the pointer is cleared before discard() could
    // close it a second time.
    file_ = nullptr;
    if (!flushed || !closed) {
        ec = {saved, std::generic_category()};
        discard();
        return false;
    }
    bool renamed;
    if (replace == Replace::yes) {
        fs::rename(temporary_, final_, ec);
        renamed = !ec;
    } else {
        renamed = platform::rename_no_replace(temporary_, final_, ec);
    }
    if (!renamed) {
        discard();
        return false;
    }
    // The temporary name is no longer this object's; clearing it keeps a later discard() from
    // removing whatever bears it.
    temporary_.clear();
    return true;
}

// May be called repeatedly, as both members are reset. The removal's error goes to a local, so
// commit() can call this without losing the error it reports.
void NewFile::discard()
{
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temporary_.empty()) {
        std::error_code ignored;
        fs::remove(temporary_, ignored);
        temporary_.clear();
    }
}

TemporaryFolder create_temporary_folder_beside(const fs::path& path, const char* kind, const std::string& suffix)
{
    std::error_code ec;
    // A given suffix always yields the same name, so it gets a single attempt.
    for (int attempt = 0; attempt < (suffix.empty() ? 32 : 1); ++attempt) {
        TemporaryFolder folder;
        folder.suffix = suffix.empty() ? random_suffix() : suffix;
        folder.path = temporary_beside(path, kind, folder.suffix);
        if (!platform::create_new_folder(folder.path, ec)) {
            if (ec != std::errc::file_exists)
                break;
            continue;
        }
        // Between the folder's creation and its lock another run may have
        // taken it for a leftover: it then removes it, and this run takes
        // another name.
        if (folder.lock.lock_existing(folder.path, ec))
            return folder;
        ec = std::make_error_code(std::errc::file_exists);
    }
    throw FileError(path.string(), "cannot create a work folder beside it (" + ec.message() + ")");
}

} // namespace velmora
