// The rules of a title's pictures: entry points on random-access pictures,
// decode times in order and in time, presentation times on the frame grid,
// and the play item's IN, OUT and chapter marks on them.

#include "check/check_text.h"
#include "check/title_checks.h"
#include "common/clock.h"
#include "common/disc_timing.h"
#include "common/video_formats.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>

namespace velmora::check {

namespace {

// The size class of I_end_position_offset for the bytes up to the end of the picture.
uint32_t size_class(uint64_t bytes)
{
    // Each end is exclusive, so the class is one more than the number of ends at or below the
    // size: 131071 bytes give class 1, 131072 give class 2.
    constexpr uint64_t kEnds[] = {131072, 262144, 393216, 589824, 917504, 1310720};
    uint32_t c = 1;
    for (uint64_t end : kEnds) {
        if (bytes < end)
            return c;
        ++c;
    }
    // Sizes from 1310720 bytes up share the last class, however large the picture.
    return 7;
}

} // namespace

// Looks up the picture at each entry's packet and tallies four kinds of mismatch, so each kind
// yields at most one failure, naming its first case. The returned times are the pictures' own PTS,
// in the form check_times needs for its chapter marks.
std::vector<uint64_t> check_entry_points(ClipCheck& t, const ClipInfo& clip)
{
    const std::vector<Picture>& pictures = t.stream.pictures;
    std::vector<uint64_t> entry_pts;
    size_t not_start = 0, not_random = 0, wrong_pts = 0, wrong_class = 0;
    std::string first_not_start, first_not_random, first_wrong_pts, first_wrong_class;
    for (size_t i = 0; i < clip.entries.size(); ++i) {
        const EpEntry& e = clip.entries[i];
        // The binary search needs the pictures in rising packet order, which the scan gives by
        // appending them as it reads the file.
        const auto p = std::lower_bound(pictures.begin(), pictures.end(), e.spn,
                                        [](const Picture& pic, uint32_t spn) { return pic.spn < spn; });
        // The search stops at the first picture at or after the entry's packet, so a different
        // packet number means the entry points between picture starts.
        if (p == pictures.end() || p->spn != e.spn) {
            if (not_start++ == 0)
                first_not_start = format("entry %zu, packet %u", i, e.spn);
            // With no picture to compare, the other three tests are skipped and no time is
            // returned for this entry.
            continue;
        }
        // The counter stands after the condition, so it rises just for pictures that fail, and the
        // text is written for the first of them alone.
        if (!p->random_access && not_random++ == 0)
            first_not_random = format("entry %zu, packet %u", i, e.spn);
        // The picture's PTS loses its low 9 bits before the comparison, as the map holds the
        // coarser value: a picture at 1000 must have 512 in the map. The entry's own low bits are
        // kept, so if any is set there the entry counts as wrong.
        if ((!p->has_pts || (p->pts & clock::kPtsMask & ~uint64_t(0x1FF)) != (e.pts & clock::kPtsMask)) &&
            wrong_pts++ == 0)
            first_wrong_pts =
                format("entry %zu: map %.3f s, picture %.3f s", i, double(e.pts) / 90000, double(p->pts) / 90000);
        // The end packet is inclusive, hence the 1, and packets of other PIDs in between count
        // too. From packet 100 to 781 there are 682 packets or 130944 bytes, class 1; one packet
        // more makes 131136 bytes, class 2.
        const uint64_t bytes = (uint64_t(p->end_spn) - p->spn + 1) * 192;
        if (e.i_end_position_offset != size_class(bytes) && wrong_class++ == 0)
            first_wrong_class = format("entry %zu: class %u, its picture ends %" PRIu64 " bytes on: class %u", i,
                                       e.i_end_position_offset, bytes, size_class(bytes));
        // Keeps the picture's full PTS, not the map's rounded one, because check_times allows a
        // mark a single tick of difference. An entry that failed the tests above still adds its
        // time.
        if (p->has_pts)
            entry_pts.push_back(p->pts);
    }
    t.notes.push_back(
        format("entry points: %zu on PID 0x%04X, %zu pictures", clip.entries.size(), clip.ep_pid, pictures.size()));
    if (clip.entries.empty() && !pictures.empty())
        t.failures.push_back("the clip has no entry points for its video");
    if (not_start)
        t.failures.push_back(
            format("%zu entry points do not start a picture (first: %s)", not_start, first_not_start.c_str()));
    if (not_random)
        t.failures.push_back(format("%zu entry points are not on random-access pictures (first: %s)", not_random,
                                    first_not_random.c_str()));
    if (wrong_pts)
        t.failures.push_back(format("%zu entry points do not carry their picture's PTS (first: %s)", wrong_pts,
                                    first_wrong_pts.c_str()));
    if (wrong_class)
        t.failures.push_back(format("%zu entry points do not carry their picture's size class (first: %s)", wrong_class,
                                    first_wrong_class.c_str()));
    return entry_pts;
}

// Goes through the pictures in stream order, which is their decoding order. The scan copies the
// PTS into dts where a picture has no DTS, so one field serves for both cases.
void check_decode_times(ClipCheck& t)
{
    size_t back = 0, shown_first = 0;
    uint32_t first_back = 0, first_shown_first = 0;
    int64_t most_shown_first = 0;
    UnitTimes times;
    const Picture* previous = nullptr;
    for (const Picture& p : t.stream.pictures) {
        // Untimed pictures are passed over, and the next timed one is compared with the last timed
        // one before them.
        if (!p.has_pts)
            continue;
        // An equal decode time counts as a failure too, since the difference must be above zero.
        if (previous && clock::pts_difference(p.dts, previous->dts) <= 0 && back++ == 0)
            first_back = p.spn;
        // Moves on even after a step back, so one jump is counted once: of DTS 100, 200, 150, 250
        // just the 150 is reported.
        previous = &p;
        if (const int64_t ahead = clock::pts_difference(p.dts, p.pts); ahead > 0) {
            if (shown_first++ == 0)
                first_shown_first = p.spn;
            most_shown_first = std::max(most_shown_first, ahead);
        }
        // The arrival is -1 before the first PCR, when there is no system clock to place the
        // picture on. Such pictures stay out of the arrival figures but still count as timed
        // below.
        if (p.start_arrival >= 0)
            times.add(p.spn, p.dts, p.start_arrival, p.end_arrival);
    }
    size_t timed = 0;
    for (const Picture& p : t.stream.pictures)
        timed += p.has_pts;
    t.notes.push_back(format("decoding: %zu pictures with a PTS", timed) + arrival_figures(times, timed));
    if (back)
        t.failures.push_back(format("%zu pictures do not decode after the one before them (DTS, or PTS where there "
                                    "is none; first: packet %u)",
                                    back, first_back));
    check_arrival(t, times, "", "pictures", true);
    if (shown_first)
        t.failures.push_back(format("%zu pictures are presented before they are decoded (PTS < DTS, up to %.1f ms; "
                                    "first: packet %u)",
                                    shown_first, ms_90k(most_shown_first), first_shown_first));
}

void check_frame_grid(ClipCheck& t, int frame_rate_code)
{
    const double frame = disc_timing::frame_ticks(frame_rate_code);
    const char* name = video_code_name(kFrameRateNames, frame_rate_code);
    std::vector<int64_t> times; // unwrapped past the 33-bit clock's wrap, in stream order
    for (const Picture& p : t.stream.pictures)
        if (p.has_pts)
            times.push_back(times.empty() ? int64_t(p.pts) : clock::unwrap_pts(p.pts, times.back()));
    // A single time has no step to measure, so nothing is noted, not even an unknown frame rate.
    if (times.size() < 2)
        return;
    // A rate without a known frame length or name gets a note and no failure, as there is nothing
    // to measure the steps against.
    if (frame <= 0 || name == nullptr) {
        t.notes.push_back(format("presentation: no frame grid for frame_rate %d", frame_rate_code));
        return;
    }
    // Pictures come in decoding order, so neighbours on screen are found by sorting: 0, 9000,
    // 3000, 6000 becomes three steps of 3000. The times must be unwrapped before this, or those
    // after a clock wrap would sort to the front.
    std::sort(times.begin(), times.end());
    // Video at 30 or 60 frames/s, which its clip must call 29.97 or 59.94,
    // lies on the grid of its own rate.
    const double unnamed = disc_timing::unnamed_frame_ticks(frame_rate_code);
    size_t off = 0, off_unnamed = 0, steps = 0;
    int64_t first_step = 0, first_at = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        const int64_t step = times[i] - times[i - 1];
        // Pictures with the same time make no step and are left out of the count.
        if (step == 0)
            continue;
        ++steps;
        // Both grids are tallied in the same pass, because which one applies is known only after
        // the last step.
        if (unnamed > 0 && !disc_timing::on_frame_grid(step, unnamed))
            ++off_unnamed;
        if (!disc_timing::on_frame_grid(step, frame) && off++ == 0) {
            first_step = step;
            first_at = times[i];
        }
    }
    // The other rate is accepted only if some step misses the clip's own grid and none misses the
    // other. A step of 3000 ticks is 3 away from the 3003 of 29.97 frames/s, beyond the tolerance
    // of 2, but exact at 30.
    if (off > 0 && unnamed > 0 && off_unnamed == 0) {
        t.notes.push_back(format("presentation: %zu steps between the pictures' times, on the grid of %d frames/s",
                                 steps, frame_rate_code == frame_rate::r29_97 ? 30 : 60));
        t.warnings.push_back(format("the video is presented at %d frames/s, which its clip calls %s: a standalone "
                                    "player may show it at the clip's rate",
                                    frame_rate_code == frame_rate::r29_97 ? 30 : 60, name));
        // Leaves before the failure below, which would report the same steps against the clip's
        // rate.
        return;
    }
    t.notes.push_back(format("presentation: %zu steps between the pictures' times, %zu of them off the grid of %s "
                             "frames/s",
                             steps, off, name));
    // The first step is the earliest in presentation order, not in the file. Its time was
    // unwrapped and may exceed 33 bits, so it is wrapped again for the message.
    if (off)
        t.failures.push_back(format("%zu presentation steps are off the frame grid of %s frames/s (whole half frames "
                                    "of %.3f ticks of 90 kHz, within 2; first: %" PRId64 " ticks to the picture at "
                                    "%.3f s)",
                                    off, name, frame / 2, first_step,
                                    double(clock::wrap_pts(uint64_t(first_at))) / 90000));
}

