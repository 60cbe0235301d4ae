// DVB subtitle display sets built here, segment by segment, through the
// conversion: the PG display sets it makes are decoded back and shown on a
// canvas, which must hold what the DVB page shows.

#include "author/dvb_subtitles/subtitle_conversion.h"
#include "support/pg_screen.h"
#include "support/pg_sup.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace velmora;
using Bytes = std::vector<uint8_t>;

// The page id stands both in each segment's header and in the descriptor of dvb_entry(). The two
// must agree, as the conversion passes over segments of another page.
constexpr uint16_t kPage = 1;
// Values of the two-bit page state, which pcs() shifts into place. A mode change starts a new
// epoch, an acquisition point repeats the page in full, and the normal case carries only changes.
constexpr int kNormal = 0, kAcquisition = 1, kModeChange = 2;

// Packs codes of any bit length into bytes, the highest bit first, for the 2-bit and 4-bit pixel
// strings. A `used` of 8 means that the last byte has no room, which is also the right start for
// an empty buffer: the first bit written appends a byte.
struct BitWriter {
    Bytes bytes;
    int used = 8; // bits used in the last byte
    void put(uint32_t v, int n)
    {
        for (int k = n - 1; k >= 0; --k) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            // Bits fill a byte from the top: put(1, 2) on a fresh byte leaves bit 7 clear and sets
            // bit 6, giving 0x40.
            bytes.back() = uint8_t(bytes.back() | (((v >> k) & 1) << (7 - used)));
            ++used;
        }
    }
    // Gives up the rest of the last byte, whose unused bits stay 0. When the byte is already full
    // this changes nothing, so no extra byte appears.
    void align() { used = 8; }
};

// Appends the low 16 bits with the high byte first, as segment fields are stored; higher bits are
// dropped.
void put16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

// Puts the six-byte header before the data: sync byte, type, page id and a length that counts the
// data alone. Tests that damage a segment rely on this layout: the low byte of the length is at
// index 5 and the data starts at 6.
Bytes segment(uint8_t type, const Bytes& data, uint16_t page = kPage)
{
    Bytes s = {0x0F, type};
    put16(s, page);
    put16(s, uint32_t(data.size()));
    s.insert(s.end(), data.begin(), data.end());
    return s;
}

// An id with a place, used at two levels: a region on its page in pcs(), and an object inside its
// region in rcs().
struct At {
    int id, x, y;
};

// Builds a page composition. The time-out is in seconds, and an empty list of regions makes an
// empty page, which takes the one before it off the screen.
Bytes pcs(int time_out, int version, int state, const std::vector<At>& regions)
{
    Bytes d = {uint8_t(time_out), uint8_t((version << 4) | (state << 2))};
    for (const At& r : regions) {
        // Each region takes six bytes: id, a reserved byte, x and y.
        d.insert(d.end(), {uint8_t(r.id), 0});
        put16(d, uint32_t(r.x));
        put16(d, uint32_t(r.y));
    }
    return segment(0x10, d);
}

// depth: 2, 4 or 8 bits; `background` in that depth, filled when `fill`.
Bytes rcs(int id, int version, bool fill, int w, int h, int depth, int clut, int background,
          const std::vector<At>& objects)
{
    // The depth is coded as 1, 2 or 3 for 2, 4 or 8 bits.
    const int code = depth == 2 ? 1 : depth == 4 ? 2 : 3;
    Bytes d = {uint8_t(id), uint8_t((version << 4) | (fill ? 8 : 0))};
    put16(d, uint32_t(w));
    put16(d, uint32_t(h));
    // The code goes in twice, as the level a decoder needs and as the region's depth: 8 bits give
    // (3 << 5) | (3 << 2) = 0x6C.
    d.push_back(uint8_t((code << 5) | (code << 2)));
    d.push_back(uint8_t(clut));
    // The background has a field for each depth. It goes in the one that matches the region and
    // the other two stay 0: a whole byte for 8 bits, the upper four bits of the next byte for 4
    // bits, and the two bits below them for 2 bits.
    d.push_back(uint8_t(depth == 8 ? background : 0));
    d.push_back(uint8_t(((depth == 4 ? background : 0) << 4) | ((depth == 2 ? background : 0) << 2)));
    for (const At& o : objects) {
        put16(d, uint32_t(o.id));
        // The position has only the low 12 bits of this field, so x must stay below 4096 or it
        // would change the object's type.
        put16(d, uint32_t(o.x)); // object_type 0, provider 0
        put16(d, uint32_t(o.y));
    }
    return segment(0x11, d);
}

// The members stand in the order of the segment's bytes. `t` is transparency, the reverse of PG's
// alpha: 0 is opaque and becomes alpha 255, and 128 becomes 127.
struct Colour {
    int entry;
    uint8_t y, cr, cb, t;
};
// Full-range entries for the tables of all three depths.
Bytes clut(int id, int version, const std::vector<Colour>& colours)
{
    // The version sits in the upper four bits. Each colour then takes six bytes, because the
    // full-range flag in 0xE1 gives Y, Cr, Cb and T a byte each.
    Bytes d = {uint8_t(id), uint8_t(version << 4)};
    for (const Colour& c : colours)
        d.insert(d.end(), {uint8_t(c.entry), 0xE1, c.y, c.cr, c.cb, c.t});
    return segment(0x12, d);
}

