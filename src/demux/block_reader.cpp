#include "demux/block_reader.h"

#include <algorithm>
#include <cstring>

namespace velmora {

BlockReader::BlockReader(InputReader& input, int block_size)
    : input_(input), block_size_(block_size), known_size_(input.size())
{
}

void BlockReader::next_block()
{
    const uint64_t at = uint64_t(position_);
    // A file that grows while it is read (a recording still being made) is
    // read on to its new end.
    if (at + uint64_t(block_size_) > known_size_)
        known_size_ = input_.size();
    if (at >= known_size_) {
        // The end, unless the file was cut short under the block just read:
        // a view raises that (its lost bytes read as zeros).
        (void)input_.view(at, 0);
        read_count_ = 0;
        return;
    }
    const size_t n = size_t(std::min<uint64_t>(uint64_t(block_size_), known_size_ - at));
    if (const uint8_t* view = input_.view(at, n)) {
        block_ = view;
        read_count_ = int64_t(n);
    } else {
        // Shorter than it said a moment ago: what is still there.
        if (!copy_)
            copy_ = std::make_unique_for_overwrite<uint8_t[]>(size_t(block_size_));
        block_ = copy_.get();
        read_count_ = int64_t(input_.read(at, copy_.get(), n));
    }
    position_ += read_count_;
}

void BlockReader::read_by_copy()
{
    // What is left of a viewed block is read again, by copy.
    position_ -= buffered();
    reset_read();
    input_.read_by_copy();
}

int BlockReader::read(uint8_t* destination, int offset, int count)
{
    if (count <= 0)
        return 0;
    int copied = 0;
    while (copied < count) {
        if (read_pos_ == read_count_) {
            next_block();
            read_pos_ = 0;
            if (read_count_ == 0)
                break;
        }
        const int n = int(std::min<int64_t>(count - copied, read_count_ - read_pos_));
        std::memcpy(destination + offset + copied, block_ + read_pos_, size_t(n));
        read_pos_ += n;
        copied += n;
    }
    return copied;
}

} // namespace velmora
