#include "udf/work_folder.h"

namespace velmora::udf {

std::size_t label_characters(const std::string& label)
{
    std::size_t characters = 0;
    for (unsigned char c : label)
        characters += (c & 0xC0) != 0x80; // continuation bytes belong to the character before
    return characters;
}

std::string cut_label(const std::string& label)
{
    std::size_t at = 0;
    for (std::size_t characters = 0; at < label.size() && characters < kLabelMaxCharacters; ++characters) {
        ++at;
        while (at < label.size() && (static_cast<unsigned char>(label[at]) & 0xC0) == 0x80)
            ++at; // continuation bytes belong to the same character
    }
    return label.substr(0, at);
}

std::string derive_work_folder(const std::string& image_path)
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

} // namespace velmora::udf
