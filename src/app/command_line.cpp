/*
 * Turns the words after the program path into a CommandLine. parse_command_line walks them once:
 * option_word tells option words from plain ones, and the plain words behind an option are
 * gathered into its value before that value is stored.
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
    // Only the first "=" splits: "--file=/a=b" is looked up as "--file" with the value "/a=b". A
    // word such as "/file=x" matches no entry and counts as a path.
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
    if (word.starts_with("--"))
        return OptionWord{Option::other, inline_value};
    return std::nullopt;
}

} // namespace

bool parse_command_line(std::span<const std::string> arguments, CommandLine& result)
{
    size_t i = 0;
    // Words before the first option belong to no option.
    while (i < arguments.size() && !option_word(arguments[i]))
        ++i;

    while (i < arguments.size()) {
        // Both loops over i stop only at an option word or at the end, so the optional holds a
        // value here.
        OptionWord word = *option_word(arguments[i++]);
        std::string value;
        bool has_value = false;
        if (word.inline_value) {
            value = *word.inline_value;
            has_value = true;
        }
        // Following words also extend an inline value: "--file=/a" and "b" give "/a b".
        for (; i < arguments.size() && !option_word(arguments[i]); ++i) {
            if (has_value)
                value += ' ';
            value += arguments[i];
            has_value = true;
        }
        switch (word.option) {
        // An option without words stores an empty value, which also replaces an earlier one.
        case Option::file: result.start_file = value; break;
        case Option::skin: result.skin = value; break;
        case Option::lang: result.language_name = value; break;
        case Option::help: result.help = true; break;
        case Option::version: result.version = true; break;
        case Option::other: break;
        }
    }
    return !result.start_file.empty();
}

std::vector<std::string> argument_words(int argc, const char* const* argv)
{
    std::vector<std::string> words;
    // Index 0 is the program path. A null entry becomes an empty word.
    for (int i = 1; i < argc; ++i)
        words.emplace_back(argv[i] ? argv[i] : "");
    return words;
}

} // namespace velmora
