/*
 * Checks two refusals that must come before any authoring work: a job list longer than a disc can
 * hold, and a title whose selected streams carry no picture. The first test hands author_titles an
 * output that only counts calls, so a refusal that came after a write would show in the count. The
 * second builds stream catalogues in memory and compares the text of the thrown Error with the
 * expected one.
 */
#include "author/author.h"
#include "common/error.h"
#include "common/stream_type.h"
#include "demux/probe.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace velmora;

namespace {

// Counts what a run would write.
struct CountingOutput : TreeOutput {
    // One counter shared by all three overrides, so a single zero rules out folders, files and
    // streams alike.
    int writes = 0;
    void create_folder(const std::string&) override { ++writes; }
    void write_file(const std::string&, const std::vector<uint8_t>&, const char*) override { ++writes; }
    std::unique_ptr<StreamOutput> create_stream(const std::string&, const char*) override
    {
        ++writes;
        return nullptr;
    }
};

} // namespace

TEST(AuthorTitles, MoreTitlesThanADiscHoldsAreRefusedBeforeAnythingIsWritten)
{
    CountingOutput out;
    AuthorJobList list;
    // Null jobs are enough, because the length of the list alone must bring the refusal, before a
    // job is looked at.
    list.jobs.assign(1000, nullptr);
    JobContext context;
    try {
        author_titles(out, list, context);
        FAIL() << "1000 titles were accepted";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), kTooManyTitles);
    }
    EXPECT_EQ(out.writes, 0);

    // An empty list is a success with result 0, and it writes nothing either.
    list.jobs.clear();
    EXPECT_EQ(author_titles(out, list, context), 0);
    EXPECT_EQ(out.writes, 0);
}

// A title without a picture is refused before its file is read, and the
// refusal says what became of the video there was.
TEST(AuthorTitles, ATitleWithoutAPictureIsRefusedAtOnceWithTheVideosFate)
{
    const auto stream = [](int type, const char* codec, int selected, const char* reason) {
        StreamInfo s;
        s.pid = 1;
        s.name = type == stream_type::video_h264 ? "H.264 Video Stream"
                 : codec[0] == 'V'               ? "VP9 Video Stream"
                                                 : "Audio";
        s.stream_type = type;
        s.matroska_codec = codec;
        s.selected = selected;
        s.reason = reason;
        return s;
    };
    // Selected and on its own PID, so each catalogue has something to write and only the picture
    // can be lacking.
    const StreamInfo audio = [&] {
        StreamInfo s = stream(stream_type::audio_ac3, "A_AC3", 1, "");
        s.pid = 2;
        return s;
    }();
    struct Case {
        const char* what;
        StreamInfo video;
        const char* refusal; // "" when the title goes ahead
    };
    const Case cases[] = {
        {"video written", stream(stream_type::video_h264, "", 1, ""), ""},
        {"video the disc cannot hold", stream(0, "V_VP9", 0, "Matroska video V_VP9 cannot go on a Blu-ray disc"),
         "no picture in the selected streams (PID 0x0001 (VP9 Video Stream, Matroska codec V_VP9): Matroska video V_VP9 "
         "cannot go on a Blu-ray disc)"},
        {"video left out", stream(stream_type::video_h264, "", 0, ""),
         "no picture in the selected streams (PID 0x0001 (H.264 Video Stream, stream type 0x1B): left out by choice)"},
        {"no video at all", audio, "no picture in the selected streams"},
    };
    for (const Case& c : cases) {
        InputCatalogue catalogue;
        catalogue.streams = {c.video, audio};
        // Stays empty when nothing is thrown, which matches the "" of a case that goes ahead.
        std::string said;
        try {
            check_selected_streams(catalogue);
        } catch (const Error& e) {
            said = e.what();
        }
        EXPECT_EQ(said, c.refusal) << c.what;
    }
}
