#pragma once
// The command line of the GUI program: "/file PATH...", "/skin FOLDER",
// "/lang LANGUAGE", also written "--file PATH" or "--file=PATH", and
// "--help", "--version"; the words before the first option are files too
// (a desktop entry's "velmora %F"). Options are whole argv words. A value is
// the words that follow, up to the next option word, joined by single
// blanks, so an unquoted path with a blank stays whole and a Unix path is
// never taken for an option. Values are kept verbatim (quotes too); the last
// occurrence of an option wins; other "--" options are read and ignored.

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace velmora {

struct CommandLine {
    std::string start_file;              // the "/file" value, its words joined
    std::vector<std::string> file_words; // the "/file" value's words
    std::vector<std::string> bare_files; // the words before the first option
    std::string skin;                    // the "/skin" value, empty when absent
    std::string language_name;           // the "/lang" value, empty when absent
    bool help = false;
    bool version = false;
};

// arguments are the words after the program's own path. Returns true when a
// file to start with was given.
bool parse_command_line(std::span<const std::string> arguments, CommandLine& result);

// The files to start with, in order: each word before the first option, then
// the "/file" value's words as the longest runs that, joined by blanks, name
// a file that exists (a word of its own where none does): "/file /home/me/My
// Videos/a.ts" is one file, "/file a.ts b.ts" two.
std::vector<std::string> start_files(const CommandLine& line, const std::function<bool(const std::string&)>& exists);

std::vector<std::string> argument_words(int argc, const char* const* argv);

} // namespace velmora
