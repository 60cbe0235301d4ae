// A job's progress as stages, from the core's reports and the image and
// burn stages, with the share of each stage in the whole job.

#include "common/job_context.h"
#include "burn/burner.h"
#include "job/progress.h"

#include <gtest/gtest.h>

#include <optional>

namespace velmora::job {
namespace {

// Drives a ProgressTracker through scripted runs of probe, authoring, image and burn reports and
// compares its state after each step. The steps build on each other, so their order within a run
// matters. Separate tests cover which reports count as a step and the estimate of the time left.
// The constants here turn the report kinds into the plain ints a step holds.
constexpr int kOpen = int(ProgressKind::open_file), kAuthoring = int(ProgressKind::authoring),
              kNotice = int(ProgressKind::stream_notice), kStarted = int(ProgressKind::title_started),
              kFinished = int(ProgressKind::title_finished);

TEST(JobProgressStages, EachStageItsShareOfTheWholeJob)
{
    struct Step {
        char what; // p probe, a core report, i image, b burn message
        // For a 'p' step this holds the index of the title being probed; an 'i' step leaves it
        // unused.
        int kind;  // the report's kind or the burner's code
        int value;
        Stage stage;
        int title;
        int percent;
        // The whole job's percent, where percent above is that of the current title or stage.
        int job_percent;
    };
    struct Case {
        const char* name;
        JobOutput output;
        int titles;
        std::vector<Step> steps;
        // A job begun at a later stage spreads the full 100 percent over the stages left: writing
        // and verifying take 35 and 15 in a full burn, but 70 and 30 when the burn comes first.
        Stage first = Stage::probe;
    };
    // Authoring to an image ends at 95, so half of the first of two titles is 95 / 4 = 23.75,
    // expected as 23: the figures are cut down, not rounded up. Title 7 of 2 is held to the last
    // index, 1, and a value of 250 to 100.
    const Case cases[] = {
        {"two titles to an image, probed first",
         JobOutput::image,
         2,
         {{'a', kOpen, 40, Stage::probe, 0, 40, 0},
          {'p', 1, 50, Stage::probe, 1, 50, 0},
          {'a', kStarted, 0, Stage::author, 0, 0, 0},
          {'a', kOpen, 30, Stage::author, 0, 0, 0}, // the title's own look at its input
          {'a', kAuthoring, 50, Stage::author, 0, 50, 23},
          {'a', kFinished, 0, Stage::author, 0, 100, 47},
          {'a', kStarted, 1, Stage::author, 1, 0, 47},
          {'a', kAuthoring, 100, Stage::author, 1, 100, 95},
          {'i', 0, 0, Stage::image, 1, 0, 95},
          {'i', 0, 100, Stage::image, 1, 100, 100}}},
        {"a burn with its verification",
         JobOutput::burn,
         1,
         {{'a', kStarted, 0, Stage::author, 0, 0, 0},
          {'a', kFinished, 0, Stage::author, 0, 100, 45},
          {'i', 0, 100, Stage::image, 0, 100, 50},
          {'b', kMessageProgress, 100, Stage::burn, 0, 100, 85},
          {'b', kMessageWriteProgress, 40, Stage::burn, 0, 40, 85}, // never back
          {'b', kMessageVerifyProgress, 50, Stage::verify, 0, 50, 92},
          {'b', kMessageVerifyProgress, 100, Stage::verify, 0, 100, 100}}},
        {"notices, negative values and titles out of range",
         JobOutput::folder,
         2,
         {{'a', kStarted, 7, Stage::author, 1, 0, 50},
          {'a', kNotice, 0, Stage::author, 1, 0, 50},
          {'a', kAuthoring, -1, Stage::author, 1, 0, 50},
          {'a', kAuthoring, 250, Stage::author, 1, 100, 100}}},
        {"the image of a folder made before: the whole job",
         JobOutput::image,
         1,
         {{'i', 0, 50, Stage::image, 0, 50, 50}, {'i', 0, 100, Stage::image, 0, 100, 100}},
         Stage::image},
        {"the burn of an image made before: the whole job",
         JobOutput::burn,
         1,
         {{'b', kMessageWriteProgress, 50, Stage::burn, 0, 50, 35},
          {'b', kMessageVerifyProgress, 50, Stage::verify, 0, 50, 85},
          {'b', kMessageVerifyProgress, 100, Stage::verify, 0, 100, 100}},
         Stage::burn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One tracker serves all steps of a case, so a wrong step can also fail the ones after it.
        ProgressTracker tracker(c.output, c.titles, c.first);
        for (const Step& s : c.steps) {
            SCOPED_TRACE(testing::Message() << s.what << " " << s.kind << " " << s.value);
            switch (s.what) {
            case 'p': tracker.probing(s.kind, s.value); break;
            case 'a': tracker.core_report(s.kind, s.value); break;
            case 'i': tracker.imaging(s.value); break;
            case 'b': tracker.burning(s.kind, s.value); break;
            }
            const Progress& p = tracker.progress();
            EXPECT_EQ(p.stage, s.stage);
            EXPECT_EQ(p.title, s.title);
            EXPECT_EQ(p.percent, s.percent);
            // Adding 0.5 before the cast keeps a fraction such as 0.29, which may be stored
            // slightly low, from losing a whole percent.
            EXPECT_EQ(static_cast<int>(p.job_fraction * 100 + 0.5), s.job_percent);
        }
    }
}

// The return value tells whether a report moved the progress; notices, negative values and reports
// of a stage outside the job give false.
TEST(JobProgressStages, OnlyStepsOfTheJobCount)
{
    ProgressTracker tracker(JobOutput::folder, 1, Stage::author);
    EXPECT_FALSE(tracker.core_report(kNotice, 0));
    EXPECT_FALSE(tracker.core_report(kAuthoring, -1));
    EXPECT_FALSE(tracker.core_report(kOpen, 10)); // no probe stage in this job
    // Counts although no title was started before it.
    EXPECT_TRUE(tracker.core_report(kAuthoring, 10));
    EXPECT_DOUBLE_EQ(tracker.progress().stage_fraction, 0.1);
}

// The time left at the rate so far, once there is a rate to go by.
TEST(JobProgressStages, TimeLeftAtTheRateSoFar)
{
    // An empty left means no estimate is expected: too small a fraction, too short a time, or a
    // finished job. Otherwise it is elapsed * (1 - fraction) / fraction, so 10 s at 0.25 leaves 30
    // s.
    const struct {
        double fraction, elapsed;
        std::optional<double> left;
    } cases[] = {
        {0.25, 10, 30},           {0.5, 60, 60},          {0.99, 99, 1},        {0.01, 100, std::nullopt},
        {0.5, 1.5, std::nullopt}, {1, 100, std::nullopt}, {0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<double> left = remaining_seconds(c.fraction, c.elapsed);
        // Stops the test on a mismatch, so that *c.left below is read only when it holds a value.
        ASSERT_EQ(left.has_value(), c.left.has_value()) << c.fraction << " " << c.elapsed;
        if (left) {
            EXPECT_NEAR(*left, *c.left, 1e-9);
        }
    }
}

} // namespace
} // namespace velmora::job
