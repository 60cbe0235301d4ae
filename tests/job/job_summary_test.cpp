// What a job's end says, counted from the request and the job's reports:
// the streams a title's choice leaves out or converts, the warnings given
// while it was written, and its player-check verdict.

#include "job/job_summary.h"

#include "common/job_context.h"

#include <gtest/gtest.h>

namespace velmora::job {
namespace {

// Takes selected as given, independent of the reason, and leaves converted alone: a test that
// wants a converted stream sets that field itself.
StreamInfo stream(uint16_t pid, const char* name, int type, int selected, std::string reason = "")
{
    StreamInfo s;
    s.pid = pid;
    s.name = name;
    s.stream_type = s.input_stream_type = type;
    s.selected = selected;
    s.reason = std::move(reason);
    return s;
}

// The tracks start out as the catalogue's own selection. A test expresses the user's choice by
// editing them afterwards.
InputChoice input(const std::string& path, std::vector<StreamInfo> streams)
{
    auto catalogue = std::make_shared<InputCatalogue>();
    catalogue->streams = std::move(streams);
    InputChoice choice;
    choice.path = path;
    choice.catalogue = catalogue;
    choice.tracks = selected_tracks(*catalogue);
    return choice;
}

// The summary takes the kind as a plain int, as a job's progress callback does, hence the cast.
void report(JobSummary& summary, ProgressKind kind, int value, const char* text = "")
{
    summary.report(int(kind), value, text);
}

TEST(JobSummary, LeftOutAndConvertedStreamsComeFromTheChoice)
{
    StreamInfo mp2 = stream(0x101, "MPEG1 Audio Stream", 0x03, 1, "converted to AC-3");
    // Has to be set before mp2 is copied into the list below.
    mp2.converted = 1;
    InputChoice a = input("a.ts", {stream(0x100, "AVC Video Stream", 0x1B, 1), mp2,
                                   stream(0x102, "DVB Teletext Stream", 0x06, 0, "teletext is not converted"),
                                   stream(0x103, "Dolby Digital Audio Stream", 0x81, 1)});
    // The user's own unticking is no warning.
    a.tracks.erase(0x103);
    JobRequest request;
    add_title(request, a, 5);
    const JobSummary summary(request);
    ASSERT_EQ(summary.titles().size(), 1u);
    const TitleSummary& title = summary.titles()[0];
    EXPECT_EQ(title.input, "a.ts");
    // PID 0x103 is missing from this list although it is not in the tracks: it was selected in the
    // catalogue and then unticked, whereas 0x102 was never selected and carries a reason.
    EXPECT_EQ(title.left_out, (std::vector<StreamNote>{{"PID 0x0102 (DVB Teletext Stream, stream type 0x06)",
                                                        "teletext is not converted"}}));
    EXPECT_EQ(title.converted,
              (std::vector<StreamNote>{{"PID 0x0101 (MPEG1 Audio Stream, stream type 0x03)", "converted to AC-3"}}));
    // There is one stream left out and one converted, yet the count is 1, so the two lists are not
    // both counted.
    EXPECT_EQ(summary.warning_count(), 1);

    // Leaving out audio that needs converting leaves it out, with why.
    request.inputs[0].keep_audio_as_is = true;
    // The lists are worked out from the request at construction, so the changed request needs a
    // new summary. The MP2 stream moves from one list to the other: left_out grows from 1 to 2 and
    // converted drops from 1 to 0.
    const JobSummary kept(request);
    ASSERT_EQ(kept.titles()[0].left_out.size(), 2u);
    EXPECT_TRUE(kept.titles()[0].converted.empty());
}

// The value of title_started is the title's index, and the reports that follow belong to that
// title. For a stream_notice the value decides: -1 is kept as a warning, 0 is not.
TEST(JobSummary, WarningsAndVerdictsGoWithTheTitleBeingWritten)
{
    JobRequest request;
    add_title(request, input("a.ts", {stream(0x100, "AVC Video Stream", 0x1B, 1)}), 5);
    add_title(request, input("b.ts", {stream(0x100, "AVC Video Stream", 0x1B, 1)}), 5);
    JobSummary summary(request);
    report(summary, ProgressKind::title_started, 0);
    report(summary, ProgressKind::authoring, 50);
    report(summary, ProgressKind::stream_notice, 0, "PID 0x0102 is not written: teletext"); // listed from the choice
    report(summary, ProgressKind::stream_notice, -1, "the title is only 0.50 s long");
    report(summary, ProgressKind::title_finished, 0);
    report(summary, ProgressKind::title_started, 1);
    report(summary, ProgressKind::player_check, -1, "the disc fails the player check: too fast");
    report(summary, ProgressKind::title_finished, 1);

    const auto& titles = summary.titles();
    EXPECT_EQ(titles[0].warnings, std::vector<std::string>{"the title is only 0.50 s long"});
    EXPECT_TRUE(titles[0].player_check.empty());
    EXPECT_TRUE(titles[0].authored);
    EXPECT_TRUE(titles[1].warnings.empty());
    // The leading "the disc fails the player check: " is cut off and only the cause is kept.
    EXPECT_EQ(titles[1].player_check, std::vector<std::string>{"too fast"});
    // One warning of the first title plus one verdict of the second. The notice with value 0 adds
    // nothing.
    EXPECT_EQ(summary.warning_count(), 2);

    // A title that did not end is not called passed.
    JobSummary stopped(request);
    // Built from the same request but with no reports yet, so nothing carries over from the
    // finished titles above.
    report(stopped, ProgressKind::title_started, 0);
    EXPECT_FALSE(stopped.titles()[0].authored);
}

} // namespace
} // namespace velmora::job
