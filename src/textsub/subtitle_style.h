#pragma once
// The look of SRT and WebVTT subtitles where the default does not suit: the
// font, its size, its colour and the margin, given as one text such as
// "font=DejaVu Sans,size=48,colour=#FFFF00,margin=40". ASS and SSA scripts
// keep their own styles.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::textsub {

struct SubtitleStyle {
    std::optional<std::string> font; // a family fontconfig knows
    // Pixels on a picture of 1080 lines; other pictures scale them.
    std::optional<int> size;
    std::optional<uint32_t> colour; // 0xRRGGBB
    std::optional<int> margin;      // from the bottom (and top) of the picture
};

inline constexpr int kMinFontSize = 8, kMaxFontSize = 400, kMaxMargin = 500;

// Throws Error naming the item it cannot take.
SubtitleStyle parse_subtitle_style(std::string_view text);

// "#RRGGBB", "RRGGBB" or a colour's name (HTML's: white, yellow, ...), any
// case; none for anything else. 0xRRGGBB.
std::optional<uint32_t> parse_colour(std::string_view text);

} // namespace velmora::textsub
