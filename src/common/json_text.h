#pragma once
// The one JSON string writer of every --json output (probe, devices, check)
// and of the progress lines. The documents are UTF-8; file names on Linux
// are bytes, so a byte that is no part of a well-formed UTF-8 sequence is
// written as the lone surrogate U+DC80 + byte ("\udcff" for 0xFF), the form
// Python's "surrogateescape" reads back into the same bytes (PEP 383).

#include <string>
#include <string_view>

namespace velmora {

// The "format_version" that every JSON document and progress line begins
// with; it counts up when a key changes its name, type or meaning (docs/json.md).
inline constexpr int kJsonFormatVersion = 1;

// `text` as a quoted JSON string.
std::string json_string(std::string_view text);

// A number of seconds, bytes per second and the like with `decimals` places
// ("null" for a value that is no number).
std::string json_number(double value, int decimals);

} // namespace velmora
