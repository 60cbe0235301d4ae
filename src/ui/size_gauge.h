#pragma once
// The disc-size gauge: what the titles will take on the disc (the job's
// estimate from above, job/disc_size.h) against the space there is, either
// on the disc in the chosen drive or on a disc size the user picks.

#include "common/disc_capacity.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::ui {

// A disc size to measure against: (name, bytes); the sizes the gauge
// offers besides the drive's disc, in the order shown.
using DiscTarget = DiscCapacity;
inline constexpr const auto& kDiscTargets = kDiscCapacities;

// "1.52 GiB of 23.28 GiB (BD-25)"; without a capacity only the size. Over
// the capacity it "does not fit", or, where the estimate counts other
// services' packets too (not `certain`), it "may not fit".
std::string gauge_text(int64_t needed, std::optional<int64_t> capacity, const std::string& capacity_name,
                       bool certain = true);

// The gauge's fill in thousandths, at most 1000.
int gauge_fill(int64_t needed, std::optional<int64_t> capacity);

// The refusal of a burn whose image is larger than the disc's free space.
std::string too_large_text(const std::string& image, int64_t image_bytes, const std::string& drive, int64_t free_bytes);

// The refusal at Start of titles whose estimate is larger than the disc's
// free space.
std::string titles_too_large_text(int64_t needed, const std::string& drive, int64_t free_bytes);

} // namespace velmora::ui
