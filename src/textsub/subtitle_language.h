#pragma once
// The language a side subtitle file's name gives: "film.de.srt",
// "film.deu.srt", "film.German.srt" and "film.pt-BR.forced.srt" alike.

#include <filesystem>
#include <string>

namespace velmora::textsub {

// The ISO 639-2 code (terminology codes for ISO 639-1 ones and names: "de"
// and "German" are "deu"; a three-letter code is kept as it is), "und" where
// the name gives none.
std::string language_from_file_name(const std::filesystem::path& path);

} // namespace velmora::textsub
