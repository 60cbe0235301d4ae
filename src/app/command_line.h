#pragma once
// The command line of the GUI program: "/file PATH" (required), "/skin
// FOLDER", "/lang LANGUAGE", also written "--file PATH" or "--file=PATH",
// and "--help", "--version". Options are whole argv words. A value is the
// words that follow, up to the next option word, joined by single blanks, so
// an unquoted path with a blank stays whole and a Unix path is never taken
// for an option. Values are kept verbatim (quotes too); the last occurrence
// of an option wins; other "--" options are read and ignored.

#include <span>
#include <string>
#include <vector>

namespace velmora {

struct CommandLine {
    std::string start_file;
    std::string skin;          // the "/skin" value, empty when absent
    std::string language_name; // the "/lang" value, empty when absent
    bool help = false;
    bool version = false;
};

// arguments are the words after the program's own path. Returns true when a
// non-empty start file was given.
bool parse_command_line(std::span<const std::string> arguments, CommandLine& result);

std::vector<std::string> argument_words(int argc, const char* const* argv);

} // namespace velmora
