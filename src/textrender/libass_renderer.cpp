#include "textrender/libass_renderer.h"

#include "common/error.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <ass/ass.h>
#include <fontconfig/fontconfig.h>
}

namespace velmora::textrender {

using textsub::RenderFrame;
using textsub::RgbaPicture;
using textsub::TextTrack;

namespace {

// Warnings of one track, at most this many, so that a script that names a
// missing font in every line still says it once and the rest in a count.
constexpr size_t kMaxWarnings = 20;

struct LibraryDone {
    void operator()(ASS_Library* p) const { ass_library_done(p); }
};
struct RendererDone {
    void operator()(ASS_Renderer* p) const { ass_renderer_done(p); }
};
struct TrackDone {
    void operator()(ASS_Track* p) const { ass_free_track(p); }
};

std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

// "a, b, c" split at its last two ", " (the first part may hold commas).
bool split_three(std::string_view s, std::string_view& first, std::string_view& second, std::string_view& third)
{
    const size_t b = s.rfind(", ");
    if (b == std::string_view::npos || b == 0)
        return false;
    const size_t a = s.rfind(", ", b - 1);
    if (a == std::string_view::npos)
        return false;
    first = s.substr(0, a);
    second = s.substr(a + 2, b - a - 2);
    third = s.substr(b + 2);
    return true;
}

// The names a font file's face goes by (families, full names, PostScript
// name) in lower case, and its first family as shown.
struct FaceNames {
    std::set<std::string> names;
    std::string family;
};
FaceNames face_names(const std::string& path, int index)
{
    FaceNames f;
    int count = 0;
    FcPattern* p = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(path.c_str()), index, nullptr, &count);
    if (!p)
        return f;
    for (const char* object : {FC_FAMILY, FC_FULLNAME, FC_POSTSCRIPT_NAME}) {
        FcChar8* value = nullptr;
        for (int k = 0; FcPatternGetString(p, object, k, &value) == FcResultMatch; ++k) {
            const std::string name = reinterpret_cast<const char*>(value);
            f.names.insert(lower(name));
            if (f.family.empty() && std::string_view(object) == FC_FAMILY)
                f.family = name;
        }
    }
    FcPatternDestroy(p);
    return f;
}

class LibassRenderer final : public textsub::TextRenderer {
public:
    LibassRenderer(const TextTrack& track, const RenderFrame& frame) : width_(frame.width), height_(frame.height)
    {
        if (frame.width <= 0 || frame.height <= 0)
            throw Error("text subtitles: no picture size to draw them at");
        library_.reset(ass_library_init());
        if (!library_)
            throw Error("text subtitles: libass cannot be set up");
        ass_set_message_cb(library_.get(), &LibassRenderer::on_message, this);
        // Fonts the file carries, found by the names the script gives.
        for (const textsub::FontAttachment& font : track.fonts)
            if (!font.bytes.empty())
                ass_add_font(library_.get(), font.name.c_str(), reinterpret_cast<const char*>(font.bytes.data()),
                             int(font.bytes.size()));
        renderer_.reset(ass_renderer_init(library_.get()));
        if (!renderer_)
            throw Error("text subtitles: libass cannot be set up");
        ASS_Renderer* r = renderer_.get();
        ass_set_frame_size(r, frame.width, frame.height);
        ass_set_storage_size(r, frame.width, frame.height);
        // Pixels shown wider than high (SD 16:9) take narrower glyphs, so
        // that they look right once stretched; libass's ratio is the other
        // way round (it scales the glyphs' width by it).
        if (frame.pixel_aspect > 0 && frame.pixel_aspect != 1.0)
            ass_set_pixel_aspect(r, 1.0 / frame.pixel_aspect);
        // Everything that could differ from one machine to the next is set:
        // the shaper, no hinting, the scale, and fontconfig as the one font
        // source beside the attachments (a missing font is then fontconfig's
        // fallback, and said).
        ass_set_shaper(r, ASS_SHAPING_COMPLEX);
        ass_set_hinting(r, ASS_HINTING_NONE);
        ass_set_font_scale(r, 1.0);
        ass_set_line_spacing(r, 0.0);
        ass_set_fonts(r, nullptr, nullptr, ASS_FONTPROVIDER_FONTCONFIG, nullptr, 1);

        track_.reset(ass_new_track(library_.get()));
        if (!track_)
            throw Error("text subtitles: libass cannot be set up");
        std::vector<char> text(track.header.begin(), track.header.end());
        if (!text.empty())
            ass_process_codec_private(track_.get(), text.data(), int(text.size()));
        if (track_->track_type == ASS_Track::TRACK_TYPE_UNKNOWN || track_->n_styles == 0)
            throw Error("text subtitles: the track's ASS header gives no styles");
        for (const textsub::TextEvent& e : track.events) {
            text.assign(e.chunk.begin(), e.chunk.end());
            if (!text.empty())
                ass_process_chunk(track_.get(), text.data(), int(text.size()), e.start_ms, e.duration_ms);
        }
    }

