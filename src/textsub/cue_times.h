#pragma once
// When what a text track shows changes, found without rendering it: for the
// display sets of the stage that renders it, the probe's counts and the
// benchmarks.

#include "textsub/text_track.h"

#include <cstdint>
#include <vector>

namespace velmora::textsub {

// Each event's start and end and, within an event, the start of each of its
// karaoke syllables (\k, \K, \kf, \ko: a static picture each); in ms,
// sorted, each time once.
std::vector<int64_t> change_times(const TextTrack& track);

// The times of an event's karaoke syllables after its first, ms from the
// event's start, rising, each before `duration_ms`.
std::vector<int64_t> karaoke_times(const TextEvent& event);

// The events that cover a time (start <= t < start + duration), as
// intervals: for each change time, whether anything is shown from it on.
std::vector<bool> shown_after(const TextTrack& track, const std::vector<int64_t>& times);

} // namespace velmora::textsub
