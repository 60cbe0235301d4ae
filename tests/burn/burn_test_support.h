#pragma once
// Helpers of the burning tests: the log lines of a test, a listener that
// records the workers' messages, a prompter that answers from a script, and
// simulated recorders written into an INI file of a test's TempFolder.

#include "burn/burn_context.h"
#include "burn/device_list.h"
#include "burn/listener.h"
#include "support/files.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <unistd.h>
#include <string>
#include <vector>

namespace velmora::test {

// Global because the receiver is a plain function with no object to write into; inline gives the
// test files that include this header one shared copy.
inline std::mutex g_log_mutex;
inline std::vector<std::string> g_log_lines;

inline void capture_line(int, const char* text)
{
    std::lock_guard lock(g_log_mutex);
    g_log_lines.emplace_back(text);
}

// The context of the burner parts a test makes: English texts, the log
// lines kept for LogCapture.
inline BurnContext log_context() { return {{}, {}, capture_line}; }

// The log lines of the burner parts made with log_context(), from the
// capture's start.
class LogCapture {
public:
    LogCapture()
    {
        std::lock_guard lock(g_log_mutex);
        g_log_lines.clear();
    }

    std::vector<std::string> lines() const
    {
        std::lock_guard lock(g_log_mutex);
        return g_log_lines;
    }
    // Matches a whole line, not a part of one; use has_prefix when the end of the line varies.
    bool has(const std::string& text) const
    {
        const auto all = lines();
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    bool has_prefix(const std::string& prefix) const
    {
        for (const std::string& line : lines())
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    // The index of the first line starting with prefix at or after from; -1 if none.
    int find_prefix(const std::string& prefix, int from = 0) const
    {
        const auto all = lines();
        for (size_t i = static_cast<size_t>(std::max(from, 0)); i < all.size(); ++i)
            if (all[i].rfind(prefix, 0) == 0)
                return static_cast<int>(i);
        return -1;
    }
    // The index of the first line equal to text at or after from; -1 if none.
    int find(const std::string& text, int from = 0) const
    {
        const auto all = lines();
        for (size_t i = static_cast<size_t>(std::max(from, 0)); i < all.size(); ++i)
            if (all[i] == text)
                return static_cast<int>(i);
        return -1;
    }
};

// Stores a callback as its name, followed by a space and the value if it has one, for example
// "erase_started 30". Tests compare these strings, so changing their form breaks the expectations.
class RecordingListener : public BurnListener {
public:
    void devices_found() override { note("devices_found"); }
    void erase_done() override { note("erase_done"); }
    void disc_not_blank(int value) override { note("disc_not_blank " + std::to_string(value)); }
    void erase_started(unsigned seconds) override { note("erase_started " + std::to_string(seconds)); }
    void burn_done() override { note("burn_done"); }
    void burn_failed(const std::string& text) override { note("burn_failed " + text); }
    void erase_failed(const std::string& text) override { note("erase_failed " + text); }

    std::vector<std::string> messages() const
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    void note(std::string message)
    {
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(message));
    }
    // Mutable so that the const messages() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
};

// A question is recorded with its kind in front and takes the next answer from the queue; a plain
// box is recorded and takes none.
class ScriptedPrompter : public Prompter {
public:
    explicit ScriptedPrompter(std::deque<BoxAnswer> answers = {}) : answers_(std::move(answers)) {}

    void show(const std::string& text, BoxIcon) override { record("box: " + text); }
    BoxAnswer ask_yes_no(const std::string& text) override
    {
        record("yes/no: " + text);
        return next();
    }
    BoxAnswer ask_yes_no_cancel(const std::string& text) override
    {
        record("yes/no/cancel: " + text);
        return next();
    }
    std::vector<std::string> boxes() const
    {
        std::lock_guard lock(mutex_);
        return boxes_;
    }

private:
    void record(std::string text)
    {
        std::lock_guard lock(mutex_);
        boxes_.push_back(std::move(text));
    }
    BoxAnswer next()
    {
        std::lock_guard lock(mutex_);
        // An exhausted script answers cancel, also to a yes/no question, so an unexpected extra
        // question does not block the test or crash on an empty queue.
        if (answers_.empty())
            return BoxAnswer::cancel;
        const BoxAnswer answer = answers_.front();
        answers_.pop_front();
        return answer;
    }
    mutable std::mutex mutex_;
    std::deque<BoxAnswer> answers_;
    std::vector<std::string> boxes_;
};

// A libburn "stdio:" pseudo-drive that writes to a file of the folder: the
// one extra drive a scan finds while the object lives (simulated recorders off).
class PseudoDrive {
public:
    PseudoDrive(const TempFolder& folder, const std::string& file) : address_("stdio:" + (folder / file).string())
    {
        ::unsetenv("VELMORA_SIMULATED_RECORDERS");
        ::setenv("VELMORA_EXTRA_DRIVES", address_.c_str(), 1);
    }
    ~PseudoDrive() { ::unsetenv("VELMORA_EXTRA_DRIVES"); }
    PseudoDrive(const PseudoDrive&) = delete;
    PseudoDrive& operator=(const PseudoDrive&) = delete;

    const std::string& address() const { return address_; }
    // Scans and gives the drive's record, selected; nothing when the scan
    // does not find it.
    std::optional<DiscInfo> scan(DeviceList& devices) const
    {
        devices.start_device_scan(nullptr, 0);
        devices.wait_for_scan();
        for (int i = 0; i < devices.device_count(); ++i) {
            DiscInfo info;
            devices.disc_info(i, &info);
            if (info.address.device == address_) {
                devices.select_device(i);
                return info;
            }
        }
        return std::nullopt;
    }

private:
    std::string address_;
};

// Writes the recorders' INI text (each a block of "key=value" lines) and
// points VELMORA_SIMULATED_RECORDERS at it while the object lives.
class SimulatedRecorders {
public:
    SimulatedRecorders(const TempFolder& folder, const std::vector<std::string>& recorders)
    {
        // Lets several recorder sets share a folder without overwriting each other's file.
        static int counter = 0;
        file_ = folder / ("recorders" + std::to_string(++counter) + ".ini");
        std::ofstream out(file_);
        // The count must match the sections that follow, numbered from 0: two recorders give
        // count=2, then [Recorder0] and [Recorder1].
        out << "[Recorders]\ncount=" << recorders.size() << "\n";
        for (size_t i = 0; i < recorders.size(); ++i)
            out << "[Recorder" << i << "]\n" << recorders[i] << "\n";
        // Closing flushes the text to disc before the variable makes the file known to readers.
        out.close();
        ::setenv("VELMORA_SIMULATED_RECORDERS", file_.c_str(), 1);
    }
    ~SimulatedRecorders() { ::unsetenv("VELMORA_SIMULATED_RECORDERS"); }

private:
    std::filesystem::path file_;
};

// Bytes that differ from block to block, so a misplaced block shows.
inline std::vector<uint8_t> image_bytes(size_t size)
{
    std::vector<uint8_t> bytes(size);
    uint32_t x = 0x12345678;
    for (auto& b : bytes) {
        x = x * 1664525 + 1013904223;
        // The top byte is taken because the low byte of such a generator repeats after at most 256
        // steps, which would make 2048-byte blocks identical. The fixed start value gives the same
        // bytes on each call.
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

// The count includes the descriptor that the listing itself holds open, so compare two calls,
// before and after, instead of relying on the absolute number.
inline int open_fd_count()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

} // namespace velmora::test
