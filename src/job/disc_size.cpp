#include "job/disc_size.h"

#include "author/audio_converter.h"
#include "author/disc_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace velmora::job {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kSourcePacket = 192;
// A stream file ends on a whole aligned unit of 32 source packets.
constexpr int64_t kAlignedUnit = 6144;
// The bytes per second the disc adds to any input: PAT and PMT every 100 ms,
// the SIT, clock references and the last, partly filled packet of each PES
// packet the rework or the reframing writes anew. Measured at under 6 KB/s
// on the fixtures; this is four times that.
constexpr int64_t kDiscPacketsPerSecond = 24000;
// A program stream, Matroska or MP4 frame becomes a PES packet in transport
// packets: per stream and second its headers and the unfilled end of its
// last packet (a 5 ms LPCM frame is 200 of them a second).
constexpr int64_t kPackedStreamPerSecond = 8000;
// The payload of a transport packet of a packed frame, less its PES header.
constexpr int64_t kPackedPayload = 176;
// The AC-3 a converted stream becomes, at its highest rate, in packets.
constexpr int64_t kConvertedPerSecond = int64_t(448000 / 8) * kSourcePacket / 184 + 1;
// A DVB subtitle drawn as presentation graphics.
constexpr int64_t kGraphicsPerSecond = 4000;
// Each title's clip information (its entry points grow with its length),
// its playlist, and their backups.
constexpr int64_t kTitleFilesBytes = 4 * 8192;
// Stuffing (bytes of null packets, from the probe's share) the estimate
// counts without calling itself far above: a multiplex at a constant rate
// (ATSC's, a DVB transponder's) carries gigabytes of it; 16 MiB weigh
// nothing against a disc.
constexpr double kMostStuffingCounted = 16.0 * 1048576;
constexpr int64_t kEntryPointBytesPerSecond = 32;
// index.bdmv, MovieObject.bdmv and their backups.
constexpr int64_t kDiscFilesBytes = 4 * 8192;
// The UDF image around the files: the volume structures, the metadata
// partition and its mirror, the anchors (about 0.94 MiB on the fixtures),
// the image padded to 64 KiB, and a sector lost at the end of every file.
constexpr int64_t kImageStructures = 1048576 + 65536;
constexpr int64_t kSector = 2048;
constexpr int64_t kFilesPerClip = 5;

int64_t seconds_of(const InputCatalogue* catalogue)
{
    if (!catalogue || !(catalogue->duration_seconds > 0))
        return 1;
    return int64_t(std::ceil(double(catalogue->duration_seconds))) + 1;
}

int64_t round_up(int64_t bytes, int64_t unit) { return (bytes + unit - 1) / unit * unit; }

int64_t file_size_of(const std::string& path)
{
    std::error_code ec;
    const auto bytes = fs::file_size(path, ec);
    return ec ? 0 : int64_t(bytes);
}

} // namespace

int64_t estimated_stream_bytes(int64_t file_bytes, const InputCatalogue* catalogue)
{
    const int64_t bytes = std::max<int64_t>(file_bytes, 0);
    const int packet_format = catalogue ? catalogue->packet_format : 0;
    int64_t packets = 0;
    int64_t per_second = kDiscPacketsPerSecond;
    switch (packet_format) {
    case 1: packets = (bytes + 187) / 188 * kSourcePacket; break;
    case 2: packets = bytes; break;
    case 3: packets = (bytes + 203) / 204 * kSourcePacket; break;
    default:
        packets = bytes / kPackedPayload * kSourcePacket + kSourcePacket;
        if (catalogue)
            per_second += kPackedStreamPerSecond * int64_t(catalogue->streams.size());
        break;
    }
    if (catalogue)
        for (const StreamInfo& s : catalogue->streams) {
            if (s.selected <= 0)
                continue;
            if (s.converted)
                per_second += kConvertedPerSecond;
            else if (s.graphics)
                per_second += kGraphicsPerSecond;
        }
    return round_up(packets + per_second * seconds_of(catalogue), kAlignedUnit);
}

