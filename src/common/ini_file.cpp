/*
 * Turns INI text into a flat list of entries in file order, each with its section's name, and
 * answers a lookup by walking that list from the front. load() bounds the size, reads the file
 * into memory and hands it to parse(); read_profile_string() does this afresh at every call and
 * then cuts the result. A file that cannot be opened gives an empty list, so the lookup falls back
 * to the default.
 */
#include "common/ini_file.h"

#include <fstream>
#include <system_error>

namespace velmora {

namespace {

// Only the bytes A to Z are folded, whatever the locale; the bytes of other UTF-8 characters must
// match exactly.
bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string_view trim(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n\f\v";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

} // namespace

void cut_utf8(std::string& text, size_t max_bytes)
{
    if (text.size() <= max_bytes)
        return;
    // text[end] exists because the text is longer than max_bytes. Take "a" and a two-byte
    // character, cut to 2 bytes: byte 2 is a continuation, so end goes back to 1 and only "a"
    // stays.
    size_t end = max_bytes;
    // Step back over continuation bytes (10xxxxxx) to the start of the
    // character that would be split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
}

IniFile IniFile::parse(std::string_view text)
{
    IniFile file;
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);

    std::string section;
    bool in_section = false;
    while (!text.empty()) {
        // The last line may lack a newline: end is then npos, and the whole rest is taken.
        size_t end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            size_t close = line.find(']');
            section = std::string(trim(line.substr(1, close == std::string_view::npos ? line.npos : close - 1)));
            in_section = true;
            continue;
        }
        size_t equals = line.find('=');
        if (!in_section || equals == std::string_view::npos)
            continue;
        // The split is at the first "=", so a value may hold more of them. Trimming comes before
        // the quotes are removed, which keeps the blanks inside them.
        std::string_view value = trim(line.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        file.entries_.push_back({section, std::string(trim(line.substr(0, equals))), std::string(value)});
    }
    return file;
}

IniFile IniFile::load(const std::filesystem::path& file, std::string* error)
{
    std::error_code ec;
    std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) {
        if (error)
            *error = ec.message();
        return {};
    }
    if (size > kMaxIniFileSize) {
        if (error)
            *error = "file larger than 16 MiB";
        return {};
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (error)
            *error = "cannot be opened";
        return {};
    }
    // Read no more than the size found above, even if the file grows.
    std::string text(static_cast<size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file that shrank since its size was taken gives fewer bytes; the unread zeros are dropped.
    text.resize(static_cast<size_t>(in.gcount()));
    return parse(text);
}

std::optional<std::string> IniFile::value(std::string_view section, std::string_view key) const
{
    for (const Entry& entry : entries_) {
        if (equal_ignoring_case(entry.section, section) && equal_ignoring_case(entry.key, key))
            return entry.value;
    }
    return std::nullopt;
}

std::string read_profile_string(const std::filesystem::path& file, std::string_view section, std::string_view key,
                                std::string_view default_value, size_t buffer_size)
{
    std::optional<std::string> found = IniFile::load(file).value(section, key);
    std::string result = found ? std::move(*found) : std::string(default_value);
    // One byte is left for the terminator of the fixed buffer imitated here; a size of 0 means no
    // cut.
    if (buffer_size > 0)
        cut_utf8(result, buffer_size - 1);
    return result;
}

} // namespace velmora