// Builds an object coded as pixels, with the code strings of its two fields one after the other
// and their lengths before them. An empty `bottom` has the decoder show each line of the top field
// twice, which is why most objects here give only half their lines.
Bytes ods(int id, int version, const Bytes& top, const Bytes& bottom, bool non_modifying = false)
{
    Bytes d;
    put16(d, uint32_t(id));
    d.push_back(uint8_t((version << 4) | (non_modifying ? 2 : 0)));
    put16(d, uint32_t(top.size()));
    put16(d, uint32_t(bottom.size()));
    d.insert(d.end(), top.begin(), top.end());
    d.insert(d.end(), bottom.begin(), bottom.end());
    return segment(0x13, d);
}

// Builds a display definition. Sizes are sent as the last coordinate, so 1920x1080 goes out as
// 1919 and 1079. `window` is the left and top edge of the area the page is placed in, which here
// reaches to the display's right and bottom edges: {40, 20} writes 40, 1919, 20, 1079.
Bytes dds(int version, int w, int h, std::optional<std::pair<int, int>> window = std::nullopt)
{
    Bytes d = {uint8_t((version << 4) | (window ? 8 : 0))};
    put16(d, uint32_t(w - 1));
    put16(d, uint32_t(h - 1));
    if (window) {
        put16(d, uint32_t(window->first));
        put16(d, uint32_t(w - 1));
        put16(d, uint32_t(window->second));
        put16(d, uint32_t(h - 1));
    }
    return segment(0x14, d);
}

// Only the first test sends this segment. The others end their sets with the packet, and the
// conversion must take that as the end too.
Bytes end_of_display_set() { return segment(0x80, {}); }

// Lines of 8-bit codes, one string per line: plain codes, and runs.
Bytes eight_bit_lines(const std::vector<Bytes>& lines)
{
    Bytes out;
    for (const Bytes& line : lines) {
        out.push_back(0x12);
        // Codes one line. A run of 200 pixels of colour 1 becomes 00 FF 01 and 00 C9 01, for 127
        // and 73 pixels, since the count has seven bits.
        for (size_t x = 0; x < line.size();) {
            size_t n = 1;
            while (x + n < line.size() && line[x + n] == line[x] && n < 127)
                ++n;
            // Colour 0 is written as a run even for one pixel, because a 00 byte on its own starts
            // an escape.
            if (line[x] == 0) {
                out.insert(out.end(), {0x00, uint8_t(n)});
            } else if (n >= 3) {
                out.insert(out.end(), {0x00, uint8_t(0x80 | n), line[x]});
            } else {
                // A run of two is shorter as plain codes. The count goes back to 1 so that only
                // the pixel just written is passed over.
                n = 1;
                out.push_back(line[x]);
            }
            x += n;
        }
        // 00 00 ends the code string and F0 ends the line, so the next line starts with its own
        // 0x12.
        out.insert(out.end(), {0x00, 0x00, 0xF0});
    }
    return out;
}

// Wraps one display set in a private_stream_1 packet with a PTS and no DTS. The header is 9 + 5 =
// 14 bytes long, which the test of the code strings counts on when it skips it by hand.
PesPacket pes(uint64_t pts, const std::vector<Bytes>& segments)
{
    PesPacket p;
    p.pid = 0x0105;
    p.bytes = {0x00, 0x00, 0x01, 0xBD, 0x00, 0x00, 0x81, 0x80, 0x05};
    // The 33 bits of the PTS are split 3, 15 and 15, each part followed by a marker bit. 900000
    // gives 21 00 37 77 41.
    p.bytes.insert(p.bytes.end(), {uint8_t(0x21 | ((pts >> 29) & 0x0E)), uint8_t(pts >> 22),
                                   uint8_t(((pts >> 14) & 0xFE) | 1), uint8_t(pts >> 7), uint8_t((pts << 1) | 1)});
    // Subtitle data opens with its identifier 0x20 and stream id 0; the segments follow, and the
    // 0xFF after them marks their end.
    p.bytes.insert(p.bytes.end(), {0x20, 0x00});
    for (const Bytes& s : segments)
        p.bytes.insert(p.bytes.end(), s.begin(), s.end());
    p.bytes.push_back(0xFF);
    // The length was left at 0 above and can be set only now that all the bytes are in place.
    p.set_packet_length();
    return p;
}

// A PMT entry of private data (stream type 0x06) with one subtitling descriptor: language, type,
// composition page and ancillary page.
EsEntry dvb_entry(const char* language = "deu", uint8_t type = 0x10)
{
    EsEntry e = EsEntry::made_up(0x06, 0x0105);
    // The low byte of the descriptors' total length: a tag and a length byte, then eight bytes of
    // content. It must grow with each descriptor byte added.
    e.es_bytes[4] = 10;
    e.es_bytes.insert(e.es_bytes.end(), {0x59, 0x08, uint8_t(language[0]), uint8_t(language[1]), uint8_t(language[2]),
                                         type, 0, kPage, 0, kPage});
    return e;
}

using test::Pixel;
using test::Screen;
using test::shown;

