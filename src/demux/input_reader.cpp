/*
 * Serves reads from a file or from memory behind one interface. For a file, view tries the mapped
 * window first and, once mapping fails or read_by_copy is called, fills a buffer the reader keeps;
 * read takes bytes out of whichever of the two holds them and otherwise asks the file, without
 * refilling either. Memory input needs no buffer and hands out pointers into the bytes.
 */
#include "demux/input_reader.h"

#include "common/error.h"
#include "common/platform_file.h"

#include <algorithm>
#include <cstring>

namespace velmora {

namespace {

// What a view by copy reads at least: the headers of a Matroska file's
// elements are read a few bytes at a time, and mostly one after another.
constexpr size_t kCopyChunk = size_t(256) << 10;

// Compares count with what is left after offset, so that no sum of the two can wrap for a huge
// offset.
bool within(uint64_t offset, size_t count, uint64_t size) { return offset <= size && count <= size - offset; }

class FileReader final : public InputReader {
public:
    explicit FileReader(const std::string& path) : file_(path), known_size_(file_.size()) {}

    uint64_t size() override { return known_size_ = file_.size(); }

    size_t read(uint64_t offset, uint8_t* to, size_t count) override
    {
        if (const uint8_t* p = held(offset, count)) {
            std::memcpy(to, p, count);
            return count;
        }
        return file_.read(offset, to, count);
    }

    const uint8_t* view(uint64_t offset, size_t count) override
    {
        if (window_.failed())
            throw Error(kInputChangedText);
        // The cached size is tried first; the file is asked again only when the range does not
        // fit, as it may have grown.
        if (!within(offset, count, known_size_) && !within(offset, count, size()))
            return nullptr;
        if (map_) {
            if (const uint8_t* p = window_.view(file_.descriptor(), offset, count, known_size_))
                return p;
            read_by_copy(); // a file that cannot be mapped (or no window left) is read
        }
        if (const uint8_t* p = copied(offset, count))
            return p;
        // Not less than count, since the range check left at least that much: at offset 900000 of
        // 1000000 bytes, a view of 100 asks for 100000.
        const size_t want = size_t(std::min<uint64_t>(std::max(count, kCopyChunk), known_size_ - offset));
        // The buffer grows but does not shrink, so copy_count_ and not copy_.size() tells how many
        // bytes are valid.
        if (copy_.size() < want)
            copy_.resize(want);
        copy_offset_ = offset;
        copy_count_ = file_.read(offset, copy_.data(), want);
        return copy_count_ >= count ? copy_.data() : nullptr;
    }

    void read_by_copy() override
    {
        map_ = false;
        window_.unmap();
    }

private:
    // The bytes where the last view holds them, else null.
    const uint8_t* held(uint64_t offset, size_t count)
    {
        if (window_.failed())
            throw Error(kInputChangedText);
        if (const uint8_t* p = map_ ? window_.mapped(offset, count) : nullptr)
            return p;
        return copied(offset, count);
    }
    const uint8_t* copied(uint64_t offset, size_t count) const
    {
        // Testing count first keeps copy_count_ - count from wrapping: with 256 bytes held from
        // 1000, a request for 100 at 1200 fails because 200 exceeds 156.
        return offset >= copy_offset_ && count <= copy_count_ && offset - copy_offset_ <= copy_count_ - count
                   ? copy_.data() + (offset - copy_offset_)
                   : nullptr;
    }

    platform::InputFile file_;
    uint64_t known_size_ = 0; // the size when last asked
    platform::FileWindow window_;
    bool map_ = true;
    // The bytes of the last view by copy.
    std::vector<uint8_t> copy_;
    uint64_t copy_offset_ = 0;
    size_t copy_count_ = 0;
};

class MemoryReader final : public InputReader {
public:
    MemoryReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    explicit MemoryReader(std::vector<uint8_t> bytes)
        : owned_(std::move(bytes)), data_(owned_.data()), size_(owned_.size())
    {
    }

    uint64_t size() override { return size_; }

    size_t read(uint64_t offset, uint8_t* to, size_t count) override
    {
        if (offset >= size_)
            return 0;
        const size_t n = std::min<size_t>(count, size_ - size_t(offset));
        if (n > 0)
            std::memcpy(to, data_ + offset, n);
        return n;
    }

    const uint8_t* view(uint64_t offset, size_t count) override
    {
        return within(offset, count, size_) ? data_ + offset : nullptr;
    }

private:
    // Must stay ahead of data_ and size_: members are initialised in declaration order, and the
    // owning constructor takes both from owned_.
    std::vector<uint8_t> owned_;
    const uint8_t* data_;
    size_t size_;
};

} // namespace

std::unique_ptr<InputReader> open_file_reader(const std::string& path) { return std::make_unique<FileReader>(path); }

std::unique_ptr<InputReader> memory_reader(const uint8_t* data, size_t size)
{
    return std::make_unique<MemoryReader>(data, size);
}

std::unique_ptr<InputReader> memory_reader(std::vector<uint8_t> bytes)
{
    return std::make_unique<MemoryReader>(std::move(bytes));
}

} // namespace velmora
