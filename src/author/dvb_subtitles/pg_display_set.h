#pragma once
// Presentation-graphics display sets as a Blu-ray carries them: the
// presentation composition (PCS), window definition (WDS), palette (PDS),
// object definitions (ODS, run-length coded) and end segments.

#include "demux/pes_packet.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmora::pg {

// Segment types.
inline constexpr uint8_t kPds = 0x14, kOds = 0x15, kPcs = 0x16, kWds = 0x17, kEnd = 0x80;
// composition_state of the PCS.
inline constexpr uint8_t kNormal = 0x00, kEpochStart = 0x80;

// What a decoder holds at once: two windows and two objects on screen, and
// objects of at most 4096x4096 pixels, 8x8 at least.
inline constexpr size_t kMaxWindows = 2, kMaxObjects = 2;
inline constexpr int kMaxObjectSide = 4096, kMinObjectSide = 8;
// The coded data buffer of the decoder model: the objects of one display set.
inline constexpr size_t kMaxCodedObjectBytes = 1 << 20;

// The decoder model's rates: objects are decoded into the object buffer at
// 128 Mbit/s, and the graphics plane is written (cleared, or a window drawn)
// at 256 Mbit/s, a byte a pixel. A display set is decoded from its DTS, one
// after the other, and must be done by its PTS.
inline constexpr int64_t kObjectDecodeRate = 128000000, kPlaneWriteRate = 256000000;
// Those times in 90 kHz ticks, rounded up.
inline constexpr int64_t object_decode_ticks(int64_t pixels)
{
    return (pixels * 8 * 90000 + kObjectDecodeRate - 1) / kObjectDecodeRate;
}
inline constexpr int64_t plane_write_ticks(int64_t pixels)
{
    return (pixels * 8 * 90000 + kPlaneWriteRate - 1) / kPlaneWriteRate;
}

// alpha 0 is transparent, 255 opaque (the reverse of DVB's T).
struct PaletteEntry {
    uint8_t id = 0, y = 16, cr = 128, cb = 128, alpha = 0;
};
struct Window {
    uint8_t id = 0;
    int x = 0, y = 0, width = 0, height = 0;
};
struct Object {
    uint16_t id = 0;
    int width = 0, height = 0;
    std::vector<uint8_t> pixels; // palette entry ids, width * height
};
struct CompositionObject {
    uint16_t object_id = 0;
    uint8_t window_id = 0;
    int x = 0, y = 0;
};

struct DisplaySet {
    int video_width = 1920, video_height = 1080;
    uint16_t composition_number = 0;
    uint8_t composition_state = kEpochStart;
    std::vector<Window> windows;
    std::vector<PaletteEntry> palette; // none: no PDS
    std::vector<Object> objects;
    std::vector<CompositionObject> composition; // empty: the screen is cleared
};

// How many of the n bytes from p on (n >= 1) equal the first: long runs are
// compared by the C library, so that a line of one colour costs little.
size_t same_bytes(const uint8_t* p, size_t n);

// The PG run-length coding of a bitmap, each line ended by 00 00.
std::vector<uint8_t> run_length_encode(const std::vector<uint8_t>& pixels, int width, int height);

// The segments of a display set in their order (PCS, WDS, PDS, ODS..., END),
// each as segment_type, segment_length and data. An object whose coded
// data do not fit one segment is split over several (sequence flags).
std::vector<std::vector<uint8_t>> build_segments(const DisplaySet& set);

// The PES packet (private stream 1) of one segment on input PID `pid`, with
// its PTS and, where it has one apart from it, its DTS.
PesPacket segment_pes(const std::vector<uint8_t>& segment, uint64_t pts, uint16_t pid,
                      std::optional<uint64_t> dts = std::nullopt);

} // namespace velmora::pg
