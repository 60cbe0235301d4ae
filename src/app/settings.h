#pragma once
// The colour settings of a skin: "velmora.ini" in the skin folder, section
// "Color", each value three comma-separated decimal numbers red, green, blue.

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace velmora {

// 0x00BBGGRR: red in the low byte.
using Color = uint32_t;

constexpr Color make_color(uint8_t red, uint8_t green, uint8_t blue)
{
    return Color(red) | Color(green) << 8 | Color(blue) << 16;
}
constexpr uint8_t color_red(Color c) { return static_cast<uint8_t>(c & 0xFF); }
constexpr uint8_t color_green(Color c) { return static_cast<uint8_t>(c >> 8 & 0xFF); }
constexpr uint8_t color_blue(Color c) { return static_cast<uint8_t>(c >> 16 & 0xFF); }

// "r, g, b". A text with fewer commas repeats its last number for the
// missing parts ("128" is grey, "10, 20" is (10, 20, 20)); each number keeps
// only its lowest 8 bits ("300" is 44); a part without digits is 0.
Color parse_color(std::string_view text);

struct SkinColors {
    Color button_text_color = 0;
    Color static_text_color = 0;
    Color dialog_background_color = 0;
};

// Missing file or keys give black.
SkinColors read_skin_colors(const std::filesystem::path& settings_file);

} // namespace velmora
