#pragma once
// What the program around the burner hands it, as FFmpeg's contexts carry
// their logging: the texts a person reads, in the language they chose, and
// the program's log. burn/ holds only each text's key with its English words
// and each log line's format; the language files and the log file are the
// program's (the window and velmora-cli fill one from app/).

#include <cstdarg>
#include <functional>
#include <string>
#include <string_view>

namespace velmora {

// (key, English words) -> the text in the person's language.
using TextLookup = std::function<std::string(std::string_view key, std::string_view english)>;
// (level, line): 0 info, 2 warning, 3 error.
using LogFunction = std::function<void(int level, const char* line)>;

// A log line is cut to this size less one, as the program's log cuts it.
inline constexpr int kBurnLogLineSize = 4096;

struct BurnContext {
    // The boxes about recorders and discs (a language file's "DEVICE_INFO");
    // empty: the English words.
    TextLookup device_texts;
    // The words for a burn's failed step (its "VELMORA_DLG"); empty: English.
    TextLookup dialog_texts;
    // Where the log lines go, from any of the burner's threads; empty: nowhere.
    LogFunction log;

    std::string device_text(std::string_view key, std::string_view english) const
    {
        return device_texts ? device_texts(key, english) : std::string(english);
    }
    std::string dialog_text(std::string_view key, std::string_view english) const
    {
        return dialog_texts ? dialog_texts(key, english) : std::string(english);
    }
    // One log line made from a printf format; the line, as logged.
    std::string log_line(int level, const char* format, ...) const __attribute__((format(printf, 3, 4)));
    std::string log_vline(int level, const char* format, va_list args) const __attribute__((format(printf, 3, 0)));
};

} // namespace velmora
