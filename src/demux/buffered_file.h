#pragma once
// Block-buffered file access: one input side and one optional output side.
// The demultiplexers read through it and the BDAV muxer writes through it.

#include "common/platform_file.h"

#include <cstdint>
#include <cstdio>
#include <memory>

namespace velmora {

// A whole number of both 188- and 192-byte packets (9024 bytes are 48 of
// the one and 47 of the other), and small enough (282 KiB) that a block is
// still in the processor's cache when the demultiplexer goes over it.
inline constexpr int kDefaultBlockSize = 9024 * 32;

class BufferedFile {
public:
    // Either file may be null. The files stay owned by the caller.
    BufferedFile(std::FILE* in_file, std::FILE* out_file, int block_size = kDefaultBlockSize);
    ~BufferedFile();
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;

    // Copies up to count bytes into destination + offset; returns how many
    // were copied, 0 at the end of the input.
    int read(uint8_t* destination, int offset, int count);
    // The next count bytes of the read block without copying them, or null
    // when they are not all in the block yet (read() then refills it).
    const uint8_t* peek(int count) const { return read_pos_ + count <= read_count_ ? block_ + read_pos_ : nullptr; }
    // Moves past bytes a successful peek returned.
    void skip(int count) { read_pos_ += count; }
    // Appends count bytes to the output. Raises "write error" when the
    // output file refuses them.
    void write(const uint8_t* source, int offset, int count);
    // Writes out what waits in the current write block.
    void flush();
    // Forgets the read block, so that the next read starts at the input
    // file's current position. Call it before moving the file position.
    void reset_read()
    {
        read_count_ = 0;
        read_pos_ = 0;
    }
    // Reads the input into the read block from here on instead of viewing
    // it in a window of the page cache: for a reader beside others, which
    // maps nothing then (mapping changes stop the process's other threads).
    void read_by_copy();

    std::FILE* in_file() const { return in_file_; }
    std::FILE* out_file() const { return out_file_; }
    int block_size() const { return block_size_; }
    // Bytes of the read block not handed out yet; a file position minus
    // this is the logical read position.
    int64_t buffered() const { return read_count_ - read_pos_; }

private:
    // The next block of the input: read_count_ bytes at block_.
    void next_block();
    void write_block(const uint8_t* data, int64_t count);

    std::FILE* in_file_;
    std::FILE* out_file_;
    int block_size_;
    std::unique_ptr<uint8_t[]> read_block_;
    // A regular file's blocks are views into its page cache where it can be
    // mapped (no copy); the file position follows each block as if read.
    const uint8_t* block_ = nullptr;
    platform::FileWindow window_;
    bool map_input_ = false;
    uint64_t known_size_ = 0; // the input's size when last asked
    std::unique_ptr<uint8_t[]> write_block_[2];
    int current_write_ = 0;
    int64_t read_count_ = 0;
    int64_t read_pos_ = 0;
    int64_t write_count_ = 0;
};

} // namespace velmora
