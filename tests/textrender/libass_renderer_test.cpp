// The text renderer: what libass draws for a track, at its times and places,
// in its colours, with the track's attached fonts; a missing font said once;
// and the compositing of libass's bitmaps into straight RGBA.

#include "common/error.h"
#include "textrender/libass_renderer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace velmora::textrender {
namespace {

using textsub::RenderFrame;
using textsub::RgbaPicture;
using textsub::TextTrack;

constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::vector<uint8_t> file_bytes(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A face of DejaVu Sans whose names say "VelmoraSans" instead: a font that
// only the attachment can give. (Same length, so the name table's offsets
// hold; FreeType does not check the table's checksum.)
std::vector<uint8_t> renamed_font()
{
    std::vector<uint8_t> font = file_bytes(kDejaVuSans);
    const std::string from = "DejaVu Sans", to = "VelmoraSans";
    const auto replace = [&](const std::string& a, const std::string& b) {
        for (auto it = std::search(font.begin(), font.end(), a.begin(), a.end()); it != font.end();
             it = std::search(it + 1, font.end(), a.begin(), a.end()))
            std::copy(b.begin(), b.end(), it);
    };
    replace(from, to);
    // The Windows names are UTF-16BE.
    std::string wide_from, wide_to;
    for (size_t i = 0; i < from.size(); ++i) {
        wide_from += '\0', wide_from += from[i];
        wide_to += '\0', wide_to += to[i];
    }
    replace(wide_from, wide_to);
    return font;
}

std::string header(const std::string& font, const std::string& colour)
{
    return "[Script Info]\nScriptType: v4.00+\nPlayResX: 1920\nPlayResY: 1080\nScaledBorderAndShadow: yes\n\n"
           "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
           "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
           "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
           "Style: Default," +
           font + ",72," + colour +
           ",&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,0,0,7,0,0,0,1\n\n"
           "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
}

TextTrack track(const std::string& font, const std::string& text)
{
    TextTrack t;
    t.format = textsub::TextFormat::ass;
    t.header = header(font, "&H000000FF"); // red (ASS colours are &HBBGGRR)
    t.events.push_back({1000, 2000, "0,0,Default,,0,0,0,," + text});
    return t;
}

// Pixels whose alpha is full, and how many of them are pure red.
std::pair<size_t, size_t> opaque_and_red(const RgbaPicture& p)
{
    size_t opaque = 0, red = 0;
    for (uint32_t v : p.pixels)
        if ((v & 0xFF) == 0xFF) {
            ++opaque;
            red += (v >> 8) == 0xFF0000;
        }
    return {opaque, red};
}

TEST(LibassRenderer, DrawsTheEventAtItsPlaceAndOnlyInItsTime)
{
    TextTrack t = track("DejaVu Sans", "{\\pos(300,200)}Hello");
    const auto renderer = make_libass_renderer(t, RenderFrame{1920, 1080, 1.0});
    EXPECT_TRUE(renderer->render(999).empty());
    const RgbaPicture shown = renderer->render(1500);
    ASSERT_FALSE(shown.empty());
    // Top-left aligned at (300, 200): the glyphs begin just right of and below it.
    EXPECT_GE(shown.x, 300);
    EXPECT_LT(shown.x, 320);
    EXPECT_GE(shown.y, 200);
    EXPECT_LT(shown.y, 240);
    EXPECT_EQ(shown.pixels.size(), size_t(shown.width) * size_t(shown.height));
    const auto [opaque, red] = opaque_and_red(shown);
    EXPECT_GT(opaque, 1000u);
    EXPECT_EQ(red, opaque);
    // Cropped to what is drawn: every edge row and column has a pixel.
    bool top = false, left = false;
    for (int x = 0; x < shown.width; ++x)
        top = top || (shown.pixels[size_t(x)] & 0xFF) != 0;
    for (int y = 0; y < shown.height; ++y)
        left = left || (shown.pixels[size_t(y) * size_t(shown.width)] & 0xFF) != 0;
    EXPECT_TRUE(top);
    EXPECT_TRUE(left);
    EXPECT_TRUE(renderer->render(3000).empty());
    EXPECT_TRUE(renderer->warnings().empty());
}

TEST(LibassRenderer, AttachedFontIsUsedAndAMissingOneIsSaidOnce)
{
    TextTrack attached = track("VelmoraSans", "{\\pos(300,200)}Hello");
    attached.fonts.push_back({"velmora.ttf", renamed_font()});
    TextTrack installed = track("DejaVu Sans", "{\\pos(300,200)}Hello");
    const auto from_attachment = make_libass_renderer(attached, RenderFrame{});
    const RgbaPicture a = from_attachment->render(1500);
    const RgbaPicture b = make_libass_renderer(installed, RenderFrame{})->render(1500);
    // The same face under another name draws the same pixels, and nothing
    // stood in for it.
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a.pixels, b.pixels);
    EXPECT_TRUE(from_attachment->warnings().empty());

    TextTrack missing = track("VelmoraSans", "{\\pos(300,200)}Hello");
    missing.events.push_back({1500, 1000, "1,0,Default,,0,0,0,,{\\fnVelmoraSans}again"});
    const auto renderer = make_libass_renderer(missing, RenderFrame{});
    EXPECT_FALSE(renderer->render(1200).empty());
    EXPECT_FALSE(renderer->render(1700).empty());
    const std::vector<std::string> warnings = renderer->warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("\"VelmoraSans\""), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("in its place"), std::string::npos) << warnings[0];
}

