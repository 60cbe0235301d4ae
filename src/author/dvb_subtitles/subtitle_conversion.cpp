#include "author/dvb_subtitles/subtitle_conversion.h"

#include "author/video_rework.h"
#include "common/clock.h"
#include "demux/stream_details.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>

namespace velmora {

namespace {

constexpr uint8_t kSubtitlingDescriptor = 0x59;
constexpr size_t kMaxWarnings = 20;
// Times further back than this belong to a new time base of the input (its
// clock jumped), not to a display set out of order.
constexpr int64_t kTimeBaseJump = 10 * 90000;
// A clearing set goes out at most this far ahead of its time.
constexpr int64_t kMaxLead = 2 * 90000;

// The PG palette of one display set; entry 0 is the transparent one, so
// that the cheap runs of colour 0 are the see-through parts.
class PaletteBuilder {
public:
    explicit PaletteBuilder(bool to_bt709) : to_bt709_(to_bt709) { entries_.push_back(pg::PaletteEntry{}); }

    // Gives the PG id for a DVB colour, adding it if it is new. Luma 0 and T 255 both count as
    // see-through and give id 0.
    uint8_t add(const dvb::ClutEntry& c)
    {
        if (c.y == 0 || c.t == 255)
            return 0;
        pg::PaletteEntry e;
        e.y = c.y;
        e.cr = c.cr;
        e.cb = c.cb;
        e.alpha = uint8_t(255 - c.t);
        if (to_bt709_)
            bt601_to_bt709(e);
        // Keyed after the conversion, so CLUT entries that end up as the same colour share one id.
        const auto key = std::make_tuple(e.y, e.cr, e.cb, e.alpha);
        if (auto found = ids_.find(key); found != ids_.end())
            return found->second;
        if (entries_.size() < 256) {
            e.id = uint8_t(entries_.size());
            entries_.push_back(e);
            ids_[key] = e.id;
            return e.id;
        }
        // More colours than one palette holds: the nearest one.
        uint8_t best = 0;
        long best_distance = -1;
        for (const pg::PaletteEntry& p : entries_) {
            const long dy = long(p.y) - e.y, dr = long(p.cr) - e.cr, db = long(p.cb) - e.cb,
                       da = long(p.alpha) - e.alpha;
            const long distance = dy * dy + dr * dr + db * db + da * da;
            if (best_distance < 0 || distance < best_distance) {
                best_distance = distance;
                best = p.id;
            }
        }
        return best;
    }
    const std::vector<pg::PaletteEntry>& entries() const { return entries_; }

private:
    // DVB CLUTs are BT.601; players show HD graphics as BT.709.
    static void bt601_to_bt709(pg::PaletteEntry& e)
    {
        // Goes by way of RGB, clamped to 0..255, as the two matrices differ. Greys stay put: Y 235
        // with Cb and Cr 128 gives R, G and B of 255 and again 235, 128, 128.
        const double y = 1.164383 * (e.y - 16), cb = e.cb - 128.0, cr = e.cr - 128.0;
        const double r = std::clamp(y + 1.596027 * cr, 0.0, 255.0);
        const double g = std::clamp(y - 0.391762 * cb - 0.812968 * cr, 0.0, 255.0);
        const double b = std::clamp(y + 2.017232 * cb, 0.0, 255.0);
        auto byte = [](double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
        e.y = byte(16 + 0.182586 * r + 0.614231 * g + 0.062007 * b);
        e.cb = byte(128 - 0.100644 * r - 0.338572 * g + 0.439216 * b);
        e.cr = byte(128 + 0.439216 * r - 0.398942 * g - 0.040274 * b);
    }

    bool to_bt709_;
    std::vector<pg::PaletteEntry> entries_;
    std::map<std::tuple<uint8_t, uint8_t, uint8_t, uint8_t>, uint8_t> ids_;
};

struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0; // ends exclusive
    long area() const { return long(x1 - x0) * long(y1 - y0); }
    bool overlaps(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
    Box joined(const Box& o) const
    {
        return Box{std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
    }
};

// One region on the video's raster: its box there and on the display, and
// the PG palette ids of the entries of its own palette.
struct Piece {
    Box box;   // on the video
    Box shown; // what it shows, on the display
    const dvb::ShownRegion* region = nullptr;
    std::array<int16_t, 256> to_pg; // -1: not met yet
};

// The PG palette id of an entry of a piece's palette. Only the colours in
// use go into the palette (a full 8-bit CLUT of each region would not fit
// in one), in the order they are first met.
uint8_t pg_id(Piece& p, PaletteBuilder& palette, uint8_t v)
{
    if (v >= p.region->palette.size())
        return 0;
    if (p.to_pg[v] < 0)
        p.to_pg[v] = palette.add(p.region->palette[v]);
    return uint8_t(p.to_pg[v]);
}

// The drawn part of line y (of the display) of a region, within [from, to)
// of the display: from `to` on where nothing was drawn.
std::pair<int, int> drawn_part(const dvb::ShownRegion& r, int y, int from, int to)
{
    const std::vector<dvb::DrawnSpan>& drawn = r.bitmap->drawn;
    if (drawn.empty())
        return {from, to};
    const dvb::DrawnSpan d = drawn[size_t(y - r.y)];
    if (d.from >= d.to)
        return {to, to};
    return {std::clamp(r.x + d.from, from, to), std::clamp(r.x + d.to, from, to)};
}

// The region's pixel at (x, y) of the display.
uint8_t pixel_at(const dvb::ShownRegion& r, int x, int y) { return r.bitmap->lines[size_t(y - r.y)][size_t(x - r.x)]; }

// The display's and the video's sizes.
struct Rasters {
    int dw, dh, vw, vh;
};

// Draws a piece into the object whose box on the video is u: each of its
// pixels the nearest one of the display, only those that show. A line is
// drawn in stretches, each of one pixel of the display (or of the region's
// background), so that what is scaled up or left blank costs a stretch.
void draw(Piece& p, PaletteBuilder& palette, const Box& u, pg::Object& o, const Rasters& size, uint64_t& steps)
{
    const dvb::ShownRegion& r = *p.region;
    const Box& b = p.shown;
    const int pw = p.box.x1 - p.box.x0, ph = p.box.y1 - p.box.y0;
    // The first column whose pixel of the display is t or further right.
    auto first_column = [&](int t) {
        if (t <= b.x0)
            return 0;
        if (t > b.x1 - 1)
            return pw;
        const int64_t x = (int64_t(t) * size.vw + size.dw - 1) / size.dw - p.box.x0;
        return int(std::clamp<int64_t>(x, 0, pw));
    };
    for (int y = 0; y < ph; ++y) {
        const int sy = std::clamp(int(int64_t(p.box.y0 + y) * size.dh / size.vh), b.y0, b.y1 - 1);
        uint8_t* line = o.pixels.data() + size_t(p.box.y0 + y - u.y0) * size_t(o.width) + size_t(p.box.x0 - u.x0);
        auto put = [&](int from, int to, uint8_t id) {
            ++steps;
            if (id != 0 && from < to)
                std::memset(line + from, id, size_t(to - from));
        };
        const auto [drawn_from, drawn_to] = drawn_part(r, sy, b.x0, b.x1);
        const int left_end = first_column(drawn_from), right_from = first_column(drawn_to);
        if (left_end > 0)
            put(0, left_end, pg_id(p, palette, r.bitmap->background));
        for (int x = left_end; x < right_from;) {
            const int sx = std::clamp(int(int64_t(p.box.x0 + x) * size.dw / size.vw), b.x0, b.x1 - 1);
            const int next = first_column(sx + 1);
            put(x, next, pg_id(p, palette, pixel_at(r, sx, sy)));
            x = next;
        }
        if (right_from < pw)
            put(right_from, pw, pg_id(p, palette, r.bitmap->background));
    }
}

// Grows a box to the smallest object size, inside the video.
Box padded(Box b, int video_width, int video_height)
{
    auto grow = [](int& lo, int& hi, int limit) {
        if (hi - lo >= pg::kMinObjectSide || limit < pg::kMinObjectSide)
            return;
        // Grows to the right or down first and shifts back at the far edge: in a width of 1920,
        // 100..103 becomes 100..108 and 1917..1920 becomes 1912..1920.
        hi = std::min(limit, lo + pg::kMinObjectSide);
        lo = std::max(0, hi - pg::kMinObjectSide);
    };
    grow(b.x0, b.x1, video_width);
    grow(b.y0, b.y1, video_height);
    return b;
}

} // namespace

std::optional<SubtitlingEntry> subtitling_entry(const EsEntry& entry)
{
    std::optional<SubtitlingEntry> found;
    for_each_descriptor(entry, [&](uint8_t tag, const uint8_t* d, size_t length) {
        // The callback cannot stop the walk, so a first find makes it pass over later descriptors.
        // An entry takes 8 bytes: language 3, type 1, page ids 2 each.
        if (found || tag != kSubtitlingDescriptor || length < 8)
            return;
        SubtitlingEntry s;
        s.language = language_code(d);
        s.subtitling_type = d[3];
        s.composition_page_id = (d[4] << 8) | d[5];
        s.ancillary_page_id = (d[6] << 8) | d[7];
        s.entries = int(length / 8);
        found = s;
    });
    return found;
}

void make_graphics_entry(EsEntry& e)
{
    // Five bytes are the entry without descriptors: the stream type becomes 0x90, the PID in bytes
    // 1 and 2 stays, and the descriptor length becomes 0.
    e.es_bytes.resize(5);
    e.es_bytes[0] = 0x90;
    e.es_bytes[3] = 0xF0;
    e.es_bytes[4] = 0x00;
}

DvbSubtitleConversion::DvbSubtitleConversion(const EsEntry& input, int video_width, int video_height)
    : pid_(input.pid()), decoder_(subtitling_entry(input) ? subtitling_entry(input)->composition_page_id : -1,
                                  subtitling_entry(input) ? subtitling_entry(input)->ancillary_page_id : -1),
      video_width_(video_width), video_height_(video_height)
{
    if (is_vobsub(input))
        spu_.emplace(*dvd::parse_vobsub_setup(input.decoder_config));
    const std::optional<SubtitlingEntry> s = subtitling_entry(input);
    if (s && s->entries > 1) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "PID 0x%04X: the stream carries %d subtitle pages; only the first (%s) is converted", pid_,
                      s->entries, s->language.empty() ? "no language" : s->language.c_str());
        warnings_.push_back(text);
    }
}

void DvbSubtitleConversion::warn(uint64_t pts, const std::string& what)
{
    // The note is added once, on the first warning dropped; later ones are only counted. The
    // notices that other methods add directly also fill the list.
    if (warnings_.size() >= kMaxWarnings) {
        ++warnings_dropped_;
        if (warnings_dropped_ == 1) {
            char text[80];
            std::snprintf(text, sizeof text, "PID 0x%04X: further DVB subtitle warnings are not listed", pid_);
            warnings_.push_back(text);
        }
        return;
    }
    char text[96];
    std::snprintf(text, sizeof text, "PID 0x%04X: the %s at %.3f s is left out: ", pid_,
                  spu_ ? "DVD subpicture" : "DVB subtitle display set", double(pts) / 90000.0);
    warnings_.push_back(text + what);
}

void DvbSubtitleConversion::emit(pg::DisplaySet set, uint64_t pts, std::vector<PesPacket>& out)
{
    // Display sets in stream order have rising times.
    if (last_pts_ && pts_difference(pts, *last_pts_) <= 0 && pts_difference(pts, *last_pts_) > -kTimeBaseJump)
        pts = (*last_pts_ + 1) & (kPtsWrap - 1);
    last_pts_ = pts;
    set.composition_number = composition_number_++;
    for (const std::vector<uint8_t>& s : pg::build_segments(set))
        out.push_back(pg::segment_pes(s, pts, pid_));
}

// Takes the shown page off the screen at pts: the set names the page's windows again but composes
// nothing in them. With no page up, only the time-out is dropped. pts comes by value, so callers
// may pass *time_out_at_, which is reset first.
void DvbSubtitleConversion::clear(uint64_t pts, std::vector<PesPacket>& out)
{
    time_out_at_.reset();
    if (windows_.empty())
        return;
    pg::DisplaySet set;
    set.video_width = video_width_;
    set.video_height = video_height_;
    set.composition_state = pg::kNormal;
    set.windows = windows_;
    emit(std::move(set), pts, out);
    windows_.clear();
    shown_segments_.clear();
}

void DvbSubtitleConversion::show(const dvb::Page& page, std::vector<PesPacket>& out)
{
    const int dw = page.display_width, dh = page.display_height;
    if (video_width_ <= 0 || video_height_ <= 0) {
        video_width_ = dw;
        video_height_ = dh;
    }
    const int vw = video_width_, vh = video_height_;
    if (vw > pg::kMaxObjectSide || vh > pg::kMaxObjectSide) {
        warn(page.pts, "its display is larger than 4096 pixels");
        return;
    }
    PaletteBuilder palette(vh > 576);

    std::vector<Piece> pieces;
    for (const dvb::ShownRegion& r : page.regions) {
        Piece p;
        p.region = &r;
        p.to_pg.fill(-1);
        // What the region shows, on the display: a line's background is
        // looked at as a whole, its drawn part a run at a time.
        Box& b = p.shown;
        b = Box{dw, dh, 0, 0};
        const int x_begin = std::max(0, r.x), x_end = std::min(dw, r.x + r.width);
        const int y_begin = std::max(0, r.y), y_end = std::min(dh, r.y + r.height);
        for (int y = y_begin; y < y_end && x_begin < x_end; ++y) {
            bool shown = false;
            auto meet = [&](int from, int to, uint8_t v) {
                ++pixel_steps_;
                if (pg_id(p, palette, v) == 0)
                    return;
                b.x0 = std::min(b.x0, from);
                b.x1 = std::max(b.x1, to);
                shown = true;
            };
            const auto [drawn_from, drawn_to] = drawn_part(r, y, x_begin, x_end);
            if (x_begin < drawn_from)
                meet(x_begin, drawn_from, r.bitmap->background);
            const uint8_t* line = r.bitmap->lines[size_t(y - r.y)].data();
            for (int x = drawn_from; x < drawn_to;) {
                const int n = int(pg::same_bytes(line + (x - r.x), size_t(drawn_to - x)));
                meet(x, x + n, line[x - r.x]);
                x += n;
            }
            if (drawn_to < x_end)
                meet(drawn_to, x_end, r.bitmap->background);
            if (shown) {
                b.y0 = std::min(b.y0, y);
                b.y1 = y + 1;
            }
        }
        if (b.x1 <= b.x0)
            continue;
        // On the video's raster (nearest pixel when the sizes differ).
        p.box = Box{int(int64_t(b.x0) * vw / dw), int(int64_t(b.y0) * vh / dh), int((int64_t(b.x1) * vw + dw - 1) / dw),
                    int((int64_t(b.y1) * vh + dh - 1) / dh)};
        pieces.push_back(p);
    }
    if (pieces.empty()) {
        clear(page.pts, out); // an empty page replaces the shown one
        return;
    }

    // At most two objects: the pieces in order from the top, split where
    // two non-overlapping groups cover the least area.
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
        return std::tie(a.box.y0, a.box.x0) < std::tie(b.box.y0, b.box.x0);
    });
    auto union_of = [&](size_t from, size_t to) {
        Box u = pieces[from].box;
        for (size_t k = from + 1; k < to; ++k)
            u = u.joined(pieces[k].box);
        return padded(u, vw, vh);
    };
    size_t split = pieces.size(); // the first piece of the second group
    long best = union_of(0, pieces.size()).area();
    for (size_t k = 1; k < pieces.size(); ++k) {
        const Box a = union_of(0, k), b = union_of(k, pieces.size());
        if (!a.overlaps(b) && a.area() + b.area() <= best) {
            best = a.area() + b.area();
            split = k;
        }
    }
    std::vector<std::pair<size_t, size_t>> groups = {{0, split}};
    if (split < pieces.size())
        groups.emplace_back(split, pieces.size());

    pg::DisplaySet set;
    set.video_width = vw;
    set.video_height = vh;
    set.composition_state = pg::kEpochStart;
    size_t coded_bytes = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
        const Box u = union_of(groups[g].first, groups[g].second);
        pg::Object o;
        o.id = uint16_t(g);
        o.width = u.x1 - u.x0;
        o.height = u.y1 - u.y0;
        o.pixels.assign(size_t(o.width) * size_t(o.height), 0);
        for (size_t k = groups[g].first; k < groups[g].second; ++k)
            draw(pieces[k], palette, u, o, Rasters{dw, dh, vw, vh}, pixel_steps_);
        coded_bytes += pg::run_length_encode(o.pixels, o.width, o.height).size() + 4;
        if (coded_bytes > pg::kMaxCodedObjectBytes) {
            warn(page.pts, "its page is too detailed for the 1 MiB of coded objects a PG decoder holds");
            return;
        }
        set.windows.push_back(pg::Window{uint8_t(g), u.x0, u.y0, o.width, o.height});
        set.composition.push_back(pg::CompositionObject{o.id, uint8_t(g), u.x0, u.y0});
        set.objects.push_back(std::move(o));
    }
    set.palette = palette.entries();
    // A page sent again as a new epoch, but looking the same, is not shown anew.
    std::vector<std::vector<uint8_t>> segments = pg::build_segments(set);
    if (!windows_.empty() && segments == shown_segments_)
        return;
    shown_segments_ = std::move(segments);
    windows_ = set.windows;
    emit(std::move(set), page.pts, out);
}

