// The job window's words and numbers on their own: the size gauge, the one progress bar over a job's stages, burn failures in plain
// words, and stream languages.

#include "ui/job_dialog.h"
#include "common/job_context.h"
#include "ui/job_progress.h"
#include "ui/size_gauge.h"
#include "ui/stream_details.h"

#include <gtest/gtest.h>

namespace velmora::ui {
namespace {

TEST(SizeGauge, TextAndFillAgainstACapacity)
{
    struct Case {
        int64_t needed;
        std::optional<int64_t> capacity;
        const char* name;
        const char* text;
        int fill;
    } cases[] = {
        {1073741824, 25025314816, "BD-25", "1.00 GiB of 23.31 GiB (BD-25)", 42},
        {5368709120, 4700372992, "DVD-5", "5.00 GiB of 4.38 GiB (DVD-5) \u2014 does not fit", 1000},
        {10485760, std::nullopt, "no disc", "10.00 MiB (no disc)", 0},
        {0, 4700372992, "DVD-5", "0.00 MiB of 4.38 GiB (DVD-5)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(gauge_text(c.needed, c.capacity, c.name), c.text);
        EXPECT_EQ(gauge_fill(c.needed, c.capacity), c.fill);
    }
    // An estimate that counts other services' packets too.
    EXPECT_EQ(gauge_text(5368709120, 4700372992, "DVD-5", false), "5.00 GiB of 4.38 GiB (DVD-5) \u2014 may not fit");
}

// One bar over reading the files, authoring, the image and the burn; the
// time left at the pace of the stage that runs (the burn's own, not the
// quick authoring's), and no time while a box is open.
TEST(JobProgress, OneBarOverTheStagesThatNeverGoesBack)
{
    using Clock = JobProgress::Clock;
    using std::chrono::seconds;
    constexpr int started = int(ProgressKind::title_started), authoring = int(ProgressKind::authoring),
                  finished = int(ProgressKind::title_finished);
    const Clock::time_point t0 = Clock::now();
    JobProgress p;
    EXPECT_EQ(p.stage(), JobProgress::Stage::idle);
    p.start(job::JobOutput::burn, 2, 2, t0);
    p.probing(0, t0);
    EXPECT_EQ(p.line(t0), "Reading file 1 of 2 (0%) \u2013 00:00:00 elapsed");
    p.probing(1, t0 + seconds(1));
    EXPECT_EQ(p.percent(), 0);
    p.report(started, 0, t0 + seconds(2));
    p.report(authoring, 50, t0 + seconds(12));
    EXPECT_EQ(p.percent(), 11); // half of the first of two titles, of a 45% share
    EXPECT_EQ(p.line(t0 + seconds(12)), "Authoring title 1 of 2 (50%) \u2013 00:00:12 elapsed, about 00:01:21 left");
    // A minute with a box open is not the job's.
    p.pause(t0 + seconds(12));
    EXPECT_EQ(p.elapsed_seconds(t0 + seconds(40)), 12);
    p.resume(t0 + seconds(72));
    EXPECT_EQ(p.line(t0 + seconds(72)), "Authoring title 1 of 2 (50%) \u2013 00:00:12 elapsed, about 00:01:21 left");
    p.report(finished, 0, t0 + seconds(80));
    p.report(started, 1, t0 + seconds(80));
    EXPECT_EQ(p.percent(), 22);
    // The next title's first percents do not move the bar back.
    p.report(authoring, 0, t0 + seconds(80));
    EXPECT_EQ(p.percent(), 22);
    p.report(authoring, 100, t0 + seconds(82));
    p.report(finished, 1, t0 + seconds(82));
    // The image's rest reports no steps: no "(0%)" beside a full bar.
    p.imaging(0, t0 + seconds(82));
    EXPECT_EQ(p.percent(), 45);
    EXPECT_EQ(p.line(t0 + seconds(83)), "Finishing the UDF image \u2013 00:00:23 elapsed");
    // The burn's time left is its own pace over the rest of the bar.
    p.burning(8, 10, t0 + seconds(90));
    EXPECT_EQ(p.percent(), 53);
    p.burning(8, 50, t0 + seconds(150));
    EXPECT_EQ(p.percent(), 67);
    EXPECT_EQ(p.line(t0 + seconds(150)), "Writing the disc (50%) \u2013 00:01:30 elapsed, about 00:02:21 left");
    p.burning(8, 100, t0 + seconds(210));
    EXPECT_EQ(p.percent(), 85);
    p.burning(9, 100, t0 + seconds(240));
    EXPECT_EQ(p.percent(), 100);
    EXPECT_EQ(p.line(t0 + seconds(3725 + 60)), "Verifying the disc (100%) \u2013 01:02:05 elapsed");

    JobProgress folder;
    folder.start(job::JobOutput::folder, 1, 1, t0);
    folder.report(started, 0, t0);
    folder.report(authoring, 100, t0);
    EXPECT_EQ(folder.percent(), 100);
}

TEST(BurnMessages, StepAndReasonInPlainWords)
{
    struct Case {
        const char* line;
        const char* words;
    } cases[] = {
        {"TrackAtOnceFromFile:main(): StarBurn_CdvdBurnerGrabber_TestUnitReady() failed, exception 2, status "
         "146944, text 'Medium not present'",
         "The burn failed: the drive is not ready (is there a disc in it?) (Medium not present). The log has the "
         "details."},
        {"TrackAtOnceFromFile:main(): WARNING! NWA is >0 ( 16 ), disc is not blank!",
         "The burn failed: the disc is not blank. The log has the details."},
        {"TrackAtOnceFromFile:main(): Verifying data failed, the disc differs from the image at byte 4096",
         "The burn failed: the disc does not read back as the image (the disc differs from the image at byte 4096). "
         "The log has the details."},
        {"TrackAtOnceFromFile:main(): StarBurn_CdvdBurnerGrabber_TrackAtOnceFromFile() failed, exception 517, "
         "status 0, text 'the write was cancelled'",
         "The burn failed: writing the disc failed (the write was cancelled). The log has the details."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plain_burn_failure(c.line), c.words) << c.line;
}

TEST(StreamDetails, LanguageFromItsDescriptorAndTheCodedAttributes)
{
    // In the bytes below, the length 12 covers two descriptors of six bytes each, so the reader
    // must step over the first to reach the language.
    EsEntry audio = EsEntry::made_up(0x81, 0x1100);
    // A registration descriptor first, then the language.
    audio.es_bytes = {0x81, 0xF1, 0x00, 0xF0, 12, 0x05, 4, 'A', 'C', '-', '3', 0x0A, 4, 'f', 'r', 'a', 0};
    audio.audio_presentation = audio_presentation::stereo;
    audio.sampling_frequency = sampling_frequency::f48k;
    EXPECT_EQ(stream_language(audio), "fra");
    EXPECT_EQ(stream_details(audio), "fra, stereo, 48 kHz");

    EsEntry video = EsEntry::made_up(0x1B, 0x1011);
    video.video_format = video_format::p1080;
    video.frame_rate = frame_rate::r23_976;
    video.aspect_ratio = aspect_ratio::a16_9;
    EXPECT_EQ(stream_details(video), "1080p, 23.976 fps, 16:9");

    // A descriptor that runs past the loop, or a language that is not text, says nothing.
    EsEntry broken = EsEntry::made_up(0x81, 0x1100);
    // The descriptor claims 9 bytes where the loop of 4 has 2 left.
    broken.es_bytes = {0x81, 0xF1, 0x00, 0xF0, 4, 0x0A, 9, 'e', 'n'};
    EXPECT_EQ(stream_language(broken), "");
    // The lengths agree this time, but the three language bytes are not letters.
    broken.es_bytes = {0x81, 0xF1, 0x00, 0xF0, 6, 0x0A, 4, 0x00, 0x01, 0x02, 0};
    EXPECT_EQ(stream_language(broken), "");
    EXPECT_EQ(stream_details(EsEntry::made_up(0x90, 0x1200)), "");
}

} // namespace
} // namespace velmora::ui
