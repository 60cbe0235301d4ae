#pragma once
// Everything inside the partition: the metadata file entries, the file set,
// the extended file entries with their extended attributes, and the file
// identifier records of each directory.

#include "udf/udf_layout.h"

#include <string>
#include <vector>

namespace velmora::udf {

// Extended file entry of the metadata file (file type 250) or of its mirror
// (251): one short_ad of region_blocks blocks at physical block region_start.
Sector make_metadata_file_entry(bool mirror, std::uint32_t region_blocks, std::uint32_t region_start,
                                std::uint32_t entry_block, const UdfTime& build_time);

// File set descriptor (metadata block 0) and its terminating descriptor (block 1).
std::array<Sector, 2> make_file_set(const std::string& label, const UdfTime& build_time);

// Extended file entry of a directory or a file; the root's dates are the build time.
Sector make_file_entry(const UdfNode& node, const UdfTime& build_time);

// A directory's file identifier records, the parent entry first, then one per
// child; zero-filled to whole blocks.
std::vector<std::uint8_t> make_directory_data(const UdfNode& dir);

// The metadata region (R blocks): file set, terminator, root entry, then each
// directory's identifier records and its children's entries.
std::vector<std::uint8_t> make_metadata_region(const UdfNode& root, const UdfLayout& layout, const std::string& label,
                                               const UdfTime& build_time);

} // namespace velmora::udf
