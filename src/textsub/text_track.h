#pragma once
// A text subtitle track as every reader hands it on and the renderer takes
// it: an ASS script's header ([Script Info], [V4+ Styles]) and its events in
// the layout Matroska's S_TEXT/ASS blocks use. SRT and WebVTT become the same
// form, with one default style and their tags turned into ASS override tags,
// so that one renderer shows all of them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora::textsub {

enum class TextFormat { srt, ass, ssa, webvtt };

struct TextEvent {
    int64_t start_ms = 0;
    int64_t duration_ms = 0;
    // "ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,Effect,Text"
    std::string chunk;
};

// A font the input carries (a Matroska attachment), which ASS scripts name.
struct FontAttachment {
    std::string name;
    std::vector<uint8_t> bytes;
};

struct TextTrack {
    TextFormat format = TextFormat::srt;
    std::string language = "und"; // ISO 639-2
    std::string header;           // the ASS script up to [Events]
    std::vector<TextEvent> events;
    std::vector<FontAttachment> fonts;
    // What the reader mended or left out, one line each (a cue that ends
    // before it starts, unsorted cues, ...).
    std::vector<std::string> problems;
};

// What is on screen at one time: the rendered picture, straight (not
// premultiplied) RGBA, cropped to what is drawn; empty when nothing is.
struct RgbaPicture {
    int x = 0, y = 0, width = 0, height = 0;
    std::vector<uint32_t> pixels; // 0xRRGGBBAA, width * height
    bool empty() const { return width == 0 || height == 0; }
};

// Renders a track at the title's picture size. Implemented by the renderer
// module (libass); the core only sees this interface.
class TextRenderer {
public:
    virtual ~TextRenderer() = default;
    // The picture on screen at `time_ms`.
    virtual RgbaPicture render(int64_t time_ms) = 0;
    // What the renderer could not do as asked (a font it replaced), one line each.
    virtual std::vector<std::string> warnings() { return {}; }
};

struct RenderFrame {
    int width = 1920, height = 1080;
    double pixel_aspect = 1.0; // SD pictures: the display aspect over the stored one
};

using TextRendererFactory = std::function<std::unique_ptr<TextRenderer>(const TextTrack&, const RenderFrame&)>;

// The programs install the module's factory; without one, text subtitles
// are left out with a warning that names the missing package.
void set_text_renderer_factory(TextRendererFactory factory);
const TextRendererFactory& text_renderer_factory();

} // namespace velmora::textsub
