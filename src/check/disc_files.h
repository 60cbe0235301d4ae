#pragma once
// The files of a disc, read alike from a folder or from a UDF image (ECMA-167
// with the UDF 2.50 metadata partition, as Blu-ray discs are). Paths are
// relative to the disc's root with "/" between names ("BDMV/PLAYLIST");
// names match without regard to case, as discs made elsewhere may use
// capitals.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora::check {

class DiscFiles {
public:
    virtual ~DiscFiles() = default;

    // The names of the regular files in a folder; empty when there is no such folder.
    virtual std::vector<std::string> list(const std::string& folder) const = 0;
    virtual bool is_folder(const std::string& path) const = 0;
    // The size of a file, or -1 when there is none.
    virtual int64_t size(const std::string& path) const = 0;
    // Hands the file's bytes to `sink` in order, piece by piece, until it
    // returns false. Raises velmora::Error when the file cannot be read.
    virtual void read(const std::string& path, const std::function<bool(const uint8_t*, size_t)>& sink) const = 0;
    // The bytes of every file on the disc.
    virtual uint64_t total_bytes() const = 0;

    std::vector<uint8_t> read_all(const std::string& path) const;
};

// A folder that holds BDMV, or BDMV itself.
std::unique_ptr<DiscFiles> open_folder(const std::filesystem::path& folder);
// A UDF image file. Raises velmora::Error "not a UDF image" (and texts that
// name a damaged structure) when it cannot be read as one.
std::unique_ptr<DiscFiles> open_udf_image(const std::filesystem::path& image);

} // namespace velmora::check
