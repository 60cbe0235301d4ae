#pragma once
// Language files and the text lookup. A language file is any "*.ini" in the
// language folder whose "Info"/"Language" value names the language; its
// sections "VELMORA_DLG" (the job window) and "DEVICE_INFO" (disc burning)
// hold the user-visible texts by key. Every text has its English default
// built in, so the program runs in English without any file.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

inline constexpr std::string_view kDialogSection = "VELMORA_DLG";
inline constexpr std::string_view kDeviceSection = "DEVICE_INFO";

struct TextDefault {
    std::string_view section;
    std::string_view key;
    std::string_view text;
};

// Every key of both sections with its English text, in file order.
const std::vector<TextDefault>& text_defaults();
// The built-in English text of section/key; empty when the key is unknown.
std::string_view default_text(std::string_view section, std::string_view key);

// Replaces, in this order, "#13" by a line feed, "#19" by a tab and "#17" by
// a carriage return.
std::string replace_escape_codes(std::string text);

struct LanguageEntry {
    std::string name;      // "Info"/"Language" of the file
    std::string file_name; // the file's name without folder
};

class LanguageList {
public:
    // Appends every language file of folder (sorted by name, so the first of
    // two files declaring the same language is predictable). An empty folder
    // name does nothing.
    void load_languages(const std::filesystem::path& folder);
    // Picks the first entry whose name equals name exactly (case-sensitive).
    // An empty name, or one no entry has, keeps the current choice.
    void select_language(const std::string& name);

    // key of section in the selected file, at most 499 bytes, escape codes
    // replaced; default_value (escape codes replaced) when no file is
    // selected or it lacks the key. The file is read on every call.
    std::string get_text(std::string_view section, std::string_view key, std::string_view default_value) const;
    // The same with the built-in English default.
    std::string get_text(std::string_view section, std::string_view key) const;

    const std::filesystem::path& folder() const { return folder_; }
    const std::string& selected_name() const { return selected_name_; }
    const std::filesystem::path& selected_file() const { return selected_file_; }
    const std::vector<LanguageEntry>& entries() const { return entries_; }

private:
    std::filesystem::path folder_;
    std::string selected_name_;
    std::filesystem::path selected_file_;
    std::vector<LanguageEntry> entries_;
};

// The list of this run, filled at start-up.
LanguageList& language_list();

// Lookups in language_list(), for the windows.
std::string get_text(std::string_view section, std::string_view key, std::string_view default_value);
std::string get_text(std::string_view section, std::string_view key);
// The lookup of one section's texts, (key, English) -> text, for a part
// that is handed its texts (the burner's BurnContext).
std::function<std::string(std::string_view key, std::string_view english)> section_texts(std::string_view section);

} // namespace velmora
