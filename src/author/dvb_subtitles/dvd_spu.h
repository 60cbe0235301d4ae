#pragma once
// DVD subpicture units (SPU) as Matroska's S_VOBSUB carries them, one unit a
// block, read into the page the DVB subtitle conversion shows: the unit's
// 2-bit bitmap as one region, its four colours taken from the track's
// 16-colour palette with their contrast, shown from its start command until
// its stop command.

#include "author/dvb_subtitles/subtitle_decoder.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::dvd {

// The set-up of a VobSub track (its CodecPrivate, the text of a .idx file):
// the picture size and the palette, in Y/Cr/Cb.
struct SpuSetup {
    int width = 720, height = 576;
    std::array<dvb::ClutEntry, 16> palette{};
};
// None when the text names no palette of 16 colours.
std::optional<SpuSetup> parse_vobsub_setup(const std::vector<uint8_t>& codec_private);

class SpuDecoder {
public:
    explicit SpuDecoder(const SpuSetup& setup) : setup_(setup) {}
    // One subpicture unit with its PES packet's PTS.
    dvb::DecodeResult decode(const uint8_t* data, size_t size, uint64_t pts) const;

private:
    SpuSetup setup_;
};

} // namespace velmora::dvd
