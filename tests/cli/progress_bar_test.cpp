// The progress lines velmora-cli writes when stderr is a pipe or a log file.

#include "cli/progress_bar.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace velmora::cli {
namespace {

// What the bar wrote to stderr, which is a file meanwhile.
template <typename Updates>
std::string plain_lines(Updates updates)
{
    char path[] = "/tmp/velmora-progress-XXXXXX";
    const int file = ::mkstemp(path);
    EXPECT_GE(file, 0);
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file, STDERR_FILENO);
    {
        ProgressBar bar;
        updates(bar);
    }
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::string text;
    char buffer[4096];
    ssize_t n;
    ::lseek(file, 0, SEEK_SET);
    while ((n = ::read(file, buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    ::close(file);
    ::unlink(path);
    return text;
}

TEST(ProgressBar, APlainLinePerStageAndPerTenthOfIt)
{
    const std::string text = plain_lines([](ProgressBar& bar) {
        for (int percent = 1; percent <= 100; ++percent)
            bar.update(percent, "Burning to disc, please wait...");
        bar.update(-1, "Burning to disc, please wait...");
        for (int percent : {0, 3, 9, 10, 11, 35, 100})
            bar.update(percent, "Verifying data, please wait...");
    });
    std::string expected;
    for (int percent : {1, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100})
        expected += (percent < 10    ? "  "
                     : percent < 100 ? " "
                                     : "") +
                    std::to_string(percent) + "% Burning to disc, please wait...\n";
    for (int percent : {0, 10, 35, 100})
        expected += (percent < 10    ? "  "
                     : percent < 100 ? " "
                                     : "") +
                    std::to_string(percent) + "% Verifying data, please wait...\n";
    EXPECT_EQ(text, expected);
}

} // namespace
} // namespace velmora::cli
