// Text subtitles through the PG stage with a renderer of rectangles: the
// display sets' times (overlapping cues, a cue inside another, back to back,
// a gap too short to clear), the pictures they show, the split into two
// objects, the decoder's limits (fewer colours, a picture left out) and the
// times handed over with the input's clock.

#include "author/text_subtitles/text_subtitle_conversion.h"
#include "support/pg_screen.h"
#include "textsub/text_readers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

namespace {

using namespace velmora;
using textsub::RgbaPicture;
using textsub::TextEvent;
using textsub::TextTrack;

// A cue's text is its rectangle: "x,y,w,h,RRGGBBAA"; "noise,..." and
// "saw,..." fill it with a pattern instead (seeded, so the same each time).
struct Rect {
    int x, y, w, h;
    uint32_t colour;
    std::string pattern;
};

Rect rect_of(const TextEvent& e)
{
    std::string text = e.chunk;
    for (int k = 0; k < 8; ++k)
        text = text.substr(text.find(',') + 1);
    Rect r{};
    char pattern[16] = "";
    unsigned colour = 0;
    if (std::sscanf(text.c_str(), "%15[a-z],%d,%d,%d,%d,%x", pattern, &r.x, &r.y, &r.w, &r.h, &colour) == 6)
        r.pattern = pattern;
    else
        std::sscanf(text.c_str(), "%d,%d,%d,%d,%x", &r.x, &r.y, &r.w, &r.h, &colour);
    r.colour = colour;
    return r;
}

uint32_t pattern_colour(const Rect& r, int x, std::mt19937& random)
{
    if (r.pattern == "noise")
        return 0x00000000u | (random() & 0xFFFFFF00u) | 0xFF;
    if (r.pattern == "saw") {
        // A sawtooth of two periods across: some 500 runs a line at 255 colours.
        const int v = (x * 2 * 1024 / r.w) % 1024;
        return uint32_t(v / 4) << 24 | uint32_t(255 - v / 4) << 16 | uint32_t(v / 4) << 8 | 0xFF;
    }
    return r.colour;
}

class RectangleRenderer : public textsub::TextRenderer {
public:
    RectangleRenderer(const TextTrack& track, int width, int height, std::vector<int64_t>* calls)
        : track_(track), width_(width), height_(height), calls_(calls)
    {
    }
    RgbaPicture render(int64_t t) override
    {
        if (calls_)
            calls_->push_back(t);
        std::vector<Rect> on;
        for (const TextEvent& e : track_.events)
            if (e.start_ms <= t && t < e.start_ms + e.duration_ms)
                on.push_back(rect_of(e));
        RgbaPicture p;
        if (on.empty())
            return p;
        int x0 = width_, y0 = height_, x1 = 0, y1 = 0;
        for (const Rect& r : on) {
            x0 = std::min(x0, r.x);
            y0 = std::min(y0, r.y);
            x1 = std::max(x1, r.x + r.w);
            y1 = std::max(y1, r.y + r.h);
        }
        p.x = x0;
        p.y = y0;
        p.width = x1 - x0;
        p.height = y1 - y0;
        p.pixels.assign(size_t(p.width) * size_t(p.height), 0);
        std::mt19937 random(7);
        for (const Rect& r : on)
            for (int y = r.y; y < r.y + r.h; ++y)
                for (int x = r.x; x < r.x + r.w; ++x)
                    p.pixels[size_t(y - y0) * size_t(p.width) + size_t(x - x0)] = pattern_colour(r, x - r.x, random);
        return p;
    }
    std::vector<std::string> warnings() override { return {"a font was replaced"}; }

private:
    TextTrack track_;
    int width_, height_;
    std::vector<int64_t>* calls_;
};

struct Cue {
    int64_t start, end;
    std::string rect;
};

TextTrack track_of(const std::vector<Cue>& cues)
{
    TextTrack t;
    t.format = textsub::TextFormat::srt;
    t.header = textsub::default_header();
    for (size_t k = 0; k < cues.size(); ++k)
        t.events.push_back(
            TextEvent{cues[k].start, cues[k].end - cues[k].start, textsub::event_chunk(int64_t(k), cues[k].rect)});
    return t;
}

constexpr uint64_t kZero = 900000; // the title's first picture at 10 s
constexpr int kWidth = 1920, kHeight = 1080;

std::unique_ptr<TextSubtitleConversion> stage(const TextTrack& t, std::vector<int64_t>* calls = nullptr,
                                              uint64_t zero = kZero)
{
    return std::make_unique<TextSubtitleConversion>(t, std::make_unique<RectangleRenderer>(t, kWidth, kHeight, calls),
                                                    textsub::RenderFrame{kWidth, kHeight}, 0x1200, zero);
}

std::vector<PesPacket> everything(TextSubtitleConversion& c, std::optional<uint64_t> end = std::nullopt)
{
    return c.finish(end);
}

// Each display set's PCS: its PTS and DTS as ms from the title's start, and
// how many objects it shows (0: the screen cleared).
struct SetTimes {
    double pts_ms, dts_ms;
    size_t objects;
};
std::vector<SetTimes> set_times(const std::vector<PesPacket>& packets, uint64_t zero = kZero)
{
    std::vector<SetTimes> out;
    for (const PesPacket& p : packets) {
        const std::optional<PesHeader> h = parse_pes_header(p);
        if (!h || p.bytes[h->length()] != pg::kPcs)
            continue;
        const auto ms = [&](uint64_t t) { return double(clock::pts_difference(t, zero)) / 90; };
        out.push_back({ms(h->pts()), ms(h->has_dts() ? h->dts() : h->pts()), p.bytes[h->length() + 3 + 10]});
    }
    return out;
}

const std::string kTop = "600,100,700,60,FFFF00FF", kBottom = "400,900,1100,90,FFFFFFFF",
                  kOther = "500,880,900,110,00FFFFFF";

TEST(TextSubtitles, DisplaySetsAtEachChange)
{
    const struct {
        const char* what;
        std::vector<Cue> cues;
        std::vector<std::pair<int64_t, size_t>> sets; // ms, objects
    } cases[] = {
        {"overlapping cues", {{1000, 5000, kTop}, {3000, 8000, kBottom}}, {{1000, 1}, {3000, 2}, {5000, 1}, {8000, 0}}},
        {"a cue inside another",
         {{1000, 10000, kBottom}, {3000, 5000, kTop}},
         {{1000, 1}, {3000, 2}, {5000, 1}, {10000, 0}}},
        {"back to back", {{1000, 2000, kBottom}, {2000, 3000, kOther}}, {{1000, 1}, {2000, 1}, {3000, 0}}},
        {"a gap", {{1000, 2000, kBottom}, {2500, 3000, kOther}}, {{1000, 1}, {2000, 0}, {2500, 1}, {3000, 0}}},
        {"the same picture twice in a row", {{1000, 2000, kBottom}, {2000, 3000, kBottom}}, {{1000, 1}, {3000, 0}}},
    };
    for (const auto& c : cases) {
        auto s = stage(track_of(c.cues));
        const std::vector<PesPacket> out = everything(*s);
        const std::vector<SetTimes> times = set_times(out);
        ASSERT_EQ(times.size(), c.sets.size()) << c.what;
        for (size_t k = 0; k < times.size(); ++k) {
            EXPECT_EQ(times[k].pts_ms, double(c.sets[k].first)) << c.what << ", set " << k;
            EXPECT_EQ(times[k].objects, c.sets[k].second) << c.what << ", set " << k;
            EXPECT_LT(times[k].dts_ms, times[k].pts_ms) << c.what << ", set " << k;
            if (k > 0) {
                EXPECT_GE(times[k].dts_ms, times[k - 1].pts_ms) << c.what << ": decoded after the one before is shown";
            }
        }
        EXPECT_EQ(s->display_sets(), c.sets.size());
        EXPECT_EQ(s->warnings(), std::vector<std::string>{"PID 0x1200: a font was replaced"}) << c.what;
    }
}

TEST(TextSubtitles, TheScreensShowWhatWasRendered)
{
    const TextTrack t = track_of({{1000, 5000, kTop}, {3000, 8000, kBottom}});
    auto s = stage(t);
    const std::vector<test::Screen> screens = test::shown(everything(*s));
    ASSERT_EQ(screens.size(), 4u);
    // Both rectangles at 3 s in two windows; the yellow one alone at first.
    EXPECT_EQ(screens[0].windows, 1u);
    EXPECT_EQ(screens[1].windows, 2u);
    const test::Pixel yellow = {219, 138, 16, 255}, white = {235, 128, 128, 255}, clear = {16, 128, 128, 0};
    EXPECT_EQ(screens[0].at(600, 100), yellow);
    EXPECT_EQ(screens[0].at(1299, 159), yellow);
    EXPECT_EQ(screens[0].at(599, 100), clear);
    EXPECT_EQ(screens[0].at(600, 160), clear);
    EXPECT_EQ(screens[0].at(500, 950), clear);
    EXPECT_EQ(screens[1].at(700, 130), yellow);
    EXPECT_EQ(screens[1].at(400, 900), white);
    EXPECT_EQ(screens[1].at(1499, 989), white);
    EXPECT_EQ(screens[1].at(1500, 989), clear);
    EXPECT_EQ(screens[2].at(700, 130), clear);
    EXPECT_EQ(screens[2].at(400, 900), white);
    EXPECT_TRUE(screens[3].empty());
}

TEST(TextSubtitles, RegionsPartedByEmptyRowsAreTwoObjects)
{
    const struct {
        std::vector<Cue> cues;
        size_t windows;
    } cases[] = {
        {{{1000, 2000, kTop}, {1000, 2000, kBottom}}, 2},
        // Touching rows: one picture; side by side: one too.
        {{{1000, 2000, "400,800,600,50,FFFFFFFF"}, {1000, 2000, "400,850,600,50,FFFFFFFF"}}, 1},
        {{{1000, 2000, "100,900,300,60,FFFFFFFF"}, {1000, 2000, "1500,900,300,60,FFFFFFFF"}}, 1},
        // Three parts: the split that saves the most.
        {{{1000, 2000, kTop}, {1000, 2000, "400,800,1100,40,FFFFFFFF"}, {1000, 2000, "400,900,1100,40,FFFFFFFF"}}, 2},
        // A sliver: padded to PG's 8x8 least.
        {{{1000, 2000, "10,10,3,2,FFFFFFFF"}}, 1},
    };
    for (const auto& c : cases) {
        auto s = stage(track_of(c.cues));
        const std::vector<test::Screen> screens = test::shown(everything(*s));
        ASSERT_EQ(screens.size(), 2u);
        EXPECT_EQ(screens[0].windows, c.windows) << c.cues[0].rect;
    }
}

TEST(TextSubtitles, APictureThatDoesNotFitGetsFewerColoursOrIsLeftOut)
{
    // Two periods of a gradient across the whole picture: 1.6 MB of coded
    // lines at 255 colours, half at 128. Noise does not shrink with fewer
    // colours: it is left out, and what came before is cleared in its time.
    auto reduced = stage(track_of({{1000, 2000, "saw,0,0,1920,1080,0"}}));
    const std::vector<PesPacket> out = everything(*reduced);
    const std::vector<test::Screen> screens = test::shown(out);
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_FALSE(screens[0].empty());
    EXPECT_EQ(reduced->warnings().front(), "PID 0x1200: 1 subtitle picture has fewer colours (down to 128) to fit "
                                           "the PG decoder (the first at 0:00:01.000)");

    auto noisy = stage(track_of({{1000, 2000, kBottom}, {3000, 4000, "noise,0,0,1920,1080,0"}, {5000, 6000, kTop}}));
    noisy->set_label("film.de.srt");
    const std::vector<SetTimes> times = set_times(everything(*noisy));
    ASSERT_EQ(times.size(), 4u);
    EXPECT_EQ(times[1].pts_ms, 2000.0);
    EXPECT_EQ(times[1].objects, 0u);
    EXPECT_EQ(times[2].pts_ms, 5000.0);
    EXPECT_EQ(noisy->warnings().front(), "film.de.srt: the subtitle at 0:00:03.000 is left out: its picture is too "
                                         "detailed for the 1 MiB of coded objects a PG decoder holds");
}

TEST(TextSubtitles, AGapTooShortToClearIsClosed)
{
    // 20 ms between two cues: clearing the plane alone takes 65 ms.
    auto s = stage(track_of({{1000, 2000, kBottom}, {2020, 3000, kOther}}));
    const std::vector<SetTimes> times = set_times(everything(*s));
    ASSERT_EQ(times.size(), 3u);
    EXPECT_EQ(times[1].pts_ms, 2020.0);
    EXPECT_EQ(times[1].objects, 1u);
    EXPECT_EQ(s->warnings().front(), "PID 0x1200: 1 gap between subtitles is too short for the PG decoder to clear "
                                     "the screen: the subtitle before stays until the next (the first at 0:00:02.000)");

    // Changes closer than the decoder can draw: the later set comes late,
    // and one that the next change would overtake is left out.
    auto close = stage(track_of({{1000, 1010, kBottom}, {1010, 1020, kOther}, {1020, 3000, kTop}}));
    const std::vector<SetTimes> close_times = set_times(everything(*close));
    ASSERT_FALSE(close_times.empty());
    for (size_t k = 1; k < close_times.size(); ++k)
        EXPECT_GE(close_times[k].dts_ms, close_times[k - 1].pts_ms);
    EXPECT_EQ(close_times.back().pts_ms, 3000.0);
    bool left_out = false;
    for (const std::string& w : close->warnings())
        left_out = left_out || w.find("the next change comes before the PG decoder could show it") != std::string::npos;
    EXPECT_TRUE(left_out);
}

TEST(TextSubtitles, HandedOverAheadOfTheClockAndEndedWithTheTitle)
{
    std::vector<int64_t> calls;
    const TextTrack t = track_of({{10000, 12000, kBottom}, {20000, 22000, kTop}, {40000, 41000, kOther}});
    auto s = stage(t, &calls);
    EXPECT_TRUE(s->advance(kZero + 5 * 90000).empty());
    EXPECT_TRUE(calls.empty()) << "nothing rendered before it is due";
    const std::vector<SetTimes> first = set_times(s->advance(kZero + 8 * 90000));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].pts_ms, 10000.0);
    EXPECT_EQ(calls, std::vector<int64_t>{11000}) << "rendered halfway through the cue";
    EXPECT_EQ(set_times(s->advance(kZero + 10 * 90000)).size(), 1u); // the clearing set at 12 s
    // The title ends at 21 s: the picture on screen is cleared then, and
    // the cue after it is left out.
    const std::vector<SetTimes> rest = set_times(s->finish(kZero + 21 * 90000));
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].pts_ms, 20000.0);
    EXPECT_EQ(rest[1].pts_ms, 21000.0);
    EXPECT_EQ(rest[1].objects, 0u);
    EXPECT_EQ(s->warnings().front(), "PID 0x1200: 1 cue starts after the title's end (0:00:21.000): left out");
    EXPECT_TRUE(s->advance(kZero + 50 * 90000).empty());
}

