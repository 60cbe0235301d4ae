#include "job/medium.h"

#include "burn/media.h"

#include <algorithm>
#include <iterator>

namespace velmora::job {

namespace {

constexpr int kVideoDiscMedia[] = {
    kMediaDvdR, kMediaDvdRam, kMediaDvdRwRestricted, kMediaDvdRwSequential, kMediaDvdPlusR, kMediaDvdPlusRw,
    kMediaBdR,  kMediaBdRe,
};

} // namespace

bool takes_video_disc(int media_type)
{
    return std::find(std::begin(kVideoDiscMedia), std::end(kVideoDiscMedia), media_type) != std::end(kVideoDiscMedia);
}

std::vector<MediumProblem> medium_problems(const DiscInfo& disc, std::optional<uint64_t> image_bytes)
{
    std::vector<MediumProblem> problems;
    const bool present = disc.media_type != kMediaEmpty;
    if (!present)
        problems.push_back(MediumProblem::no_disc);
    if (present && !takes_video_disc(disc.media_type))
        problems.push_back(MediumProblem::not_video_medium);
    // No disc is not a used one: a drive without a disc is asked for a disc,
    // never offered an erase.
    if (present && !disc.blank)
        problems.push_back(MediumProblem::not_blank);
    if (image_bytes && disc.free_bytes > 0 && *image_bytes > uint64_t(disc.free_bytes))
        problems.push_back(MediumProblem::too_small);
    return problems;
}

} // namespace velmora::job
