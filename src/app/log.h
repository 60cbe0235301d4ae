#pragma once
// The one log of a run. Every part of the program reports through
// log_message; the text goes to the receivers registered for its channel.
// The only receiver in the program is write_log_line on channel 0, which
// appends a time-stamped line to "velmora.log".

#include <cstdint>
#include <filesystem>

namespace velmora {

// Receives (level, formatted text).
using LogReceiverFunction = void (*)(int level, const char* text);

// Formatted texts are cut to this size minus one for the terminating zero.
inline constexpr int kLogBufferSize = 4096;

// level: 0 info, 1 subinfo, 2 warning, 3 error (any other level is written
// as info). A text of kLogBufferSize bytes or more is cut at
// kLogBufferSize - 1 bytes.
void log_message(intptr_t channel, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

// A finished line on channel 0, for a part that is handed its log (the
// burner's BurnContext).
void log_line(int level, const char* text);

void clear_log_receivers();
// The same function may be added more than once; each registration is called.
void add_log_receiver(LogReceiverFunction function, intptr_t channel);

// The log-file writer: opens the file on its first line (creating it, never
// truncating it) and appends "YYYY-MM-DD hh:mm:ss\t<level word>\t<text>\r\n"
// in one write. Lines from several threads never mix.
void write_log_line(int level, const char* text);

// Appends the two empty lines that end a run, then closes the file. A later
// line opens it again.
void close_log();

// The file written by write_log_line; "velmora.log" (relative) until set.
// Setting it closes a file that is open under the old name.
void set_log_file_name(const std::filesystem::path& name);

// The word and tab written for a level.
const char* log_level_word(int level);

} // namespace velmora