TEST(LibassRenderer, SdPixelAspectNarrowsTheGlyphs)
{
    const TextTrack t = track("DejaVu Sans", "{\\pos(100,100)}Wide words");
    const RgbaPicture square = make_libass_renderer(t, RenderFrame{720, 576, 1.0})->render(1500);
    const RgbaPicture wide = make_libass_renderer(t, RenderFrame{720, 576, 64.0 / 45.0})->render(1500);
    ASSERT_FALSE(square.empty());
    ASSERT_FALSE(wide.empty());
    // Pixels shown 1.42 times as wide are drawn that much narrower.
    EXPECT_NEAR(double(square.width) / double(wide.width), 64.0 / 45.0, 0.1);
    EXPECT_NEAR(square.height, wide.height, 2);
}

TEST(LibassRenderer, RefusesATrackWithoutStylesOrAPictureSize)
{
    TextTrack t = track("DejaVu Sans", "x");
    t.header = "not a script";
    EXPECT_THROW(make_libass_renderer(t, RenderFrame{}), Error);
    EXPECT_THROW(make_libass_renderer(track("DejaVu Sans", "x"), RenderFrame{0, 0, 1.0}), Error);
}

TEST(Composite, LaysBitmapsOverOneAnotherAsStraightAlpha)
{
    // A half-transparent blue square over an opaque white one, half over it;
    // a bitmap of a fully transparent colour adds nothing.
    std::vector<unsigned char> full(4 * 4, 255), half(4 * 4, 128);
    const std::vector<AlphaBitmap> bitmaps = {
        {10, 10, 4, 4, 4, full.data(), 0xFFFFFF00},
        {12, 10, 4, 4, 4, full.data(), 0x0000FF80}, // ASS alpha 0x80: about half
        {0, 0, 4, 4, 4, half.data(), 0x123456FF},
    };
    const RgbaPicture p = composite(bitmaps, 100, 100);
    EXPECT_EQ(p.x, 10);
    EXPECT_EQ(p.y, 10);
    EXPECT_EQ(p.width, 6);
    EXPECT_EQ(p.height, 4);
    const auto at = [&](int x, int y) { return p.pixels[size_t(y - p.y) * size_t(p.width) + size_t(x - p.x)]; };
    EXPECT_EQ(at(10, 10), 0xFFFFFFFFu);
    // Over white, opaque: white and blue mixed 50/50 (127 parts of blue).
    const uint32_t over = at(12, 10);
    EXPECT_EQ(over & 0xFF, 0xFFu);
    EXPECT_NEAR(int(over >> 24), 128, 1);
    EXPECT_NEAR(int((over >> 8) & 0xFF), 255, 1);
    // Beside it, blue alone at its own alpha.
    EXPECT_EQ(at(15, 10) >> 8, 0x0000FFu);
    EXPECT_NEAR(int(at(15, 10) & 0xFF), 127, 1);
    // Clipped to the frame, and nothing at all when nothing shows.
    const RgbaPicture clipped = composite({{98, 98, 4, 4, 4, full.data(), 0xFFFFFF00}}, 100, 100);
    EXPECT_EQ(clipped.width, 2);
    EXPECT_EQ(clipped.height, 2);
    EXPECT_TRUE(composite({{0, 0, 4, 4, 4, half.data(), 0xFFFFFFFF}}, 100, 100).empty());
    // Coverage too faint to give a half-transparent colour any alpha draws nothing either.
    std::vector<unsigned char> faint(4 * 4, 1);
    EXPECT_TRUE(composite({{0, 0, 4, 4, 4, faint.data(), 0xFFFFFF80}}, 100, 100).empty());
}

} // namespace
} // namespace velmora::textrender