// Sends the packets through one conversion in order, so state carries over from each to the next.
// It calls neither advance() nor finish(): a page still up after the last packet has no clearing
// set in the result.
std::vector<PesPacket> run(DvbSubtitleConversion& c, const std::vector<PesPacket>& input)
{
    std::vector<PesPacket> out;
    for (const PesPacket& p : input) {
        std::vector<PesPacket> made = c.convert(p);
        out.insert(out.end(), made.begin(), made.end());
    }
    return out;
}

// A 16x10 rectangle of 8-bit colour `code` filling an object.
Bytes block(int w, int h, uint8_t code)
{
    // Only the top field is coded, half the lines rounded up: 20 lines need 10 strings, each shown
    // twice.
    return eight_bit_lines(std::vector<Bytes>(size_t(h + 1) / 2, Bytes(size_t(w), code)));
}

// On 720x576 video these colours reach the palette unchanged, so the pixels below repeat them with
// alpha for transparency: 255 - 128 = 127 for the grey one.
const std::vector<Colour> kColours = {{1, 200, 110, 140, 0}, {2, 80, 160, 90, 0}, {3, 120, 128, 128, 128}};
constexpr Pixel kWhite{200, 110, 140, 255}, kGreen{80, 160, 90, 255}, kGrey{120, 128, 128, 127};
constexpr uint64_t kT = 900000; // 10 s

TEST(DvbSubtitles, APageWithTwoRegionsShowsBothInTwoWindows)
{
    DvbSubtitleConversion c(dvb_entry(), 720, 576);
    const auto out =
        run(c, {pes(kT, {pcs(5, 0, kModeChange, {{1, 100, 400}, {2, 100, 480}}),
                         rcs(1, 0, true, 200, 20, 8, 0, 0, {{10, 0, 0}}),
                         rcs(2, 0, true, 120, 16, 8, 0, 0, {{11, 4, 2}}), clut(0, 0, kColours),
                         ods(10, 0, block(200, 20, 1), {}), ods(11, 0, block(100, 10, 2), {}), end_of_display_set()})});
    const auto screens = shown(out);
    ASSERT_EQ(screens.size(), 1u);
    const Screen& s = screens[0];
    EXPECT_EQ(s.pts, kT);
    EXPECT_EQ(s.windows, 2u);
    EXPECT_EQ(s.objects, 2u);
    // Region 1 covers x 100 to 299 and y 400 to 419; the corners and the first pixel outside are
    // checked. Object 11 lies 4 to the right and 2 down in region 2, so it covers 104 to 203 and
    // 482 to 491.
    EXPECT_EQ(s.at(100, 400), kWhite);
    EXPECT_EQ(s.at(299, 419), kWhite);
    EXPECT_EQ(s.at(300, 419)[3], 0);
    EXPECT_EQ(s.at(104, 482), kGreen); // the object's place inside its region
    EXPECT_EQ(s.at(203, 491), kGreen);
    EXPECT_EQ(s.at(103, 482)[3], 0);
    EXPECT_TRUE(c.warnings().empty());
}

TEST(DvbSubtitles, AnUpdateOfOneRegionKeepsTheOther)
{
    DvbSubtitleConversion c(dvb_entry(), 720, 576);
    // The place of both regions stays the same in all four packets; only region 2 changes what it
    // holds, once.
    const std::vector<At> page = {{1, 100, 400}, {2, 100, 480}};
    const auto out =
        run(c, {pes(kT, {pcs(0, 0, kModeChange, page), rcs(1, 0, true, 200, 20, 8, 0, 0, {{10, 0, 0}}),
                         rcs(2, 0, true, 120, 16, 8, 0, 0, {{11, 0, 0}}), clut(0, 0, kColours),
                         ods(10, 0, block(200, 20, 1), {}), ods(11, 0, block(120, 16, 2), {})}),
                // The normal case: region 2 is filled and gets a smaller object.
                pes(kT + 90000, {pcs(0, 1, kNormal, page), rcs(2, 1, true, 120, 16, 8, 0, 0, {{12, 0, 0}}),
                                 ods(12, 0, block(30, 8, 3), {})}),
                // The same page again: nothing new to show, whether as an
                // acquisition point or as a new epoch that draws it again.
                pes(kT + 180000, {pcs(0, 1, kAcquisition, page)}),
                pes(kT + 270000, {pcs(0, 2, kModeChange, page), rcs(1, 0, true, 200, 20, 8, 0, 0, {{10, 0, 0}}),
                                  rcs(2, 0, true, 120, 16, 8, 0, 0, {{12, 0, 0}}), clut(0, 0, kColours),
                                  ods(10, 0, block(200, 20, 1), {}), ods(12, 0, block(30, 8, 3), {})})});
    const auto screens = shown(out);
    // Four packets, two screens: the third and fourth describe the picture already up. The pages
    // have a time-out of 0, and the count also shows that no clearing set comes of it.
    ASSERT_EQ(screens.size(), 2u);
    const Screen& s = screens[1];
    EXPECT_EQ(s.pts, kT + 90000);
    EXPECT_EQ(s.at(150, 410), kWhite);
    // The new object covers x 100 to 129 and y 480 to 487, so this point is inside it and the next
    // one is in the part of the region that was only filled.
    EXPECT_EQ(s.at(110, 484), kGrey);
    EXPECT_EQ(s.at(180, 490)[3], 0); // filled: the old object is gone
}

