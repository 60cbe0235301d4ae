#pragma once
// The language codes of ISO 639-2: its bibliographic (B) and terminology (T)
// codes, and qaa-qtz, the range it reserves for local use.

#include <string_view>

namespace velmora {

// True for a code of ISO 639-2 in lower case ("deu", "ger", "qaa"); false for
// any other three letters ("xyz") and for upper case.
bool is_iso639_2_code(std::string_view code);

} // namespace velmora
