#include "app/settings.h"

#include "common/ini_file.h"

#include <string>

namespace velmora {

namespace {

// Like atoi: leading blanks, an optional sign, digits up to the first other
// character. Only the low 8 bits are wanted, so the sum is kept modulo 256,
// which also keeps overlong digit strings from overflowing.
uint8_t parse_color_part(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    unsigned value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = (value * 10 + unsigned(text[i] - '0')) & 0xFF;
    if (negative)
        value = (0x100 - value) & 0xFF;
    return static_cast<uint8_t>(value);
}

// Splits off the part before the first comma; without a comma the whole
// text is both the part and the rest.
std::string_view split_part(std::string_view& rest)
{
    size_t comma = rest.find(',');
    if (comma == std::string_view::npos)
        return rest;
    std::string_view part = rest.substr(0, comma);
    rest.remove_prefix(comma + 1);
    return part;
}

} // namespace

Color parse_color(std::string_view text)
{
    std::string_view rest = text;
    uint8_t red = parse_color_part(split_part(rest));
    uint8_t green = parse_color_part(split_part(rest));
    uint8_t blue = parse_color_part(split_part(rest));
    return make_color(red, green, blue);
}

SkinColors read_skin_colors(const std::filesystem::path& settings_file)
{
    IniFile file = IniFile::load(settings_file);
    auto read = [&](std::string_view key) {
        std::string text = file.value("Color", key).value_or("0, 0, 0");
        cut_utf8(text, 499); // read into a 500-byte buffer
        return parse_color(text);
    };
    SkinColors colors;
    colors.button_text_color = read("ButtonTextColor");
    colors.static_text_color = read("StaticTextColor");
    colors.dialog_background_color = read("DialogBackgroundColor");
    return colors;
}

} // namespace velmora