// Item, clip and mark times are 32-bit counts of 45 kHz, while PTS are 33-bit counts of 90 kHz, so
// values are halved or doubled to meet. Differences are taken modulo the clock's range, so a title
// may run across its wrap.
void check_times(ClipCheck& t, const PlayItem& item, const ClipInfo& clip, const std::vector<ItemMark>& marks,
                 const std::vector<uint64_t>& entry_pts)
{
    const uint32_t in = item.in_time, out = item.out_time;
    // A distance of half the range or more is read as going backwards: IN 90000 and OUT 45000
    // differ by 4294922296, which fails, while IN 0xFFFFFFF0 and OUT 0x10 are 32 ticks apart and
    // pass.
    if (uint32_t(out - in) == 0 || uint32_t(out - in) >= 0x80000000u)
        t.failures.push_back(format("OUT %.3f s is not after IN %.3f s", out / 45000.0, in / 45000.0));
    if (int32_t(in - clip.presentation_start) < 0 || int32_t(clip.presentation_end - out) < 0)
        t.failures.push_back(format("IN..OUT %.3f..%.3f s is outside the clip's %.3f..%.3f s", in / 45000.0,
                                    out / 45000.0, clip.presentation_start / 45000.0, clip.presentation_end / 45000.0));
    // The play item lies on the pictures of the stream: IN not before the
    // first, OUT not after the end of the last.
    const std::vector<Picture>& pictures = t.stream.pictures;
    if (!pictures.empty()) {
        uint64_t first = 0, last = 0;
        bool any = false;
        std::vector<uint64_t> all;
        for (const Picture& p : pictures)
            if (p.has_pts) {
                all.push_back(p.pts);
                // The shift puts the top bit of the 33-bit difference in the sign bit, so a time
                // just past the wrap counts as later, not earlier. The flag lets the first timed
                // picture set both ends.
                if (!any || int64_t((p.pts - first) << 31) < 0)
                    first = p.pts;
                if (!any || int64_t((p.pts - last) << 31) > 0)
                    last = p.pts;
                any = true;
            }
        if (any) {
            std::sort(all.begin(), all.end());
            uint64_t frame = 0; // the most common PTS step
            std::vector<uint64_t> steps;
            // Equal times are skipped, so a repeated PTS cannot give a frame length of zero.
            for (size_t i = 1; i < all.size(); ++i)
                if (all[i] > all[i - 1])
                    steps.push_back(all[i] - all[i - 1]);
            if (!steps.empty()) {
                // Takes the middle step by size as the frame length: 3000, 3000, 3000, 6000 gives
                // 3000. Among many steps, a lone huge one, such as a clock wrap leaves in this
                // plain sort, does not matter. With one distinct time the length stays 0.
                std::nth_element(steps.begin(), steps.begin() + std::ptrdiff_t(steps.size() / 2), steps.end());
                frame = steps[steps.size() / 2];
            }
            // Halving drops an odd PTS's last bit, so one tick of slack is allowed: with the first
            // picture at 90001, which becomes 45000, IN may be 44999 but not 44998.
            if (int32_t(in - uint32_t(first >> 1)) < -1)
                t.failures.push_back(
                    format("IN %.3f s is before the first picture at %.3f s", in / 45000.0, double(first) / 90000));
            const uint64_t end = (last + frame) >> 1;
            // The sum may pass 33 bits near the wrap; the cast to 32 bits drops the excess after
            // halving.
            if (int32_t(out - uint32_t(end)) > 1)
                t.failures.push_back(format("OUT %.3f s is after the end of the last picture at %.3f s", out / 45000.0,
                                            double(end) / 45000));
        }
    }

    // Chapter marks: within IN..OUT, on entry points, none in the last second.
    size_t outside = 0, off = 0, late = 0;
    std::string first_outside, first_off, first_late;
    for (const ItemMark& m : marks) {
        // One unsigned comparison covers both sides: a mark before IN wraps to a huge distance,
        // and a mark at OUT itself is outside.
        if (uint32_t(m.time - in) >= uint32_t(out - in)) {
            if (outside++ == 0)
                first_outside = format("mark %zu at %.3f s", m.chapter, m.time / 45000.0);
            // A mark outside the item is reported for that alone, not also against the entry
            // points or the last second.
            continue;
        }
        // Doubling cannot restore a bit lost in halving, so the entry may lie one tick later: a
        // mark at 45000 matches a PTS of 90000 or 90001.
        const uint64_t at = uint64_t(m.time) * 2;
        const bool on_entry = std::any_of(entry_pts.begin(), entry_pts.end(), [&](uint64_t p) {
            const uint64_t d = (p - at) & clock::kPtsMask;
            return d <= 1;
        });
        if (!on_entry && off++ == 0)
            first_off = format("mark %zu at %.3f s", m.chapter, m.time / 45000.0);
        // A mark at IN is exempt, so an item shorter than a second can keep its opening chapter.
        // Exactly 45000 ticks before OUT is still allowed.
        if (m.time != in && uint32_t(out - m.time) < 45000 && late++ == 0)
            first_late = format("mark %zu, %.0f ms before OUT", m.chapter, uint32_t(out - m.time) / 45.0);
    }
    t.notes.push_back(format("chapters: %zu; IN %.3f s, OUT %.3f s", marks.size(), in / 45000.0, out / 45000.0));
    if (outside)
        t.failures.push_back(format("%zu chapter marks are outside their play item's IN..OUT (first: %s)", outside,
                                    first_outside.c_str()));
    if (off)
        t.failures.push_back(format("%zu chapter marks are not on an entry point (first: %s)", off, first_off.c_str()));
    if (late)
        t.failures.push_back(
            format("%zu chapter marks are less than 1 s before OUT (first: %s)", late, first_late.c_str()));
}

} // namespace velmora::check
