#include "author/clock_splice.h"

#include "author/video_rework.h"
#include "demux/demuxer.h"

#include <cstdlib>

namespace velmora {

namespace {

// Without a picture to line up with, the clock goes on by the step before
// the jump, within these bounds.
constexpr int64_t kMinSpliceStep = kClockRate / 1000;
constexpr int64_t kDefaultSpliceStep = kClockRate / 25;
// Pictures this close (90 kHz) to where they would be without a new offset
// go on as before.
constexpr int64_t kUnchangedPictures = 360000;

} // namespace

int64_t splice_offset(const Splice& s)
{
    if (s.last_out_pcr < 0)
        return s.previous_offset;
    int64_t step = s.last_clock_step;
    if (step < kMinSpliceStep || step > kClockJump)
        step = kDefaultSpliceStep;
    int64_t offset = round_to_300(clock::pcr_difference(s.last_out_pcr + step, s.first_input));
    if (!s.first_video_pts || !s.video_end)
        return offset;
    const uint64_t corrected = *s.first_video_pts + uint64_t(s.pts_offset);
    const int64_t unchanged = pts_difference(corrected + uint64_t(s.previous_offset / 300), *s.video_end);
    if (std::abs(unchanged) <= kUnchangedPictures)
        return s.previous_offset; // the clock references were only far apart
    const int64_t spliced = pts_difference(*s.video_end, corrected) * 300;
    const int64_t advance = clock::pcr_difference(clock::wrap_pcr(s.first_input + spliced), s.last_out_pcr);
    return advance > 0 && advance <= kClockJump ? spliced : offset;
}

} // namespace velmora
