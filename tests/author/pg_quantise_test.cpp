// Rendered RGBA to the PG palette: exact where the picture has few colours,
// close where it has more (a gradient, an anti-aliased glyph edge beside a
// picture of many colours), and the palette in the right YCbCr.

#include "author/text_subtitles/pg_quantise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace {

using namespace velmora::pg;

uint32_t rgba(int r, int g, int b, int a)
{
    return uint32_t(r) << 24 | uint32_t(g) << 16 | uint32_t(b) << 8 | uint32_t(a);
}
int channel(uint32_t c, int k) { return int((c >> (24 - 8 * k)) & 0xFF); }

// A pixel over a background as a player shows it (straight alpha).
double over(uint32_t c, int k, double background)
{
    const double a = channel(c, 3) / 255.0;
    return a * channel(c, k) + (1 - a) * background;
}

// The largest difference a pixel shows over black, grey and white.
double shown_error(uint32_t a, uint32_t b)
{
    double worst = 0;
    for (double background : {0.0, 128.0, 255.0})
        for (int k = 0; k < 3; ++k)
            worst = std::max(worst, std::abs(over(a, k, background) - over(b, k, background)));
    return worst;
}

TEST(PgQuantise, FewColoursStayExact)
{
    const std::vector<uint32_t> pixels = {0,
                                          rgba(255, 255, 255, 255),
                                          rgba(0, 0, 0, 128),
                                          0,
                                          rgba(10, 20, 30, 255),
                                          rgba(255, 255, 255, 255),
                                          rgba(9, 9, 9, 0)};
    const IndexedPicture q = quantise(pixels.data(), 7, 1);
    ASSERT_EQ(q.colours.size(), 4u);
    for (size_t k = 0; k < pixels.size(); ++k)
        EXPECT_EQ(q.colours[q.ids[k]], (pixels[k] & 0xFF) ? pixels[k] : 0u) << k;
    EXPECT_EQ(q.ids[0], 0);
    EXPECT_EQ(q.ids[6], 0) << "alpha 0 is transparent, whatever its colour";
    EXPECT_EQ(q.ids[1], 1) << "the most used colour first";
}

TEST(PgQuantise, AGradientOfManyColours)
{
    // 65536 colours.
    std::vector<uint32_t> pixels;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            pixels.push_back(rgba(x, y, 128, 255));
    const IndexedPicture q = quantise(pixels.data(), 256, 256);
    EXPECT_EQ(q.colours.size(), 256u) << "255 colours and the transparent one";
    double total = 0, worst = 0;
    for (size_t k = 0; k < pixels.size(); ++k) {
        ASSERT_NE(q.ids[k], 0);
        const double e = shown_error(pixels[k], q.colours[q.ids[k]]);
        total += e;
        worst = std::max(worst, e);
    }
    EXPECT_LT(total / double(pixels.size()), 6.0);
    EXPECT_LT(worst, 16.0);

    const IndexedPicture few = quantise(pixels.data(), 256, 256, 16);
    EXPECT_EQ(few.colours.size(), 17u);
    EXPECT_EQ(std::set<uint8_t>(few.ids.begin(), few.ids.end()).size(), 16u);
}

TEST(PgQuantise, AnAntiAliasedGlyphEdgeKeepsItsEdge)
{
    // A disc with a black outline, its fill going from yellow to white down
    // the picture (as ASS's gradients and karaoke colour it), its edges
    // anti-aliased (coverage of 16x16 samples): the fill meeting the outline
    // and the outline fading out are hundreds of colours. Beside it, in one case, a gradient of 25600 colours
    // takes most of the palette's share.
    constexpr int w = 320, h = 160;
    for (const bool gradient : {false, true}) {
        std::vector<uint32_t> pixels(size_t(w) * h, 0);
        std::vector<size_t> edge;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < 160; ++x) {
                double outline = 0, fill = 0;
                for (int sy = 0; sy < 16; ++sy)
                    for (int sx = 0; sx < 16; ++sx) {
                        const double dx = x + (sx + 0.5) / 16 - 80, dy = y + (sy + 0.5) / 16 - 80;
                        const double r = std::sqrt(dx * dx + dy * dy);
                        outline += r < 60 ? 1 : 0;
                        fill += r < 55 ? 1 : 0;
                    }
                outline /= 256;
                fill /= 256;
                if (outline == 0)
                    continue;
                const double share = fill / outline, blue = 64 + 191.0 * y / (h - 1);
                pixels[size_t(y) * w + size_t(x)] =
                    rgba(int(std::lround(255 * share)), int(std::lround(255 * share)), int(std::lround(blue * share)),
                         int(std::lround(255 * outline)));
                if (outline < 1 || (fill > 0 && fill < 1))
                    edge.push_back(size_t(y) * w + size_t(x));
            }
        if (gradient)
            for (int y = 0; y < h; ++y)
                for (int x = 160; x < w; ++x)
                    pixels[size_t(y) * w + size_t(x)] = rgba((x - 160) * 255 / 159, y * 255 / 159, 255 - y, 255);
        ASSERT_GT(edge.size(), 500u);
        std::set<uint32_t> distinct(pixels.begin(), pixels.end());
        ASSERT_GT(distinct.size(), 300u) << "more than a palette holds";
        const IndexedPicture q = quantise(pixels.data(), w, h);
        EXPECT_LE(q.colours.size(), 256u);
        double worst = 0, total = 0;
        int alpha = 0; // the edge's shape
        for (size_t k : edge) {
            alpha = std::max(alpha, std::abs(channel(pixels[k], 3) - channel(q.colours[q.ids[k]], 3)));
            const double e = shown_error(pixels[k], q.colours[q.ids[k]]);
            worst = std::max(worst, e);
            total += e;
        }
        // Of 255, over black, grey and white. Beside the gradient the
        // palette is spread thinner, but the edge keeps its shape.
        const char* what = gradient ? "beside the gradient" : "alone";
        EXPECT_LE(worst, gradient ? 32.0 : 4.0) << what;
        EXPECT_LE(total / double(edge.size()), gradient ? 8.0 : 1.0) << what;
        EXPECT_LE(alpha, gradient ? 16 : 4) << what;
    }
}

TEST(PgQuantise, PaletteEntriesInTheDiscsColourSpace)
{
    const struct {
        uint32_t colour;
        bool bt709;
        PaletteEntry entry;
    } cases[] = {
        {rgba(255, 255, 255, 255), true, {1, 235, 128, 128, 255}}, {rgba(0, 0, 0, 128), false, {1, 16, 128, 128, 128}},
        {rgba(255, 0, 0, 255), true, {1, 63, 240, 102, 255}},      {rgba(255, 0, 0, 255), false, {1, 81, 240, 90, 255}},
        {rgba(0, 0, 255, 255), true, {1, 32, 118, 240, 255}},
    };
    for (const auto& c : cases) {
        const PaletteEntry e = palette_entry(1, c.colour, c.bt709);
        EXPECT_EQ(e.y, c.entry.y) << std::hex << c.colour;
        EXPECT_EQ(e.cr, c.entry.cr) << std::hex << c.colour;
        EXPECT_EQ(e.cb, c.entry.cb) << std::hex << c.colour;
        EXPECT_EQ(e.alpha, c.entry.alpha) << std::hex << c.colour;
    }
}

} // namespace
