/*
 * Turns the payload of one DVB subtitle packet into the page it puts on the display. Decoding
 * works on a copy of the stream's state: the segments are walked in order, each one updates the
 * page, region, CLUT or display data in that copy, and object data is painted into the bitmaps of
 * the regions that refer to it. The copy replaces the state only when the whole packet was read,
 * since a damaged field throws and drops it. The finished state is then flattened into a page that
 * shares the region bitmaps, so a shared bitmap is duplicated before it is drawn on.
 */
#include "author/dvb_subtitles/subtitle_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmora::dvb {

namespace {

// Segment types of EN 300 743.
constexpr uint8_t kPageComposition = 0x10, kRegionComposition = 0x11, kClutDefinition = 0x12, kObjectData = 0x13,
                  kDisplayDefinition = 0x14, kEndOfDisplaySet = 0x80;
// Page states.
constexpr int kNormalCase = 0, kAcquisitionPoint = 1, kModeChange = 2;
// Pixel-data sub-block types.
constexpr uint8_t kTwoBitString = 0x10, kFourBitString = 0x11, kEightBitString = 0x12, kMap2To4 = 0x20, kMap2To8 = 0x21,
                  kMap4To8 = 0x22, kEndOfLine = 0xF0;

constexpr int kMaxRegionSide = 4096;
// The limit for the regions of a page taken together, 33,554,432 pixels; each side alone is bound
// by the constant above.
constexpr size_t kMaxPixels = size_t(2) * 4096 * 4096;

// Thrown where a segment does not hold what it says; its display set is
// left out.
struct Damaged {
    // Points to a string literal at each throw, so it stays valid while the stack unwinds.
    const char* reason;
};

// Takes r, g and b in 0 to 255, and t as transparency: 0 is opaque, 255 see-through. White gives Y
// 16 + 219 = 235 with both chroma values at 128. Black gives Y 16, so no colour made here collides
// with the Y 0 that marks a transparent entry.
ClutEntry from_rgb(int r, int g, int b, int t)
{
    // ITU-R BT.601, studio range: the colour space of the standard's CLUTs.
    const double y = 16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0;
    const double cb = 128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0;
    const double cr = 128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0;
    auto byte = [](double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
    return ClutEntry{byte(y), byte(cr), byte(cb), uint8_t(t)};
}

// A transparent entry: Y 0 means full transparency.
constexpr ClutEntry kTransparent{0, 128, 128, 255};

} // namespace

// Used in two ways: page_of falls back on it for a region whose CLUT was never defined, and
// clut_definition starts from it, so that entries a definition does not list keep these colours.
Clut default_clut()
{
    Clut c;
    c.two = {kTransparent, from_rgb(255, 255, 255, 0), from_rgb(0, 0, 0, 0), from_rgb(127, 127, 127, 0)};
    // Bits 0, 1 and 2 switch red, green and blue on, and bit 3 halves the level: entry 1 is full
    // red, entry 9 is red at 127. Entry 8 is opaque black, unlike entry 0, which is transparent.
    for (int i = 0; i < 16; ++i) {
        const int r = i & 1, g = (i >> 1) & 1, b = (i >> 2) & 1;
        const int level = (i & 8) ? 127 : 255;
        c.four[size_t(i)] = i == 0 ? kTransparent : from_rgb(r * level, g * level, b * level, 0);
    }
    // b1 is the top bit of the index and b8 the lowest. b1 and b5 choose one of four groups; each
    // colour is then a sum of two weighted bits: b8 and b4 for red, b7 and b3 for green, b6 and b2
    // for blue. Entry 0x11 has b4 and b8 set, so red is 85 + 170 = 255 and the entry is opaque
    // red.
    for (int i = 0; i < 256; ++i) {
        const int b1 = (i >> 7) & 1, b2 = (i >> 6) & 1, b3 = (i >> 5) & 1, b4 = (i >> 4) & 1;
        const int b5 = (i >> 3) & 1, b6 = (i >> 2) & 1, b7 = (i >> 1) & 1, b8 = i & 1;
        ClutEntry e;
        if (!b1 && !b5) {
            if (!b2 && !b3 && !b4)
                e = i == 0 ? kTransparent : from_rgb(b8 * 255, b7 * 255, b6 * 255, 191);
            else
                e = from_rgb(b8 * 85 + b4 * 170, b7 * 85 + b3 * 170, b6 * 85 + b2 * 170, 0);
        } else if (!b1 && b5) {
            // The same colours as the opaque ones above, at half transparency.
            e = from_rgb(b8 * 85 + b4 * 170, b7 * 85 + b3 * 170, b6 * 85 + b2 * 170, 127);
        } else if (b1 && !b5) {
            // A light group: each component lies between 127 and 127 + 43 + 85 = 255.
            e = from_rgb(127 + b8 * 43 + b4 * 85, 127 + b7 * 43 + b3 * 85, 127 + b6 * 43 + b2 * 85, 0);
        } else {
            // A dark group: each component reaches 43 + 85 = 128 at most.
            e = from_rgb(b8 * 43 + b4 * 85, b7 * 43 + b3 * 85, b6 * 43 + b2 * 85, 0);
        }
        c.eight[size_t(i)] = e;
    }
    return c;
}

// Bytes of one segment, every read checked against its end.
class SubtitleDecoder::Reader {
public:
    Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    size_t left() const { return size_t(end_ - p_); }
    uint32_t u8()
    {
        need(1);
        return *p_++;
    }
    uint32_t u16()
    {
        need(2);
        const uint32_t v = (uint32_t(p_[0]) << 8) | p_[1];
        p_ += 2;
        return v;
    }
    // Returns a pointer into the packet itself, without a copy, so it is good only while the
    // caller's data is.
    const uint8_t* take(size_t n)
    {
        need(n);
        const uint8_t* at = p_;
        p_ += n;
        return at;
    }

private:
    // Compares counts instead of moving the pointer first, so a large n cannot push it past the
    // end of the buffer.
    void need(size_t n) const
    {
        if (left() < n)
            throw Damaged{"a segment ends inside its fields"};
    }
    const uint8_t* p_;
    const uint8_t* end_;
};

namespace {

// Bits of a pixel-data sub-block, most significant first.
class Bits {
public:
    Bits(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // Checks the end before each bit, so a code cut off in its middle throws instead of yielding a
    // short value.
    uint32_t read(int n)
    {
        uint32_t v = 0;
        for (int k = 0; k < n; ++k) {
            if (bit_ >= size_ * 8)
                throw Damaged{"pixel data ends inside a code string"};
            // Bit 10, for example, is in byte 1 and is brought down by a shift of 5.
            v = (v << 1) | ((data_[bit_ >> 3] >> (7 - (bit_ & 7))) & 1);
            ++bit_;
        }
        return v;
    }
    // Moves up to the next byte boundary, and stays put when already on one: 9 becomes 16, 16
    // remains 16.
    void align() { bit_ = (bit_ + 7) & ~size_t(7); }
    // The next whole byte (at a byte boundary), or -1 at the end.
    int peek_byte() const { return (bit_ & 7) == 0 && (bit_ >> 3) < size_ ? data_[bit_ >> 3] : -1; }
    // After align() this is the number of whole bytes used, which draw_field adds to its own
    // position.
    size_t byte() const { return bit_ >> 3; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t bit_ = 0;
};

// Where the pixels of one field of an object go.
struct Canvas {
    RegionBitmap& bitmap;
    int width, height, depth;
    int x0, y; // the object's position, the current line
    int x;
    bool non_modifying; // pixel code 1 leaves the region's pixel as it is
    // These tables hold until a map block of the same field replaces them. Each field gets a new
    // Canvas, so a table sent in the top field does not carry over to the bottom one.
    std::array<uint8_t, 4> map2to4{0x0, 0x7, 0x8, 0xF};
    std::array<uint8_t, 4> map2to8{0x00, 0x77, 0x88, 0xFF};
    std::array<uint8_t, 16> map4to8{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                    0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

    // Paints count pixels of one code from x on, clipped to the region. The code is first brought
    // to the region's depth: 4-bit code 5 becomes 0x55 in an 8-bit region, while an 8-bit code
    // 0x1E in a 2-bit region keeps its low two bits, 2. The non-modifying test looks at the code
    // as sent, before any mapping.
    void run(uint32_t code, uint32_t count, int code_bits)
    {
        const bool keep = non_modifying && code == 1;
        uint32_t value = code;
        if (code_bits == 2 && depth == 4)
            value = map2to4[code];
        else if (code_bits == 2 && depth == 8)
            value = map2to8[code];
        else if (code_bits == 4 && depth == 8)
            value = map4to8[code];
        else if (code_bits > depth)
            value &= (1u << depth) - 1; // a code the region cannot hold
        const int from = std::max(x, 0);
        // x advances by the full count even when nothing is painted, so that later runs land in
        // the right column. It may pass the width, which eight_bit_string uses to tell that a line
        // is complete.
        x += int(count);
        const int to = std::min(x, width);
        if (keep || y < 0 || y >= height || from >= to)
            return;
        // A line gets its pixels only when something is first drawn on it; until then it is empty
        // and stands for pure background. Readers must therefore look at the drawn span before
        // they index a line.
        std::vector<uint8_t>& line = bitmap.lines[size_t(y)];
        if (line.empty())
            line.assign(size_t(width), bitmap.background);
        std::memset(line.data() + from, int(value), size_t(to - from));
        DrawnSpan& d = bitmap.drawn[size_t(y)];
        // One span per line, covering everything drawn so far: 10 to 20 joined with 40 to 50
        // becomes 10 to 50. The gap is valid to read, because the line was filled with background
        // when it was allocated.
        d = d.from < d.to ? DrawnSpan{std::min(d.from, from), std::max(d.to, to)} : DrawnSpan{from, to};
    }
};

// A non-zero pair of bits is one pixel; 00 opens a longer code. The bits 00 1 010 11 make a run of
// 2 + 3 = 5 pixels of code 3. The string has no length field and ends only at its own end code, or
// by a throw when the data runs out.
void two_bit_string(Bits& b, Canvas& c)
{
    for (;;) {
        const uint32_t code = b.read(2);
        if (code) {
            c.run(code, 1, 2);
        } else if (b.read(1)) {
            // Runs of 3 to 10 pixels. The length comes before the colour, and reading it in a
            // statement of its own fixes that order, which two reads among the arguments of one
            // call would not.
            const uint32_t n = b.read(3) + 3;
            c.run(b.read(2), n, 2);
        } else if (b.read(1)) {
            c.run(0, 1, 2);
        } else {
            switch (b.read(2)) {
            case 0: return; // end of string
            case 1: c.run(0, 2, 2); break;
            case 2: {
                // Runs of 12 to 27 pixels.
                const uint32_t n = b.read(4) + 12;
                c.run(b.read(2), n, 2);
                break;
            }
            default: {
                // Runs of 29 to 284 pixels.
                const uint32_t n = b.read(8) + 29;
                c.run(b.read(2), n, 2);
                break;
            }
            }
        }
    }
}

// The same scheme with four-bit codes: a non-zero code is one pixel, and 0000 opens a run or ends
// the string.
void four_bit_string(Bits& b, Canvas& c)
{
    for (;;) {
        const uint32_t code = b.read(4);
        if (code) {
            c.run(code, 1, 4);
        } else if (!b.read(1)) {
            // A length of 1 to 7 means 3 to 9 pixels of code 0, since 0 is taken by the end of the
            // string.
            const uint32_t n = b.read(3);
            if (n == 0)
                return; // end of string
            c.run(0, n + 2, 4);
        } else if (!b.read(1)) {
            // Runs of 4 to 7 pixels of any code.
            const uint32_t n = b.read(2) + 4;
            c.run(b.read(4), n, 4);
        } else {
            // Code 0 for one or two pixels has codes of its own here, as the short form starts at
            // three. The longer runs cover 9 to 24 and 25 to 280 pixels.
            switch (b.read(2)) {
            case 0: c.run(0, 1, 4); break;
            case 1: c.run(0, 2, 4); break;
            case 2: {
                const uint32_t n = b.read(4) + 9;
                c.run(b.read(4), n, 4);
                break;
            }
            default: {
                const uint32_t n = b.read(8) + 25;
                c.run(b.read(4), n, 4);
                break;
            }
            }
        }
    }
}

void eight_bit_string(Bits& b, Canvas& c)
{
    for (;;) {
        // Each code takes 8, 16 or 24 bits, so the reader is on a byte boundary here and peek_byte
        // can see the next byte. Zero followed by 0xF0 could also open a run of 112 pixels; it is
        // taken as the end of the line only when the line is already full. The 0xF0 is left
        // unread, for draw_field to meet as the next block.
        const uint32_t code = b.read(8);
        if (code) {
            c.run(code, 1, 8);
        } else if (c.x >= c.width && b.peek_byte() == kEndOfLine) {
            // Some encoders end the string of a complete line with a single
            // zero byte before the end-of-line code.
            return;
        } else if (!b.read(1)) {
            const uint32_t n = b.read(7);
            if (n == 0)
                return; // end of string
            c.run(0, n, 8);
        } else {
            const uint32_t n = b.read(7);
            c.run(b.read(8), n, 8);
        }
    }
}

// The pixel-data sub-blocks of one field.
void draw_field(const uint8_t* data, size_t size, Canvas& c)
{
    size_t at = 0;
    while (at < size) {
        const uint8_t type = data[at++];
        // Blocks carry no length, so the reader is given all the rest of the field and the block
        // itself determines where it stops.
        Bits b(data + at, size - at);
        switch (type) {
        case kTwoBitString: two_bit_string(b, c); break;
        case kFourBitString: four_bit_string(b, c); break;
        case kEightBitString: eight_bit_string(b, c); break;
        case kMap2To4:
            for (uint8_t& v : c.map2to4)
                v = uint8_t(b.read(4));
            break;
        case kMap2To8:
            for (uint8_t& v : c.map2to8)
                v = uint8_t(b.read(8));
            break;
        case kMap4To8:
            for (uint8_t& v : c.map4to8)
                v = uint8_t(b.read(8));
            break;
        // Only this block returns x to the object's left edge, so several strings in a row
        // continue one line. The step of two skips the line that belongs to the other field.
        case kEndOfLine:
            c.x = c.x0;
            c.y += 2;
            break;
        // Without a length there is no way to step over an unknown block, so the display set is
        // given up.
        default: throw Damaged{"an unknown pixel-data block"};
        }
        b.align();
        at += b.byte();
    }
}

} // namespace

// With a negative composition page id, decode() adopts the id of the first page composition it
// meets and accepts segments of any page until then.
SubtitleDecoder::SubtitleDecoder(int composition_page_id, int ancillary_page_id)
    : composition_page_(composition_page_id), ancillary_page_(ancillary_page_id)
{
}

// The result has a page only when the set held a page composition that could be applied. On damage
// it has a warning and no page, and the next set builds on the state from before.
DecodeResult SubtitleDecoder::decode(const uint8_t* data, size_t size, uint64_t pts)
{
    DecodeResult result;
    // Applied to a copy, so that a damaged set leaves the state as it was.
    State s = state_;
    // shown: a page composition was applied. changed: some segment altered what the page looks
    // like. skip: the set updates a page whose start was not seen, so its remaining segments are
    // passed over.
    bool shown = false, changed = false, skip = false;
    try {
        if (size < 2 || data[0] != 0x20 || data[1] != 0x00)
            throw Damaged{"not a subtitle data field"};
        size_t at = 2;
        // Each segment opens with the sync byte 0x0F and a six-byte header. The first byte that is
        // not a sync byte ends the loop without an error.
        while (at < size && data[at] == 0x0F) {
            if (size - at < 6)
                throw Damaged{"a segment header is cut off"};
            const uint8_t type = data[at + 1];
            const int page_id = (data[at + 2] << 8) | data[at + 3];
            const size_t length = (size_t(data[at + 4]) << 8) | data[at + 5];
            at += 6;
            // Written as a subtraction because at never exceeds size, so nothing can wrap.
            if (length > size - at)
                throw Damaged{"a segment is longer than its packet"};
            Reader r(data + at, length);
            // The position moves past the segment before it is parsed, so a handler may leave
            // bytes unread and a skipped segment needs no further care.
            at += length;
            // The adopted id lives outside State, so it remains even if this display set is
            // dropped later.
            if (type == kPageComposition && composition_page_ < 0)
                composition_page_ = page_id;
            const bool ours = composition_page_ < 0 || page_id == composition_page_ || page_id == ancillary_page_;
            if (!ours || skip)
                continue;
            switch (type) {
            case kPageComposition: page_composition(s, r, shown, changed, skip); break;
            case kRegionComposition: region_composition(s, r, changed); break;
            case kClutDefinition: clut_definition(s, r, changed); break;
            case kObjectData: object_data(s, r, changed, result.character_objects); break;
            case kDisplayDefinition: display_definition(s, r, changed); break;
            case kEndOfDisplaySet: break;
            default: break; // stuffing, disparity and others: nothing to show
            }
        }
    } catch (const Damaged& d) {
        result.warning = d.reason;
        return result;
    }
    // Nothing from a skipped set is kept, including segments that came before its page
    // composition.
    if (skip)
        return result;
    // Committed before the page is built, so the page shares its bitmaps with the state that
    // stays.
    state_ = std::move(s);
    // A repeated page is returned too, with changed false, which lets the caller renew its
    // time-out without drawing it again.
    if (shown) {
        result.page = page_of(state_, pts);
        result.page->changed = changed;
    }
    return result;
}

void SubtitleDecoder::page_composition(State& s, Reader& r, bool& shown, bool& changed, bool& skip)
{
    const int time_out = int(r.u8());
    const uint32_t b = r.u8();
    const int version = int(b >> 4);
    const int page_state = int((b >> 2) & 3);
    // A mode change starts an epoch each time. An acquisition point does so only while nothing has
    // been acquired; afterwards it is handled as an ordinary update, and the regions already held
    // are kept.
    if (page_state == kModeChange || (page_state == kAcquisitionPoint && !s.acquired)) {
        // A new epoch: what the display showed and held is gone.
        s.regions.clear();
        s.cluts.clear();
        // Versions are four bits wide, so -1 matches none of them and the region list below is
        // sure to be taken.
        s.page_version = -1;
        s.acquired = true;
        changed = true;
    } else if (!s.acquired) {
        skip = true; // an update of a page this decoder never saw
        return;
    }
    std::vector<PageRegion> regions;
    // Six bytes per region: id, an unused byte, x and y. A shorter remainder is ignored.
    while (r.left() >= 6) {
        PageRegion pr;
        pr.region_id = int(r.u8());
        r.u8();
        pr.x = int(r.u16());
        pr.y = int(r.u16());
        // A region has one place on a page: listed again, it stays at its first.
        if (std::none_of(regions.begin(), regions.end(),
                         [&](const PageRegion& other) { return other.region_id == pr.region_id; }))
            regions.push_back(pr);
    }
    // The same version means the same list, so the one held stays. The time-out below is taken
    // either way.
    if (version != s.page_version) {
        s.page_regions = std::move(regions);
        s.page_version = version;
        changed = true;
    }
    s.time_out = time_out;
    shown = true;
}

// Defines a region and the objects placed in it. It paints no pixels: object_data does that, for
// the objects listed here, so this segment has to come before the object data that is to appear in
// it.
void SubtitleDecoder::region_composition(State& s, Reader& r, bool& changed)
{
    const int id = int(r.u8());
    const uint32_t b = r.u8();
    const int version = int(b >> 4);
    const bool fill = (b >> 3) & 1;
    const int width = int(r.u16());
    const int height = int(r.u16());
    const uint32_t c = r.u8();
    const int depth_code = int((c >> 2) & 7);
    const int clut_id = int(r.u8());
    const int code8 = int(r.u8());
    const uint32_t d = r.u8();
    const int code4 = int(d >> 4), code2 = int((d >> 2) & 3);
    std::vector<ObjectRef> objects;
    // An entry takes six bytes, or eight for the character types 1 and 2, whose two extra bytes
    // must be consumed to stay in step. Positions are the low 12 bits, relative to the region.
    while (r.left() >= 6) {
        ObjectRef o;
        o.object_id = int(r.u16());
        const uint32_t t = r.u16();
        o.type = int(t >> 14);
        o.x = int(t & 0x0FFF);
        o.y = int(r.u16() & 0x0FFF);
        if (o.type == 1 || o.type == 2) {
            r.u8(); // foreground and background pixel codes of characters
            r.u8();
        }
        objects.push_back(o);
    }
    // Creates the entry when the id is new. If a check below throws, the entry goes away with the
    // copied state.
    Region& region = s.regions[id];
    // The size is compared as well, so a region that comes back with another size under the same
    // version is still rebuilt.
    if (region.version == version && region.width == width && region.height == height)
        return; // unchanged
    if (width == 0 || height == 0)
        throw Damaged{"a region without size"};
    // Larger than any display: refused before its pixels are allocated.
    if (width > kMaxRegionSide || height > kMaxRegionSide)
        throw Damaged{"a region larger than 4096 pixels"};
    // The new size of this region plus the sizes of the others that have a bitmap. Two regions of
    // 4096x4096 meet the limit exactly and pass; one pixel more is refused.
    size_t area = size_t(width) * size_t(height);
    for (const auto& [other_id, other] : s.regions)
        if (other_id != id && other.bitmap)
            area += size_t(other.width) * size_t(other.height);
    if (area > kMaxPixels)
        throw Damaged{"regions larger than two 4096x4096 pictures"};
    // Codes 1, 2 and 3 stand for 2, 4 and 8 bits per pixel; 0 marks the codes that are refused.
    static constexpr int kDepths[8] = {0, 2, 4, 8, 0, 0, 0, 0};
    const int depth = kDepths[depth_code];
    if (depth == 0)
        throw Damaged{"a region of a reserved depth"};
    // Has to be worked out before the fields are overwritten below.
    const bool resized = region.width != width || region.height != height || region.depth != depth;
    region.version = version;
    region.width = width;
    region.height = height;
    region.depth = depth;
    region.clut_id = clut_id;
    region.fill = fill;
    region.fill_code8 = code8;
    region.fill_code4 = code4;
    region.fill_code2 = code2;
    region.objects = std::move(objects);
    const uint8_t background = uint8_t(depth == 8 ? code8 : depth == 4 ? code4 : code2);
    // Without a resize or a fill, the old pixels remain and later objects are drawn over them.
    // Otherwise a new bitmap is made instead of wiping the old one, which the earlier state or a
    // page may still share.
    if (resized || fill) {
        auto bitmap = std::make_shared<RegionBitmap>();
        bitmap->lines.resize(size_t(height));
        bitmap->background = background;
        // One empty span per line, the same count as lines, because Canvas::run indexes both by y.
        bitmap->drawn.assign(size_t(height), DrawnSpan{});
        region.bitmap = std::move(bitmap);
    }
    changed = true;
}

void SubtitleDecoder::clut_definition(State& s, Reader& r, bool& changed)
{
    const int id = int(r.u8());
    const int version = int(r.u8() >> 4);
    auto found = s.cluts.find(id);
    // A known version is a repeat and is not read again.
    if (found != s.cluts.end() && found->second.version == version)
        return;
    // A definition may list only some entries, so it is laid over the stored table, or over the
    // defaults for a new id.
    Clut clut = found != s.cluts.end() ? found->second : default_clut();
    clut.version = version;
    while (r.left() > 0) {
        const uint32_t entry = r.u8();
        const uint32_t flags = r.u8();
        ClutEntry e;
        if (flags & 1) {
            e.y = uint8_t(r.u8());
            e.cr = uint8_t(r.u8());
            e.cb = uint8_t(r.u8());
            e.t = uint8_t(r.u8());
        } else {
            // The short form packs 6 bits of Y, 4 of Cr, 4 of Cb and 2 of transparency, moved up
            // to the top of their bytes. 0xEA20 gives Y 58 * 4 = 232, Cr and Cb 8 * 16 = 128, and
            // transparency 0.
            const uint32_t v = r.u16();
            static constexpr uint8_t kT[4] = {0x00, 0x40, 0x80, 0xFF};
            e.y = uint8_t((v >> 10) << 2);
            e.cr = uint8_t(((v >> 6) & 0x0F) << 4);
            e.cb = uint8_t(((v >> 2) & 0x0F) << 4);
            e.t = kT[v & 3];
        }
        // The flags may put one entry into several tables at once. An index too large for the
        // 2-bit or 4-bit table is ignored there.
        if ((flags & 0x80) && entry < 4)
            clut.two[entry] = e;
        if ((flags & 0x40) && entry < 16)
            clut.four[entry] = e;
        if (flags & 0x20)
            clut.eight[entry & 0xFF] = e;
    }
    s.cluts[id] = clut;
    changed = true;
}

// Draws one object wherever it is placed, which can be in several regions or more than once in the
// same one. A region that does not list the object is left alone.
void SubtitleDecoder::object_data(State& s, Reader& r, bool& changed, bool& characters)
{
    const int id = int(r.u16());
    const uint32_t b = r.u8();
    const int coding_method = int((b >> 2) & 3);
    const bool non_modifying = (b >> 1) & 1;
    if (coding_method != 0) {
        characters = characters || coding_method == 1; // character strings: no bitmap to show
        return;
    }
    // Both lengths come first, then both fields; taking both before drawing means that a cut-off
    // segment throws before any pixel is painted.
    const size_t top_length = r.u16();
    const size_t bottom_length = r.u16();
    const uint8_t* top = r.take(top_length);
    const uint8_t* bottom = r.take(bottom_length);
    for (auto& [region_id, region] : s.regions) {
        // The copied state shares its bitmaps with the old one, so the first object drawn on a
        // kept bitmap duplicates it. Later objects of the same set then find a single owner and
        // draw in place.
        for (const ObjectRef& o : region.objects) {
            if (o.object_id != id || o.type != 0)
                continue;
            // The state before this display set, and the pages shown, keep theirs.
            if (region.bitmap.use_count() > 1)
                region.bitmap = std::make_shared<RegionBitmap>(*region.bitmap);
            for (int field = 0; field < 2; ++field) {
                Canvas c{*region.bitmap, region.width, region.height, region.depth, o.x,
                         o.y + field,    o.x,          non_modifying};
                // Without a bottom field, the top one is shown on both.
                if (field == 0 || bottom_length == 0)
                    draw_field(top, top_length, c);
                else
                    draw_field(bottom, bottom_length, c);
            }
            changed = true;
        }
    }
}

void SubtitleDecoder::display_definition(State& s, Reader& r, bool& changed)
{
    const uint32_t b = r.u8();
    const int version = int(b >> 4);
    const bool window = (b >> 3) & 1;
    // Sizes are sent as one less than their value: 1919 means 1920.
    const int width = int(r.u16()) + 1;
    const int height = int(r.u16()) + 1;
    int wx = 0, wy = 0;
    // Only the window's left and top are used, as an offset for the regions. Its right and bottom
    // are read to step over them.
    if (window) {
        wx = int(r.u16());
        r.u16();
        wy = int(r.u16());
        r.u16();
    }
    if (version == s.dds_version && width == s.display_width && height == s.display_height)
        return;
    s.dds_version = version;
    s.display_width = width;
    s.display_height = height;
    s.window_x = wx;
    s.window_y = wy;
    changed = true;
}

Page SubtitleDecoder::page_of(const State& s, uint64_t pts) const
{
    Page page;
    page.pts = pts;
    page.time_out = s.time_out;
    page.display_width = s.display_width;
    page.display_height = s.display_height;
    // Built once, on the first call, and shared by the pages that need it.
    static const Clut kDefault = default_clut();
    for (const PageRegion& pr : s.page_regions) {
        const auto found = s.regions.find(pr.region_id);
        if (found == s.regions.end() || !found->second.bitmap)
            continue; // a region the page names but never composed
        const Region& region = found->second;
        ShownRegion shown;
        shown.region_id = pr.region_id;
        // Region positions are relative to the window; the page holds them relative to the
        // display.
        shown.x = pr.x + s.window_x;
        shown.y = pr.y + s.window_y;
        shown.width = region.width;
        shown.height = region.height;
        // Shared, not copied. The page still keeps its look, because object_data duplicates a
        // shared bitmap before it draws.
        shown.bitmap = region.bitmap;
        // The CLUT is looked up now, at the end of the set, so a definition that follows its
        // region in the packet still applies.
        const auto clut = s.cluts.find(region.clut_id);
        const Clut& c = clut != s.cluts.end() ? clut->second : kDefault;
        // The palette has 4, 16 or 256 entries to match the depth, so each pixel code the region
        // can hold has an entry.
        if (region.depth == 2)
            shown.palette.assign(c.two.begin(), c.two.end());
        else if (region.depth == 4)
            shown.palette.assign(c.four.begin(), c.four.end());
        else
            shown.palette.assign(c.eight.begin(), c.eight.end());
        page.regions.push_back(std::move(shown));
    }
    return page;
}

} // namespace velmora::dvb
