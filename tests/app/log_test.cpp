/*
 * Checks the log from message to file: formatting, the channels that pass a message to its
 * receivers, and the writer that appends lines to the log file. Receivers and the file name are
 * process-wide, so the fixture resets them around each test. Nothing reaches the file until
 * write_log_line is registered for the channel a message is sent on. The last test has several
 * threads log at once and checks that every line stays whole and in its thread's order.
 */
#include "app/log.h"

#include "support/files.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

using test::read_text;
using test::TempFolder;

// Every test starts with no receivers and its own log file.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears whatever receivers were registered earlier in the process, so a test sees only
        // those it adds itself.
        clear_log_receivers();
        set_log_file_name(folder.path() / "velmora.log");
    }
    void TearDown() override
    {
        // The file is closed before its name is changed and before the temporary folder is
        // destroyed.
        close_log();
        clear_log_receivers();
        set_log_file_name("velmora.log");
    }
    std::filesystem::path log_file() const { return folder.path() / "velmora.log"; }

    // The log split at CR LF; the last element is what follows the last one.
    std::vector<std::string> lines() const
    {
        // "a\r\nb\r\n" gives "a", "b" and "", so a log that ends properly has one element more
        // than it has lines.
        std::string text = read_text(log_file());
        std::vector<std::string> result;
        size_t start = 0;
        for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
            result.push_back(text.substr(start, at - start));
        result.push_back(text.substr(start));
        return result;
    }

    TempFolder folder;
};

// Group 1 is the level word, group 2 the message. The dot does not match a line break, so a stray
// one inside a line fails the match.
const std::regex kLinePattern(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\t(info|subinfo|warning|error)\t(.*))");

TEST_F(LogTest, LineHasStampLevelWordAndText)
{
    add_log_receiver(write_log_line, 0);
    struct {
        int level;
        // Levels outside 0 to 3, such as 7 and -1, are written as info.
        const char* word;
    } cases[] = {{0, "info"}, {1, "subinfo"}, {2, "warning"}, {3, "error"}, {7, "info"}, {-1, "info"}};
    for (const auto& c : cases)
        log_message(0, c.level, "level %d, %s, %lld, %02X", c.level, "text", -5000000000LL, 0xAB);

    std::vector<std::string> written = lines();
    // An ASSERT, because the loop below indexes written by the number of cases.
    ASSERT_EQ(written.size(), std::size(cases) + 1);
    EXPECT_EQ(written.back(), ""); // the file ends with CR LF
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(written[i], match, kLinePattern)) << written[i];
        EXPECT_EQ(match[1], cases[i].word);
        EXPECT_EQ(match[2], "level " + std::to_string(cases[i].level) + ", text, -5000000000, AB");
    }
}

TEST_F(LogTest, NothingIsWrittenBeforeTheWriterIsRegistered)
{
    log_message(0, 0, "too early");
    // Registered for channel 5 while the messages go to channel 0, so the file is not even
    // created.
    add_log_receiver(write_log_line, 5);
    log_message(0, 0, "channel 0 has no receiver yet");
    EXPECT_FALSE(std::filesystem::exists(log_file()));
}

TEST_F(LogTest, ReceiversAreCalledInRegistrationOrderForTheirChannel)
{
    // Static, so that the lambdas can use it without a capture.
    static std::vector<std::string> calls;
    // A static list outlives the test, and a repeated run would otherwise find the old calls in
    // it.
    calls.clear();
    add_log_receiver([](int level, const char* text) { calls.push_back("a" + std::to_string(level) + text); }, 0);
    add_log_receiver([](int, const char* text) { calls.push_back(std::string("other ") + text); }, 1);
    add_log_receiver([](int level, const char* text) { calls.push_back("b" + std::to_string(level) + text); }, 0);
    add_log_receiver([](int level, const char* text) { calls.push_back("a" + std::to_string(level) + text); }, 0);
    log_message(0, 2, "x");
    // The receiver on channel 1 is skipped, and the third on channel 0 is called although it does
    // the same as the first.
    EXPECT_EQ(calls, (std::vector<std::string>{"a2x", "b2x", "a2x"}));
}

