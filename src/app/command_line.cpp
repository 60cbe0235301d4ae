/*
 * Turns argv into a CommandLine and then into the list of files to open. argument_words copies the
 * words, parse_command_line groups them by asking option_word where each option starts, and
 * start_files joins the file words back into paths with the caller's existence test. Parsing
 * reports no errors: unknown options are dropped with their values.
 */
#include "app/command_line.h"

#include <optional>
#include <string_view>

namespace velmora {

namespace {

enum class Option { file, skin, lang, help, version, other };

struct OptionWord {
    Option option;
    std::optional<std::string> inline_value; // from "--name=value"
};

constexpr struct {
    std::string_view word;
    Option option;
} kOptionWords[] = {
    {"/file", Option::file},  {"/skin", Option::skin},  {"/lang", Option::lang},  {"--file", Option::file},
    {"--skin", Option::skin}, {"--lang", Option::lang}, {"--help", Option::help}, {"--version", Option::version},
};

// Only the three slash names are options: any other word starting with "/"
// is a path. Every word starting with "--" is an option.
std::optional<OptionWord> option_word(std::string_view word)
{
    // Stays unset without "=", while "--skin=" yields a present but empty string. "--lang=German"
    // is split into "--lang" and "German"; "/lang=German" is not split, matches no entry and so
    // counts as a path.
    std::optional<std::string> inline_value;
    if (word.starts_with("--")) {
        size_t equals = word.find('=');
        if (equals != std::string_view::npos) {
            inline_value = std::string(word.substr(equals + 1));
            word = word.substr(0, equals);
        }
    }
    for (const auto& entry : kOptionWords) {
        if (entry.word == word)
            return OptionWord{entry.option, inline_value};
    }
    // An unknown option must still count as one, or its word and those after it would be joined to
    // the value before it.
    if (word.starts_with("--"))
        return OptionWord{Option::other, inline_value};
    return std::nullopt;
}

} // namespace

bool parse_command_line(std::span<const std::string> arguments, CommandLine& result)
{
    size_t i = 0;
    // Words before the first option are files.
    for (; i < arguments.size() && !option_word(arguments[i]); ++i)
        if (!arguments[i].empty())
            result.bare_files.push_back(arguments[i]);

    while (i < arguments.size()) {
        // The optional holds a value here: the loop above stops only at an option word or the end,
        // and so does the one below.
        OptionWord word = *option_word(arguments[i++]);
        std::string value;
        std::vector<std::string> words;
        bool has_value = false;
        if (word.inline_value) {
            value = *word.inline_value;
            words.push_back(value);
            has_value = true;
        }
        for (; i < arguments.size() && !option_word(arguments[i]); ++i) {
            if (has_value)
                value += ' ';
            value += arguments[i];
            words.push_back(arguments[i]);
            has_value = true;
        }
        switch (word.option) {
        case Option::file:
            result.start_file = value;
            result.file_words = value.empty() ? std::vector<std::string>{} : std::move(words);
            break;
        case Option::skin: result.skin = value; break;
        case Option::lang: result.language_name = value; break;
        case Option::help: result.help = true; break;
        case Option::version: result.version = true; break;
        case Option::other: break;
        }
    }
    return !result.start_file.empty() || !result.bare_files.empty();
}

std::vector<std::string> start_files(const CommandLine& line, const std::function<bool(const std::string&)>& exists)
{
    std::vector<std::string> files = line.bare_files;
    const std::vector<std::string>& words = line.file_words;
    for (size_t i = 0; i < words.size();) {
        // The longest run from word i that names a file; the word alone else.
        size_t end = i + 1;
        // A miss does not end the search, since a longer run may exist: for "My" and
        // "Videos/a.ts", "My" fails and "My Videos/a.ts" sets end to i + 2. Without a hit end
        // stays i + 1, so the outer loop still advances.
        std::string joined;
        for (size_t j = i; j < words.size(); ++j) {
            joined += (j == i ? "" : " ") + words[j];
            if (exists(joined))
                end = j + 1;
        }
        std::string file;
        for (size_t j = i; j < end; ++j)
            file += (j == i ? "" : " ") + words[j];
        if (!file.empty())
            files.push_back(file);
        i = end;
    }
    return files;
}

std::vector<std::string> argument_words(int argc, const char* const* argv)
{
    std::vector<std::string> words;
    // Starts at 1 to skip the program path; a null entry becomes an empty word, as a string cannot
    // be built from null.
    for (int i = 1; i < argc; ++i)
        words.emplace_back(argv[i] ? argv[i] : "");
    return words;
}

} // namespace velmora
