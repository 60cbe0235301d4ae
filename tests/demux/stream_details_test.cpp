// What a disc can do with a stream, and why, for video a player cannot decode.

#include "demux/stream_details.h"

#include "common/stream_type.h"

#include <gtest/gtest.h>

namespace {

using namespace velmora;

TEST(StreamDetails, H264BeyondEightBit420IsRefusedWithItsProfile)
{
    struct Case {
        int profile, chroma, bits; // 0: not read
        DiscUse use;
        const char* reason;
    };
    const Case cases[] = {
        {100, 1, 8, DiscUse::written, ""},
        {77, 0, 0, DiscUse::written, ""}, // nothing read beyond the type: as it is
        {110, 1, 10, DiscUse::refused,
         "H.264 High 10 video (10-bit 4:2:0) cannot go on a Blu-ray disc: its players decode 8-bit 4:2:0 video only"},
        {122, 2, 8, DiscUse::refused,
         "H.264 High 4:2:2 video (8-bit 4:2:2) cannot go on a Blu-ray disc: its players decode 8-bit 4:2:0 video "
         "only"},
        {244, 3, 8, DiscUse::refused,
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
    }
}

} // namespace