    RgbaPicture render(int64_t time_ms) override
    {
        int change = 0;
        const ASS_Image* image = ass_render_frame(renderer_.get(), track_.get(), time_ms, &change);
        if (rendered_ && change == 0)
            return last_;
        std::vector<AlphaBitmap> bitmaps;
        for (; image; image = image->next)
            bitmaps.push_back(AlphaBitmap{image->dst_x, image->dst_y, image->w, image->h, image->stride, image->bitmap,
                                          image->color});
        last_ = composite(bitmaps, width_, height_);
        rendered_ = true;
        return last_;
    }

    std::vector<std::string> warnings() override
    {
        std::vector<std::string> out = warnings_;
        if (dropped_ > 0)
            out.push_back(std::to_string(dropped_) + " further font warnings are not listed");
        return out;
    }

private:
    static void on_message(int level, const char* format, va_list args, void* self)
    {
        // Errors and warnings, and the font choices (level 4), which say
        // what stood in for a font that is not there.
        if (level > 4)
            return;
        char text[1024];
        std::vsnprintf(text, sizeof text, format, args);
        static_cast<LibassRenderer*>(self)->heard(text);
    }

    void warn(std::string text)
    {
        if (warnings_.size() < kMaxWarnings)
            warnings_.push_back(std::move(text));
        else
            ++dropped_;
    }

    void heard(std::string_view text)
    {
        // "fontselect: (Family, 400, 0) -> /path/face.ttf, 0, PostScriptName";
        // an attached face has its PostScript name for a path, and is only
        // ever chosen by its name.
        constexpr std::string_view kChoice = "fontselect: (";
        constexpr std::string_view kGlyph = "failed to find any fallback with glyph 0x";
        if (text.substr(0, kChoice.size()) == kChoice) {
            const size_t arrow = text.find(") -> ");
            std::string_view family, weight, italic, path, index, postscript;
            if (arrow == std::string_view::npos ||
                !split_three(text.substr(kChoice.size(), arrow - kChoice.size()), family, weight, italic) ||
                !split_three(text.substr(arrow + 5), path, index, postscript) || path.empty() || path[0] != '/')
                return;
            const std::string wanted = lower(family);
            if (!said_fonts_.insert(wanted).second)
                return;
            const FaceNames chosen = face_names(std::string(path), std::atoi(std::string(index).c_str()));
            if (chosen.names.count(wanted))
                return;
            warn("the font \"" + std::string(family) + "\" is neither installed nor attached: \"" +
                 (chosen.family.empty() ? std::string(postscript) : chosen.family) + "\" is shown in its place");
        } else if (const size_t at = text.find(kGlyph); at != std::string_view::npos) {
            const std::string code(
                text.substr(at + kGlyph.size(), text.find_first_not_of("0123456789ABCDEFabcdef", at + kGlyph.size()) -
                                                    (at + kGlyph.size())));
            if (said_glyphs_.insert(code).second)
                warn("no font has a glyph for the character U+" +
                     std::string(4 - std::min<size_t>(4, code.size()), '0') + code + ": it is not shown");
        }
    }

    int width_, height_;
    std::unique_ptr<ASS_Library, LibraryDone> library_;
    std::unique_ptr<ASS_Renderer, RendererDone> renderer_;
    std::unique_ptr<ASS_Track, TrackDone> track_;
    RgbaPicture last_;
    bool rendered_ = false;
    std::vector<std::string> warnings_;
    size_t dropped_ = 0;
    std::set<std::string> said_fonts_, said_glyphs_;
};

} // namespace

