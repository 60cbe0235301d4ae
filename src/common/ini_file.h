#pragma once
// Reader of INI text files with the private-profile rules: "[name]" opens a
// section, "key=value" gives a value, section and key names match without
// regard to (ASCII) case, blanks around names and values are dropped and a
// value written in double quotes loses the quotes (so that a translation can
// keep a trailing blank). Lines starting with ";" are comments. The first
// occurrence of a key wins. Files are UTF-8; a byte-order mark is skipped.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Larger files are not read: no settings or language file comes near it.
inline constexpr std::uintmax_t kMaxIniFileSize = 16 * 1024 * 1024;

class IniFile {
public:
    IniFile() = default;
    // Parses text held in memory.
    static IniFile parse(std::string_view text);
    // Reads a file; a missing, unreadable or oversized file gives an empty
    // IniFile, with the reason in *error when error is not null.
    static IniFile load(const std::filesystem::path& file, std::string* error = nullptr);

    std::optional<std::string> value(std::string_view section, std::string_view key) const;

private:
    struct Entry {
        std::string section;
        std::string key;
        std::string value;
    };
    std::vector<Entry> entries_;
};

// The value of section/key in file, or default_value when the file or key is
// missing, cut like a fixed buffer of buffer_size bytes (so at most
// buffer_size - 1 bytes; never inside a UTF-8 character).
std::string read_profile_string(const std::filesystem::path& file, std::string_view section, std::string_view key,
                                std::string_view default_value, size_t buffer_size);

// Cuts text to at most max_bytes bytes without splitting a UTF-8 character.
void cut_utf8(std::string& text, size_t max_bytes);

} // namespace velmora
