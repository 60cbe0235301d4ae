// The GUI program's command line: the input split at NUL bytes into argv
// words, through argument_words and parse_command_line.

#include "app/command_line.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> words;
    std::string word;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += char(data[i]);
        }
    }
    if (size > 0)
        words.push_back(word);

    std::vector<const char*> argv{"velmora"};
    for (const std::string& w : words)
        argv.push_back(w.c_str());
    argv.push_back(nullptr);
    const std::vector<std::string> arguments = velmora::argument_words(int(argv.size() - 1), argv.data());

    velmora::CommandLine result;
    const bool has_file = velmora::parse_command_line(arguments, result);
    // A file to start with is reported exactly when one was given: a
    // "/file" value or a word before the first option.
    if (has_file == (result.start_file.empty() && result.bare_files.empty()))
        __builtin_trap();
    // Each file to start with is one the line named.
    for (const std::string& file : velmora::start_files(result, [](const std::string&) { return false; }))
        if (file.empty())
            __builtin_trap();
    return 0;
}