TEST(TextSubtitles, TimesWrapWithTheClock)
{
    const uint64_t zero = (uint64_t(1) << 33) - 90000; // a second before the wrap
    auto s = stage(track_of({{500, 3000, kBottom}}), nullptr, zero);
    const std::vector<PesPacket> out = everything(*s);
    const std::vector<SetTimes> times = set_times(out, zero);
    ASSERT_EQ(times.size(), 2u);
    EXPECT_EQ(times[0].pts_ms, 500.0);
    EXPECT_EQ(times[1].pts_ms, 3000.0);
    EXPECT_EQ(parse_pes_header(out.front())->pts(), zero + 45000);
}

TEST(TextSubtitles, ATwoHourFileOfCuesGoesThroughWhole)
{
    // 1,500 cues of two lines, 4.8 s apart.
    std::vector<Cue> cues;
    for (int k = 0; k < 1500; ++k)
        cues.push_back({int64_t(k) * 4800, int64_t(k) * 4800 + 3000, k % 2 ? kBottom : kOther});
    auto s = stage(track_of(cues));
    const std::vector<SetTimes> times = set_times(everything(*s));
    EXPECT_EQ(times.size(), 3000u);
    EXPECT_EQ(times.back().pts_ms, 1499 * 4800.0 + 3000);
}

TEST(TextSubtitles, MadeWithTheInstalledRenderer)
{
    const TextTrack t = track_of({{1000, 2000, kBottom}});
    textsub::set_text_renderer_factory(nullptr);
    EXPECT_EQ(make_text_subtitle_conversion(t, {kWidth, kHeight}, 0x1200, kZero), nullptr);
    textsub::set_text_renderer_factory([](const TextTrack& track, const textsub::RenderFrame& frame) {
        return std::make_unique<RectangleRenderer>(track, frame.width, frame.height, nullptr);
    });
    const std::unique_ptr<TextSubtitleConversion> s =
        make_text_subtitle_conversion(t, {kWidth, kHeight}, 0x1200, kZero);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(set_times(s->finish()).size(), 2u);
    textsub::set_text_renderer_factory(nullptr);
}

} // namespace
