#include "demux/decode_times.h"

#include "common/clock.h"
#include "common/disc_timing.h"
#include "common/pes_times.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <span>

namespace velmora {

namespace {

using Wide = __int128;

// Rounds a / b down (b > 0).
int64_t floor_div(Wide a, Wide b)
{
    Wide q = a / b;
    if (a % b != 0 && a < 0)
        --q;
    return int64_t(q);
}

using Rate = disc_timing::FrameTicks; // ticks a frame

// Frame lengths outside these (ticks) are no video's: 1.1 ms to 10 s.
constexpr double kShortestFrame = 100;
constexpr double kLongestFrame = 900000;

Rate reduced(int64_t num, int64_t den)
{
    const int64_t g = std::gcd(num, den);
    return {num / g, den / g};
}

// The grid of a rate's frames (its fields for interlaced video) from the
// first time.
FrameGrid grid_of(const VideoTiming& timing, Rate rate)
{
    return timing.interlaced ? FrameGrid(timing.first_times.front(), rate.num, rate.den * 2)
                             : FrameGrid(timing.first_times.front(), rate.num, rate.den);
}

// True when nine in ten of the first times lie within their precision of a
// point of the grid: a rate 0.1 % off (24 for 23.976) drifts out of that
// within a few seconds.
bool fits(const VideoTiming& timing, const FrameGrid& grid)
{
    size_t off = 0;
    for (int64_t t : timing.first_times)
        if (std::abs(t - grid.point(grid.nearest(t))) > timing.precision + 1)
            ++off;
    return off * 10 <= timing.first_times.size();
}

// The rate the first times keep of those near `rate`: a disc's rate within
// 1 % that fits them (the nearest), else `rate` where it fits.
std::optional<Rate> fitting_rate(const VideoTiming& timing, Rate rate)
{
    if (rate.num <= 0 || rate.den <= 0 || rate.ticks() < kShortestFrame || rate.ticks() > kLongestFrame)
        return std::nullopt;
    std::optional<Rate> best;
    // The frame rates a disc holds: those of every MPEG-2 code.
    for (const Rate& disc : std::span(disc_timing::kFrameRateTicks).subspan(1))
        if (std::abs(disc.ticks() - rate.ticks()) <= rate.ticks() / 100 && fits(timing, grid_of(timing, disc)) &&
            (!best || std::abs(disc.ticks() - rate.ticks()) < std::abs(best->ticks() - rate.ticks())))
            best = disc;
    if (!best && fits(timing, grid_of(timing, rate)))
        best = rate;
    return best;
}

} // namespace

FrameGrid::FrameGrid(int64_t origin, int64_t num, int64_t den) : origin_(origin), num_(num), den_(den) {}

int64_t FrameGrid::point(int64_t k) const { return origin_ + floor_div(Wide(2) * k * num_ + den_, Wide(2) * den_); }

int64_t FrameGrid::nearest(int64_t ticks) const
{
    return floor_div(Wide(2) * (Wide(ticks) - origin_) * den_ + num_, Wide(2) * num_);
}

VideoGrid video_grid(const VideoTiming& timing)
{
    VideoGrid out;
    const std::vector<int64_t>& first = timing.first_times;
    if (first.empty())
        return out;
    out.grid = FrameGrid(first.front(), 1, 1);

    // The median step between the first times in presentation order.
    std::vector<int64_t> shown(first);
    std::sort(shown.begin(), shown.end());
    std::vector<int64_t> steps;
    for (size_t i = 1; i < shown.size(); ++i)
        if (shown[i] > shown[i - 1])
            steps.push_back(shown[i] - shown[i - 1]);
    int64_t median = 0;
    if (!steps.empty()) {
        std::nth_element(steps.begin(), steps.begin() + std::ptrdiff_t(steps.size() / 2), steps.end());
        median = steps[steps.size() / 2];
    }

    std::vector<Rate> candidates;
    if (timing.default_duration_ns > 0 && timing.default_duration_ns < uint64_t(1) << 50)
        candidates.push_back(reduced(int64_t(timing.default_duration_ns) * 9, 100000));
    if (timing.codec_num > 0 && timing.codec_den > 0)
        candidates.push_back(reduced(timing.codec_num, timing.codec_den));
    if (median > 0) {
        // The median step, made exact over the span of the first times.
        const int64_t span = shown.back() - shown.front();
        const int64_t frames = (span + median / 2) / median;
        candidates.push_back(reduced(span, frames));
    }
    for (Rate rate : candidates) {
        // Interlaced video whose track gives a field's length (as mkvmerge
        // writes it) while its pictures are frames.
        if (timing.interlaced && median > 0 && double(median) >= 1.75 * rate.ticks())
            rate = reduced(rate.num * 2, rate.den);
        if (const auto fitting = fitting_rate(timing, rate)) {
            out.grid = grid_of(timing, *fitting);
            out.on_frames = true;
            break;
        }
    }

    // The delay: the most a frame is shown later than its place in order,
    // leaving out the last frames, which later ones may be shown before.
    std::vector<int64_t> index;
    for (int64_t t : first)
        index.push_back(out.grid.nearest(t));
    std::vector<int64_t> in_order(index);
    std::sort(in_order.begin(), in_order.end());
    const size_t counted = timing.all_times || index.size() <= DecodeTimes::kLookahead
                               ? index.size()
                               : index.size() - DecodeTimes::kLookahead;
    for (size_t i = 0; i < counted; ++i)
        out.delay = std::max(out.delay, in_order[i] - index[i]);
    return out;
}

std::optional<int64_t> AudioClock::next(std::optional<int64_t> file, int64_t samples, int64_t rate)
{
    std::optional<int64_t> now;
    if (base_)
        now = *base_ + floor_div(Wide(samples_) * 180000 + rate_, Wide(rate_) * 2);
    if (file && (!now || std::abs(*file - *now) > tolerance_)) {
        // The first frame, or the file's time moved: a new stretch from it.
        now = file;
        base_.reset();
    }
    if (!now)
        return std::nullopt;
    if (samples <= 0 || rate <= 0) {
        base_.reset(); // the frame's length is not known: the next one starts from the file's time
        return now;
    }
    if (!base_ || rate != rate_) {
        base_ = now;
        samples_ = 0;
        rate_ = rate;
    }
    samples_ += samples;
    return now;
}

void DecodeTimes::add(uint64_t pts)
{
    // Unwrapped against the frame before (the first against the grid's
    // origin): times within half the clock's range of each other keep their
    // order across the 33-bit wrap.
    const int64_t unwrapped = clock::unwrap_pts(pts, last_pts_ ? *last_pts_ : grid_.origin());
    last_pts_ = unwrapped;
    const int64_t k = grid_.nearest(unwrapped);
    shown_.push_back(k);
    waiting_.push_back(k);
    std::push_heap(waiting_.begin(), waiting_.end(), std::greater<>());
}

uint64_t DecodeTimes::take()
{
    if (!delay_) {
        // The first frames held: each decodes at the presentation time of
        // its place in order; the delay is the most that is after its own.
        std::vector<int64_t> in_order(shown_.begin(), shown_.end());
        std::sort(in_order.begin(), in_order.end());
        int64_t delay = least_delay_;
        for (size_t i = 0; i < in_order.size(); ++i)
            delay = std::max(delay, in_order[i] - shown_[i]);
        delay_ = delay;
    }
    std::pop_heap(waiting_.begin(), waiting_.end(), std::greater<>());
    int64_t dts = waiting_.back() - *delay_;
    waiting_.pop_back();
    const int64_t pts = shown_.front();
    shown_.pop_front();
    // A stream that reorders more later than at its start: no picture is
    // decoded after it is due, and none twice at one time.
    dts = std::min(dts, pts);
    if (last_dts_ && dts <= *last_dts_)
        dts = *last_dts_ + 1;
    last_dts_ = dts;
    return uint64_t(grid_.point(dts)) & clock::kPtsMask;
}

bool add_decode_time(PesPacket& packet, uint64_t dts)
{
    std::vector<uint8_t>& b = packet.bytes;
    const PesTimes t = read_pes_times(b.data(), b.size());
    if (!t.has_pts || t.has_dts || b.size() < 14)
        return false;
    if ((dts & clock::kPtsMask) == (t.pts & clock::kPtsMask))
        return true;
    // PTS_DTS_flags '11', the DTS right after the PTS, five bytes more of header.
    b[7] |= 0x40;
    b[8] = uint8_t(b[8] + 5);
    clock::put_pes_time(&b[9], t.pts, 0x3);
    uint8_t field[5];
    clock::put_pes_time(field, dts, 0x1);
    b.insert(b.begin() + 14, field, field + 5);
    packet.set_packet_length();
    return true;
}

int64_t ArrivalSchedule::arrive(int64_t decode_time, size_t pes_bytes)
{
    const int64_t at = std::max(next_, decode_time - kLead);
    // As 192-byte source packets of 184 bytes of payload, and room for the
    // packets the muxer puts between (a clock reference, PAT and PMT).
    const int64_t source_bytes = int64_t((pes_bytes + 183) / 184 + 3) * 192;
    next_ = at + source_bytes * 27000000 / kBytesPerSecond;
    return at;
}

} // namespace velmora
