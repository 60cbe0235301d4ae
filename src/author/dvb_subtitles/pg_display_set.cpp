/*
 * Turns a display set held in memory into PG segments and wraps a finished segment in a PES
 * packet. build_segments run-length codes the pixels of each object, cuts the result to what a
 * 16-bit segment length can hold and frames every piece with its type and size. segment_pes then
 * takes one segment at a time as opaque bytes, so the time stamps are entirely the caller's
 * choice. The functions share no state and keep nothing between calls.
 */
#include "author/dvb_subtitles/pg_display_set.h"

#include "common/clock.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace velmora::pg {

namespace {

void put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// The size field has 16 bits, so data may hold at most 65535 bytes; the object loop in
// build_segments cuts its pieces to respect that.
std::vector<uint8_t> segment(uint8_t type, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> s = {type};
    put16(s, uint32_t(data.size()));
    s.insert(s.end(), data.begin(), data.end());
    return s;
}

// One run of `count` pixels of `colour` (count 1..16383).
void put_run(std::vector<uint8_t>& out, uint8_t colour, int count)
{
    if (colour != 0 && count <= 2) {
        out.insert(out.end(), size_t(count), colour); // cheaper as plain bytes
        return;
    }
    // A zero byte opens an escape. Because count is at least 1, the byte after it is never zero,
    // which keeps a run distinct from the 00 00 that ends a line. For example, 300 pixels (0x12C)
    // of colour 5 become 00 C1 2C 05.
    out.push_back(0x00);
    const bool long_run = count >= 64;
    uint8_t flags = uint8_t((colour != 0 ? 0x80 : 0x00) | (long_run ? 0x40 : 0x00));
    if (long_run) {
        out.push_back(uint8_t(flags | (count >> 8)));
        out.push_back(uint8_t(count));
    } else {
        out.push_back(uint8_t(flags | count));
    }
    if (colour != 0)
        out.push_back(colour);
}

} // namespace

size_t same_bytes(const uint8_t* p, size_t n)
{
    // Each byte against the next, in stretches that double while they hold
    // and halve where one does not.
    size_t k = 1, step = 16;
    while (k < n) {
        const size_t m = std::min(step, n - k);
        // The first k bytes are known to be equal here. Comparing the block with itself shifted by
        // one byte extends that to k + m when it matches.
        if (std::memcmp(p + k - 1, p + k, m) == 0) {
            k += m;
            step *= 2;
        } else if (m <= 16) {
            // Needs no bound check: the failed comparison proves that a differing byte lies within
            // the next m.
            while (p[k] == p[0])
                ++k;
            return k;
        } else {
            // k stays where it is; only the stretch shrinks, until it is short enough to scan byte
            // by byte.
            step = m / 2;
        }
    }
    return n;
}

std::vector<uint8_t> run_length_encode(const std::vector<uint8_t>& pixels, int width, int height)
{
    std::vector<uint8_t> out;
    for (int y = 0; y < height; ++y) {
        const uint8_t* line = pixels.data() + size_t(y) * size_t(width);
        int x = 0;
        while (x < width) {
            // The cap is the largest 14-bit count; a longer run goes on as a further run of the
            // same colour.
            const int n = int(same_bytes(line + x, size_t(std::min(width - x, 16383))));
            put_run(out, line[x], n);
            x += n;
        }
        out.push_back(0x00);
        out.push_back(0x00);
    }
    return out;
}

