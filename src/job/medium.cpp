#include "job/medium.h"

#include "burn/erase.h"
#include "burn/media.h"
#include "common/disc_capacity.h"

#include <algorithm>
#include <iterator>

namespace velmora::job {

namespace {

constexpr int kVideoDiscMedia[] = {
    kMediaDvdR, kMediaDvdRam, kMediaDvdRwRestricted, kMediaDvdRwSequential, kMediaDvdPlusR, kMediaDvdPlusRw,
    kMediaBdR,  kMediaBdRe,
};

} // namespace

std::optional<uint64_t> medium_capacity(std::string_view name)
{
    if (const std::optional<int64_t> bytes = disc_capacity(name))
        return uint64_t(*bytes);
    return std::nullopt;
}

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

int preferred_drive(const std::vector<DiscInfo>& drives)
{
    for (size_t i = 0; i < drives.size(); ++i)
        if (drives[i].blank && drives[i].free_bytes > 0 && takes_video_disc(drives[i].media_type))
            return int(i);
    for (size_t i = 0; i < drives.size(); ++i)
        if (erase_speed_for(drives[i].media_type) != 0)
            return int(i);
    return -1;
}

} // namespace velmora::job
