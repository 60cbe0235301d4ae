// The disc's video rule and the disc format an encoded video takes.

#include "common/disc_video.h"
#include "common/stream_type.h"
#include "common/video_formats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

// Exercises two functions that must agree: disc_video_problems, which lists the disc rules a video
// breaks, and choose_disc_video, which picks the disc format for a source. The first test starts
// from facts that pass, changes one or two of them and compares the exact messages. The second
// compares each chosen target with a table, then feeds it back through disc_video_problems, so a
// target the rules refuse fails even if the table expects it. The facts built here hold 4
// reference frames, the most allowed at 1080 lines.
VideoFacts avc(int width, int height, int format, int rate)
{
    VideoFacts v;
    v.stream_type = stream_type::video_h264;
    v.avc_profile = 100;
    v.avc_level = 41;
    v.chroma_format = 1;
    v.bit_depth = 8;
    v.width = width;
    v.height = height;
    v.video_format = format;
    v.frame_rate = rate;
    v.ref_frames = 4;
    return v;
}

// Ends each message with "|", so an empty result means no problem at all, and both the number and
// the order of the messages are compared.
std::string joined(const std::vector<std::string>& v)
{
    std::string s;
    for (const std::string& p : v)
        s += p + "|";
    return s;
}

TEST(DiscVideo, EachBrokenRuleIsNamed)
{
    struct Case {
        const char* what;
        VideoFacts video;
        const char* problems; // joined by "|"
    };
    std::vector<Case> cases;
    cases.push_back({"1080p24 within the rules", avc(1920, 1080, video_format::p1080, frame_rate::r24), ""});
    cases.push_back({"1440x1080i25", avc(1440, 1080, video_format::i1080, frame_rate::r25), ""});
    cases.push_back({"1080p50", avc(1920, 1080, video_format::p1080, frame_rate::r50),
                     "1080p (1920x1080) at 50 frames/s, which is not a Blu-ray video format|"});
    // Two rules broken at once give two messages, the level before the reference frames.
    VideoFacts level = avc(1920, 1080, video_format::p1080, frame_rate::r23_976);
    level.avc_level = 51;
    level.ref_frames = 8;
    cases.push_back({"level 5.1, 8 references", level,
                     "H.264 level 5.1 (a disc's is at most 4.1)|8 reference frames (a disc's H.264 has at most 4 at "
                     "1080 lines)|"});
    // The reference limit depends on the picture height: 6 would be too many at 1080 lines but
    // pass at 720.
    VideoFacts refs720 = avc(1280, 720, video_format::p720, frame_rate::r50);
    refs720.ref_frames = 6;
    cases.push_back({"6 references at 720", refs720, ""});
    // Profile 110 and a bit depth of 10 are reported together as one problem, not two.
    VideoFacts ten = avc(1280, 720, video_format::p720, frame_rate::r50);
    ten.avc_profile = 110;
    ten.bit_depth = 10;
    cases.push_back({"High 10", ten, "H.264 High 10 (10-bit 4:2:0), which a player does not decode|"});
    VideoFacts gop = avc(1920, 1080, video_format::i1080, frame_rate::r25);
    gop.gop_frames = 26;
    cases.push_back({"a GOP of 26 at 25", gop, "a GOP of 26 pictures (a disc's is at most 1 s, 25)|"});
    // 30 pictures at 29.97 last slightly over a second (1.001 s) and still pass, so the limit is
    // the rate rounded to whole pictures.
    VideoFacts gop30 = avc(1920, 1080, video_format::i1080, frame_rate::r29_97);
    gop30.gop_frames = 30;
    cases.push_back({"a GOP of 30 at 29.97", gop30, ""});
    // Only the codec name is set, and the codec is the single complaint: the missing size and rate
    // add none.
    VideoFacts hevc;
    hevc.codec = "HEVC";
    cases.push_back({"HEVC", hevc, "HEVC video, which a Blu-ray disc does not carry|"});
    VideoFacts fast = avc(1920, 1080, video_format::p1080, frame_rate::r24);
    fast.peak_bit_rate = 45000000;
    cases.push_back({"45 Mbit/s", fast, "45.0 Mbit/s in its busiest second (a disc's video is at most 40)|"});
    // Facts that were not read must not count as broken rules, so a stream type alone gives no
    // messages.
    VideoFacts nothing;
    nothing.stream_type = stream_type::video_mpeg2;
    cases.push_back({"MPEG-2 of which nothing was read", nothing, ""});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(joined(disc_video_problems(c.video)), c.problems);
    }
}

