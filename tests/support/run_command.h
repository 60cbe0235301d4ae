#pragma once
// Runs a shell command for a test and keeps what it printed (stdout and
// stderr) and its exit status.

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace velmora::test {

struct Outcome {
    int status = -1; // the exit status, -1 when it did not exit normally
    std::string output;
};

inline Outcome run(const std::string& command)
{
    Outcome r;
    std::FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return r;
    std::array<char, 4096> buf;
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p))
        r.output.append(buf.data(), n);
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// What it printed, then a last line "exit=N".
inline std::string run_command(const std::string& command)
{
    const Outcome r = run(command);
    return r.output + "\nexit=" + std::to_string(r.status);
}

inline std::string quoted(const std::filesystem::path& p) { return '\'' + p.string() + '\''; }

} // namespace velmora::test
