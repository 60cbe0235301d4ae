#pragma once
// What the disc in a recorder must be to take a video disc image, each rule
// in one place: the window's Start and velmora-cli's burn say the broken ones
// in their own words and order.

#include "burn/device_list.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace velmora::job {

enum class MediumProblem {
    no_disc,          // no disc, or the recorder is not ready
    not_video_medium, // a medium a video disc is not written to (a CD, a pressed disc)
    not_blank,        // the disc in the drive holds data
    too_small,        // less free space than the image takes
};

// The recordable and rewritable DVDs and Blu-ray discs.
bool takes_video_disc(int media_type);

// Every rule the disc breaks, in the order above; none when it takes the
// image. image_bytes: the image's size once it is known (a disc that does
// not tell its free space is not held to it).
std::vector<MediumProblem> medium_problems(const DiscInfo& disc, std::optional<uint64_t> image_bytes = std::nullopt);

inline bool breaks(const std::vector<MediumProblem>& problems, MediumProblem problem)
{
    for (const MediumProblem p : problems)
        if (p == problem)
            return true;
    return false;
}

} // namespace velmora::job