TEST_F(LogTest, LongMessageIsCutAtTheBufferWithEverythingBeforeKept)
{
    static std::string received;
    add_log_receiver([](int, const char* text) { received = text; }, 0);
    // Counting numbers instead of one repeated letter, so that a lost or shifted piece shows in
    // the comparison.
    std::string long_text;
    for (int i = 0; long_text.size() < 5000; ++i)
        long_text += std::to_string(i) + ",";
    log_message(0, 0, "%s", long_text.c_str());
    // One character of the buffer goes to the terminating zero, which leaves kLogBufferSize - 1
    // for text.
    EXPECT_EQ(received, long_text.substr(0, kLogBufferSize - 1));

    // The longest text that still fits has to arrive uncut.
    std::string exact(kLogBufferSize - 1, 'x');
    log_message(0, 0, "%s", exact.c_str());
    EXPECT_EQ(received, exact);
}

TEST_F(LogTest, ExistingLogKeepsItsLinesAndCloseEndsWithTwoEmptyLines)
{
    // The temporary stream is closed at the end of this statement, so the old line is on disk
    // before the log opens the file.
    std::ofstream(log_file(), std::ios::binary) << "old line\r\n";
    add_log_receiver(write_log_line, 0);
    log_message(0, 0, "new line");
    close_log();

    std::vector<std::string> written = lines();
    // Two text lines, the two empty lines added by close_log, and the empty rest after the last
    // line break.
    ASSERT_EQ(written.size(), 5u);
    EXPECT_EQ(written[0], "old line");
    EXPECT_TRUE(written[1].ends_with("\tinfo\tnew line"));
    EXPECT_EQ(written[2], "");
    EXPECT_EQ(written[3], "");
    EXPECT_EQ(written[4], "");
    EXPECT_TRUE(read_text(log_file()).ends_with("new line\r\n\r\n\r\n"));

    // Closing again without a new line writes nothing more.
    close_log();
    EXPECT_TRUE(read_text(log_file()).ends_with("new line\r\n\r\n\r\n"));
}

TEST_F(LogTest, UnopenableFileDropsLinesSilently)
{
    set_log_file_name(folder.path() / "missing-folder" / "velmora.log");
    add_log_receiver(write_log_line, 0);
    log_message(0, 3, "lost");
    close_log();
    // The log does not create missing parent folders, and neither logging nor closing reports the
    // failure.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing-folder"));
}

TEST_F(LogTest, ConcurrentWritersGiveWholeLines)
{
    add_log_receiver(write_log_line, 0);
    constexpr int kThreads = 8;
    constexpr int kLines = 400;
    // Long lines make a torn write much more likely than short ones.
    const std::string padding(600, '.');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &padding] {
            for (int i = 0; i < kLines; ++i)
                log_message(0, t % 4, "thread %d line %d %s end", t, i, padding.c_str());
        });
    }
    // All threads must have finished before the file is read and before padding, which they hold
    // by reference, goes away.
    for (std::thread& thread : threads)
        thread.join();

    std::vector<std::string> written = lines();
    // 8 threads with 400 lines each make 3200 lines, plus the empty element at the end.
    ASSERT_EQ(written.size(), size_t(kThreads * kLines) + 1);
    std::vector<int> next(kThreads, 0);
    // Exactly 600 dots are required, so a line with a piece missing or mixed in fails. A single
    // digit is enough for the thread number while kThreads is at most 10.
    const std::regex text_pattern(R"(thread (\d) line (\d+) \.{600} end)");
    for (size_t i = 0; i + 1 < written.size(); ++i) {
        std::smatch line, text;
        ASSERT_TRUE(std::regex_match(written[i], line, kLinePattern)) << written[i].substr(0, 80);
        // Copied to a named string because the match results in text point into it.
        std::string body = line[2];
        ASSERT_TRUE(std::regex_match(body, text, text_pattern)) << body.substr(0, 80);
        int t = std::stoi(text[1]);
        // Each thread's lines stay in its own order.
        EXPECT_EQ(std::stoi(text[2]), next[t]++);
    }
}

} // namespace
} // namespace velmora
