/*
 * Tests decode times as pictures are added, and passes presentation times through a min-heap so
 * that the steps between them are measured in rising order. finish() has to follow the last add(),
 * or up to 32 times stay unmeasured.
 */
#include "author/arrival/presentation_check.h"

#include "common/clock.h"
#include "common/disc_timing.h"

namespace velmora::arrival {

void PresentationCheck::add(uint64_t pts, std::optional<uint64_t> dts)
{
    const int64_t p = latest_ < 0 ? int64_t(pts & clock::kPtsMask) : clock::unwrap_pts(pts, latest_);
    latest_ = p;
    // The count comes last in the condition, so it rises on each fault while only the first is
    // recorded: PTS 3000 with DTS 6000 gives a step of 3000.
    if (dts && clock::pts_difference(pts, *dts) < 0 && before_decode_.count++ == 0) {
        before_decode_.first_at = p;
        before_decode_.first_step = clock::pts_difference(*dts, pts);
    }
    // A decoder takes the pictures in the stream's order at their decode
    // times (the PTS of one without a DTS): they must rise.
    const uint64_t decode = dts ? *dts : pts;
    // Equal decode times count too, so this step is zero or negative.
    if (last_decode_ >= 0 && clock::pts_difference(decode, uint64_t(last_decode_)) <= 0 && decode_back_.count++ == 0) {
        decode_back_.first_at = p;
        decode_back_.first_step = clock::pts_difference(decode, uint64_t(last_decode_));
    }
    last_decode_ = int64_t(decode & clock::kPtsMask);
    window_.push(p);
    if (window_.size() > kWindow) {
        step_to(window_.top());
        window_.pop();
    }
}

void PresentationCheck::finish()
{
    while (!window_.empty()) {
        step_to(window_.top());
        window_.pop();
    }
}

void PresentationCheck::step_to(int64_t pts)
{
    // A repeated or earlier time is no step: it is skipped here and leaves last_shown_ unchanged.
    if (last_shown_ >= 0 && pts > last_shown_ && !disc_timing::on_frame_grid(pts - last_shown_, frame_) &&
        off_grid_.count++ == 0) {
        off_grid_.first_at = pts;
        off_grid_.first_step = pts - last_shown_;
    }
    if (last_shown_ >= 0 && pts > last_shown_ && unnamed_ > 0 &&
        !disc_timing::on_frame_grid(pts - last_shown_, unnamed_))
        ++off_unnamed_;
    if (pts > last_shown_)
        last_shown_ = pts;
}

} // namespace velmora::arrival
