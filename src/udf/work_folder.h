#pragma once
// What a job run needs around the image: the volume label as the job window
// keeps it, and the folder named after an image path.

#include <string>

namespace velmora::udf {

inline constexpr char kDefaultLabel[] = "BDVideo";

// The first 32 characters (UTF-8 characters, not bytes) of a label.
std::string cut_label(const std::string& label);

// The folder the BDMV tree is authored into for an image path: the path
// without a final extension of up to three characters after its last ".",
// ending with "/". "out/disc.iso" gives "out/disc/", "out/film.m2ts" gives
// "out/film.m2ts/". A dot that starts the name or sits in a folder name is
// not an extension.
std::string derive_work_folder(const std::string& image_path);

} // namespace velmora::udf