int64_t estimated_encoded_stream_bytes(double seconds, int width, int height, int quality)
{
    // Bits per second of film at CRF 20, by the disc format it becomes.
    const double rate = height > 720 || width > 1280 ? 9e6 : height > 576 || width > 720 ? 4.5e6 : 2.5e6;
    const double video = rate * std::exp2((20.0 - quality) / 6);
    constexpr double kAudio = 640e3;
    const double bytes = std::max(seconds, 0.0) * std::min(video + kAudio, 48e6) / 8 * kSourcePacket / 184;
    return round_up(int64_t(bytes) + kDiscPacketsPerSecond * int64_t(std::ceil(std::max(seconds, 0.0)) + 1),
                    kAlignedUnit);
}

std::string byte_size_text(int64_t bytes)
{
    constexpr double kMebibyte = 1048576.0;
    constexpr double kGibibyte = 1073741824.0;
    char text[64];
    const double value = static_cast<double>(bytes);
    if (value >= kGibibyte)
        std::snprintf(text, sizeof text, "%.2f GiB", value / kGibibyte);
    else
        std::snprintf(text, sizeof text, "%.2f MiB", value / kMebibyte);
    return text;
}

DiscSize estimated_disc_size(const JobRequest& request)
{
    DiscSize size;
    int64_t files = 4;
    bool encoded = false;
    int64_t tree = kDiscFilesBytes;
    for (const TitleChoice& title : request.titles) {
        int64_t seconds = 0;
        for (const size_t k : title.inputs) {
            if (k >= request.inputs.size())
                continue;
            const InputChoice& input = request.inputs[k];
            // The catalogue as chosen: what is converted is the chosen tracks' share.
            const InputCatalogue* probed = input.catalogue.get();
            InputCatalogue chosen;
            if (probed) {
                chosen = *probed;
                for (StreamInfo& s : chosen.streams)
                    s.selected = input.tracks.count(s.pid) ? 1 : 0;
            }
            const int64_t file_bytes = file_size_of(input.path);
            if (probed)
                size.may_be_far_above = size.may_be_far_above || probed->programs.size() > 1 ||
                                        probed->stuffing_share * double(file_bytes) > kMostStuffingCounted;
            const StreamInfo* reencoded = nullptr;
            if (probed && !request.video.keep_as_is)
                for (const StreamInfo& s : chosen.streams)
                    if (s.selected > 0 && s.reencoded && !reencoded)
                        reencoded = &s;
            encoded = encoded || reencoded;
            tree += reencoded ? estimated_encoded_stream_bytes(double(probed->duration_seconds), reencoded->width,
                                                               reencoded->height, request.video.quality)
                              : estimated_stream_bytes(file_bytes, probed ? &chosen : nullptr);
            seconds += seconds_of(probed);
            files += kFilesPerClip;
        }
        tree += kTitleFilesBytes + 2 * kEntryPointBytesPerSecond * seconds;
    }
    size.tree_bytes = tree;
    size.image_bytes = round_up(tree + files * kSector + kImageStructures, 65536);
    if (encoded && request.video.fit_bytes > 0) {
        size.image_bytes = int64_t(double(request.video.fit_bytes) * kDiscFitShare);
        size.tree_bytes = size.image_bytes - files * kSector - kImageStructures;
    }
    return size;
}

std::optional<RoomProblem> room_problem(const JobRequest& request, const DiscSize& size)
{
    if (request.titles.empty() || request.output.empty())
        return std::nullopt;
    // The nearest folder of the output that exists is on the file system it goes to.
    std::error_code ec;
    fs::path folder = fs::absolute(request.output, ec);
    if (ec)
        return std::nullopt;
    while (!folder.empty() && !fs::is_directory(folder, ec)) {
        if (folder == folder.parent_path())
            return std::nullopt;
        folder = folder.parent_path();
    }
    const fs::space_info space = fs::space(folder, ec);
    if (ec || space.available == static_cast<std::uintmax_t>(-1))
        return std::nullopt;
    const int64_t needed = request.kind == OutputKind::folder ? size.tree_bytes : size.image_bytes;
    const int64_t available = int64_t(std::min<std::uintmax_t>(space.available, uintmax_t(INT64_MAX)));
    if (needed <= available)
        return std::nullopt;
    return RoomProblem{folder, needed, available};
}

} // namespace velmora::job
