#pragma once
// A file's bytes read whole, and written whole, and a folder's files with
// their bytes, for the tests' checks.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>
#include <string>
#include <vector>

namespace velmora::test {

// Every byte of the file; empty when it cannot be read.
inline std::vector<uint8_t> read_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string read_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Every file under the folder by its relative path, with its bytes; two
// trees compare equal when they hold the same files with the same bytes.
inline std::map<std::string, std::string> tree_bytes(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), folder).string()] = read_text(entry.path());
    return files;
}

} // namespace velmora::test