std::vector<PesPacket> DvbSubtitleConversion::convert(const PesPacket& packet)
{
    std::vector<PesPacket> out;
    const std::optional<PesHeader> header = parse_pes_header(packet);
    if (!header || !header->has_pts() || header->length() > packet.bytes.size()) {
        warn(last_pts_.value_or(0), "its PES packet has no time stamp");
        return out;
    }
    const uint64_t pts = header->pts();
    if (clock_) {
        // How far this stamp runs ahead of the clock, 0 to 2 s; the smallest lead seen is kept.
        // After leads of 45000 and 27000, advance() works with 27000.
        const int64_t lead = std::clamp<int64_t>(pts_difference(pts, *clock_), 0, kMaxLead);
        lead_ = lead_ ? std::min(*lead_, lead) : lead;
    }
    // The old page goes first and at its own time, so that its clearing set precedes whatever this
    // packet shows.
    if (time_out_at_ && pts_difference(pts, *time_out_at_) >= 0)
        clear(*time_out_at_, out);
    const uint8_t* data = packet.bytes.data() + header->length();
    const size_t size = packet.bytes.size() - header->length();
    const dvb::DecodeResult r = spu_ ? spu_->decode(data, size, pts) : decoder_.decode(data, size, pts);
    if (!r.warning.empty()) {
        // Returns before the time-out is touched: the page on screen keeps its own.
        warn(pts, r.warning);
        return out;
    }
    if (r.character_objects && !characters_said_) {
        characters_said_ = true;
        char text[120];
        std::snprintf(text, sizeof text,
                      "PID 0x%04X: DVB subtitle objects coded as characters are not shown; bitmaps are", pid_);
        warnings_.push_back(text);
    }
    if (!r.page)
        return out;
    if (r.page->changed)
        show(*r.page, out);
    // A repeated page keeps the one on screen alive.
    const int64_t time_out = r.page->time_out_ticks >= 0 ? r.page->time_out_ticks : int64_t(r.page->time_out) * 90000;
    // Counted from the page's time, in ticks if given, else from whole seconds: 5 s is 450000.
    // With no page up or a time-out of 0 none is set, and a page then stays until a later one
    // replaces it.
    if (!windows_.empty() && time_out > 0)
        time_out_at_ = (r.page->pts + uint64_t(time_out)) & (kPtsWrap - 1);
    else
        time_out_at_.reset();
    return out;
}