TEST(DvbSubtitles, APageIsClearedWhenItTimesOutOrIsReplacedByAnEmptyOne)
{
    const Bytes region = rcs(1, 0, true, 64, 16, 8, 0, 0, {{10, 0, 0}});
    // A page with a time-out of 2 s, used by all the blocks below, each with a conversion of its
    // own.
    const std::vector<Bytes> first = {pcs(2, 0, kModeChange, {{1, 10, 10}}), region, clut(0, 0, kColours),
                                      ods(10, 0, block(64, 16, 1), {})};
    {
        // The next page comes after the time-out: a clearing set 2 s on.
        DvbSubtitleConversion c(dvb_entry(), 720, 576);
        const auto screens = shown(run(c, {pes(kT, first), pes(kT + 5 * 90000, {pcs(2, 1, kNormal, {})})}));
        // The empty page at 5 s adds no third screen, because the time-out has already cleared the
        // first page.
        ASSERT_EQ(screens.size(), 2u);
        EXPECT_EQ(screens[1].pts, kT + 2 * 90000);
        EXPECT_TRUE(screens[1].empty());
    }
    {
        // The clock passes the time-out with nothing more of the stream,
        // and at the end nothing is left to clear.
        DvbSubtitleConversion c(dvb_entry(), 720, 576);
        auto out = run(c, {pes(kT, first)});
        EXPECT_TRUE(c.advance(kT + 90000).empty());
        const auto cleared = c.advance(kT + 2 * 90000);
        out.insert(out.end(), cleared.begin(), cleared.end());
        EXPECT_TRUE(c.finish().empty());
        const auto screens = shown(out);
        ASSERT_EQ(screens.size(), 2u);
        EXPECT_EQ(screens[1].pts, kT + 2 * 90000);
        EXPECT_TRUE(screens[1].empty());
    }
    {
        // A stream whose pages come 0.8 s ahead of their time has its
        // clearing set go out as far ahead.
        DvbSubtitleConversion c(dvb_entry(), 720, 576);
        // The clock is told first, so that the page that follows is seen to come 72000 ticks
        // early. The clearing set, due at kT + 180000, must then go out when the clock reads kT +
        // 108000, and not one tick sooner.
        EXPECT_TRUE(c.advance(kT - 72000).empty());
        EXPECT_EQ(shown(c.convert(pes(kT, first))).size(), 1u);
        EXPECT_TRUE(c.advance(kT + 2 * 90000 - 72000 - 1).empty());
        const auto screens = shown(c.advance(kT + 2 * 90000 - 72000));
        ASSERT_EQ(screens.size(), 1u);
        EXPECT_EQ(screens[0].pts, kT + 2 * 90000);
    }
    {
        // An empty page before the time-out clears at its own time; a
        // repetition of the page keeps it on screen past the first time-out.
        DvbSubtitleConversion c(dvb_entry(), 720, 576);
        auto screens = shown(run(c, {pes(kT, first), pes(kT + 90000, {pcs(2, 1, kNormal, {})})}));
        ASSERT_EQ(screens.size(), 2u);
        EXPECT_EQ(screens[1].pts, kT + 90000);
        DvbSubtitleConversion repeated(dvb_entry(), 720, 576);
        // The repetition comes 1 s after the page and counts 2 s anew, so the page ends at 3 s.
        // finish() gives the clearing set that time although the clock has only reached 2 s.
        auto out = run(repeated, {pes(kT, first), pes(kT + 90000, {pcs(2, 0, kAcquisition, {{1, 10, 10}})})});
        EXPECT_TRUE(repeated.advance(kT + 2 * 90000).empty());
        const auto end = repeated.finish();
        out.insert(out.end(), end.begin(), end.end());
        screens = shown(out);
        ASSERT_EQ(screens.size(), 2u);
        EXPECT_EQ(screens[1].pts, kT + 3 * 90000);
    }
    {
        // The input's clock jumps back a minute: the page is cleared then,
        // and the next one keeps its time on the new time base.
        DvbSubtitleConversion c(dvb_entry(), 720, 576);
        // An hour is added so that going back a minute does not take the unsigned time below 0.
        const uint64_t at = kT + 3600 * 90000;
        auto out = run(c, {pes(at, first)});
        const auto cleared = c.advance(at - 60 * 90000);
        out.insert(out.end(), cleared.begin(), cleared.end());
        const auto next = c.convert(pes(at - 59 * 90000, first));
        out.insert(out.end(), next.begin(), next.end());
        const auto screens = shown(out);
        ASSERT_EQ(screens.size(), 3u);
        EXPECT_TRUE(screens[1].empty());
        EXPECT_EQ(screens[2].pts, at - 59 * 90000);
    }
}

