// What a disc can do with a stream, and why, for video a player cannot
// decode: it is encoded anew, and kept as it is it cannot go on a disc.

#include "demux/stream_details.h"
#include "demux/payload_details.h"

#include "common/stream_type.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace velmora;

TEST(StreamDetails, H264BeyondEightBit420IsEncodedAnewWithItsProfile)
{
    struct Case {
        int profile, chroma, bits; // 0: not read
        DiscUse use;
        const char* reason;
        const char* kept; // why it cannot go on a disc as it is
    };
    const Case cases[] = {
        {100, 1, 8, DiscUse::written, "", ""},
        {77, 0, 0, DiscUse::written, "", ""}, // nothing read beyond the type: as it is
        {110, 1, 10, DiscUse::reencoded, "re-encoded: H.264 High 10 (10-bit 4:2:0), which a player does not decode",
         "H.264 High 10 video (10-bit 4:2:0) cannot go on a Blu-ray disc: its players decode 8-bit 4:2:0 video only"},
        {122, 2, 8, DiscUse::reencoded, "re-encoded: H.264 High 4:2:2 (8-bit 4:2:2), which a player does not decode",
         "H.264 High 4:2:2 video (8-bit 4:2:2) cannot go on a Blu-ray disc: its players decode 8-bit 4:2:0 video "
         "only"},
        {244, 3, 8, DiscUse::reencoded,
         "re-encoded: H.264 High 4:4:4 Predictive (8-bit 4:4:4), which a player does not decode",
         "H.264 High 4:4:4 Predictive video (8-bit 4:4:4) cannot go on a Blu-ray disc: its players decode 8-bit "
         "4:2:0 video only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        EsEntry e;
        e.es_bytes = {stream_type::video_h264, 0xE1, 0x00, 0xF0, 0x00};
        e.avc_profile = c.profile;
        e.chroma_format = c.chroma;
        e.video_bit_depth = c.bits;
        EXPECT_EQ(disc_use(e), c.use);
        EXPECT_EQ(disc_use_reason(e), c.reason);
        EXPECT_EQ(kept_video_refusal(e), c.kept);
    }
}

} // namespace

// MPEG-2 video of the 4:2:2 profile (contribution feeds) is read from its
// sequence extension and encoded anew the same way: a disc's players decode
// the Main profile. The headers are ffmpeg's (720x576, 4:2:0 and yuv422p).
TEST(StreamDetails, Mpeg2Of422ProfileIsEncodedAnewWithItsProfile)
{
    const std::vector<uint8_t> header = {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x40, 0x13, 0xFF, 0xFF, 0xE0,
                                         0x18, 0x00, 0x00, 0x01, 0xB5, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};
    struct Case {
        uint16_t extension; // the sequence extension's first two bytes
        int chroma, profile_level;
        DiscUse use;
        const char* reason;
        const char* kept;
    };
    const Case cases[] = {
        {0x148A, 1, 0x48, DiscUse::written, "", ""},
        {0x185C, 2, 0x85, DiscUse::reencoded, "re-encoded: MPEG-2 4:2:2 video, which a player does not decode",
         "MPEG-2 4:2:2 profile video (4:2:2) cannot go on a Blu-ray disc: its players decode 4:2:0 video of the Main "
         "profile only"},
        // The 4:2:2 profile's 4:2:0 pictures are still beyond Main profile's rates.
        {0x182A, 1, 0x82, DiscUse::reencoded,
         "re-encoded: MPEG-2 video of the 4:2:2 profile, which a player does not decode",
         "MPEG-2 4:2:2 profile video (4:2:0) cannot go on a Blu-ray disc: its players decode 4:2:0 video of the Main "
         "profile only"},
        {0x114C, 2, 0x14, DiscUse::reencoded, "re-encoded: MPEG-2 4:2:2 video, which a player does not decode",
         "MPEG-2 High profile video (4:2:2) cannot go on a Blu-ray disc: its players decode 4:2:0 video of the Main "
         "profile only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile_level);
        std::vector<uint8_t> payload = header;
        payload[16] = uint8_t(c.extension >> 8);
        payload[17] = uint8_t(c.extension);
        EsEntry e;
        e.es_bytes = {stream_type::video_mpeg2, 0xE1, 0x00, 0xF0, 0x00};
        // (The codes the probe's attribute pass reads from the same header.)
        e.video_format = video_format::i576;
        e.frame_rate = frame_rate::r25;
        fill_stream_details(e, payload.data(), payload.size());
        EXPECT_EQ(e.width, 720);
        EXPECT_EQ(e.chroma_format, c.chroma);
        EXPECT_EQ(e.mpeg2_profile_level, c.profile_level);
        EXPECT_EQ(disc_use(e), c.use);
        EXPECT_EQ(disc_use_reason(e), c.reason);
        EXPECT_EQ(kept_video_refusal(e), c.kept);
    }
}
