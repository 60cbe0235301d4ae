/*
 * Replays a stream of PG segments, one to a PES packet, into finished pictures that a test can
 * inspect pixel by pixel. A composition segment starts a fresh screen, the window, palette and
 * object segments fill the decoder's state, and the end segment checks that state, draws the
 * objects and stores the screen. The palette and objects last from one display set to the next
 * until an epoch start clears them, so packets must come in stream order. Failed checks are
 * reported through gtest and decoding carries on.
 */
#pragma once
// PG display sets as a player shows them: the PES packets of a stream
// decoded segment by segment, each display set drawn on a screen of its own
// (Y, Cr, Cb, alpha per video pixel), with what a decoder holds checked on
// the way (windows, objects, their sizes).

#include "author/dvb_subtitles/pg_display_set.h"
#include "demux/pes_packet.h"
#include "support/pg_sup.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace velmora::test {

using Bytes = std::vector<uint8_t>;

// A PG display set decoded and shown: Y, Cr, Cb, alpha per video pixel.
using Pixel = std::array<uint8_t, 4>;
struct Screen {
    int width = 0, height = 0;
    std::vector<Pixel> pixels;
    uint64_t pts = 0;
    size_t windows = 0, objects = 0;
    // Rows are stored one after another: at a width of 1920, x 5 and y 2 is pixel 3845.
    // Coordinates aren't checked, so callers must stay on the screen.
    Pixel at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    // Only alpha counts, so a screen with no pixels at all is empty too.
    bool empty() const
    {
        for (const Pixel& p : pixels)
            if (p[3] != 0)
                return false;
        return true;
    }
};

// The display sets of a conversion's output, each shown on its own screen.
inline std::vector<Screen> shown(const std::vector<PesPacket>& packets)
{
    std::vector<Screen> screens;
    struct Composition {
        uint16_t object;
        int x, y;
    };
    std::vector<Composition> composition;
    std::map<int, Pixel> palette;
    // By object id: width and height, then the run-length coded bytes gathered so far.
    std::map<int, std::pair<std::pair<int, int>, Bytes>> objects;
    struct Window {
        int x, y, w, h;
    };
    std::vector<Window> windows;
    Screen s;
    for (const PesPacket& p : packets) {
        const std::optional<PesHeader> h = parse_pes_header(p);
        EXPECT_TRUE(h && h->has_pts());
        // The expectation above doesn't stop the test, so a packet without a readable header must
        // be skipped before it is used.
        if (!h)
            continue;
        const uint8_t* d = p.bytes.data() + h->length();
        const size_t length = (size_t(d[1]) << 8) | d[2];
        // The segment must fill the PES payload exactly: one type byte, two length bytes, then the
        // body.
        EXPECT_EQ(length + 3, p.bytes.size() - h->length());
        const uint8_t* b = d + 3;
        switch (d[0]) {
        case pg::kPcs:
            s = Screen{};
            s.width = (b[0] << 8) | b[1];
            s.height = (b[2] << 8) | b[3];
            s.pts = h->pts();
            // Black in Y, Cr, Cb and fully transparent, so whatever no object covers counts as
            // empty.
            s.pixels.assign(size_t(s.width) * size_t(s.height), Pixel{16, 128, 128, 0});
            composition.clear();
            if (b[7] == pg::kEpochStart) {
                palette.clear();
                objects.clear();
            }
            for (int k = 0; k < b[10]; ++k) {
                const uint8_t* c = b + 11 + 8 * k;
                composition.push_back({uint16_t((c[0] << 8) | c[1]), (c[4] << 8) | c[5], (c[6] << 8) | c[7]});
            }
            s.objects = composition.size();
            break;
        case pg::kWds:
            windows.clear();
            for (int k = 0; k < b[0]; ++k) {
                const uint8_t* w = b + 1 + 9 * k;
                windows.push_back({(w[1] << 8) | w[2], (w[3] << 8) | w[4], (w[5] << 8) | w[6], (w[7] << 8) | w[8]});
            }
            // Stays 0 for a display set without a window segment, although the earlier windows are
            // kept and checked again at its end.
            s.windows = windows.size();
            break;
        case pg::kPds:
            // Entries of 5 bytes follow two bytes that aren't used here. An entry replaces the one
            // with the same id and leaves the others as they were.
            for (size_t k = 2; k + 5 <= length; k += 5)
                palette[b[k]] = Pixel{b[k + 1], b[k + 2], b[k + 3], b[k + 4]};
            break;
        case pg::kOds: {
            const int id = (b[0] << 8) | b[1];
            // The first fragment has the object's size and its data from byte 11, and replaces an
            // older object of that id. Later fragments have data from byte 4, which is appended.
            if (b[3] & 0x80) {
                objects[id] = {{(b[7] << 8) | b[8], (b[9] << 8) | b[10]}, Bytes(b + 11, b + length)};
            } else {
                Bytes& coded = objects[id].second;
                coded.insert(coded.end(), b + 4, b + length);
            }
            break;
        }
        case pg::kEnd:
            EXPECT_LE(windows.size(), pg::kMaxWindows);
            EXPECT_LE(composition.size(), pg::kMaxObjects);
            // Windows that only share an edge pass: one at x 0 with width 100 and another at x 100
            // don't overlap.
            for (size_t i = 0; i < windows.size(); ++i)
                for (size_t j = i + 1; j < windows.size(); ++j)
                    EXPECT_FALSE(
                        windows[i].x < windows[j].x + windows[j].w && windows[j].x < windows[i].x + windows[i].w &&
                        windows[i].y < windows[j].y + windows[j].h && windows[j].y < windows[i].y + windows[i].h);
            for (const Composition& c : composition) {
                // An id that was never defined yields an object of 0 by 0 with no bytes.
                const auto& [size, coded] = objects[c.object];
                const auto [w, h] = size;
                EXPECT_GE(w, pg::kMinObjectSide);
                EXPECT_GE(h, pg::kMinObjectSide);
                EXPECT_LE(c.x + w, s.width);
                EXPECT_LE(c.y + h, s.height);
                const Bytes px = test::run_length_decode(coded, w, h);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const uint8_t id = px[size_t(y) * size_t(w) + size_t(x)];
                        // A colour id missing from the palette is transparent.
                        const Pixel colour = palette.count(id) ? palette[id] : Pixel{0, 0, 0, 0};
                        // Transparent pixels leave what an earlier object drew. The bounds are
                        // tested again because a failed expectation above doesn't prevent the
                        // write.
                        if (colour[3] != 0 && c.x + x < s.width && c.y + y < s.height)
                            s.pixels[size_t(c.y + y) * size_t(s.width) + size_t(c.x + x)] = colour;
                    }
            }
            // Screens are stored only here, so a display set without its end segment gives none.
            screens.push_back(s);
            break;
        default: ADD_FAILURE() << "segment type " << int(d[0]);
        }
    }
    return screens;
}

} // namespace velmora::test
