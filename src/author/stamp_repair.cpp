#include "author/stamp_repair.h"

#include <algorithm>
#include <cstdlib>

namespace velmora {

namespace {

// A value further than this (90 kHz) plus one step off its stream's line is
// doubted. Half a second: more than any reordering of pictures or rounding
// of times moves a value, less than the smallest damage worth a repair.
constexpr int64_t kDoubt = 45000;
// Values that go on from the first one off the line, and how long they must
// go on (90 kHz), before that one counts as a jump: a damaged time that a
// converter carried on for a packet's frames is not yet a new line.
constexpr int kJumpEvidence = 3;
constexpr int64_t kJumpSpan = 45000;
// Values in a row on neither line before they count as a line of their own.
constexpr int kMaxAstray = 8;
// What may wait for a doubted stream's next times; beyond it they go on as
// they came (a stream that sends that seldom has no line to hold them to).
constexpr size_t kMaxHeldBytes = 8 << 20;
// The longest step a line takes from its times (a still picture shown for a
// minute is still a line).
constexpr int64_t kMaxStep = 60 * 90000;
// The presentation times a repaired PTS must not fall onto.
constexpr size_t kShown = 8;

// A stream whose steps have been this many times the same (within kExact
// ticks) keeps a regular line: a value off it by more than kExact whose next
// one is exactly on it again was damaged too (the low bytes of a time).
constexpr int kRegular = 4;
constexpr int64_t kExact = 2;

int64_t tolerance(int64_t step) { return kDoubt + step; }

// Whether a distance between two presentation times (90 kHz) is a whole
// number of fields of `frame`, as every picture's time is.
bool on_field_grid(int64_t d, double frame)
{
    const double field = frame / 2;
    const double k = double(int64_t(double(d) / field + (d < 0 ? -0.5 : 0.5)));
    return std::abs(double(d) - k * field) <= double(kExact);
}

} // namespace

int StampRepair::add_stream(double frame)
{
    streams_.emplace_back();
    streams_.back().frame = frame;
    return int(streams_.size() - 1);
}

StampRepair::Times StampRepair::times_of(const Line& line, const PesTimes& t) const
{
    Times times;
    times.has_dts = t.has_dts;
    const uint64_t decode = t.has_dts ? t.dts : t.pts;
    times.decode = line.known ? clock::unwrap_pts(decode, line.decode) : int64_t(decode & clock::kPtsMask);
    times.present = clock::unwrap_pts(t.pts, times.decode);
    return times;
}

int64_t StampRepair::off_line(const Line& line, const Times& t, int positions)
{
    const int64_t ahead = positions * line.step;
    return std::max(std::abs(t.decode - (line.decode + ahead)), std::abs(t.present - (line.present + ahead)));
}

void StampRepair::accept(Stream& s, const Times& t, int positions)
{
    Line& l = s.line;
    if (l.known) {
        const int64_t step = (t.decode - l.decode) / std::max(1, positions);
        s.regular = positions == 1 && std::abs(step - l.step) <= kExact ? s.regular + 1 : 0;
        if (step > 0 && step <= kMaxStep)
            l.step = step;
    }
    l.known = true;
    l.decode = t.decode;
    l.present = t.present;
    s.shown.push_back(t.present);
    if (s.shown.size() > kShown)
        s.shown.pop_front();
}

void StampRepair::hold(Event e, bool blocked)
{
    held_bytes_ += e.pes.bytes.size();
    fifo_.push_back(Held{std::move(e), blocked});
    if (held_bytes_ <= kMaxHeldBytes)
        return;
    for (Stream& s : streams_) {
        if (!s.stretch.empty()) {
            const Times last = s.stretch.back().times;
            release(s);
            s.line.decode = last.decode;
            s.line.present = last.present;
        }
        release_fine(s);
        release_first(s);
    }
}

bool StampRepair::take_pes(int stream, PesPacket& p, std::optional<StartCodeScan>& scan)
{
    const PesTimes pt = stream >= 0 ? read_pes_times(p.bytes.data(), p.bytes.size()) : PesTimes{};
    if (!pt.has_pts) {
        if (fifo_.empty())
            return false;
        hold(Event{std::move(p), scan}, false);
        return true;
    }
    Stream& s = streams_[size_t(stream)];
    const Times t = times_of(s.line, pt);
    const uint64_t seq = head_seq_ + fifo_.size();
    if (s.fine_held)
        settle_fine(s, t);
    if (!s.stretch.empty()) {
        const bool joins = follow(s, t, seq);
        hold(Event{std::move(p), scan}, joins);
        return true;
    }
    if (!s.line.known) {
        accept(s, t, 1);
        s.first_held = true;
        s.first = Member{seq, t};
        hold(Event{std::move(p), scan}, true);
        return true;
    }
    if (off_line(s.line, t, 1) > tolerance(s.line.step)) {
        // Held until the stream's next times tell a jump from damage.
        s.stretch.push_back(Member{seq, t});
        s.on_new = t;
        s.on_new_at = 1;
        hold(Event{std::move(p), scan}, true);
        return true;
    }
    const bool decode_fine = s.regular >= kRegular && std::abs(t.decode - (s.line.decode + s.line.step)) > kExact;
    const bool present_fine = s.frame > 0 && t.has_dts && !on_field_grid(t.present - s.line.present, s.frame);
    if (decode_fine || present_fine) {
        // A little off: the next value tells whether it was damaged.
        s.fine_held = true;
        s.fine = Member{seq, t};
        s.fine_decode = decode_fine;
        s.fine_present = present_fine;
        hold(Event{std::move(p), scan}, true);
        return true;
    }
    accept(s, t, 1);
    release_first(s);
    if (fifo_.empty())
        return false;
    hold(Event{std::move(p), scan}, false);
    return true;
}

void StampRepair::settle_fine(Stream& s, const std::optional<Times>& next)
{
    const Line& l = s.line;
    bool back = !next || !s.fine_decode || std::abs(next->decode - (l.decode + 2 * l.step)) <= kExact;
    if (next && s.fine_present)
        back = back && on_field_grid(next->present - l.present, s.frame);
    Times kept = s.fine.times;
    if (back) {
        const int64_t decode = s.fine_decode ? l.decode + l.step : s.fine.times.decode;
        const std::vector<int64_t> taken = [&] {
            std::vector<int64_t> v(s.shown.begin(), s.shown.end());
            if (next)
                v.push_back(next->present);
            return v;
        }();
        const int64_t off = fix(s.fine, s.fine_decode, decode, s.fine_present,
                                std::max<int64_t>(0, l.present - l.decode), l.step, taken);
        Event& e = held(s.fine.seq).event;
        e.repaired = 1;
        e.off_by = off;
        kept = times_of(l, read_pes_times(e.pes.bytes.data(), e.pes.bytes.size()));
    }
    held(s.fine.seq).blocked = false;
    s.fine_held = false;
    accept(s, kept, 1);
    release_first(s);
}

bool StampRepair::follow(Stream& s, const Times& t, uint64_t seq)
{
    const Times first = s.stretch.front().times;
    const int position = int(s.stretch.size()) + 1;
    const int64_t within = tolerance(s.line.step);
    const int64_t to_old = off_line(s.line, t, position);
    // The new line goes through the latest value on it (the step of the
    // old one: a single first value has none).
    const int to_last = position - s.on_new_at;
    const int64_t to_new = off_line(Line{true, s.on_new.decode, s.on_new.present, s.line.step}, t, to_last);
    if (to_old <= within && to_old <= to_new) {
        // Back on the line: what lay off it was damaged.
        repair(s, t);
        release_first(s);
        accept(s, t, position);
        return false;
    }
    s.stretch.push_back(Member{seq, t});
    const bool goes_on = to_new <= within;
    if (goes_on) {
        ++s.continuing;
        s.on_new = t;
        s.on_new_at = position;
    } else {
        ++s.astray;
    }
    if (goes_on && s.continuing >= kJumpEvidence && t.decode - first.decode >= kJumpSpan) {
        // The times go on from the first value off the line: a jump, kept
        // as it came; unless the line was the stream's first value alone,
        // which the ones after it show to be the odd one.
        const int64_t step = (t.decode - first.decode) / (position - 1);
        if (s.first_held) {
            std::vector<int64_t> taken;
            for (const Member& m : s.stretch)
                taken.push_back(m.times.present);
            const int64_t near = tolerance(step);
            const Times& odd = s.first.times;
            const int64_t lead = std::max<int64_t>(0, first.present - first.decode);
            if (const int64_t off =
                    fix(s.first, std::abs(odd.decode - (first.decode - step)) > near, first.decode - step,
                        std::abs(odd.present - (first.present - step)) > near, lead, step, taken)) {
                held(s.first.seq).event.repaired = 1;
                held(s.first.seq).event.off_by = off;
            }
        }
        release(s);
        release_first(s);
        s.line.step = step > 0 && step <= kMaxStep ? step : s.line.step;
        s.line.decode = t.decode;
        s.line.present = t.present;
        s.shown.clear();
        s.shown.push_back(t.present);
        return false;
    }
    if (s.astray > kMaxAstray) {
        // No line to tell: the values go on as they came.
        release(s);
        release_first(s);
        s.line.decode = t.decode;
        s.line.present = t.present;
        s.shown.clear();
        return false;
    }
    return true;
}

int64_t StampRepair::fix(const Member& m, bool decode_off, int64_t decode, bool present_off, int64_t lead, int64_t step,
                         const std::vector<int64_t>& taken)
{
    if (!decode_off && !present_off)
        return 0;
    uint8_t* b = held(m.seq).event.pes.bytes.data();
    const int64_t by_decode = decode_off ? std::abs(m.times.decode - decode) : 0;
    if (!m.times.has_dts) {
        // The one time is the decode time.
        clock::put_pes_time(b + 9, clock::wrap_pts(uint64_t(decode)), 0x2);
        return by_decode;
    }
    const int64_t dts = decode_off ? decode : m.times.decode;
    if (decode_off)
        clock::put_pes_time(b + 14, clock::wrap_pts(uint64_t(dts)), 0x1);
    if (!present_off)
        return by_decode;
    // Where the picture is shown is lost: at the lead of the picture before,
    // or the free frame slot nearest to it beside the pictures around,
    // never before it is decoded.
    const int64_t target = dts + lead;
    const auto free_at = [&](int64_t c) {
        return c >= dts &&
               std::none_of(taken.begin(), taken.end(), [&](int64_t u) { return 2 * std::abs(c - u) < step; });
    };
    int64_t pts = target;
    if (step > 0 && !free_at(target)) {
        int64_t best = -1;
        for (const int64_t u : taken)
            for (const int64_t c : {u - step, u + step})
                if (free_at(c) && (best < 0 || std::abs(c - target) < std::abs(best - target)))
                    best = c;
        if (best >= 0)
            pts = best;
    }
    clock::put_pes_time(b + 9, clock::wrap_pts(uint64_t(pts)), 0x3);
    return std::max(by_decode, std::abs(m.times.present - pts));
}

void StampRepair::repair(Stream& s, const std::optional<Times>& after)
{
    const Line& l = s.line;
    const auto n = int64_t(s.stretch.size());
    // A repaired picture is shown with the lead of the last good one.
    const int64_t lead = std::max<int64_t>(0, l.present - l.decode);
    const int64_t step = after ? (after->decode - l.decode) / (n + 1) : l.step;
    std::vector<int64_t> taken(s.shown.begin(), s.shown.end());
    if (after)
        taken.push_back(after->present);
    int64_t worst = 0;
    int repaired = 0;
    for (int64_t k = 0; k < n; ++k) {
        const int64_t position = k + 1;
        Times want;
        want.decode = after ? l.decode + (after->decode - l.decode) * position / (n + 1) : l.decode + position * l.step;
        want.present =
            after ? l.present + (after->present - l.present) * position / (n + 1) : l.present + position * l.step;
        const Member& m = s.stretch[size_t(k)];
        const int64_t within = tolerance(l.step);
        if (const int64_t off = fix(m, std::abs(m.times.decode - want.decode) > within, want.decode,
                                    std::abs(m.times.present - want.present) > within, lead, step, taken)) {
            worst = std::max(worst, off);
            ++repaired;
        }
    }
    if (repaired > 0) {
        Event& e = held(s.stretch.front().seq).event;
        e.repaired = repaired;
        e.off_by = worst;
    }
    release(s);
}

void StampRepair::release(Stream& s)
{
    for (const Member& m : s.stretch)
        held(m.seq).blocked = false;
    s.stretch.clear();
    s.continuing = 0;
    s.astray = 0;
}

void StampRepair::release_first(Stream& s)
{
    if (!s.first_held)
        return;
    held(s.first.seq).blocked = false;
    s.first_held = false;
}

bool StampRepair::take_pcr(int64_t pcr)
{
    if (fifo_.empty())
        return false;
    Event e;
    e.pcr = pcr;
    hold(std::move(e), false);
    return true;
}

std::optional<StampRepair::Event> StampRepair::next()
{
    if (fifo_.empty() || fifo_.front().blocked)
        return std::nullopt;
    Event e = std::move(fifo_.front().event);
    fifo_.pop_front();
    ++head_seq_;
    held_bytes_ -= e.pes.bytes.size();
    return e;
}

void StampRepair::finish()
{
    // No times after them: nothing went on from these values.
    for (Stream& s : streams_) {
        if (!s.stretch.empty())
            repair(s, std::nullopt);
        // A picture off the field grid is so wherever the next one would
        // have been; a little step off a regular line may be the last
        // packet's own length.
        if (s.fine_held && s.fine_present && !s.fine_decode)
            settle_fine(s, std::nullopt);
        release_fine(s);
        release_first(s);
    }
}

void StampRepair::release_fine(Stream& s)
{
    if (!s.fine_held)
        return;
    held(s.fine.seq).blocked = false;
    s.fine_held = false;
}

} // namespace velmora