TEST(DvbSubtitles, AnHdPageIsPlacedByItsDisplayDefinitionAndAnSdPageIsScaled)
{
    const std::vector<Colour> colours = {{1, 235, 128, 128, 0}};
    {
        DvbSubtitleConversion c(dvb_entry(), 1920, 1080);
        const auto screens =
            shown(run(c, {pes(kT, {dds(0, 1920, 1080, std::pair{40, 20}), pcs(5, 0, kModeChange, {{1, 1000, 900}}),
                                   rcs(1, 0, true, 64, 16, 8, 0, 0, {{10, 0, 0}}), clut(0, 0, colours),
                                   ods(10, 0, block(64, 16, 1), {})})}));
        ASSERT_EQ(screens.size(), 1u);
        EXPECT_EQ(screens[0].width, 1920);
        // 1000 + 40 and 900 + 20 give the first pixel; 64 by 16 pixels from there end at 1103 and
        // 935.
        EXPECT_EQ(screens[0].at(1040, 920)[3], 255); // the window's offset added
        EXPECT_EQ(screens[0].at(1103, 935)[3], 255);
        EXPECT_EQ(screens[0].at(1039, 920)[3], 0);
        EXPECT_EQ(screens[0].at(1104, 935)[3], 0);
        EXPECT_EQ(screens[0].at(1040, 920)[0], 235); // white stays white in BT.709
    }
    {
        // 720x576 on 1920x1080: 8/3 across, 15/8 down.
        DvbSubtitleConversion c(dvb_entry(), 1920, 1080);
        const auto screens = shown(
            run(c, {pes(kT, {pcs(5, 0, kModeChange, {{1, 360, 288}}), rcs(1, 0, true, 72, 16, 8, 0, 0, {{10, 0, 0}}),
                             clut(0, 0, colours), ods(10, 0, block(72, 16, 1), {})})}));
        ASSERT_EQ(screens.size(), 1u);
        // The left edge is 360 * 8/3 = 960 and the top 288 * 15/8 = 540. The right edge is 432 *
        // 8/3 = 1152 and the bottom 304 * 15/8 = 570, the first column and line outside.
        EXPECT_EQ(screens[0].at(960, 540)[3], 255);
        EXPECT_EQ(screens[0].at(959, 540)[3], 0);
        EXPECT_EQ(screens[0].at(1151, 569)[3], 255);
        EXPECT_EQ(screens[0].at(1152, 569)[3], 0);
        EXPECT_EQ(screens[0].at(1151, 570)[3], 0);
    }
}

// Every run form of the 2-bit and 4-bit code strings, in regions of their
// depth (default CLUTs) and in an 8-bit one (through the map tables).
TEST(DvbSubtitles, TwoAndFourBitCodeStringsDrawTheirRuns)
{
    BitWriter two;
    two.put(0x10, 8);
    two.put(1, 2);                                                                            // one pixel of 1
    two.put(0, 2), two.put(1, 1), two.put(2, 3), two.put(2, 2);                               // 5 pixels of 2
    two.put(0, 2), two.put(0, 1), two.put(1, 1);                                              // one pixel of 0
    two.put(0, 2), two.put(0, 1), two.put(0, 1), two.put(1, 2);                               // two of 0
    two.put(0, 2), two.put(0, 1), two.put(0, 1), two.put(2, 2), two.put(3, 4), two.put(3, 2); // 15 of 3
    two.put(0, 2), two.put(0, 1), two.put(0, 1), two.put(3, 2), two.put(1, 8), two.put(1, 2); // 30 of 1
    two.put(0, 2), two.put(0, 1), two.put(0, 1), two.put(0, 2);                               // end
    two.align();
    two.put(0xF0, 8);
    const Bytes two_expected = [] {
        Bytes b = {1, 2, 2, 2, 2, 2, 0, 0, 0};
        b.insert(b.end(), 15, 3);
        b.insert(b.end(), 30, 1);
        return b;
    }();

    BitWriter four;
    four.put(0x11, 8);
    four.put(9, 4);                                                                                  // one pixel of 9
    four.put(0, 4), four.put(0, 1), four.put(3, 3);                                                  // 5 of 0
    four.put(0, 4), four.put(1, 1), four.put(0, 1), four.put(2, 2), four.put(7, 4);                  // 6 of 7
    four.put(0, 4), four.put(1, 1), four.put(1, 1), four.put(0, 2);                                  // one of 0
    four.put(0, 4), four.put(1, 1), four.put(1, 1), four.put(1, 2);                                  // two of 0
    four.put(0, 4), four.put(1, 1), four.put(1, 1), four.put(2, 2), four.put(1, 4), four.put(12, 4); // 10 of 12
    four.put(0, 4), four.put(1, 1), four.put(1, 1), four.put(3, 2), four.put(5, 8), four.put(15, 4); // 30 of 15
    four.put(0, 4), four.put(0, 1), four.put(0, 3);                                                  // end
    four.align();
    four.put(0xF0, 8);
    const Bytes four_expected = [] {
        Bytes b = {9, 0, 0, 0, 0, 0, 7, 7, 7, 7, 7, 7, 0, 0, 0};
        b.insert(b.end(), 10, 12);
        b.insert(b.end(), 30, 15);
        return b;
    }();

    struct Case {
        const char* name;
        int depth;
        const Bytes& data;
        Bytes expected; // entries of the region's table
    };
    const Bytes two_in_8 = [&] {
        Bytes b;
        for (uint8_t v : two_expected)
            b.push_back(std::array<uint8_t, 4>{0x00, 0x77, 0x88, 0xFF}[v]);
        return b;
    }();
    const Bytes four_in_8 = [&] {
        Bytes b;
        for (uint8_t v : four_expected)
            b.push_back(uint8_t(v * 0x11));
        return b;
    }();
    const Case cases[] = {
        {"2-bit", 2, two.bytes, two_expected},
        {"4-bit", 4, four.bytes, four_expected},
        {"2-bit in 8-bit", 8, two.bytes, two_in_8},
        {"4-bit in 8-bit", 8, four.bytes, four_in_8},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        dvb::SubtitleDecoder d;
        const PesPacket p = pes(kT, {pcs(5, 0, kModeChange, {{1, 0, 0}}),
                                     rcs(1, 0, true, 64, 2, k.depth, 0, 0, {{10, 0, 0}}), ods(10, 0, k.data, {})});
        const dvb::DecodeResult r = d.decode(p.bytes.data() + 14, p.bytes.size() - 14, kT);
        ASSERT_TRUE(r.page) << r.warning;
        ASSERT_EQ(r.page->regions.size(), 1u);
        const dvb::ShownRegion& region = r.page->regions[0];
        const std::vector<Bytes>& lines = region.bitmap->lines;
        ASSERT_EQ(lines.size(), 2u);
        Bytes line = lines[0];
        line.resize(k.expected.size());
        EXPECT_EQ(line, k.expected);
        // Without a bottom field the top one is shown on both lines.
        EXPECT_EQ(lines[1], lines[0]);
        EXPECT_EQ(region.palette.size(), size_t(1) << k.depth);
    }
    // The default 2-bit CLUT: 0 transparent, 1 white, 2 black.
    const dvb::Clut defaults = dvb::default_clut();
    EXPECT_EQ(defaults.two[0].t, 255);
    EXPECT_EQ(defaults.two[1].y, 235);
    EXPECT_EQ(defaults.two[2].y, 16);
    EXPECT_EQ(defaults.four[8].y, 16);
}

