#pragma once
// The image file being written: created under a temporary name beside its
// final name, written sector by sector (in order, or after a seek to a
// sector), and given its name by close() only when complete.

#include "common/error.h"
#include "common/new_file.h"
#include "udf/udf_descriptors.h"
#include "udf/udf_layout.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

namespace velmora::udf {

class ImageFile {
public:
    // Written under a temporary name beside path; close() gives it the name.
    // What is at path now was claimed for replacing; anything that appears
    // there while the image is made is someone else's and is not replaced.
    explicit ImageFile(const std::filesystem::path& path) : path_(path)
    {
        std::error_code ec;
        replace_ = std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
        if (!output_.create(path, ec))
            fail("cannot create image file", ec.value());
        // Unbuffered: the stream files' blocks go to the kernel as the muxer
        // hands them over, not copied once more into a buffer of our own.
        file_ = output_.stream();
    }
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    void write(std::span<const std::uint8_t> bytes)
    {
        if (bytes.empty())
            return;
        if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
            fail("cannot write image file");
        written_ += bytes.size();
    }
    void write_zero_sectors_until(std::uint64_t sector)
    {
        static const std::array<std::uint8_t, 32 * kSectorSize> zeros{};
        while (sectors() < sector) {
            const std::uint64_t n = std::min<std::uint64_t>(32, sector - sectors());
            write({zeros.data(), static_cast<std::size_t>(n * kSectorSize)});
        }
    }
    void write_sector_at(std::uint64_t sector, std::span<const std::uint8_t> bytes)
    {
        write_zero_sectors_until(sector);
        if (sectors() != sector)
            throw Error("image layout out of order");
        write(bytes);
    }
    std::uint64_t sectors() const { return written_ / kSectorSize; }
    // Moves to a sector already within or at the end of what was written.
    void seek_to_sector(std::uint64_t sector)
    {
        if (std::fflush(file_) != 0 || fseeko(file_, static_cast<off_t>(sector * kSectorSize), SEEK_SET) != 0)
            fail("cannot write image file");
        written_ = sector * kSectorSize;
    }
    std::FILE* stream() const { return file_; }
    // Bytes that went into the file at the current position past the buffer.
    void wrote_elsewhere(std::uint64_t bytes) { written_ += bytes; }
    [[noreturn]] void write_failed(int err) const { fail("cannot write image file", err); }
    void close()
    {
        file_ = nullptr;
        std::error_code ec;
        if (!output_.commit(ec, replace_ ? NewFile::Replace::yes : NewFile::Replace::no)) {
            if (ec == std::errc::file_exists)
                fail("a file appeared there while the image was made; it is kept, and the image is not", 0);
            fail("cannot write image file", ec.value());
        }
    }

private:
    [[noreturn]] void fail(const char* why, int err = errno) const
    {
        std::string text = why;
        if (err != 0)
            text += std::string(" (") + std::strerror(err) + ")";
        throw FileError(path_.string(), text);
    }

    std::filesystem::path path_;
    NewFile output_; // removes the temporary unless close() succeeded
    bool replace_ = false;
    std::FILE* file_ = nullptr;
    std::uint64_t written_ = 0;
};

// Everything of an image but the file data: the volume structures, the
// metadata file and its region up to the first data block (write_front), and
// from the anchor after the data to the end (write_tail).
VolumeFacts volume_facts(const UdfNode& root, const UdfLayout& layout, const std::string& label, const UdfTime& now,
                         const std::vector<std::uint8_t>& region);
void write_front(ImageFile& image, const VolumeFacts& facts, const UdfLayout& layout,
                 const std::vector<std::uint8_t>& region, const UdfTime& now);
void write_tail(ImageFile& image, const UdfLayout& layout, const std::vector<std::uint8_t>& region, const UdfTime& now);

} // namespace velmora::udf