TEST(DiscVideo, EncodedVideoTakesTheDiscFormatOfItsClass)
{
    using Scan = DiscVideoTarget::Scan;
    // The first six fields are the source handed to choose_disc_video, the rest the expected
    // target. The rate counts frames, not fields: 29.97 interlaced stays r29_97. The active size
    // is the part of the output the picture covers, and any remainder is border.
    struct Case {
        int width, height, sar_num, sar_den;
        double rate;
        bool interlaced;
        int out_width, out_height, format, frame_rate;
        Scan scan;
        int active_width, active_height;
    };
    // At 1080 lines, 50 frames/s become 25 interlaced frames with each source frame as one field,
    // while 25 frames/s are split into two fields each. In standard definition the rate decides
    // the height: 640x480 at 50 goes to 576 lines, 640x360 at 30 to 480. The upright 1080x1920 is
    // scaled to 1080 lines, 1080 * 1080 / 1920 = 607.5 wide, expected as 608.
    const Case cases[] = {
        {1920, 1080, 1, 1, 50, false, 1920, 1080, video_format::i1080, frame_rate::r25, Scan::fields_of_frames, 1920,
         1080},
        {1920, 1080, 1, 1, 59.94, false, 1920, 1080, video_format::i1080, frame_rate::r29_97, Scan::fields_of_frames,
         1920, 1080},
        {1920, 1080, 1, 1, 25, false, 1920, 1080, video_format::i1080, frame_rate::r25, Scan::frames_in_fields, 1920,
         1080},
        {1920, 1080, 1, 1, 29.97, true, 1920, 1080, video_format::i1080, frame_rate::r29_97, Scan::interlaced, 1920,
         1080},
        {3840, 2160, 1, 1, 23.976, false, 1920, 1080, video_format::p1080, frame_rate::r23_976, Scan::progressive, 1920,
         1080},
        // A film's 2.40:1 frame, letterboxed; a phone's upright video, pillarboxed.
        {1920, 800, 1, 1, 24, false, 1920, 1080, video_format::p1080, frame_rate::r24, Scan::progressive, 1920, 800},
        {1080, 1920, 1, 1, 30, false, 1920, 1080, video_format::i1080, frame_rate::r29_97, Scan::frames_in_fields, 608,
         1080},
        // 720p has no 25: each frame twice.
        {1280, 720, 1, 1, 25, false, 1280, 720, video_format::p720, frame_rate::r50, Scan::progressive, 1280, 720},
        {1280, 720, 1, 1, 60, false, 1280, 720, video_format::p720, frame_rate::r59_94, Scan::progressive, 1280, 720},
        // Standard definition: 16:9 anamorphic, and a square-marked 720x576 as the 4:3 frame it is.
        {640, 360, 1, 1, 30, false, 720, 480, video_format::i480, frame_rate::r29_97, Scan::frames_in_fields, 720, 480},
        {720, 576, 1, 1, 25, true, 720, 576, video_format::i576, frame_rate::r25, Scan::interlaced, 720, 576},
        {640, 480, 1, 1, 50, false, 720, 576, video_format::i576, frame_rate::r25, Scan::fields_of_frames, 720, 576},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + std::to_string(c.rate));
        const DiscVideoTarget t = choose_disc_video(c.width, c.height, c.sar_num, c.sar_den, c.rate, c.interlaced);
        EXPECT_EQ(t.width, c.out_width);
        EXPECT_EQ(t.height, c.out_height);
        EXPECT_EQ(t.video_format, c.format);
        EXPECT_EQ(t.frame_rate, c.frame_rate);
        EXPECT_EQ(int(t.scan), int(c.scan));
        EXPECT_EQ(t.active_width, c.active_width);
        EXPECT_EQ(t.active_height, c.active_height);
        // The picture is centred, with the offset rounded down to an even pixel because 4:2:0
        // chroma has half the horizontal resolution. For the 608-wide picture, (1920 - 608) / 2 =
        // 656, already even.
        EXPECT_EQ(t.active_x, (t.width - t.active_width) / 2 / 2 * 2);
        // What it makes is a disc format, and within the rules.
        VideoFacts v;
        v.stream_type = stream_type::video_h264;
        v.width = t.width;
        v.height = t.height;
        v.video_format = t.video_format;
        v.frame_rate = t.frame_rate;
        // Using the target's own maximum checks that the encoder is never allowed more reference
        // frames than the rule accepts at that size.
        v.ref_frames = t.max_ref_frames;
        EXPECT_EQ(joined(disc_video_problems(v)), "");
    }
}

} // namespace
} // namespace velmora
