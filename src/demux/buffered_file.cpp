/*
 * Moves a file's bytes through fixed-size blocks, in and out. A block is read as a view of the
 * mapped file where possible and with fread otherwise; both leave the file position after the
 * block, so that the position less buffered() is where the caller stands. Output gathers in a
 * block that is written once more bytes arrive than it holds, or at flush(), which must come last
 * because the destructor writes nothing.
 */
#include "demux/buffered_file.h"

#include "common/error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace velmora {

BufferedFile::BufferedFile(std::FILE* in_file, std::FILE* out_file, int block_size)
    : in_file_(in_file), out_file_(out_file), block_size_(block_size)
{
    if (in_file_) {
        read_block_ = std::make_unique_for_overwrite<uint8_t[]>(size_t(block_size_));
        block_ = read_block_.get();
        struct stat st {};
        // A pipe or device is not mapped: its blocks come from fread, and its size is never
        // consulted.
        map_input_ = ::fstat(fileno(in_file_), &st) == 0 && S_ISREG(st.st_mode);
        known_size_ = map_input_ ? uint64_t(st.st_size) : 0;
    }
    if (out_file_) {
        write_block_[0] = std::make_unique_for_overwrite<uint8_t[]>(size_t(block_size_));
        write_block_[1] = std::make_unique_for_overwrite<uint8_t[]>(size_t(block_size_));
    }
}

BufferedFile::~BufferedFile() = default;

void BufferedFile::next_block()
{
    // Checked before the end of the input is, so that a failure under the last view raises instead
    // of passing for a normal end.
    if (window_.failed())
        throw Error(kInputChangedText);
    if (map_input_) {
        const off_t at = ftello(in_file_);
        // The size is asked again only when a block would pass the known end. With 300000 bytes
        // and blocks of 288768, the second block does so; if the file has not grown, it gets the
        // remaining 11232.
        if (at >= 0 && uint64_t(at) + uint64_t(block_size_) > known_size_) {
            struct stat st {};
            if (::fstat(fileno(in_file_), &st) == 0)
                known_size_ = uint64_t(st.st_size);
        }
        if (at >= 0 && uint64_t(at) >= known_size_) {
            read_count_ = 0;
            return;
        }
        const size_t n = size_t(std::min<uint64_t>(uint64_t(block_size_), known_size_ - uint64_t(at)));
        if (const uint8_t* view = at >= 0 ? window_.view(fileno(in_file_), uint64_t(at), n, known_size_) : nullptr;
            view && fseeko(in_file_, at + off_t(n), SEEK_SET) == 0) {
            block_ = view;
            read_count_ = int64_t(n);
            return;
        }
        // After a failed view or seek, mapping is not tried again; going back to `at` makes fread
        // start where this block should.
        map_input_ = false; // read from here on
        if (at >= 0)
            fseeko(in_file_, at, SEEK_SET);
    }
    block_ = read_block_.get();
    read_count_ = int64_t(std::fread(read_block_.get(), 1, size_t(block_size_), in_file_));
}

void BufferedFile::read_by_copy()
{
    if (!map_input_)
        return;
    map_input_ = false;
    // The order matters: buffered() is needed before reset_read() clears it, and block_ must leave
    // the window before unmap() takes its memory away.
    if (block_ != read_block_.get()) {
        // What is left of the window's block is read again, by copy.
        if (const int64_t left = buffered(); left > 0)
            fseeko(in_file_, -off_t(left), SEEK_CUR);
        reset_read();
        block_ = read_block_.get();
    }
    window_.unmap();
}

int BufferedFile::read(uint8_t* destination, int offset, int count)
{
    if (!in_file_ || count <= 0)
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

void BufferedFile::write_block(const uint8_t* data, int64_t count)
{
    if (!out_file_)
        throw Error("write error");
    if (std::fwrite(data, 1, size_t(count), out_file_) != size_t(count))
        throw write_error(errno);
}

void BufferedFile::write(const uint8_t* source, int offset, int count)
{
    if (!out_file_)
        throw Error("write error");
    const uint8_t* from = source + offset;
    while (count > 0) {
        if (write_count_ == block_size_) {
            write_block(write_block_[current_write_].get(), write_count_);
            current_write_ ^= 1;
            write_count_ = 0;
        }
        const int n = int(std::min<int64_t>(count, block_size_ - write_count_));
        std::memcpy(write_block_[current_write_].get() + write_count_, from, size_t(n));
        write_count_ += n;
        from += n;
        count -= n;
    }
}

void BufferedFile::flush()
{
    if (write_count_ > 0) {
        const int64_t n = write_count_;
        // Cleared before the write, so that a flush() after a failed one does not send the same
        // bytes again.
        write_count_ = 0;
        write_block(write_block_[current_write_].get(), n);
    }
    if (out_file_ && std::fflush(out_file_) != 0)
        throw write_error(errno);
}

} // namespace velmora
