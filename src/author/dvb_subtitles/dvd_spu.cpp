#include "author/dvb_subtitles/dvd_spu.h"

#include "common/clock.h"
#include "demux/vobsub_idx.h"

#include <algorithm>
#include <cmath>

namespace velmora::dvd {

namespace {

// Control sequence commands of a subpicture unit.
constexpr uint8_t kForcedStart = 0x00, kStart = 0x01, kStop = 0x02, kSetColour = 0x03, kSetContrast = 0x04,
                  kSetArea = 0x05, kSetFieldOffsets = 0x06, kChangeColourContrast = 0x07, kEnd = 0xFF;
// A control sequence's delay counts in units of 1024 ticks of 90 kHz.
constexpr int64_t kDelayUnit = 1024;

// RGB to studio-range Y/Cr/Cb (BT.601, as DVD palettes are).
dvb::ClutEntry from_rgb(int r, int g, int b)
{
    auto byte = [](double v) { return uint8_t(std::clamp(std::lround(v), 16L, 240L)); };
    dvb::ClutEntry e;
    e.y = byte(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255);
    e.cb = byte(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255);
    e.cr = byte(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255);
    e.t = 0;
    return e;
}

// Nibbles of one field's run-length code, from its start offset.
class Nibbles {
public:
    Nibbles(const uint8_t* data, size_t end, size_t at) : data_(data), end_(end), at_(at * 2) {}
    std::optional<uint8_t> next()
    {
        if (at_ / 2 >= end_)
            return std::nullopt;
        const uint8_t b = data_[at_ / 2];
        const uint8_t v = (at_ % 2) ? (b & 0x0F) : (b >> 4);
        ++at_;
        return v;
    }
    void align() { at_ += at_ % 2; }

private:
    const uint8_t* data_;
    size_t end_, at_;
};

// The lines of one field (every other line from `first`); false when the
// code runs out of the unit.
bool decode_field(const uint8_t* data, size_t end, size_t offset, int width, int height, int first,
                  std::vector<uint8_t>& pixels)
{
    Nibbles in(data, end, offset);
    for (int y = first; y < height; y += 2) {
        for (int x = 0; x < width;) {
            uint32_t v = 0;
            int read = 0;
            // 1 to 4 nibbles: runs of 1-3, 4-15, 16-63, 64-255 pixels; a
            // zero run fills the line.
            for (uint32_t limit : {0x4u, 0x10u, 0x40u, 0x100u}) {
                const auto n = in.next();
                if (!n)
                    return false;
                v = (v << 4) | *n;
                ++read;
                if (v >= limit || read == 4)
                    break;
            }
            const uint8_t colour = uint8_t(v & 3);
            int run = int(v >> 2);
            if (run == 0 || x + run > width)
                run = width - x;
            std::fill_n(pixels.begin() + std::ptrdiff_t(size_t(y) * size_t(width) + size_t(x)), run, colour);
            x += run;
        }
        in.align();
    }
    return true;
}

} // namespace

std::optional<SpuSetup> parse_vobsub_setup(const std::vector<uint8_t>& codec_private)
{
    const std::optional<VobSubIdx> idx = parse_vobsub_idx(codec_private);
    if (!idx)
        return std::nullopt;
    SpuSetup setup;
    setup.width = idx->width;
    setup.height = idx->height;
    for (size_t k = 0; k < 16; ++k) {
        const uint32_t rgb = idx->palette[k];
        setup.palette[k] = from_rgb(int(rgb >> 16), int((rgb >> 8) & 0xFF), int(rgb & 0xFF));
    }
    return setup;
}

namespace {

// The bytes of a control command's arguments (of the colour and contrast
// change, its length field), which must lie inside the unit.
size_t argument_bytes(uint8_t command)
{
    switch (command) {
    case kSetColour:
    case kSetContrast:
    case kChangeColourContrast: return 2;
    case kSetFieldOffsets: return 4;
    case kSetArea: return 6;
    default: return 0;
    }
}

} // namespace

dvb::DecodeResult SpuDecoder::decode(const uint8_t* data, size_t size, uint64_t pts) const
{
    dvb::DecodeResult result;
    if (size < 4) {
        result.warning = "its subpicture unit is cut short";
        return result;
    }
    const size_t unit_size = std::min<size_t>(size, (size_t(data[0]) << 8) | data[1]);
    const size_t control = (size_t(data[2]) << 8) | data[3];
    std::array<uint8_t, 4> colour{}, contrast{};
    int x1 = -1, x2 = -1, y1 = -1, y2 = -1;
    size_t top = 0, bottom = 0;
    std::optional<int64_t> start, stop;
    // The control sequences, each pointing to the next; the last to itself.
    for (size_t sequence = control, visited = 0; sequence + 4 <= unit_size && visited < 64; ++visited) {
        const int64_t delay = int64_t((data[sequence] << 8) | data[sequence + 1]) * kDelayUnit;
        const size_t next = (size_t(data[sequence + 2]) << 8) | data[sequence + 3];
        bool ended = false;
        for (size_t at = sequence + 4; at < unit_size && !ended;) {
            const uint8_t command = data[at++];
            if (at + argument_bytes(command) > unit_size) {
                ended = true;
                break;
            }
            switch (command) {
            case kForcedStart:
            case kStart: start = delay; break;
            case kStop: stop = delay; break;
            case kSetColour:
            case kSetContrast: {
                // Pixel values 3, 2, 1, 0 in the nibbles from the top.
                auto& to = command == kSetColour ? colour : contrast;
                to[3] = data[at] >> 4, to[2] = data[at] & 0x0F, to[1] = data[at + 1] >> 4, to[0] = data[at + 1] & 0x0F;
                at += 2;
                break;
            }
            case kSetArea:
                x1 = (data[at] << 4) | (data[at + 1] >> 4);
                x2 = ((data[at + 1] & 0x0F) << 8) | data[at + 2];
                y1 = (data[at + 3] << 4) | (data[at + 4] >> 4);
                y2 = ((data[at + 4] & 0x0F) << 8) | data[at + 5];
                at += 6;
                break;
            case kSetFieldOffsets:
                top = (size_t(data[at]) << 8) | data[at + 1];
                bottom = (size_t(data[at + 2]) << 8) | data[at + 3];
                at += 4;
                break;
            case kChangeColourContrast:
                // Colour and contrast changes within the area: not shown,
                // the unit's own four colours are.
                at += std::max<size_t>(2, (size_t(data[at]) << 8) | data[at + 1]);
                break;
            case kEnd:
            default: ended = true; break;
            }
        }
        if (next == sequence)
            break;
        sequence = next;
    }
    dvb::Page page;
    page.pts = clock::wrap_pts(pts + uint64_t(start.value_or(0)));
    page.changed = true;
    page.display_width = setup_.width;
    page.display_height = setup_.height;
    if (stop && *stop > start.value_or(0))
        page.time_out_ticks = *stop - start.value_or(0);
    if (!start) {
        // A unit that only stops: the screen is cleared then.
        page.pts = clock::wrap_pts(pts + uint64_t(stop.value_or(0)));
        result.page = page;
        return result;
    }
    const int width = x2 - x1 + 1, height = y2 - y1 + 1;
    if (x1 < 0 || y1 < 0 || width <= 0 || height <= 0 || x2 >= setup_.width || y2 >= setup_.height) {
        result.warning = "its subpicture area lies outside the picture";
        return result;
    }
    dvb::ShownRegion region;
    region.x = x1;
    region.y = y1;
    region.width = width;
    region.height = height;
    std::vector<uint8_t> pixels(size_t(width) * size_t(height), 0);
    if (top >= unit_size || bottom >= unit_size || !decode_field(data, unit_size, top, width, height, 0, pixels) ||
        !decode_field(data, unit_size, bottom, width, height, 1, pixels)) {
        result.warning = "its subpicture bitmap is cut short";
        return result;
    }
    for (int k = 0; k < 4; ++k) {
        dvb::ClutEntry e = setup_.palette[colour[size_t(k)] & 0x0F];
        e.t = uint8_t(255 - contrast[size_t(k)] * 17); // contrast 15 is opaque
        region.palette.push_back(e);
    }
    auto bitmap = std::make_shared<dvb::RegionBitmap>(); // every line drawn whole
    for (int y = 0; y < height; ++y) {
        const auto line = pixels.begin() + std::ptrdiff_t(size_t(y) * size_t(width));
        bitmap->lines.emplace_back(line, line + width);
    }
    region.bitmap = std::move(bitmap);
    page.regions.push_back(std::move(region));
    result.page = page;
    return result;
}

} // namespace velmora::dvd
