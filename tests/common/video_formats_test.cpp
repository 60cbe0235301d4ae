// Which main-video formats a Blu-ray disc has, and how one it has not is named.

#include "common/video_formats.h"

#include <gtest/gtest.h>

namespace {

using namespace velmora;

TEST(VideoFormats, TheFormatsOfTheDiscAndHowOthersAreNamed)
{
    struct Case {
        int format, rate, width, height;
        const char* problem; // null: a Blu-ray format
    };
    const Case cases[] = {
        {video_format::p1080, frame_rate::r23_976, 1920, 1080, nullptr},
        {video_format::p1080, frame_rate::r24, 1440, 1080, nullptr},
        {video_format::i1080, frame_rate::r25, 1920, 1080, nullptr},
        {video_format::i1080, frame_rate::r29_97, 0, 0, nullptr}, // width not known: not looked at
        {video_format::p720, frame_rate::r50, 1280, 720, nullptr},
        {video_format::p720, frame_rate::r59_94, 1280, 720, nullptr},
        {video_format::i576, frame_rate::r25, 720, 576, nullptr},
        {video_format::i480, frame_rate::r29_97, 720, 480, nullptr},
        // Progressive where the disc has interlaced, and the reverse.
        {video_format::p1080, frame_rate::r25, 1920, 1080, "1080p (1920x1080) at 25 frames/s"},
        {video_format::p1080, frame_rate::r29_97, 1920, 1080, "1080p (1920x1080) at 29.97 frames/s"},
        {video_format::p1080, frame_rate::r50, 0, 0, "1080p at 50 frames/s"},
        {video_format::i1080, frame_rate::r23_976, 1920, 1080, "1080i (1920x1080) at 23.976 frames/s"},
        {video_format::p720, frame_rate::r25, 1280, 720, "720p (1280x720) at 25 frames/s"},
        {video_format::p576, frame_rate::r25, 1024, 576, "576p (1024x576) at 25 frames/s"},
        // A width the format does not have.
        {video_format::i1080, frame_rate::r25, 1280, 1080, "1080i (1280x1080) at 25 frames/s"},
        {video_format::i576, frame_rate::r25, 544, 576, "576i (544x576) at 25 frames/s"},
        // No format at all, and a rate not read.
        {0, frame_rate::r24, 1920, 800, "1920x800"},
        {0, 0, 3840, 2160, "3840x2160"},
        {0, 0, 0, 0, "of a format not known"},
        {video_format::i1080, 0, 1920, 1080, "1080i (1920x1080) at a frame rate not known"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << "/" << c.rate << " " << c.width << "x" << c.height);
        const auto problem = not_blu_ray_video(c.format, c.rate, c.width, c.height);
        if (!c.problem)
            EXPECT_FALSE(problem) << *problem;
        else
            EXPECT_EQ(problem.value_or("(none)"), c.problem);
    }
}

} // namespace
