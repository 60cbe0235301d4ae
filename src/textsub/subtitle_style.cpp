/*
 * Reads a comma-separated list of name=value items into a SubtitleStyle and turns colour texts
 * into 0xRRGGBB numbers. parse_subtitle_style cuts off one item at a time and checks its value by
 * its key; an item it cannot take ends the whole parse through refuse, which throws. A field that
 * no item names stays unset, so that default_header can put its own default there. parse_colour
 * reports failure by an empty result instead, since the WebVTT reader also tries it on class names
 * that need not be colours.
 */
#include "textsub/subtitle_style.h"

#include "common/error.h"

#include <charconv>

namespace velmora::textsub {

namespace {

struct NamedColour {
    std::string_view name;
    uint32_t rgb;
};
// HTML's sixteen and the few more subtitle files use.
constexpr NamedColour kColours[] = {
    {"white", 0xFFFFFF},     {"silver", 0xC0C0C0},     {"gray", 0x808080},    {"grey", 0x808080},
    {"black", 0x000000},     {"red", 0xFF0000},        {"maroon", 0x800000},  {"yellow", 0xFFFF00},
    {"olive", 0x808000},     {"lime", 0x00FF00},       {"green", 0x008000},   {"aqua", 0x00FFFF},
    {"cyan", 0x00FFFF},      {"teal", 0x008080},       {"blue", 0x0000FF},    {"navy", 0x000080},
    {"fuchsia", 0xFF00FF},   {"magenta", 0xFF00FF},    {"purple", 0x800080},  {"orange", 0xFFA500},
    {"pink", 0xFFC0CB},      {"gold", 0xFFD700},       {"brown", 0xA52A2A},   {"violet", 0xEE82EE},
    {"lightblue", 0xADD8E6}, {"lightgreen", 0x90EE90}, {"darkred", 0x8B0000},
};

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Changes A to Z only, so the result does not depend on the locale and the bytes of UTF-8 letters
// stay as they are.
std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

std::optional<int> whole_number(std::string_view s, int lo, int hi)
{
    int v = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops at the first character that is no digit, so "48px" leaves end short of the
    // text and is refused, as are an overflow and a value outside lo to hi.
    if (error != std::errc() || end != s.data() + s.size() || v < lo || v > hi)
        return std::nullopt;
    return v;
}

[[noreturn]] void refuse(std::string_view item, const std::string& why)
{
    throw Error("subtitle style: \"" + std::string(item) + "\"" + why);
}

} // namespace

std::optional<uint32_t> parse_colour(std::string_view text)
{
    text = trimmed(text);
    if (!text.empty() && text.front() == '#')
        text.remove_prefix(1);
    // Names of six letters such as "silver" come here too: the hex reading fails on them and they
    // go on to the table.
    if (text.size() == 6) {
        uint32_t v = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + 6, v, 16);
        if (error == std::errc() && end == text.data() + 6)
            return v;
    }
    const std::string name = lower(text);
    for (const NamedColour& c : kColours)
        if (c.name == name)
            return c.rgb;
    return std::nullopt;
}

SubtitleStyle parse_subtitle_style(std::string_view text)
{
    SubtitleStyle style;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view item = trimmed(text.substr(0, comma));
        // npos + 1 would wrap to 0 and read the same text again, so the last item empties the text
        // instead.
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        // Lets a trailing or doubled comma pass.
        if (item.empty())
            continue;
        const size_t equals = item.find('=');
        if (equals == std::string_view::npos)
            refuse(item, " is not an item of the form name=value (font, size, colour, margin)");
        const std::string key = lower(trimmed(item.substr(0, equals)));
        const std::string_view value = trimmed(item.substr(equals + 1));
        if (key == "font") {
            if (value.empty())
                refuse(item, ": the font needs a name");
            style.font = std::string(value);
        } else if (key == "size") {
            // The message spells out the limits, so it must change along with kMinFontSize and
            // kMaxFontSize.
            style.size = whole_number(value, kMinFontSize, kMaxFontSize);
            if (!style.size)
                refuse(item, ": the size is a whole number of pixels from 8 to 400");
        } else if (key == "colour" || key == "color") {
            style.colour = parse_colour(value);
            if (!style.colour)
                refuse(item, ": a colour is #RRGGBB or a name such as white or yellow");
        } else if (key == "margin") {
            style.margin = whole_number(value, 0, kMaxMargin);
            if (!style.margin)
                refuse(item, ": the margin is a whole number of pixels from 0 to 500");
        } else {
            refuse(item, " is none of font, size, colour, margin");
        }
    }
    return style;
}

} // namespace velmora::textsub
