#pragma once
// The scanned folder tree and the image layout computed from it before the
// first byte is written: unique identifiers, metadata blocks, the metadata
// region, data blocks and the partition length.

#include "udf/udf_descriptors.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace velmora::udf {

// One entry of the scanned tree: the root folder, a subdirectory or a file.
struct UdfNode {
    std::string name;                  // as the listing spells it (UTF-8 bytes)
    std::filesystem::path parent_path; // the directory that holds the entry
    bool is_directory = false;
    bool is_root = false;
    std::uint64_t real_size = 0;      // file: bytes
    std::uint64_t allocated_size = 0; // file: real_size in whole blocks; directory: sum below it
    UdfTime created;
    UdfTime modified;
    UdfTime accessed;
    std::string identifier;             // CS0 file identifier of the name (compression byte first)
    std::uint32_t fid_length = 0;       // its file identifier record in the parent directory
    std::uint64_t directory_length = 0; // directory: 40 + every child's fid_length
    std::uint32_t directory_blocks = 0; // directory: blocks its identifier records take
    std::uint32_t subdir_count = 0;
    std::uint32_t file_count = 0;
    std::uint32_t total_subdirs = 0;
    std::uint32_t total_files = 0;
    std::uint32_t total_entries = 0;
    std::uint64_t unique_id = 0;
    std::uint32_t entry_block = 0;                  // metadata block of the file entry
    std::uint32_t data_block = 0;                   // directory: metadata block; file: physical block
    std::uint32_t parent_entry_block = 0;           // directory: entry_block of its parent (root: its own)
    std::uint64_t parent_unique_id = 0;             // directory: unique_id of its parent (root: 0)
    std::vector<std::unique_ptr<UdfNode>> children; // sorted by name (byte order)

    std::filesystem::path path() const { return name.empty() ? parent_path : parent_path / name; }
};

// Length of a file identifier record with a CS0 identifier of the given bytes:
// 38 fixed bytes, the identifier, zeros up to a multiple of 4.
constexpr std::uint32_t fid_length_for(std::size_t identifier_bytes)
{
    return static_cast<std::uint32_t>((38 + identifier_bytes + 3) / 4 * 4);
}

// The largest extent of a file entry: the biggest multiple of 2048 below 2^30
// (the top two bits of an extent length hold its type).
inline constexpr std::uint64_t kMaxExtent = 0x3FFFF800;
inline constexpr std::uint32_t kMaxExtentBlocks = 0x7FFFF;

// Walks the folder (a trailing "/" is ignored). Throws velmora::Error naming
// the entry that cannot be listed, read or encoded.
std::unique_ptr<UdfNode> scan_folder(const std::filesystem::path& folder);

// Local broken-down time with its UTC offset, and the current UTC time.
UdfTime local_time(std::filesystem::file_time_type when);
UdfTime utc_now();

// Where everything goes, in blocks of 2048 bytes.
struct UdfLayout {
    std::uint32_t entry_count = 0;        // n: files and directories below the root
    std::uint32_t directory_count = 0;    // D: directories, the root included
    std::uint64_t highest_unique_id = 0;  // 15 + n (0 for an empty root)
    std::uint32_t metadata_used = 0;      // U: metadata blocks in use
    std::uint32_t metadata_region = 0;    // R
    std::uint64_t data_blocks = 0;        // S
    std::uint32_t data_start = 0;         // physical block of the first file's data: 32 + R
    std::uint32_t data_anchor_sector = 0; // an extra anchor right after the file data
    std::uint32_t mirror_entry_block = 0; // physical block of the metadata mirror file entry
    std::uint32_t mirror_start = 0;       // physical block of the mirror copy of the region
    std::uint32_t partition_length = 0;   // physical partition, blocks
    std::uint32_t anchor_sector = 0;      // second anchor: the image's last sector
    std::uint64_t image_sectors = 0;
};

// R: the smallest multiple of 32 blocks larger than U.
constexpr std::uint32_t metadata_region_for(std::uint32_t used) { return 32 * (used / 32 + 1); }

// Extents of a file of real_size bytes starting at data_block: extent i holds
// up to kMaxExtent bytes at data_block + i * kMaxExtentBlocks. A size that is
// an exact multiple of kMaxExtent ends with an extent of length 0.
struct FileExtent {
    std::uint32_t length;
    std::uint32_t block;
};
std::vector<FileExtent> file_extents(std::uint64_t real_size, std::uint32_t data_block);

// Numbers the tree and assigns every block, the file data in data_order
// (every file once; empty: files_in_data_order). Throws velmora::Error when
// the tree does not fit the 32-bit block numbers or a file entry.
UdfLayout lay_out(UdfNode& root, std::vector<const UdfNode*> data_order = {});

// A tree that exists only as names: folders and files given as relative
// paths ("BDMV/STREAM/00000.m2ts"), each folder before what it holds, every
// entry with the same times. Sizes are set afterwards with set_file_size.
std::unique_ptr<UdfNode> planned_tree(const std::vector<std::pair<std::string, bool>>& entries, const UdfTime& time);
// The node of a relative path, or null.
UdfNode* find_node(UdfNode& root, const std::string& relative);
// Sets a file's size and brings the totals of the folders above it up to date.
void set_file_size(UdfNode& root, const std::string& relative, std::uint64_t size);

// Directories in breadth-first order, the root first.
std::vector<const UdfNode*> directories_breadth_first(const UdfNode& root);
// Files in the order their data is written (a directory's files, then its subdirectories').
std::vector<const UdfNode*> files_in_data_order(const UdfNode& root);

} // namespace velmora::udf