TEST(DvbSubtitles, MoreRegionsThanWindowsShareTheTwoObjects)
{
    DvbSubtitleConversion c(dvb_entry(), 720, 576);
    // A PG display set shows at most two objects, so three regions cannot have one each. Regions 1
    // and 2 stand side by side and share one, with the gap between them transparent; region 3, far
    // below, has the other.
    std::vector<Bytes> set = {pcs(5, 0, kModeChange, {{1, 100, 100}, {2, 400, 100}, {3, 100, 450}}),
                              clut(0, 0, kColours)};
    // One number serves as region id, object id and colour, so the colour at a place tells which
    // region was drawn there.
    for (int id = 1; id <= 3; ++id) {
        set.push_back(rcs(id, 0, true, 40, 12, 8, 0, 0, {{id, 0, 0}}));
        set.push_back(ods(id, 0, block(40, 12, uint8_t(id)), {}));
    }
    const auto screens = shown(run(c, {pes(kT, set)}));
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].objects, 2u);
    EXPECT_EQ(screens[0].at(100, 100), kWhite);
    EXPECT_EQ(screens[0].at(139, 111), kWhite);
    EXPECT_EQ(screens[0].at(439, 111), kGreen);
    EXPECT_EQ(screens[0].at(400, 100), kGreen);
    EXPECT_EQ(screens[0].at(120, 455), kGrey);
    EXPECT_EQ(screens[0].at(200, 105)[3], 0); // between two regions of one object
}

// Large regions of one colour with a little drawn on them, on a display
// eight times wider than the video: the conversion takes each line's
// background as a whole, so that the page costs steps by the line, not by
// the 3.3 million pixels of its regions. A region the page lists again
// stays at its first place.
TEST(DvbSubtitles, LargeRegionsCostTheirLinesNotTheirPixels)
{
    DvbSubtitleConversion c(dvb_entry(), 1920, 1080);
    const auto screens = shown(
        run(c, {pes(kT, {dds(0, 16000, 1080), pcs(5, 0, kModeChange, {{1, 1000, 100}, {2, 8000, 900}, {1, 12000, 0}}),
                         clut(0, 0, kColours), rcs(1, 0, true, 4000, 768, 8, 0, 1, {{10, 100, 100}}),
                         rcs(2, 0, true, 3000, 100, 8, 0, 0, {{10, 0, 0}}), ods(10, 0, block(16, 10, 2), {})})}));
    ASSERT_EQ(screens.size(), 1u);
    const Screen& s = screens[0];
    EXPECT_EQ(s.windows, 2u);
    // (In BT.709 on HD video: the colours as the first one's pixels show them.)
    const Pixel white = s.at(120, 100), green = s.at(133, 205); // 1000 x 1920 / 16000; the object on region 1
    EXPECT_EQ(white[3], 255);
    EXPECT_EQ(green[3], 255);
    EXPECT_NE(white, green);
    EXPECT_EQ(s.at(599, 867), white);
    EXPECT_EQ(s.at(600, 867)[3], 0);
    EXPECT_EQ(s.at(961, 905), green); // and on region 2, whose background is clear
    EXPECT_EQ(s.at(1000, 905)[3], 0);
    EXPECT_EQ(s.at(1500, 50)[3], 0); // not at its second place
    // The regions' 868 lines on the display and the objects' 778 on the video, a step or two each.
    EXPECT_LT(c.pixel_steps(), 4000u) << c.pixel_steps();
}

