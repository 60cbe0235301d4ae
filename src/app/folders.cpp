/*
 * Finds the data folders and the places for output by probing the file system on each call;
 * nothing is cached. data_folder is the search that skin_folder and language_folder build on,
 * while log_file_path and default_output_image fall back on home_folder.
 */
#include "app/folders.h"

#include <cstdlib>
#include <system_error>

#include <pwd.h>
#include <unistd.h>

namespace velmora {

namespace {

bool writable_folder(const std::string& folder)
{
    // Creating a file in a folder takes both write and search permission on it.
    return !folder.empty() && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// A file the program may create or append to in folder.
bool writable_file(const std::string& folder, const char* name)
{
    if (!writable_folder(folder))
        return false;
    std::string file = folder + "/" + name;
    // An absent file passes, as the folder check above covers its creation; an existing one must
    // itself be writable.
    return ::access(file.c_str(), F_OK) != 0 || ::access(file.c_str(), W_OK) == 0;
}

std::string home_folder()
{
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset, and the user database is asked instead.
    if (home && *home)
        return home;
    if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir)
        return user->pw_dir;
    return {};
}

// True only for a folder, not for a plain file. An error gives false instead of an exception.
bool exists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

std::string with_trailing_separator(std::string folder)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

} // namespace

std::string program_folder()
{
    std::error_code ec;
    std::string program = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec)
        return {};
    size_t slash = program.rfind('/');
    if (slash == std::string::npos)
        return {};
    return program.substr(0, slash);
}

std::string data_folder(const std::string& program_folder, const std::string& relative)
{
    std::string base = program_folder.empty() ? std::string(".") : program_folder;
    std::string in_program_folder = base + "/" + relative;
    if (exists(in_program_folder))
        return in_program_folder;
    // For "/usr/bin" and "language/velmora/" this gives "/usr/share/velmora/language/velmora/";
    // normalising removes the ".." and keeps the trailing "/" that callers rely on.
    std::string installed = std::filesystem::path(base + "/../share/velmora/" + relative).lexically_normal().string();
    if (exists(installed))
        return installed;
    return in_program_folder;
}

std::string skin_folder(const std::string& program_folder, const std::string& skin_option)
{
    if (skin_option.empty())
        return data_folder(program_folder, "skin/Default/velmora/");
    // "Blue" and "Blue/" both become "Blue/velmora/". The result is never empty, so front() below
    // is valid.
    std::string folder = with_trailing_separator(skin_option) + "velmora/";
    if (folder.front() == '/')
        return folder;
    return data_folder(program_folder, folder);
}

std::string language_folder(const std::string& program_folder)
{
    return data_folder(program_folder, "language/velmora/");
}

std::filesystem::path log_file_path(const std::string& program_folder)
{
    if (writable_file(program_folder, "velmora.log"))
        return std::filesystem::path(program_folder) / "velmora.log";

    std::filesystem::path state;
    // XDG asks to ignore a relative XDG_STATE_HOME.
    const char* xdg_state = std::getenv("XDG_STATE_HOME");
    if (xdg_state && xdg_state[0] == '/')
        state = xdg_state;
    else if (std::string home = home_folder(); !home.empty())
        state = std::filesystem::path(home) / ".local" / "state";
    else
        return std::filesystem::path(program_folder) / "velmora.log";
    std::filesystem::path folder = state / "velmora";
    // A failure is not reported here: the path is returned all the same, and opening the log then
    // fails.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder / "velmora.log";
}

std::filesystem::path default_output_image()
{
    const std::string home = home_folder();
    std::error_code ec;
    // If the current folder cannot be read either, the path is empty and the result is the
    // relative name "output.iso".
    const std::filesystem::path folder = home.empty() ? std::filesystem::current_path(ec) : std::filesystem::path(home);
    return folder / "output.iso";
}

} // namespace velmora
