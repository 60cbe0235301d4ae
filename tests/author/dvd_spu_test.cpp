#include "author/dvb_subtitles/dvd_spu.h"
#include "author/dvb_subtitles/subtitle_conversion.h"
#include "common/clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

using Bytes = std::vector<uint8_t>;

const std::string kIdx = "# VobSub index file, v7\nsize: 720x576\npalette: 000000, ffffff, ff0000, 00ff00, 0000ff, "
                         "808080, 101010, 202020, 303030, 404040, 505050, 606060, 707070, 909090, a0a0a0, b0b0b0\n";

// A 4x2 unit at (10, 20): the top line 1 1 2 3, the bottom one all 0; the
// colours 1-4 of the palette for pixel values 0-3, contrast 0 for value 0;
// shown at once and stopped 100 units (1024 ticks each) later.
Bytes unit(int x2 = 13)
{
    Bytes u = {0, 0, 0, 8, 0x96, 0x70, 0x00, 0x00};
    const Bytes first = {0x00,
                         0x00,
                         0x00,
                         32,
                         0x03,
                         0x43,
                         0x21,
                         0x04,
                         0xFF,
                         0xF0,
                         0x05,
                         0x00,
                         uint8_t(0xA0 | (x2 >> 8)),
                         uint8_t(x2 & 0xFF),
                         0x01,
                         0x40,
                         0x15,
                         0x06,
                         0x00,
                         0x04,
                         0x00,
                         0x06,
                         0x01,
                         0xFF};
    const Bytes last = {0x00, 100, 0x00, 32, 0x02, 0xFF};
    u.insert(u.end(), first.begin(), first.end());
    u.insert(u.end(), last.begin(), last.end());
    u[1] = uint8_t(u.size());
    return u;
}

TEST(DvdSpu, TheIdxGivesSizeAndPalette)
{
    const auto setup = dvd::parse_vobsub_setup(Bytes(kIdx.begin(), kIdx.end()));
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup->width, 720);
    EXPECT_EQ(setup->height, 576);
    // White and red in studio-range BT.601.
    EXPECT_EQ(setup->palette[1], (dvb::ClutEntry{235, 128, 128, 0}));
    EXPECT_EQ(setup->palette[2], (dvb::ClutEntry{81, 240, 90, 0}));
    // Fewer than 16 colours, or none: no set-up.
    const std::string short_palette = "size: 720x576\npalette: 000000, ffffff\n";
    EXPECT_FALSE(dvd::parse_vobsub_setup(Bytes(short_palette.begin(), short_palette.end())));
    EXPECT_FALSE(dvd::parse_vobsub_setup({}));
}

// Both fields' run-length codes, the colours and contrasts of the control
// sequence, and the stop of the last one as the page's time-out.
TEST(DvdSpu, AUnitBecomesOneRegionWithItsFourColours)
{
    const auto setup = dvd::parse_vobsub_setup(Bytes(kIdx.begin(), kIdx.end()));
    ASSERT_TRUE(setup);
    const dvd::SpuDecoder decoder(*setup);
    const Bytes u = unit();
    const dvb::DecodeResult r = decoder.decode(u.data(), u.size(), 90000);
    ASSERT_TRUE(r.warning.empty()) << r.warning;
    ASSERT_TRUE(r.page);
    EXPECT_EQ(r.page->pts, 90000u);
    EXPECT_EQ(r.page->time_out_ticks, 100 * 1024);
    ASSERT_EQ(r.page->regions.size(), 1u);
    const dvb::ShownRegion& region = r.page->regions[0];
    EXPECT_EQ(region.x, 10);
    EXPECT_EQ(region.y, 20);
    EXPECT_EQ(region.width, 4);
    EXPECT_EQ(region.height, 2);
    EXPECT_EQ(region.bitmap->lines, (std::vector<Bytes>{{1, 1, 2, 3}, {0, 0, 0, 0}}));
    ASSERT_EQ(region.palette.size(), 4u);
    dvb::ClutEntry background = setup->palette[1];
    background.t = 255;
    EXPECT_EQ(region.palette[0], background);
    EXPECT_EQ(region.palette[1], setup->palette[2]);
    EXPECT_EQ(region.palette[3], setup->palette[4]);

    // An area past the picture's edge is left out with a reason.
    dvd::SpuSetup narrow = *setup;
    narrow.width = 12;
    const dvb::DecodeResult outside = dvd::SpuDecoder(narrow).decode(u.data(), u.size(), 90000);
    EXPECT_EQ(outside.warning, "its subpicture area lies outside the picture");
    // A field whose code would start past the unit's end.
    Bytes cut = u;
    cut[29] = 200; // the bottom field's offset
    const dvb::DecodeResult short_lines = decoder.decode(cut.data(), cut.size(), 90000);
    EXPECT_EQ(short_lines.warning, "its subpicture bitmap is cut short");
}

// Through the subtitle stage: a unit shows at its start and clears at its
// stop; one that never stops (65535 units, as ffmpeg writes without a
// duration) is cleared 2 s past the input's last clock, not 12 minutes on.
TEST(DvdSpu, AVobSubTrackIsShownAndClearedOnTime)
{
    EsEntry e = EsEntry::made_up(0, 0x0105);
    e.matroska_codec = "S_VOBSUB";
    e.decoder_config.assign(kIdx.begin(), kIdx.end());
    const auto pes = [](const Bytes& unit, uint64_t pts) {
        PesPacket p;
        p.pid = 0x0105;
        // Reserved first: GCC 12 at -O3 warns falsely (-Warray-bounds) when a small braced vector grows.
        p.bytes.reserve(14 + unit.size());
        p.bytes = {0x00, 0x00, 0x01, 0xBD, 0x00, 0x00, 0x81, 0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01};
        clock::put_pes_time(&p.bytes[9], pts, 0x2);
        p.bytes.insert(p.bytes.end(), unit.begin(), unit.end());
        p.set_packet_length();
        return p;
    };
    // The times of the display sets (one per PCS) in the conversion's output.
    const auto times = [](const std::vector<PesPacket>& out) {
        std::vector<uint64_t> t;
        for (const PesPacket& p : out)
            if (p.bytes.size() > 14 && p.bytes[14] == 0x16)
                t.push_back(parse_pes_header(p)->pts());
        return t;
    };
    const uint64_t start = 900000;
    {
        DvbSubtitleConversion c(e, 720, 576);
        EXPECT_EQ(times(c.convert(pes(unit(), start))), std::vector<uint64_t>{start});
        EXPECT_TRUE(c.advance(start + 100 * 1024 - 1).empty());
        EXPECT_EQ(times(c.advance(start + 100 * 1024)), std::vector<uint64_t>{start + 100 * 1024});
        EXPECT_TRUE(c.finish().empty());
    }
    {
        Bytes forever = unit();
        forever[32] = 0xFF, forever[33] = 0xFF; // the last sequence's delay
        DvbSubtitleConversion c(e, 720, 576);
        EXPECT_EQ(times(c.convert(pes(forever, start))).size(), 1u);
        EXPECT_TRUE(c.advance(start + 90000).empty());
        EXPECT_EQ(times(c.finish()), std::vector<uint64_t>{start + 3 * 90000});
        EXPECT_TRUE(c.warnings().empty());
    }
}

} // namespace
} // namespace velmora