// Regions of two full 8-bit CLUTs share one palette: only the colours in
// use are in it, each as its CLUT says.
TEST(DvbSubtitles, RegionsOfTwoFullCluts)
{
    // Two CLUTs of 255 colours make 510, more than the 256 entries of a PG palette. Cr and Cb run
    // in opposite directions in them, so a colour taken from the wrong CLUT would be noticed.
    std::vector<Colour> first, second;
    for (int i = 1; i < 256; ++i) {
        first.push_back({i, uint8_t(16 + i / 2), uint8_t(i), uint8_t(255 - i), 0});
        second.push_back({i, uint8_t(20 + i / 2), uint8_t(255 - i), uint8_t(i), 0});
    }
    Bytes second_clut = clut(1, 0, second);
    DvbSubtitleConversion c(dvb_entry(), 720, 576);
    const auto screens = shown(
        run(c, {pes(kT, {pcs(5, 0, kModeChange, {{1, 10, 10}, {2, 10, 100}}), clut(0, 0, first), second_clut,
                         rcs(1, 0, true, 32, 8, 8, 0, 0, {{1, 0, 0}}), rcs(2, 0, true, 32, 8, 8, 1, 0, {{2, 0, 0}}),
                         ods(1, 0, block(32, 8, 200), {}), ods(2, 0, block(32, 8, 7), {})})}));
    ASSERT_EQ(screens.size(), 1u);
    // Entry 200 of the first CLUT is 16 + 100, 200, 55. Entry 7 of the second is 20 + 3, 248, 7.
    EXPECT_EQ(screens[0].at(10, 10), (Pixel{116, 200, 55, 255}));
    EXPECT_EQ(screens[0].at(10, 100), (Pixel{23, 248, 7, 255}));
}

// A page whose objects code to more than a PG decoder's buffer holds is
// left out with a warning.
TEST(DvbSubtitles, APageTooDetailedForPgIsReported)
{
    std::vector<Bytes> set = {pcs(5, 0, kModeChange, {{1, 0, 0}}), clut(0, 0, kColours)};
    // The picture is cut into 20 strips of 54 lines because an object's lengths have 16 bits: 27
    // coded lines of 1924 bytes are 51948, while the whole picture would not fit in one segment.
    std::vector<At> objects;
    for (int k = 0; k < 20; ++k)
        objects.push_back({k, 0, k * 54});
    set.push_back(rcs(1, 0, true, 1920, 1080, 8, 0, 0, objects));
    // Every other pixel another colour: no runs to code.
    Bytes line(1920);
    // Colours 1 and 2 alternate, so each pixel costs a byte in PG's coding as well: about 2 MB for
    // 1920x1080.
    for (size_t x = 0; x < line.size(); ++x)
        line[x] = uint8_t(1 + x % 2);
    for (int k = 0; k < 20; ++k)
        set.push_back(ods(k, 0, eight_bit_lines(std::vector<Bytes>(27, line)), {}));
    DvbSubtitleConversion c(dvb_entry(), 1920, 1080);
    EXPECT_TRUE(c.convert(pes(kT, set)).empty());
    ASSERT_EQ(c.warnings().size(), 1u);
    EXPECT_NE(c.warnings()[0].find("too detailed"), std::string::npos);
}

// A damaged display set is left out with a warning and changes nothing:
// the next good one shows as if it had not come.
TEST(DvbSubtitles, ADamagedDisplaySetIsLeftOutWithAWarning)
{
    const Bytes good_region = rcs(1, 0, true, 32, 8, 8, 0, 0, {{10, 0, 0}});
    Bytes cut_ods = ods(10, 0, block(32, 8, 1), {});
    cut_ods.resize(cut_ods.size() - 4); // its length says more than it holds
    // The object's data was 35 bytes and 31 are left, but the header still says 35. The cut has to
    // be longer than one byte, or the 0xFF that ends the packet would fill the gap.
    cut_ods[5] = uint8_t(cut_ods.size() - 6 + 4);
    Bytes unterminated = ods(10, 0, Bytes{0x12, 0x01, 0x01}, {}); // a string with no end
    Bytes unknown_block = ods(10, 0, Bytes{0x33, 0x00}, {});
    const std::vector<std::pair<const char*, std::vector<Bytes>>> damaged = {
        {"a segment is longer than its packet", {pcs(5, 0, kModeChange, {{1, 0, 0}}), good_region, cut_ods}},
        {"pixel data ends inside a code string", {pcs(5, 0, kModeChange, {{1, 0, 0}}), good_region, unterminated}},
        {"an unknown pixel-data block", {pcs(5, 0, kModeChange, {{1, 0, 0}}), good_region, unknown_block}},
        {"a region larger than 4096 pixels",
         {pcs(5, 0, kModeChange, {{1, 0, 0}}), rcs(1, 0, true, 5000, 8, 8, 0, 0, {})}},
        {"a region of a reserved depth",
         {pcs(5, 0, kModeChange, {{1, 0, 0}}),
          [] {
              Bytes r = rcs(1, 0, true, 32, 8, 8, 0, 0, {});
              // Six bytes of header, then six for id, version, width and height: the byte after
              // them holds the depth code in bits 2 to 4.
              r[6 + 6] = 0x1C; // depth code 7
              return r;
          }()}},
        {"a segment ends inside its fields", {segment(0x10, {0x05})}},
    };
    // The name of each case is also the text its warning must contain, so a changed message has to
    // be changed here too.
    for (const auto& [reason, segments] : damaged) {
        SCOPED_TRACE(reason);
        DvbSubtitleConversion c(dvb_entry(), 720, 576);
        EXPECT_TRUE(c.convert(pes(kT, segments)).empty());
        ASSERT_EQ(c.warnings().size(), 1u);
        EXPECT_NE(c.warnings()[0].find(reason), std::string::npos) << c.warnings()[0];
        EXPECT_NE(c.warnings()[0].find("PID 0x0105"), std::string::npos);
        // The next display set starts from the state before the damaged one.
        const auto screens = shown(c.convert(pes(kT + 9000, {pcs(5, 0, kModeChange, {{1, 20, 20}}), good_region,
                                                             clut(0, 0, kColours), ods(10, 0, block(32, 8, 1), {})})));
        // Had the damaged set left anything behind, such as its page or region, this set would not
        // show its own page at its new place.
        ASSERT_EQ(screens.size(), 1u);
        EXPECT_EQ(screens[0].at(20, 20), kWhite);
    }
    // Objects coded as characters are not shown, and that is said once.
    {
        DvbSubtitleConversion c(dvb_entry(), 720, 576);
        // Object 10 with coding method 1 in the 0x04 byte, followed by a count of one and a 16-bit
        // character code.
        const Bytes characters = segment(0x13, {0x00, 0x0A, 0x04, 0x01, 0x00, 0x41});
        c.convert(pes(kT, {pcs(5, 0, kModeChange, {{1, 0, 0}}), good_region, characters}));
        c.convert(pes(kT + 9000, {pcs(5, 1, kNormal, {{1, 0, 0}}), characters}));
        ASSERT_EQ(c.warnings().size(), 1u);
        EXPECT_EQ(c.warnings()[0], "PID 0x0105: DVB subtitle objects coded as characters are not shown; bitmaps are");
    }
    // An update before any page was acquired shows nothing, quietly.
    DvbSubtitleConversion c(dvb_entry(), 720, 576);
    // The normal case only changes a page already known. With none acquired there is nothing to
    // draw on, as when a recording starts in the middle of an epoch, so no warning is due.
    EXPECT_TRUE(c.convert(pes(kT, {pcs(5, 3, kNormal, {{1, 0, 0}}), good_region})).empty());
    EXPECT_TRUE(c.warnings().empty());
}

