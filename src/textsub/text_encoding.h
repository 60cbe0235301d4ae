#pragma once
// The text of a subtitle file as UTF-8: UTF-8 with or without its byte
// order mark, UTF-16 with one, else a legacy 8-bit file read in the
// character set it is named in (Windows-1252 when none is named). Bytes that
// are no text (NUL, UTF-16 that does not pair) refuse the file.

#include <string>
#include <string_view>
#include <vector>

namespace velmora::textsub {

struct DecodedText {
    std::string utf8;     // without the byte order mark; lines end in "\n" only
    std::string encoding; // what it was read as: "UTF-8", "UTF-16LE", "windows-1252", ...
    // What a person should know of the reading (the character set guessed,
    // bytes it has no character for), one line each.
    std::vector<std::string> notes;
};

// The character sets `charset` may name, as one text for messages.
extern const char* const kKnownCharsetsText;

// Whether decode_subtitle_text reads `charset` (any case; "cp1251",
// "windows-1251" and "Windows_1251" alike), so that an option can be
// refused before any file is read.
bool is_known_charset(std::string_view charset);

// `charset` (empty: none named) applies to a file without a byte order mark
// that is not UTF-8. Throws Error with the reason (the caller names the file).
DecodedText decode_subtitle_text(std::string_view bytes, std::string_view charset = {});

} // namespace velmora::textsub
