#pragma once
// Runs a shell command for a test and keeps what it printed (stdout and
// stderr), followed by a last line "exit=N".

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace velmora::test {

inline std::string run_command(const std::string& command)
{
    std::string out;
    if (std::FILE* p = popen((command + " 2>&1").c_str(), "r")) {
        std::array<char, 4096> buf;
        while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p))
            out.append(buf.data(), n);
        out += "\nexit=" + std::to_string(WEXITSTATUS(pclose(p)));
    }
    return out;
}

inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

} // namespace velmora::test
