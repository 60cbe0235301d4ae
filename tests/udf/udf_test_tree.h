#pragma once
// Small folder trees for the image tests, made in a test's TempFolder.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velmora::udf::test_tree {

// A file of n bytes, byte i being (i * 7 + seed) & 0xFF.
inline void write_file(const std::filesystem::path& p, std::uint64_t n, int seed = 1)
{
    std::filesystem::create_directories(p.parent_path());
    std::vector<char> data(n);
    for (std::uint64_t i = 0; i < n; ++i)
        data[i] = static_cast<char>((i * 7 + seed) & 0xFF);
    std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(n));
}

// The one-title tree of the authoring driver: 14 folders below the root and 9 files.
inline void make_one_title_tree(const std::filesystem::path& root)
{
    for (const char* d :
         {"BDMV/AUXDATA", "BDMV/BACKUP/BDJO", "BDMV/BACKUP/CLIPINF", "BDMV/BACKUP/PLAYLIST", "BDMV/BDJO",
          "BDMV/CLIPINF", "BDMV/JAR", "BDMV/META", "BDMV/PLAYLIST", "BDMV/STREAM", "CERTIFICATE/BACKUP"})
        std::filesystem::create_directories(root / d);
    int seed = 0;
    for (const char* f : {"BDMV/index.bdmv", "BDMV/BACKUP/index.bdmv"})
        write_file(root / f, 120, seed++);
    for (const char* f : {"BDMV/MovieObject.bdmv", "BDMV/BACKUP/MovieObject.bdmv"})
        write_file(root / f, 60, seed++);
    for (const char* f : {"BDMV/CLIPINF/00000.clpi", "BDMV/BACKUP/CLIPINF/00000.clpi"})
        write_file(root / f, 2049, seed++);
    for (const char* f : {"BDMV/PLAYLIST/00000.mpls", "BDMV/BACKUP/PLAYLIST/00000.mpls"})
        write_file(root / f, 0, seed++);
    write_file(root / "BDMV/STREAM/00000.m2ts", 192 * 1000, seed++);
}

} // namespace velmora::udf::test_tree
