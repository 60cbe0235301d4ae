/*
 * Passes formatted messages to the receivers of a channel and, as a separate half, appends lines
 * to a file. The two halves meet only when write_log_line is registered as a receiver; until then
 * a message goes nowhere. Each half has its own mutex, and neither is held while the other is
 * taken.
 */
#include "app/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace velmora {

namespace {

struct LogReceiver {
    LogReceiverFunction function;
    intptr_t channel;
};

std::mutex receivers_mutex;
std::vector<LogReceiver> receivers;

// The file writer's state. One mutex serialises opening, writing and closing,
// so that the device-scan and burn threads never cut into each other's lines.
enum class FileState { not_open, open, invalid };

std::mutex file_mutex;
std::filesystem::path file_name = "velmora.log";
FileState file_state = FileState::not_open;
int file_descriptor = -1;

// A write may take only part of the data: if 60 of 100 bytes go out, the loop goes on with the
// remaining 40. An interrupted call is repeated.
void write_all(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return; // the line is lost; the log never stops the program
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
}

// The caller must hold file_mutex, which cannot be locked twice by one thread. This also clears
// the invalid state, so the next line tries to open the file again.
void close_file_locked()
{
    if (file_descriptor >= 0)
        ::close(file_descriptor);
    file_descriptor = -1;
    file_state = FileState::not_open;
}

} // namespace

const char* log_level_word(int level)
{
    static constexpr const char* words[] = {"info\t", "subinfo\t", "warning\t", "error\t"};
    if (level < 0 || level > 3)
        return words[0];
    return words[level];
}

void log_message(intptr_t channel, int level, const char* format, ...)
{
    char text[kLogBufferSize] = {};
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf keeps the first kLogBufferSize - 1 bytes of a longer text.
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);

    std::vector<LogReceiver> targets;
    {
        // The receivers are called from a copy, after the mutex is released, so a receiver may
        // itself log or register another without a deadlock.
        std::lock_guard lock(receivers_mutex);
        targets = receivers;
    }
    for (const LogReceiver& receiver : targets) {
        if (receiver.channel == channel)
            receiver.function(level, text);
    }
}

// Passing the text through "%s" keeps a percent sign in it from being read as a conversion.
void log_line(int level, const char* text) { log_message(0, level, "%s", text); }

void clear_log_receivers()
{
    std::lock_guard lock(receivers_mutex);
    receivers.clear();
}

void add_log_receiver(LogReceiverFunction function, intptr_t channel)
{
    if (!function)
        return;
    std::lock_guard lock(receivers_mutex);
    receivers.push_back({function, channel});
}

void write_log_line(int level, const char* text)
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d\t", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);

    std::string line = stamp;
    line += log_level_word(level);
    line += text ? text : "";
    line += "\r\n";

    std::lock_guard lock(file_mutex);
    if (file_state == FileState::not_open) {
        // Append mode: every write lands at the end, also when another
        // process has the same log open.
        file_descriptor = ::open(file_name.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        // A failed open is remembered, so later lines are dropped without another try until the
        // log is closed or renamed.
        file_state = file_descriptor >= 0 ? FileState::open : FileState::invalid;
    }
    if (file_state == FileState::open)
        write_all(file_descriptor, line.data(), line.size());
}

void close_log()
{
    std::lock_guard lock(file_mutex);
    // If no line has opened the file, nothing is written and no file is created.
    if (file_state == FileState::open)
        write_all(file_descriptor, "\r\n\r\n", 4);
    close_file_locked();
}

void set_log_file_name(const std::filesystem::path& name)
{
    std::lock_guard lock(file_mutex);
    close_file_locked();
    file_name = name;
}

} // namespace velmora
