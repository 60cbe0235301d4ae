// STAND-IN for the text subtitle stage (see text_stage_stub.h).

#include "author/text_subtitles/text_stage_stub.h"

#include "author/dvb_subtitles/pg_display_set.h"
#include "common/clock.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <unordered_map>

namespace velmora {

namespace {

// Wraps one segment in a PES packet of its own: a 14-byte header, then the segment's bytes
// unchanged.
PesPacket segment_pes(const std::vector<uint8_t>& segment, uint64_t pts, uint16_t pid)
{
    PesPacket p;
    p.pid = pid;
    // Start code, stream id 0xBD (private stream 1), a zero length, flags for a PTS alone, and 5
    // bytes of further header. Those 5, from offset 9, are the PTS field that put_pes_time fills.
    std::array<uint8_t, 14> header = {0x00, 0x00, 0x01, 0xBD, 0x00, 0x00, 0x81,
                                      0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01};
    clock::put_pes_time(header.data() + 9, pts, 0x2);
    p.bytes.resize(header.size() + segment.size());
    std::copy(header.begin(), header.end(), p.bytes.begin());
    std::copy(segment.begin(), segment.end(), p.bytes.begin() + std::ptrdiff_t(header.size()));
    // Comes last because the length depends on the segment, whose bytes must be in place.
    p.set_packet_length();
    return p;
}

// Straight RGBA as a limited-range YCbCr palette entry (BT.709 on HD, BT.601 on SD).
pg::PaletteEntry palette_entry(uint8_t id, double r, double g, double b, double a, bool hd)
{
    // kg is the remainder, so the three weights add up to 1 and a grey gets Cb and Cr of exactly
    // 128.
    const double kr = hd ? 0.2126 : 0.299, kb = hd ? 0.0722 : 0.114, kg = 1 - kr - kb;
    const double y = (kr * r + kg * g + kb * b) / 255;
    // The divisors bring both differences to -0.5..0.5. Pure blue gives cb = 0.5, stored as 128 +
    // 112 = 240.
    const double cb = (b / 255 - y) / (2 * (1 - kb)), cr = (r / 255 - y) / (2 * (1 - kr));
    auto byte = [](double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
    // The entry takes Cr before Cb.
    return pg::PaletteEntry{id, byte(16 + 219 * y), byte(128 + 224 * cr), byte(128 + 224 * cb), byte(a)};
}

// At most 255 colours: the pixels' colours in classes of 4 bits a channel,
// each shown as the mean of its pixels; past 255 classes, the rarer ones
// take the nearest of the 255 commonest.
std::vector<uint8_t> quantise(const std::vector<uint32_t>& rgba, bool hd, std::vector<pg::PaletteEntry>& palette)
{
    // Packs the top 4 bits of each channel into 16 bits, red highest: 0x12345678 becomes 0x1357.
    const auto class_of = [](uint32_t p) {
        return ((p >> 16) & 0xF000) | ((p >> 12) & 0x0F00) | ((p >> 8) & 0x00F0) | ((p >> 4) & 0x000F);
    };
    // (Kept from one picture to the next, only the classes in use cleared.)
    thread_local std::vector<uint32_t> count(65536, 0);
    thread_local std::vector<std::array<double, 4>> sum(65536);
    thread_local std::vector<uint8_t> id(65536, 0);
    std::vector<uint32_t> used;
    for (uint32_t p : rgba) {
        if ((p & 0xFF) == 0)
            continue;
        const uint32_t c = class_of(p);
        // The first pixel of a class lists it in `used`, so later loops visit only the classes
        // present, not all 65536.
        if (count[c]++ == 0)
            used.push_back(c);
        auto& s = sum[c];
        s[0] += p >> 24, s[1] += (p >> 16) & 0xFF, s[2] += (p >> 8) & 0xFF, s[3] += p & 0xFF;
    }
    // Commonest first: the position in `used` decides both who gets a palette entry and its id,
    // position + 1.
    std::sort(used.begin(), used.end(), [&](uint32_t a, uint32_t b) { return count[a] > count[b]; });
    // Entry 0 stays transparent; pixels of alpha 0 keep that id.
    palette.assign(1, pg::PaletteEntry{});
    for (size_t k = 0; k < used.size() && k < 255; ++k) {
        const auto& s = sum[used[k]];
        const double n = count[used[k]];
        id[used[k]] = uint8_t(k + 1);
        palette.push_back(palette_entry(uint8_t(k + 1), s[0] / n, s[1] / n, s[2] / n, s[3] / n, hd));
    }
    // Runs only when there are more than 255 classes, so `used[j]` exists for each j below 255.
    // The distance is the sum of squared 4-bit differences: 0x1357 to 0x1345 is 1 + 4 = 5.
    for (size_t k = 255; k < used.size(); ++k) {
        long best = -1;
        for (size_t j = 0; j < 255; ++j) {
            long d = 0;
            for (int shift = 0; shift < 16; shift += 4) {
                const long e = long((used[k] >> shift) & 0xF) - long((used[j] >> shift) & 0xF);
                d += e * e;
            }
            // Strictly nearer, so on a tie the commoner class wins.
            if (best < 0 || d < best) {
                best = d;
                id[used[k]] = uint8_t(j + 1);
            }
        }
    }
    std::vector<uint8_t> ids(rgba.size(), 0);
    for (size_t i = 0; i < rgba.size(); ++i)
        if ((rgba[i] & 0xFF) != 0)
            ids[i] = id[class_of(rgba[i])];
    // The tables outlive the call. A count left above 0 would keep its class out of `used` in the
    // next picture on this thread.
    for (uint32_t c : used)
        count[c] = 0, sum[c] = {}, id[c] = 0;
    return ids;
}

} // namespace

TextSubtitleStage::TextSubtitleStage(const textsub::TextTrack& track, std::unique_ptr<textsub::TextRenderer> renderer,
                                     const textsub::RenderFrame& frame, uint16_t pid, uint64_t origin)
    : renderer_(std::move(renderer)), frame_(frame), pid_(pid), origin_(origin)
{
    for (const textsub::TextEvent& e : track.events) {
        // A cue from -500 ms lasting 2000 ms gives changes at 0 and 1500.
        changes_.push_back(std::max<int64_t>(0, e.start_ms));
        changes_.push_back(std::max<int64_t>(0, e.start_ms + e.duration_ms));
    }
    std::sort(changes_.begin(), changes_.end());
    // Needs the sorted order. A cue that starts as another ends shares one change with it, so the
    // picture is rendered once.
    changes_.erase(std::unique(changes_.begin(), changes_.end()), changes_.end());
}

void TextSubtitleStage::show(int64_t time_ms, std::vector<PesPacket>& out)
{
    textsub::RgbaPicture picture = renderer_->render(time_ms);
    // Same place and same pixels: the picture on screen stays and no set is sent.
    if (picture.x == shown_.x && picture.y == shown_.y && picture.width == shown_.width &&
        picture.height == shown_.height && picture.pixels == shown_.pixels)
        return;
    const uint64_t pts = clock::wrap_pts(origin_ + uint64_t(time_ms) * 90);
    pg::DisplaySet set;
    set.video_width = frame_.width;
    set.video_height = frame_.height;
    set.composition_number = composition_number_;
    if (picture.empty()) {
        if (width_ == 0)
            return;
        set.composition_state = pg::kNormal;
        // Clearing is a set with the old window and no object, so the window must be copied before
        // width_ is zeroed.
        set.windows.push_back(pg::Window{0, x_, y_, width_, height_});
        width_ = 0;
    } else {
        // The object at least 8 pixels each way, within the picture.
        pg::Object o;
        o.width = std::max(picture.width, std::min(pg::kMinObjectSide, frame_.width));
        o.height = std::max(picture.height, std::min(pg::kMinObjectSide, frame_.height));
        // Moves a padded object back inside the frame. With a width of 1920, a picture 3 wide at
        // 1917 gets an object 8 wide at 1912, and its pixels start at column 5.
        const int x = std::min(picture.x, frame_.width - o.width), y = std::min(picture.y, frame_.height - o.height);
        std::vector<uint32_t> rgba(size_t(o.width) * size_t(o.height), 0);
        for (int row = 0; row < picture.height; ++row)
            std::copy_n(picture.pixels.begin() + ptrdiff_t(size_t(row) * size_t(picture.width)), picture.width,
                        rgba.begin() +
                            ptrdiff_t(size_t(row + picture.y - y) * size_t(o.width) + size_t(picture.x - x)));
        o.pixels = quantise(rgba, frame_.height > 576, set.palette);
        // The coded size is worked out only when the plain pixel count is already above the limit.
        if (o.pixels.size() > pg::kMaxCodedObjectBytes &&
            pg::run_length_encode(o.pixels, o.width, o.height).size() > pg::kMaxCodedObjectBytes) {
            char text[128];
            std::snprintf(text, sizeof text,
                          "PID 0x%04X: the picture at %.3f s is too detailed for a PG decoder: left out", pid_,
                          double(time_ms) / 1000);
            warnings_.push_back(text);
            // Leaves before any state changes: the composition number, window and shown_ still
            // describe the last set sent.
            return;
        }
        set.windows.push_back(pg::Window{0, x, y, o.width, o.height});
        set.composition.push_back(pg::CompositionObject{0, 0, x, y});
        set.objects.push_back(std::move(o));
        // Kept for the set that later clears this window.
        x_ = x, y_ = y, width_ = set.windows[0].width, height_ = set.windows[0].height;
    }
    ++composition_number_;
    ++display_sets_;
    // All segments of a set carry the same PTS.
    for (const std::vector<uint8_t>& s : pg::build_segments(set))
        out.push_back(segment_pes(s, pts, pid_));
    shown_ = std::move(picture);
}

std::vector<PesPacket> TextSubtitleStage::advance(uint64_t clock)
{
    std::vector<PesPacket> out;
    // Strictly before `clock`: a change exactly at it waits for a later call. next_ keeps the
    // position between calls.
    while (next_ < changes_.size() &&
           clock::pts_difference(clock::wrap_pts(origin_ + uint64_t(changes_[next_]) * 90), clock) < 0)
        show(changes_[next_++], out);
    return out;
}

std::vector<PesPacket> TextSubtitleStage::finish(uint64_t end)
{
    std::vector<PesPacket> out = advance(end);
    if (next_ < changes_.size()) {
        if (width_ != 0) {
            // Back from 90 kHz to ms since the track's time 0; an end before that is clamped to 0
            // below.
            const int64_t at = clock::pts_difference(end, clock::wrap_pts(origin_)) / 90;
            shown_ = textsub::RgbaPicture{};
            pg::DisplaySet set;
            set.video_width = frame_.width;
            set.video_height = frame_.height;
            set.composition_number = composition_number_++;
            set.composition_state = pg::kNormal;
            set.windows.push_back(pg::Window{0, x_, y_, width_, height_});
            ++display_sets_;
            for (const std::vector<uint8_t>& s : pg::build_segments(set))
                out.push_back(segment_pes(s, clock::wrap_pts(origin_ + uint64_t(std::max<int64_t>(at, 0)) * 90), pid_));
        }
        char text[128];
        std::snprintf(text, sizeof text, "PID 0x%04X: %zu subtitle changes after the end of the video are left out",
                      pid_, changes_.size() - next_);
        warnings_.push_back(text);
        // Marks the rest as dealt with, so a second finish neither clears nor warns again.
        next_ = changes_.size();
    }
    return out;
}

std::vector<std::string> TextSubtitleStage::warnings() const
{
    // Works on a copy, so repeated calls don't pile up the renderer's warnings.
    std::vector<std::string> out = warnings_;
    for (const std::string& w : renderer_->warnings())
        out.push_back(w);
    return out;
}

} // namespace velmora
