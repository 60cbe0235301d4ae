#pragma once
// What a job run needs around the image: the volume label as the job window
// keeps it, and the folder named after an image path.

#include <cstddef>
#include <string>

namespace velmora::udf {

inline constexpr char kDefaultLabel[] = "BDVideo";

// The longest label, in characters: the disc's logical volume identifier
// holds it whole (the 32-byte volume identifiers hold its first 30).
inline constexpr std::size_t kLabelMaxCharacters = 32;

// The number of characters (UTF-8 characters, not bytes) of a label.
std::size_t label_characters(const std::string& label);

// The first kLabelMaxCharacters characters of a label.
std::string cut_label(const std::string& label);

// The folder the BDMV tree is authored into for an image path: the path
// without a final extension of up to three characters after its last ".",
// ending with "/". "out/disc.iso" gives "out/disc/", "out/film.m2ts" gives
// "out/film.m2ts/". A dot that starts the name or sits in a folder name is
// not an extension.
std::string derive_work_folder(const std::string& image_path);

} // namespace velmora::udf
