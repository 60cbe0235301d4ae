#pragma once
// The TextRenderer of libass: a track's ASS script and events drawn at the
// title's picture size with fontconfig's fonts and the track's attached ones,
// what is on screen composited into one straight RGBA picture.

#include "textsub/text_track.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace velmora::textrender {

// Raises velmora::Error when libass cannot be set up or takes no header.
std::unique_ptr<textsub::TextRenderer> make_libass_renderer(const textsub::TextTrack& track,
                                                            const textsub::RenderFrame& frame);

// ASS_Image bitmaps (monochrome alpha coverage, each with one colour in
// libass's 0xRRGGBBTT, TT its transparency) laid over one another in list
// order, cropped to the box of what is drawn, as straight RGBA
// (0xRRGGBBAA). Apart from libass so that tests can give it bitmaps.
struct AlphaBitmap {
    int x = 0, y = 0, width = 0, height = 0, stride = 0;
    const unsigned char* coverage = nullptr;
    uint32_t colour = 0;
};
textsub::RgbaPicture composite(const std::vector<AlphaBitmap>& bitmaps, int frame_width, int frame_height);

} // namespace velmora::textrender
