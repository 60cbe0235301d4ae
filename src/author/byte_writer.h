#pragma once
// Big-endian byte writer for the Blu-ray database files (index, movie
// objects, playlists, clip information). Their blocks start with their own
// length: open the block, write its content, close it, and the writer patches
// the length in place.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/tree_output.h"

namespace velmora {

class ByteWriter {
public:
    // A length field not yet filled in: the offset of the field and its size.
    struct Block {
        size_t at = 0;
        int size = 0;
    };

    void u8(uint32_t v) { bytes_.push_back(uint8_t(v)); }
    void be16(uint32_t v) { put(v, 2); }
    void be32(uint32_t v) { put(v, 4); }
    void zeros(size_t count) { bytes_.insert(bytes_.end(), count, 0x00); }
    void fill(size_t count, uint8_t value) { bytes_.insert(bytes_.end(), count, value); }
    void text(std::string_view s) { bytes_.insert(bytes_.end(), s.begin(), s.end()); }
    void append(const std::vector<uint8_t>& b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }

    // Reserves a length field of 2 or 4 bytes; the length counts the bytes
    // written after the field up to `close`.
    Block open(int size = 4)
    {
        Block b{bytes_.size(), size};
        zeros(size_t(size));
        return b;
    }
    void close(Block b) { patch(b.at, b.size, uint32_t(bytes_.size() - b.at - size_t(b.size))); }

    // Overwrites an already written field, most significant byte first.
    void patch(size_t at, int size, uint32_t v)
    {
        for (int i = 0; i < size; ++i)
            bytes_[at + size_t(i)] = uint8_t(v >> (8 * (size - 1 - i)));
    }
    // Start address fields: the current offset written into an earlier field.
    void patch_here(size_t at) { patch(at, 4, uint32_t(bytes_.size())); }

    size_t size() const { return bytes_.size(); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    std::vector<uint8_t> take() { return std::move(bytes_); }

private:
    void put(uint32_t v, int size)
    {
        for (int i = size - 1; i >= 0; --i)
            bytes_.push_back(uint8_t(v >> (8 * i)));
    }

    std::vector<uint8_t> bytes_;
};

// Writes a whole file under a temporary name and renames it over path only
// when it is complete. Every failure (the file cannot be created, a short
// write, a full disk seen at flush or close) raises `error_text` and leaves
// nothing behind, so no truncated database file is left for a player to trust.
inline void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes, const char* error_text)
{
    FolderOutput(path.parent_path()).write_file(path.filename().string(), bytes, error_text);
}

// The copy in BDMV/BACKUP. A failing backup does not stop the title (the
// main file is complete), and a failed one leaves nothing behind.
inline void write_backup_file(TreeOutput& out, const std::string& relative, const std::vector<uint8_t>& bytes)
{
    try {
        out.write_file(relative, bytes, "create backup error");
    } catch (const Error&) {
    }
}

} // namespace velmora