std::vector<std::vector<uint8_t>> build_segments(const DisplaySet& set)
{
    std::vector<std::vector<uint8_t>> segments;
    std::vector<uint8_t> d;
    put16(d, uint32_t(set.video_width));
    put16(d, uint32_t(set.video_height));
    d.push_back(0x10); // frame_rate: not used by players
    put16(d, set.composition_number);
    d.push_back(set.composition_state);
    d.push_back(0x00); // palette_update_flag
    d.push_back(0x00); // palette_id
    d.push_back(uint8_t(set.composition.size()));
    for (const CompositionObject& c : set.composition) {
        put16(d, c.object_id);
        d.push_back(c.window_id);
        d.push_back(0x00); // not cropped, not forced
        put16(d, uint32_t(c.x));
        put16(d, uint32_t(c.y));
    }
    segments.push_back(segment(kPcs, d));

    if (!set.windows.empty()) {
        d = {uint8_t(set.windows.size())};
        for (const Window& w : set.windows) {
            d.push_back(w.id);
            put16(d, uint32_t(w.x));
            put16(d, uint32_t(w.y));
            put16(d, uint32_t(w.width));
            put16(d, uint32_t(w.height));
        }
        segments.push_back(segment(kWds, d));
    }

    if (!set.palette.empty()) {
        d = {0x00, 0x00}; // palette_id, palette_version_number
        for (const PaletteEntry& e : set.palette)
            d.insert(d.end(), {e.id, e.y, e.cr, e.cb, e.alpha});
        segments.push_back(segment(kPds, d));
    }

    for (const Object& o : set.objects) {
        const std::vector<uint8_t> coded = run_length_encode(o.pixels, o.width, o.height);
        // object_data_length counts the width and height fields too.
        const size_t data_length = coded.size() + 4;
        // An object's first segment spends 11 bytes before the coded data (id 2, version 1, flags
        // 1, length 3, width and height 4), later ones only 4. So 100000 coded bytes split into
        // 65524 and 34476, flagged 0x80 and 0x40.
        constexpr size_t kFirstRoom = 0xFFFF - 11, kNextRoom = 0xFFFF - 4;
        size_t at = 0;
        bool first = true;
        do {
            const size_t room = first ? kFirstRoom : kNextRoom;
            const size_t n = std::min(room, coded.size() - at);
            const bool last = at + n == coded.size();
            d.clear();
            put16(d, o.id);
            d.push_back(0x00); // object_version_number
            d.push_back(uint8_t((first ? 0x80 : 0x00) | (last ? 0x40 : 0x00)));
            if (first) {
                d.push_back(uint8_t(data_length >> 16));
                put16(d, uint32_t(data_length & 0xFFFF));
                put16(d, uint32_t(o.width));
                put16(d, uint32_t(o.height));
            }
            d.insert(d.end(), coded.begin() + std::ptrdiff_t(at), coded.begin() + std::ptrdiff_t(at + n));
            segments.push_back(segment(kOds, d));
            at += n;
            first = false;
        } while (at < coded.size());
    }
    segments.push_back(segment(kEnd, {}));
    return segments;
}

PesPacket segment_pes(const std::vector<uint8_t>& segment, uint64_t pts, uint16_t pid, std::optional<uint64_t> dts)
{
    PesPacket p;
    p.pid = pid;
    std::array<uint8_t, 19> header = {0x00, 0x00, 0x01, 0xBD, 0x00, 0x00, 0x81, 0x80, 0x05};
    size_t length = 14;
    // A DTS equal to the PTS is left out, giving 14 header bytes instead of 19.
    if (dts && *dts != pts) {
        header[7] = 0xC0;
        header[8] = 0x0A;
        clock::put_pes_time(header.data() + 9, pts, 0x3);
        clock::put_pes_time(header.data() + 14, *dts, 0x1);
        length = 19;
    } else {
        clock::put_pes_time(header.data() + 9, pts, 0x2);
    }
    p.bytes.resize(length + segment.size());
    std::copy(header.begin(), header.begin() + std::ptrdiff_t(length), p.bytes.begin());
    std::copy(segment.begin(), segment.end(), p.bytes.begin() + std::ptrdiff_t(length));
    // Comes last because the packet's length depends on the complete bytes; the header's length
    // field is zero until then.
    p.set_packet_length();
    return p;
}

} // namespace velmora::pg