TEST(DvbSubtitles, TheSubtitlingDescriptorNamesThePagesAndTheDiscEntryIsPg)
{
    const auto s = subtitling_entry(dvb_entry("FRA", 0x21));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->language, "fra");
    EXPECT_EQ(s->subtitling_type, 0x21);
    EXPECT_EQ(s->composition_page_id, kPage);
    // Segments of another page are not this stream's.
    DvbSubtitleConversion c(dvb_entry(), 720, 576);
    // The segment is a valid mode change with one region; only its page id 7 keeps it out.
    EXPECT_TRUE(c.convert(pes(kT, {segment(0x10, {5, 0x08, 1, 0, 0, 0, 0, 0}, 7)})).empty());

    // Only the first page of a stream is converted, and that is said.
    EsEntry two_pages = dvb_entry();
    // The second page adds eight bytes to the same descriptor, so both lengths grow by 8: that of
    // all descriptors at index 4 and the descriptor's own at index 6.
    two_pages.es_bytes[4] = 18;
    two_pages.es_bytes[6] = 16;
    two_pages.es_bytes.insert(two_pages.es_bytes.end(), {'e', 'n', 'g', 0x10, 0, 2, 0, 2});
    DvbSubtitleConversion both(two_pages, 720, 576);
    ASSERT_EQ(both.warnings().size(), 1u);
    EXPECT_EQ(both.warnings()[0], "PID 0x0105: the stream carries 2 subtitle pages; only the first (deu) is converted");

    EsEntry e = dvb_entry();
    // The language is set on the entry itself, since the descriptor that also names it is gone
    // once the entry is made a PG one.
    e.language = "deu";
    make_graphics_entry(e);
    EXPECT_EQ(e.stream_type(), 0x90);
    EXPECT_EQ(e.pid(), 0x0105);
    EXPECT_FALSE(e.has_descriptors());
    EXPECT_STREQ(e.disc_language(), "deu");
}

// The PG run-length coding round trip, with runs at the form boundaries.
TEST(DvbSubtitles, RunLengthCodingRoundTrips)
{
    Bytes line;
    // PG codes a run of up to 63 pixels with a 6-bit count and a longer one with 14 bits, each
    // with and without a colour byte. 63 and 64 stand on both sides of that step, for colour 0 and
    // for another.
    for (int n : {1, 2, 3, 63, 64, 300})
        for (uint8_t colour : {uint8_t(0), uint8_t(7)})
            line.insert(line.end(), size_t(n), colour);
    line.push_back(9);
    const int width = int(line.size());
    Bytes pixels = line;
    // The second line is the first one reversed, so a 9 ends one and starts the other. The coder
    // must not join them into a run, as each line is coded by itself.
    pixels.insert(pixels.end(), line.rbegin(), line.rend());
    const Bytes coded = pg::run_length_encode(pixels, width, 2);
    EXPECT_EQ(test::run_length_decode(coded, width, 2), pixels);
    // The two lines have 2 * 867 = 1734 pixels, so fewer than 173 bytes shows that the long runs
    // were coded as runs.
    EXPECT_LT(coded.size(), pixels.size() / 10);
}

} // namespace