namespace {

// The coverage at which a bitmap of this opacity draws a pixel: its alpha
// rounds to 1 or more.
uint32_t least_drawn(uint32_t opacity) { return (127 + opacity) / opacity; }

} // namespace

RgbaPicture composite(const std::vector<AlphaBitmap>& bitmaps, int frame_width, int frame_height)
{
    // The box of what is drawn first, so that the bitmaps are laid straight
    // into the picture: no canvas of their whole boxes is cleared, searched
    // and copied (libass's boxes are mostly bare).
    int x0 = frame_width, y0 = frame_height, x1 = 0, y1 = 0;
    for (const AlphaBitmap& b : bitmaps) {
        const uint32_t opacity = 255 - (b.colour & 0xFF);
        if (b.width <= 0 || b.height <= 0 || opacity == 0)
            continue;
        const unsigned char least = uint8_t(least_drawn(opacity));
        const int bx0 = std::max(b.x, 0), bx1 = std::min(b.x + b.width, frame_width);
        for (int y = std::max(b.y, 0); y < std::min(b.y + b.height, frame_height); ++y) {
            const unsigned char* coverage = b.coverage + ptrdiff_t(y - b.y) * b.stride - b.x;
            int first = bx0, last = bx1 - 1;
            // (Eight bare bytes at a time.)
            for (uint64_t eight = 0; first + 8 <= bx1 && (std::memcpy(&eight, coverage + first, 8), eight == 0);)
                first += 8;
            while (first < bx1 && coverage[first] < least)
                ++first;
            if (first == bx1)
                continue;
            for (uint64_t eight = 0; last - 7 > first && (std::memcpy(&eight, coverage + last - 7, 8), eight == 0);)
                last -= 8;
            while (coverage[last] < least)
                --last;
            x0 = std::min(x0, first);
            x1 = std::max(x1, last + 1);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y + 1);
        }
    }
    RgbaPicture picture;
    if (x1 <= x0 || y1 <= y0)
        return picture;
    const int w = x1 - x0;
    picture.x = x0;
    picture.y = y0;
    picture.width = w;
    picture.height = y1 - y0;
    picture.pixels.assign(size_t(w) * size_t(picture.height), 0);
    for (const AlphaBitmap& b : bitmaps) {
        const uint32_t opacity = 255 - (b.colour & 0xFF);
        if (b.width <= 0 || b.height <= 0 || opacity == 0)
            continue;
        const uint32_t sr = b.colour >> 24, sg = (b.colour >> 16) & 0xFF, sb = (b.colour >> 8) & 0xFF;
        const uint32_t rgb = (sr << 24) | (sg << 16) | (sb << 8);
        const int bx0 = std::max(b.x, x0), bx1 = std::min(b.x + b.width, x1);
        const int by0 = std::max(b.y, y0), by1 = std::min(b.y + b.height, y1);
        for (int y = by0; y < by1; ++y) {
            const unsigned char* coverage = b.coverage + ptrdiff_t(y - b.y) * b.stride - b.x;
            uint32_t* row = picture.pixels.data() + size_t(y - y0) * size_t(w) - x0;
            for (int x = bx0; x < bx1; ++x) {
                const uint32_t c = coverage[x];
                if (c == 0)
                    continue;
                const uint32_t sa = opacity == 255 ? c : (c * opacity + 127) / 255;
                if (sa == 0)
                    continue;
                uint32_t& d = row[x];
                const uint32_t da = d & 0xFF;
                if (da == 0 || sa == 255) {
                    d = rgb | sa;
                    continue;
                }
                // Straight "over": the weights of the new colour and of
                // what shows through it, in 255ths of 255ths.
                const uint32_t ws = sa * 255, wd = da * (255 - sa), total = ws + wd;
                const auto mix = [&](uint32_t s, uint32_t dc) { return (s * ws + dc * wd + total / 2) / total; };
                d = (mix(sr, d >> 24) << 24) | (mix(sg, (d >> 16) & 0xFF) << 16) | (mix(sb, (d >> 8) & 0xFF) << 8) |
                    ((total + 127) / 255);
            }
        }
    }
    return picture;
}

std::unique_ptr<textsub::TextRenderer> make_libass_renderer(const TextTrack& track, const RenderFrame& frame)
{
    return std::make_unique<LibassRenderer>(track, frame);
}

} // namespace velmora::textrender
