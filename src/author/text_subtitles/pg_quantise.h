#pragma once
// Rendered subtitles (straight RGBA) as the palette pictures of PG: at most
// 255 colours beside the transparent entry 0, chosen by median cut where the
// picture holds more, and the palette in limited-range YCbCr.

#include "author/dvb_subtitles/pg_display_set.h"

#include <cstdint>
#include <vector>

namespace velmora::pg {

struct IndexedPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> ids;      // width * height; 0 is transparent
    std::vector<uint32_t> colours; // 0xRRGGBBAA (straight alpha) of each id; colours[0] transparent
};

inline constexpr int kMaxColours = 255;

// `pixels`: width * height of 0xRRGGBBAA; `max_colours` 1 to 255. A pixel of
// alpha 0 is transparent, and so is a colour whose share of the picture
// averages to alpha 0. The colours are chosen where the picture's error
// weighs most: in premultiplied RGBA (what a colour adds over any video),
// each pixel counted.
IndexedPicture quantise(const uint32_t* pixels, int width, int height, int max_colours = kMaxColours);

// A colour as a palette entry: BT.709 for HD pictures, BT.601 for SD, with
// its alpha (0 transparent).
PaletteEntry palette_entry(uint8_t id, uint32_t rgba, bool bt709);

} // namespace velmora::pg
