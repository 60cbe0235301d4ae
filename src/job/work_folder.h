#pragma once
// What a job run needs around the image: the volume label as the job window
// keeps it, and the folder named after an image path.

#include <cstddef>
#include <string>

namespace velmora::job {

inline constexpr char kDefaultLabel[] = "BDVideo";

// The longest label, in characters, for the window and velmora-cli alike:
// what every identifier of the image holds whole. The logical volume
// identifier would take 126, but the primary volume descriptor's and the
// file set's 32-byte identifiers hold a compression byte, 30 characters and
// their length, and a disc whose identifiers differ shows another name on
// each system.
inline constexpr std::size_t kLabelMaxCharacters = 30;

// The number of characters (UTF-8 characters, not bytes) of a label.
inline std::size_t label_characters(const std::string& label)
{
    std::size_t characters = 0;
    for (unsigned char c : label)
        characters += (c & 0xC0) != 0x80; // continuation bytes belong to the character before
    return characters;
}

// The first kLabelMaxCharacters characters of a label.
inline std::string cut_label(const std::string& label)
{
    std::size_t at = 0;
    for (std::size_t characters = 0; at < label.size() && characters < kLabelMaxCharacters; ++characters) {
        ++at;
        while (at < label.size() && (static_cast<unsigned char>(label[at]) & 0xC0) == 0x80)
            ++at; // continuation bytes belong to the same character
    }
    return label.substr(0, at);
}

// The folder the BDMV tree is authored into for an image path: the path
// without a final extension of up to three characters after its last ".",
// ending with "/". "out/disc.iso" gives "out/disc/", "out/film.m2ts" gives
// "out/film.m2ts/". A dot that starts the name or sits in a folder name is
// not an extension.
inline std::string derive_work_folder(const std::string& image_path)
{
    // Only a dot in the file name counts, and only an extension of up to
    // three characters after it is cut off; a short path without one must
    // not become "/".
    const std::size_t slash = image_path.rfind('/');
    const std::size_t dot = image_path.rfind('.');
    const bool in_name = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    std::string stem = in_name ? image_path.substr(0, dot) : image_path;
    if (stem.size() + 4 < image_path.size())
        stem = image_path;
    if (stem.empty() || stem.back() != '/')
        stem += '/';
    return stem;
}

} // namespace velmora::job
