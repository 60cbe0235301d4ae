#pragma once
// An input read from a position on, a block at a time: the transport and
// program streams' demultiplexers go through their packets this way.

#include "demux/input_reader.h"

#include <cstdint>
#include <memory>

namespace velmora {

// A whole number of both 188- and 192-byte packets (9024 bytes are 48 of
// the one and 47 of the other), and small enough (282 KiB) that a block is
// still in the processor's cache when the demultiplexer goes over it.
inline constexpr int kDefaultBlockSize = 9024 * 32;

class BlockReader {
public:
    // The input stays the caller's and must outlive the reader.
    explicit BlockReader(InputReader& input, int block_size = kDefaultBlockSize);

    // Copies up to count bytes into destination + offset; returns how many
    // were copied, 0 at the end of the input.
    int read(uint8_t* destination, int offset, int count);
    // The next count bytes of the read block without copying them, or null
    // when they are not all in the block yet (read() then refills it).
    const uint8_t* peek(int count) const { return read_pos_ + count <= read_count_ ? block_ + read_pos_ : nullptr; }
    // Moves past bytes a successful peek returned.
    void skip(int count) { read_pos_ += count; }
    // Forgets the read block, so that the next read starts at position().
    void reset_read()
    {
        read_count_ = 0;
        read_pos_ = 0;
    }
    // Forgets the read block; reading goes on at `to`.
    void seek(int64_t to)
    {
        reset_read();
        position_ = to;
    }
    // Where the next block starts: the input's position as if each block had
    // been read whole. This less buffered() is where reading is.
    int64_t position() const { return position_; }
    // Reads the input into copies from here on instead of viewing it in a
    // window of the page cache (InputReader::read_by_copy).
    void read_by_copy();

    int block_size() const { return block_size_; }
    // Bytes of the read block not handed out yet.
    int64_t buffered() const { return read_count_ - read_pos_; }

private:
    // The next block of the input: read_count_ bytes at block_.
    void next_block();

    InputReader& input_;
    int block_size_;
    // A view of the input (InputReader::view), or copy_ where the input
    // was shorter than it said.
    const uint8_t* block_ = nullptr;
    std::unique_ptr<uint8_t[]> copy_;
    uint64_t known_size_ = 0; // the input's size when last asked
    int64_t position_ = 0;
    int64_t read_count_ = 0;
    int64_t read_pos_ = 0;
};

} // namespace velmora
