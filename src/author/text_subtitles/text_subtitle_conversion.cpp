#include "author/text_subtitles/text_subtitle_conversion.h"

#include "author/arrival/arrival_scheduler.h"
#include "author/text_subtitles/pg_quantise.h"
#include "common/clock.h"
#include "common/error.h"
#include "common/stream_type.h"
#include "textsub/cue_times.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <tuple>

namespace velmora {

namespace {

constexpr int64_t kTicksPerMs = 90;
constexpr size_t kMaxWarnings = 20;
// A clearing set and the picture after it are made together when they are
// this close, so that the gap can be closed where the decoder could not do
// both: no display set takes half as long to decode (a whole HD plane
// cleared, as much decoded and drawn).
constexpr int64_t kCloseGapMs = 1000;
// The colours a picture that does not fit is tried with, in turn.
constexpr int kFewerColours[] = {128, 64, 32, 16, 8, 4};
// A change shown this much after its time is late enough to say.
constexpr int64_t kLateTicks = 40 * kTicksPerMs;

// The buffer the display sets arrive in, as the arrival scheduler models it:
// its rate, its size, and how long before its decoding a set may come.
const arrival::BufferModel kBuffer = arrival::buffer_model_for(stream_type::sub_pg);
constexpr int64_t kArrivalLead = arrival::kReleaseLead / clock::kPcrPerPts;

int64_t arrival_ticks(size_t bytes) { return (int64_t(bytes) * 8 * 90000 + kBuffer.leak - 1) / kBuffer.leak; }

// A segment as the transport stream carries it: in a PES packet (a header
// of 19 bytes at most), in 188-byte packets of 184 bytes' payload.
size_t bytes_sent(const std::vector<uint8_t>& segment) { return (segment.size() + 19 + 183) / 184 * 188; }

struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0; // ends exclusive
    int64_t area() const { return int64_t(x1 - x0) * (y1 - y0); }
    bool overlaps(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

// Grown to the smallest object PG has, inside the picture.
Box padded(Box b, int width, int height)
{
    auto grow = [](int& lo, int& hi, int limit) {
        if (hi - lo >= pg::kMinObjectSide)
            return;
        hi = std::min(limit, lo + pg::kMinObjectSide);
        lo = std::max(0, hi - pg::kMinObjectSide);
    };
    grow(b.x0, b.x1, width);
    grow(b.y0, b.y1, height);
    return b;
}

// The part of a rendered picture inside the frame.
textsub::RgbaPicture clipped(textsub::RgbaPicture p, int width, int height)
{
    if (p.empty() || p.pixels.size() < size_t(p.width) * size_t(p.height))
        return {};
    const int x0 = std::max(0, p.x), y0 = std::max(0, p.y);
    const int x1 = std::min(width, p.x + p.width), y1 = std::min(height, p.y + p.height);
    if (x1 <= x0 || y1 <= y0)
        return {};
    if (x0 == p.x && y0 == p.y && x1 == p.x + p.width && y1 == p.y + p.height)
        return p;
    textsub::RgbaPicture c;
    c.x = x0;
    c.y = y0;
    c.width = x1 - x0;
    c.height = y1 - y0;
    c.pixels.resize(size_t(c.width) * size_t(c.height));
    for (int y = y0; y < y1; ++y) {
        const auto from = p.pixels.begin() + std::ptrdiff_t(size_t(y - p.y) * size_t(p.width) + size_t(x0 - p.x));
        std::copy(from, from + c.width, c.pixels.begin() + std::ptrdiff_t(size_t(y - y0) * size_t(c.width)));
    }
    return c;
}

bool same(const textsub::RgbaPicture& a, const textsub::RgbaPicture& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

// The coded size of a set's objects, as the decoder's coded data buffer
// holds them: the object_data_length of each object's first ODS.
size_t coded_bytes(const std::vector<std::vector<uint8_t>>& segments)
{
    size_t n = 0;
    for (const std::vector<uint8_t>& s : segments)
        if (s[0] == pg::kOds && s.size() >= 10 && (s[6] & 0x80))
            n += (size_t(s[7]) << 16) | (size_t(s[8]) << 8) | s[9];
    return n;
}

} // namespace

struct TextSubtitleConversion::Made {
    int64_t ms = 0;
    bool clear = false;
    textsub::RgbaPicture picture;
    pg::DisplaySet set; // of a picture, with all its colours
};

TextSubtitleConversion::TextSubtitleConversion(const textsub::TextTrack& track,
                                               std::unique_ptr<textsub::TextRenderer> renderer,
                                               const textsub::RenderFrame& frame, uint16_t pid, uint64_t zero_pts)
    : renderer_(std::move(renderer)), frame_(frame), pid_(pid), zero_pts_(zero_pts & clock::kPtsMask)
{
    if (frame_.width < pg::kMinObjectSide || frame_.height < pg::kMinObjectSide || frame_.width > pg::kMaxObjectSide ||
        frame_.height > pg::kMaxObjectSide)
        throw Error("the title's picture has no size presentation graphics can cover");
    char label[24];
    std::snprintf(label, sizeof label, "PID 0x%04X", pid_);
    label_ = label;
    // Nothing is shown before the title starts: a cue that began earlier
    // shows from its start on.
    times_ = textsub::change_times(track);
    for (int64_t& t : times_)
        t = std::max<int64_t>(t, 0);
    times_.erase(std::unique(times_.begin(), times_.end()), times_.end());
    shown_ = textsub::shown_after(track, times_);
    for (const textsub::TextEvent& e : track.events)
        if (e.duration_ms > 0)
            event_starts_.push_back(e.start_ms);
    std::sort(event_starts_.begin(), event_starts_.end());
}

std::string TextSubtitleConversion::time_text(int64_t ms) const
{
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", (long long)(ms / 3600000),
                  (long long)(ms / 60000 % 60), (long long)(ms / 1000 % 60), (long long)(ms % 1000));
    return text;
}

void TextSubtitleConversion::warn_left_out(int64_t ms, const std::string& why)
{
    if (left_out_++ < kMaxWarnings)
        warnings_.push_back(label_ + ": the subtitle at " + time_text(ms) + " is left out: " + why);
    else if (left_out_ == kMaxWarnings + 1)
        warnings_.push_back(label_ + ": further subtitles left out are not listed");
}

std::optional<pg::DisplaySet> TextSubtitleConversion::picture_set(const textsub::RgbaPicture& picture,
                                                                  int colours) const
{
    const pg::IndexedPicture q = pg::quantise(picture.pixels.data(), picture.width, picture.height, colours);
    const int w = q.width, h = q.height;
    // Each row's drawn columns.
    std::vector<int> lo(size_t(h), w), hi(size_t(h), -1);
    std::vector<int> rows;
    for (int y = 0; y < h; ++y) {
        const uint8_t* line = q.ids.data() + size_t(y) * size_t(w);
        int x = 0;
        while (x < w && line[x] == 0)
            ++x;
        if (x == w)
            continue;
        int last = w - 1;
        while (line[last] == 0)
            --last;
        lo[size_t(y)] = x;
        hi[size_t(y)] = last;
        rows.push_back(y);
    }
    if (rows.empty())
        return std::nullopt;
    // One box, or two parted where empty rows between them save the most.
    const size_t n = rows.size();
    std::vector<int> top_lo(n), top_hi(n), bottom_lo(n), bottom_hi(n);
    for (size_t k = 0; k < n; ++k) {
        const size_t y = size_t(rows[k]);
        top_lo[k] = k == 0 ? lo[y] : std::min(top_lo[k - 1], lo[y]);
        top_hi[k] = k == 0 ? hi[y] : std::max(top_hi[k - 1], hi[y]);
    }
    for (size_t k = n; k-- > 0;) {
        const size_t y = size_t(rows[k]);
        bottom_lo[k] = k + 1 == n ? lo[y] : std::min(bottom_lo[k + 1], lo[y]);
        bottom_hi[k] = k + 1 == n ? hi[y] : std::max(bottom_hi[k + 1], hi[y]);
    }
    const auto on_frame = [&](int x0, int y0, int x1, int y1) {
        return padded(Box{picture.x + x0, picture.y + y0, picture.x + x1, picture.y + y1}, frame_.width, frame_.height);
    };
    std::vector<Box> boxes = {on_frame(top_lo[n - 1], rows.front(), top_hi[n - 1] + 1, rows.back() + 1)};
    int64_t best = boxes[0].area();
    for (size_t k = 0; k + 1 < n; ++k) {
        if (rows[k + 1] == rows[k] + 1)
            continue;
        const Box a = on_frame(top_lo[k], rows.front(), top_hi[k] + 1, rows[k] + 1);
        const Box b = on_frame(bottom_lo[k + 1], rows[k + 1], bottom_hi[k + 1] + 1, rows.back() + 1);
        if (!a.overlaps(b) && a.area() + b.area() < best) {
            best = a.area() + b.area();
            boxes = {a, b};
        }
    }

    pg::DisplaySet set;
    set.video_width = frame_.width;
    set.video_height = frame_.height;
    set.composition_state = pg::kEpochStart;
    for (size_t g = 0; g < boxes.size(); ++g) {
        const Box& b = boxes[g];
        pg::Object o;
        o.id = uint16_t(g);
        o.width = b.x1 - b.x0;
        o.height = b.y1 - b.y0;
        o.pixels.assign(size_t(o.width) * size_t(o.height), 0);
        // The box holds picture rows and columns (and padding beside them).
        const int from_x = std::max(b.x0, picture.x), to_x = std::min(b.x1, picture.x + w);
        for (int y = std::max(b.y0, picture.y); y < std::min(b.y1, picture.y + h) && from_x < to_x; ++y) {
            const auto line = q.ids.begin() + std::ptrdiff_t(size_t(y - picture.y) * size_t(w));
            std::copy(line + (from_x - picture.x), line + (to_x - picture.x),
                      o.pixels.begin() + std::ptrdiff_t(size_t(y - b.y0) * size_t(o.width) + size_t(from_x - b.x0)));
        }
        set.windows.push_back(pg::Window{uint8_t(g), b.x0, b.y0, o.width, o.height});
        set.composition.push_back(pg::CompositionObject{o.id, uint8_t(g), b.x0, b.y0});
        set.objects.push_back(std::move(o));
    }
    const bool bt709 = frame_.height > 576;
    set.palette.push_back(pg::PaletteEntry{});
    for (size_t id = 1; id < q.colours.size(); ++id)
        set.palette.push_back(pg::palette_entry(uint8_t(id), q.colours[id], bt709));
    return set;
}

int64_t TextSubtitleConversion::duration(const pg::DisplaySet& set) const
{
    int64_t windows = 0;
    for (const pg::Window& w : set.windows)
        windows += pg::plane_write_ticks(int64_t(w.width) * w.height);
    if (set.objects.empty())
        return windows; // the windows cleared
    // A new epoch clears the whole plane; then the objects are decoded and drawn.
    int64_t ticks = pg::plane_write_ticks(int64_t(frame_.width) * frame_.height) + windows;
    for (const pg::Object& o : set.objects)
        ticks += pg::object_decode_ticks(int64_t(o.width) * o.height);
    return ticks;
}

std::optional<TextSubtitleConversion::Made> TextSubtitleConversion::make(size_t change, bool after_clear)
{
    Made m;
    m.ms = times_[change];
    if (!shown_[change]) {
        m.clear = true;
        return m;
    }
    // Drawn halfway to the next change: a fade has come in by then, and a
    // movement is halfway.
    const int64_t until = change + 1 < times_.size() ? times_[change + 1] : m.ms + 1;
    m.picture = clipped(renderer_->render(m.ms + (until - m.ms) / 2), frame_.width, frame_.height);
    std::optional<pg::DisplaySet> set;
    if (!m.picture.empty())
        set = picture_set(m.picture, pg::kMaxColours);
    if (!set) {
        m.clear = true;
        return m;
    }
    if (!after_clear && !on_screen_.empty() && same(m.picture, shown_picture_))
        return std::nullopt; // nothing changes on screen
    m.set = std::move(*set);
    return m;
}

void TextSubtitleConversion::send(Made& made, std::optional<int64_t> next_at, std::vector<PesPacket>& out)
{
    pg::DisplaySet set;
    if (made.clear) {
        if (on_screen_.empty())
            return;
        set.video_width = frame_.width;
        set.video_height = frame_.height;
        set.composition_state = pg::kNormal;
        set.windows = on_screen_;
    } else {
        set = made.set;
    }
    const int64_t at = made.ms * kTicksPerMs;
    // The next change's time; no set may be shown at or after it.
    const int64_t next = next_at ? *next_at * kTicksPerMs : std::numeric_limits<int64_t>::max();
    int colours = pg::kMaxColours;
    size_t fewer = 0;
    size_t before = std::numeric_limits<size_t>::max(); // coded bytes with the colours before
    for (;;) {
        set.composition_number = composition_number_;
        const int64_t ticks = duration(set);
        // Decoded after the set before it is shown.
        int64_t pts = last_pts_ ? std::max(at, *last_pts_ + ticks) : at;
        if (pts >= next) {
            warn_left_out(made.ms, "the next change comes before the PG decoder could show it");
            return;
        }
        const std::vector<std::vector<uint8_t>> segments = pg::build_segments(set);
        size_t bytes = 0;
        for (const std::vector<uint8_t>& s : segments)
            bytes += bytes_sent(s);
        // In the buffer by its decoding, after the set before it, and
        // beside the one before only where both fit.
        const auto arrival_end = [&](int64_t dts) {
            int64_t start = std::max(arrived_by_, dts - kArrivalLead);
            if (last_bytes_ + bytes > size_t(kBuffer.size))
                start = std::max(start, last_dts_);
            return start + arrival_ticks(bytes);
        };
        int64_t end = arrival_end(pts - ticks);
        const size_t coded = coded_bytes(segments);
        const bool fits = coded <= pg::kMaxCodedObjectBytes;
        if (!fits || end > pts - ticks) {
            // Fewer colours, while they make the picture smaller (noise
            // they do not).
            if (!made.clear && fewer < std::size(kFewerColours) && coded < before / 10 * 9) {
                before = coded;
                colours = kFewerColours[fewer++];
                if (std::optional<pg::DisplaySet> reduced = picture_set(made.picture, colours))
                    set = std::move(*reduced);
                continue;
            }
            // Later, where the next change leaves the time.
            const int64_t later = end + ticks;
            if (!fits || later >= next) {
                warn_left_out(made.ms, fits ? "the PG decoder's buffer cannot take it in its time"
                                            : "its picture is too detailed for the 1 MiB of coded objects a PG "
                                              "decoder holds");
                return;
            }
            pts = later;
            end = arrival_end(pts - ticks);
        }
        if (colours < pg::kMaxColours) {
            if (reduced_++ == 0)
                first_reduced_ = made.ms;
            fewest_colours_ = std::min(fewest_colours_, colours);
        }
        if (pts - at > kLateTicks && late_++ == 0)
            first_late_ = made.ms;
        latest_ = std::max(latest_, pts - at);
        emit(set, segments, pts, ticks, out);
        last_pts_ = pts;
        last_dts_ = pts - ticks;
        arrived_by_ = end;
        last_bytes_ = bytes;
        if (made.clear) {
            on_screen_.clear();
            shown_picture_ = {};
        } else {
            on_screen_ = set.windows;
            shown_picture_ = std::move(made.picture);
        }
        return;
    }
}

void TextSubtitleConversion::emit(const pg::DisplaySet& set, const std::vector<std::vector<uint8_t>>& segments,
                                  int64_t pts, int64_t ticks, std::vector<PesPacket>& out)
{
    ++composition_number_;
    ++display_sets_;
    // The decoder model's steps: from the DTS the plane is cleared (a new
    // epoch) or the windows are, then each object is decoded, then the
    // windows are drawn, done by the PTS.
    const int64_t dts = pts - ticks;
    int64_t draw = 0;
    for (const pg::Window& w : set.windows)
        draw += pg::plane_write_ticks(int64_t(w.width) * w.height);
    const bool picture = !set.objects.empty();
    int64_t decoded = dts + (picture ? pg::plane_write_ticks(int64_t(frame_.width) * frame_.height) : ticks);
    std::vector<std::pair<int64_t, int64_t>> object_times; // DTS, PTS by object id
    for (const pg::Object& o : set.objects) {
        const int64_t from = decoded;
        decoded += pg::object_decode_ticks(int64_t(o.width) * o.height);
        if (o.id >= object_times.size())
            object_times.resize(size_t(o.id) + 1);
        object_times[o.id] = {from, decoded};
    }
    const auto wrapped = [&](int64_t t) { return (zero_pts_ + uint64_t(t)) & clock::kPtsMask; };
    for (const std::vector<uint8_t>& s : segments) {
        int64_t segment_pts = pts, segment_dts = dts;
        switch (s[0]) {
        case pg::kPcs: break;
        case pg::kWds: segment_pts = pts - draw; break;
        case pg::kPds: segment_pts = dts; break;
        case pg::kOds: {
            const size_t id = (size_t(s[3]) << 8) | s[4];
            if (id < object_times.size())
                std::tie(segment_dts, segment_pts) = object_times[id];
            break;
        }
        default: segment_pts = segment_dts = decoded; break; // END: the objects decoded (or the windows cleared)
        }
        out.push_back(pg::segment_pes(s, wrapped(segment_pts), pid_, wrapped(segment_dts)));
    }
}

void TextSubtitleConversion::take(std::optional<int64_t> until, std::vector<PesPacket>& out)
{
    while (next_ < times_.size() && (!until || times_[next_] * kTicksPerMs <= *until)) {
        std::optional<Made> m = make(next_++, false);
        if (!m)
            continue;
        const auto next_time = [&]() -> std::optional<int64_t> {
            return next_ < times_.size() ? std::optional<int64_t>(times_[next_]) : std::nullopt;
        };
        if (m->clear && !on_screen_.empty() && next_ < times_.size() && shown_[next_] &&
            times_[next_] - m->ms < kCloseGapMs) {
            // The picture after a short gap, made now: where the decoder has
            // not the time to clear the screen and draw it, the gap is closed.
            std::optional<Made> after = make(next_++, true);
            if (after && !after->clear && after->ms * kTicksPerMs - duration(after->set) < m->ms * kTicksPerMs) {
                if (closed_gaps_++ == 0)
                    first_closed_ = m->ms;
                send(*after, next_time(), out);
                continue;
            }
            send(*m, after ? std::optional<int64_t>(after->ms) : next_time(), out);
            if (after)
                send(*after, next_time(), out);
            continue;
        }
        send(*m, next_time(), out);
    }
}

std::vector<PesPacket> TextSubtitleConversion::advance(uint64_t clock)
{
    std::vector<PesPacket> out;
    if (!finished_)
        take(clock::pts_difference(clock & clock::kPtsMask, zero_pts_) + kLead, out);
    return out;
}

std::vector<PesPacket> TextSubtitleConversion::finish(std::optional<uint64_t> end_pts)
{
    std::vector<PesPacket> out;
    if (finished_)
        return out;
    finished_ = true;
    std::optional<int64_t> end; // ticks from time 0
    if (end_pts)
        end = clock::pts_difference(*end_pts & clock::kPtsMask, zero_pts_);
    take(end ? std::optional<int64_t>(*end - 1) : std::nullopt, out);
    if (end && !on_screen_.empty()) {
        Made clear;
        clear.ms = std::max<int64_t>(*end / kTicksPerMs, 0);
        clear.clear = true;
        send(clear, std::nullopt, out);
    }
    if (end) {
        const auto later =
            std::lower_bound(event_starts_.begin(), event_starts_.end(), (*end + kTicksPerMs - 1) / kTicksPerMs);
        if (const size_t n = size_t(event_starts_.end() - later); n > 0)
            warnings_.push_back(label_ + ": " + std::to_string(n) + (n == 1 ? " cue starts" : " cues start") +
                                " after the title's end (" + time_text(std::max<int64_t>(*end / kTicksPerMs, 0)) +
                                "): left out");
    }
    if (reduced_ > 0)
        warnings_.push_back(label_ + ": " + std::to_string(reduced_) +
                            (reduced_ == 1 ? " subtitle picture has" : " subtitle pictures have") +
                            " fewer colours (down to " + std::to_string(fewest_colours_) +
                            ") to fit the PG decoder (the first at " + time_text(first_reduced_) + ")");
    if (closed_gaps_ > 0)
        warnings_.push_back(label_ + ": " + std::to_string(closed_gaps_) +
                            (closed_gaps_ == 1 ? " gap between subtitles is" : " gaps between subtitles are") +
                            " too short for the PG decoder to clear the screen: the subtitle before stays until the "
                            "next (the first at " +
                            time_text(first_closed_) + ")");
    if (late_ > 0)
        warnings_.push_back(label_ + ": " + std::to_string(late_) +
                            (late_ == 1 ? " subtitle change comes" : " subtitle changes come") + " up to " +
                            std::to_string(latest_ / kTicksPerMs) +
                            " ms late: the PG decoder needs the time to draw the one before (the first at " +
                            time_text(first_late_) + ")");
    for (const std::string& w : renderer_->warnings())
        warnings_.push_back(label_ + ": " + w);
    return out;
}

std::unique_ptr<TextSubtitleConversion> make_text_subtitle_conversion(const textsub::TextTrack& track,
                                                                      const textsub::RenderFrame& frame, uint16_t pid,
                                                                      uint64_t zero_pts)
{
    const textsub::TextRendererFactory& factory = textsub::text_renderer_factory();
    if (!factory)
        return nullptr;
    std::unique_ptr<textsub::TextRenderer> renderer = factory(track, frame);
    if (!renderer)
        return nullptr;
    return std::make_unique<TextSubtitleConversion>(track, std::move(renderer), frame, pid, zero_pts);
}

} // namespace velmora
