// Two jobs at once in one process: each carries its own context, so each
// makes the bytes it makes alone, hears only its own reports, and stops only
// at its own request. (The job tests run under ThreadSanitizer too.)

#include "job/job_run.h"

#include "support/scratch_folder.h"
#include "support/fixtures.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace velmora::job {
namespace {

namespace fs = std::filesystem;

using velmora::test::fixture;

JobRequest folder_request(const std::vector<std::string>& files, const fs::path& output)
{
    JobRequest request;
    for (const std::string& file : files) {
        std::variant<InputChoice, JobFailure> probed = probe_choice(file);
        EXPECT_TRUE(std::holds_alternative<InputChoice>(probed)) << file;
        if (auto* input = std::get_if<InputChoice>(&probed))
            add_title(request, std::move(*input), 5);
    }
    request.kind = OutputKind::folder;
    request.output = output;
    return request;
}

// One job run with a context of its own: what it made, and the input each of
// its titles was at as it started, as its own reports say.
struct JobRun {
    JobRequest request;
    JobContext context;
    std::optional<JobFailure> failure;
    std::vector<std::string> started;
    int percents = 0;

    explicit JobRun(JobRequest asked) : request(std::move(asked))
    {
        context.progress = [this](int kind, int, const char*) {
            if (kind == int(ProgressKind::title_started))
                started.push_back(context.current_input());
            percents += kind == int(ProgressKind::authoring);
            return 0;
        };
    }
    void operator()() { failure = run_job(request, context); }
};

TEST(ConcurrentJobs, TwoJobsAtOnceMakeWhatEachMakesAlone)
{
    test::ScratchFolder scratch("concurrent_jobs", "bytes");
    // A Matroska title reads ahead on a thread of its own; both jobs read
    // two of the same files.
    const std::vector<std::string> first = {fixture("demo.ts"), fixture("mkv_h264_ac3_51.mkv")};
    const std::vector<std::string> second = {fixture("mkv_h264_ac3_51.mkv"), fixture("vob_mpeg2_ac3.vob"),
                                             fixture("demo.ts")};
    JobRun first_alone(folder_request(first, scratch.path / "first-alone"));
    first_alone();
    JobRun second_alone(folder_request(second, scratch.path / "second-alone"));
    second_alone();
    ASSERT_FALSE(first_alone.failure) << first_alone.failure->text();
    ASSERT_FALSE(second_alone.failure) << second_alone.failure->text();

    JobRun first_run(folder_request(first, scratch.path / "first"));
    JobRun second_run(folder_request(second, scratch.path / "second"));
    std::thread a(std::ref(first_run));
    std::thread b(std::ref(second_run));
    a.join();
    b.join();
    ASSERT_FALSE(first_run.failure) << first_run.failure->text();
    ASSERT_FALSE(second_run.failure) << second_run.failure->text();

    const auto first_bytes = velmora::test::tree_bytes(scratch.path / "first");
    EXPECT_EQ(first_bytes.size(), 4u + 5u * first.size());
    EXPECT_TRUE(first_bytes == velmora::test::tree_bytes(scratch.path / "first-alone"));
    EXPECT_TRUE(velmora::test::tree_bytes(scratch.path / "second") ==
                velmora::test::tree_bytes(scratch.path / "second-alone"));
    // Each job heard its own titles start, in its own order, and its own progress.
    EXPECT_EQ(first_run.started, first);
    EXPECT_EQ(second_run.started, second);
    EXPECT_EQ(first_run.percents, first_alone.percents);
    EXPECT_EQ(second_run.percents, second_alone.percents);
}

TEST(ConcurrentJobs, AStopEndsOnlyTheJobItWasAskedOf)
{
    test::ScratchFolder scratch("concurrent_jobs", "stop");
    const std::vector<std::string> files = {fixture("demo.ts"), fixture("vob_mpeg2_ac3.vob")};
    JobRun stopped(folder_request(files, scratch.path / "stopped"));
    JobRun other(folder_request(files, scratch.path / "other"));
    // The first job asks for its stop as its first title makes progress; the
    // other waits until then, so that both are running when it comes.
    std::atomic<bool> asked = false, ended = false;
    stopped.context.progress = [&](int kind, int, const char*) {
        if (kind == int(ProgressKind::authoring) && !asked) {
            stopped.context.stop.request();
            asked = true;
        }
        return 0;
    };
    other.context.progress = [&](int kind, int, const char*) {
        while (kind == int(ProgressKind::title_started) && !asked && !ended)
            std::this_thread::yield();
        return 0;
    };
    std::thread a([&] {
        stopped();
        ended = true;
    });
    std::thread b(std::ref(other));
    a.join();
    b.join();
    ASSERT_TRUE(stopped.failure);
    EXPECT_EQ(stopped.failure->problem, JobFailure::Problem::stopped);
    EXPECT_FALSE(fs::exists(scratch.path / "stopped" / "BDMV"));
    ASSERT_FALSE(other.failure) << other.failure->text();
    EXPECT_TRUE(fs::exists(scratch.path / "other" / "BDMV" / "STREAM" / "00001.m2ts"));
}

} // namespace
} // namespace velmora::job