std::vector<PesPacket> DvbSubtitleConversion::advance(uint64_t clock)
{
    std::vector<PesPacket> out;
    clock_ = clock;
    // A clock that jumped back passes no time-out of the old time base: the
    // page is cleared then.
    const uint64_t ahead = (clock + uint64_t(lead_.value_or(0))) & (kPtsWrap - 1);
    // Sent early by the lead, as ordinary sets are: with a lead of 27000 and a time-out at 900000,
    // the set leaves once the clock reaches 873000, still stamped 900000. A clock more than 10 s
    // behind the last set counts as a jump back and clears at once.
    if (time_out_at_ && (pts_difference(ahead, *time_out_at_) >= 0 ||
                         (last_pts_ && pts_difference(clock, *last_pts_) < -kTimeBaseJump)))
        clear(*time_out_at_, out);
    return out;
}

std::vector<PesPacket> DvbSubtitleConversion::finish()
{
    std::vector<PesPacket> out;
    if (time_out_at_) {
        // A time-out far past the input's end (a DVD subpicture that never
        // stops) clears the page just past it instead, not minutes after the title.
        uint64_t at = *time_out_at_;
        // With the clock at 9000000 and a time-out at 30000000, the page is cleared at 9180000.
        if (clock_)
            if (const uint64_t end = (*clock_ + uint64_t(kMaxLead)) & (kPtsWrap - 1); pts_difference(at, end) > 0)
                at = end;
        clear(at, out);
    }
    return out;
}

} // namespace velmora
