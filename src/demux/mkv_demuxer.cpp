// Matroska segment scan: EBML elements, the clusters and their times, damage
// and where reading goes on past it, and Info. (The tracks are mkv_tracks.cpp's.)

#include "demux/mkv_demuxer.h"

#include "common/bytes.h"
#include "common/checked.h"
#include "common/disc_timing.h"
#include "common/error.h"
#include "demux/mkv_parts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace velmora {

namespace {

constexpr int64_t kSegmentSearch = 0x11A0000;
// Damage is searched past a MiB at a time for the next cluster.
constexpr size_t kSearchChunk = size_t(1) << 20;
// The CRC-32 element a cluster may begin with (EBML).
constexpr uint64_t kCrc32 = 0xBF;
constexpr uint64_t kUnknownSize = std::numeric_limits<uint64_t>::max();

// The first place of a 4-byte ID in [p, end), or end: its first byte found
// by memchr, the C library's speed over a hole of zeros.
const uint8_t* find_id(const uint8_t* p, const uint8_t* end, const uint8_t (&id)[4])
{
    while (end - p >= 4) {
        p = static_cast<const uint8_t*>(std::memchr(p, id[0], size_t(end - p - 3)));
        if (!p)
            break;
        if (std::memcmp(p, id, 4) == 0)
            return p;
        ++p;
    }
    return end;
}

bool all_ones(uint64_t value, size_t length) { return value == (uint64_t(1) << (7 * length)) - 1; }

bool is_top_level(uint64_t id)
{
    using namespace ebml;
    for (uint64_t top : {kCluster, kCues, kTags, kChapters, kAttachments, kSeekHead, kInfo, kTracks})
        if (id == top)
            return true;
    return false;
}

} // namespace

// --- elements ------------------------------------------------------------------

MkvDemuxer::MkvDemuxer(InputKind kind_, std::unique_ptr<InputReader> input) : Demuxer(kind_, std::move(input)) {}

namespace {

// The header at pos, with kUnknownSize for a size of all ones.
std::optional<EbmlElement> read_header(InputReader& input, int64_t file_size, int64_t pos)
{
    if (pos < 0 || pos >= file_size)
        return std::nullopt;
    // An ID and a size take 12 bytes at most. (Read, not viewed: the scan
    // reads a header or two of every cluster and block.)
    uint8_t b[12];
    const size_t got = input.read(uint64_t(pos), b, size_t(std::min<int64_t>(sizeof b, file_size - pos)));
    // IDs are at most 4 bytes long.
    if (got == 0 || b[0] < 0x10)
        return std::nullopt;
    const auto id = read_vint(b, got);
    if (!id)
        return std::nullopt;
    const auto size = read_vint(b + id->first, got - id->first);
    if (!size)
        return std::nullopt;
    EbmlElement e;
    for (size_t i = 0; i < id->first; ++i)
        e.id = (e.id << 8) | b[i];
    e.position = pos;
    e.data = pos + int64_t(id->first + size->first);
    e.size = all_ones(size->second, size->first) ? kUnknownSize : size->second;
    return e;
}

} // namespace

std::optional<EbmlElement> MkvDemuxer::element_within(int64_t pos, int64_t end)
{
    auto e = read_header(*source, file_size, pos);
    if (!e)
        return std::nullopt;
    if (e->size == kUnknownSize) {
        // A cluster written without its size (a live recording) ends
        // where the next top-level element begins.
        if (e->id != ebml::kCluster)
            return std::nullopt;
        int64_t at = e->data;
        while (at < end) {
            const auto child = read_header(*source, file_size, at);
            if (!child || is_top_level(child->id) || child->size == kUnknownSize ||
                child->size > uint64_t(end - child->data))
                break;
            at = child->end();
        }
        e->size = uint64_t(at - e->data);
    } else if (e->data > end || e->size > uint64_t(end - e->data)) {
        return std::nullopt; // runs past its parent or the file: not read
    }
    return e;
}

std::vector<EbmlElement> MkvDemuxer::children(const EbmlElement& parent)
{
    std::vector<EbmlElement> list;
    list.reserve(16); // one allocation for most elements' children
    const int64_t end = std::min(parent.end(), file_size);
    for (int64_t pos = parent.data; pos < end;) {
        const auto e = element_within(pos, end);
        if (!e)
            break;
        list.push_back(*e);
        pos = e->end();
    }
    return list;
}

std::vector<uint8_t> MkvDemuxer::read_data(const EbmlElement& e, size_t limit)
{
    const size_t n = size_t(std::min<uint64_t>(e.size, limit));
    if (n == 0 || e.data < 0)
        return {};
    std::vector<uint8_t> data(n);
    data.resize(source->read(uint64_t(e.data), data.data(), n));
    return data;
}

std::pair<const uint8_t*, size_t> MkvDemuxer::data_in_place(const EbmlElement& e, size_t limit)
{
    const size_t n = size_t(std::min<uint64_t>(e.size, limit));
    if (n == 0 || e.data < 0)
        return {nullptr, 0};
    if (const uint8_t* p = source->view(uint64_t(e.data), n))
        return {p, n};
    // Past the end of the input: what there is of it.
    in_place_copy_ = read_data(e, limit);
    return {in_place_copy_.data(), in_place_copy_.size()};
}

uint64_t MkvDemuxer::read_uint(const EbmlElement& e)
{
    // (On the stack: the scan reads a time code or two of every cluster.)
    uint8_t bytes[8];
    const size_t n = size_t(std::min<uint64_t>(e.size, sizeof bytes));
    const size_t got = n == 0 || e.data < 0 ? 0 : source->read(uint64_t(e.data), bytes, n);
    uint64_t v = 0;
    for (size_t i = 0; i < got; ++i)
        v = (v << 8) | bytes[i];
    return v;
}

int64_t MkvDemuxer::to_27mhz(int64_t timecode) const
{
    return ns_to_27mhz(checked_time(checked_mul<int64_t>(timecode, timecode_scale)));
}

// --- scan ----------------------------------------------------------------------

uint64_t MkvDemuxer::cluster_timecode(const EbmlElement& cluster)
{
    if (cluster.id != ebml::kCluster)
        throw Error("Bad cluster ID - Invalid/Corrupted MKV file");
    for (const EbmlElement& child : children(cluster))
        if (child.id == ebml::kTimecode)
            return read_uint(child);
    throw Error("Could not find timecode in cluster.");
}

std::optional<uint64_t> MkvDemuxer::listed_cluster_time(const EbmlElement& cluster, std::optional<int64_t>& damage)
{
    const auto list = children(cluster);
    const int64_t reached = list.empty() ? cluster.data : list.back().end();
    if (reached < std::min(cluster.end(), file_size))
        damage = reached;
    for (const EbmlElement& child : list)
        if (child.id == ebml::kTimecode)
            return read_uint(child);
    return std::nullopt;
}

bool MkvDemuxer::starts_cluster(const EbmlElement& cluster)
{
    // Its Timecode, a block, or the CRC-32 before them; and a Timecode in it.
    auto first = read_header(*source, file_size, cluster.data);
    if (first && first->id == kCrc32 && first->size == 4)
        first = read_header(*source, file_size, first->end());
    std::optional<int64_t> damage;
    return first && first->size != kUnknownSize && first->end() <= cluster.end() &&
           (first->id == ebml::kTimecode || first->id == ebml::kSimpleBlock || first->id == ebml::kBlockGroup) &&
           listed_cluster_time(cluster, damage);
}

std::optional<EbmlElement> MkvDemuxer::find_cluster(int64_t from, int64_t end)
{
    static constexpr uint8_t kClusterId[] = {0x1F, 0x43, 0xB6, 0x75};
    end = std::min(end, file_size);
    if (from + 4 > end)
        return std::nullopt;
    // No larger than what is searched: a small file's damage costs no MiB.
    std::vector<uint8_t> chunk(size_t(std::min<int64_t>(int64_t(kSearchChunk), end - from)));
    for (int64_t at = from; at + 4 <= end;) {
        // (A copy: the cluster's elements are read while the chunk is searched.)
        const size_t want = size_t(std::min<int64_t>(int64_t(chunk.size()), end - at));
        const size_t got = source->read(uint64_t(at), chunk.data(), want);
        if (got < 4)
            return std::nullopt;
        for (const uint8_t* hit = chunk.data();;) {
            hit = find_id(hit, chunk.data() + got, kClusterId);
            if (hit == chunk.data() + got)
                break;
            const int64_t position = at + (hit - chunk.data());
            if (const auto cluster = element_within(position, end);
                cluster && cluster->id == ebml::kCluster && starts_cluster(*cluster))
                return cluster;
            ++hit;
        }
        // The next chunk overlaps this one by an ID's length less one.
        at += int64_t(got) - 3;
    }
    return std::nullopt;
}

void MkvDemuxer::report_damage(int64_t at, const std::optional<EbmlElement>& resumed)
{
    std::string text = "Matroska file damaged at byte " + std::to_string(at);
    if (!resumed) {
        text += ": nothing after it can be read";
    } else {
        text += ": skipped to byte " + std::to_string(resumed->position);
        std::optional<int64_t> inner;
        if (resumed->id == ebml::kCluster)
            if (const auto time = listed_cluster_time(*resumed, inner)) {
                char seconds[32];
                std::snprintf(seconds, sizeof seconds, "%.3f", double(timecode_ns(*time, timecode_scale)) / 1e9);
                text += std::string(", the cluster at ") + seconds + " s";
            }
    }
    notices.push_back(text);
}

std::optional<int64_t> MkvDemuxer::find_segment()
{
    // The first 18 53 80 67 within the search limit, looked for in place a
    // chunk at a time: it is mostly a few bytes in.
    static constexpr uint8_t kSegmentId[] = {0x18, 0x53, 0x80, 0x67};
    const int64_t limit = std::clamp<int64_t>(file_size, 0, kSegmentSearch);
    for (int64_t at = 0; at + 4 <= limit;) {
        const size_t n = size_t(std::min<int64_t>(int64_t(kSearchChunk), limit - at));
        const uint8_t* p = source->view(uint64_t(at), n);
        if (!p)
            return std::nullopt;
        if (const uint8_t* hit = find_id(p, p + n, kSegmentId); hit != p + n)
            return at + (hit - p);
        if (at + int64_t(n) >= limit)
            break;
        // The next chunk overlaps this one by an ID's length less one.
        at += int64_t(n) - 3;
    }
    return std::nullopt;
}

void MkvDemuxer::scan()
{
    clusters.clear();
    tracks.clear();
    streams.clear();
    attachment_lists_.clear();
    chapters_element.reset();

    const std::optional<int64_t> found = find_segment();
    if (!found)
        throw Error("Invalid/Corrupted MKV file");
    auto segment = read_header(*source, file_size, *found);
    if (!segment)
        throw Error("Invalid/Corrupted MKV file");
    // A segment without its size, or cut off by a full disk, reaches to the
    // end of the file.
    if (segment->size == kUnknownSize || segment->size > uint64_t(file_size - segment->data))
        segment->size = uint64_t(file_size - segment->data);

    std::optional<double> duration;
    notices.clear();
    // Where a cluster's own elements stop before its end: damage, reported
    // with where reading goes on.
    std::optional<int64_t> damage;
    const int64_t segment_end = segment->end();
    for (int64_t pos = segment->data; pos < segment_end;) {
        auto element = element_within(pos, segment_end);
        // What follows damage is believed as a cluster that begins as one,
        // or another of the segment's own elements.
        if (element && damage &&
            !(element->id == ebml::kCluster ? starts_cluster(*element) : is_top_level(element->id)))
            element.reset();
        if (!element) {
            // Damage: reading goes on with the next cluster.
            const auto next = find_cluster(pos + 1, segment_end);
            report_damage(damage.value_or(pos), next);
            damage.reset();
            if (!next)
                break;
            pos = next->position;
            continue;
        }
        if (damage) {
            report_damage(*damage, element);
            damage.reset();
        }
        const EbmlElement& child = *element;
        pos = child.end();
        if (child.id == ebml::kCluster) {
            const auto time = listed_cluster_time(child, damage);
            if (time)
                clusters.emplace_back(*time, child);
            else if (!damage)
                throw Error("Could not find timecode in cluster.");
        } else if (child.id == ebml::kTracks) {
            read_tracks(child);
        } else if (child.id == ebml::kAttachments) {
            attachment_lists_.push_back(child);
        } else if (child.id == ebml::kChapters) {
            chapters_element = child;
        } else if (child.id == ebml::kInfo) {
            for (const EbmlElement& f : children(child)) {
                if (f.id == ebml::kTimecodeScale) {
                    // An empty element keeps the default.
                    if (f.size > 0)
                        timecode_scale = read_uint(f);
                    if (timecode_scale == 0 || timecode_scale > uint64_t(kMaxTimeNs))
                        throw Error("Matroska TimecodeScale out of range");
                } else if (f.id == ebml::kDuration) {
                    const auto d = read_data(f, 8);
                    if (d.size() == 4) {
                        uint32_t bits = bytes::be32(d.data());
                        float v;
                        std::memcpy(&v, &bits, 4);
                        duration = double(v);
                    } else if (d.size() == 8) {
                        uint64_t bits = 0;
                        for (uint8_t b : d)
                            bits = (bits << 8) | b;
                        double v;
                        std::memcpy(&v, &bits, 8);
                        duration = v;
                    }
                }
            }
        }
    }
    if (damage)
        report_damage(*damage, std::nullopt);
    std::stable_sort(clusters.begin(), clusters.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    next_cluster = 0;
    in_cluster_ = false;
    reset_clocks();
    if (duration &&
        !(std::isfinite(*duration) && *duration >= 0 && *duration * double(timecode_scale) <= double(kMaxTimeNs)))
        throw Error("Matroska Duration out of range");
    if (clusters.empty())
        return;
    // The clusters are in time order: the last one bounds them all.
    timecode_ns(clusters.back().first, timecode_scale);
    first_pcr = ns_to_27mhz(timecode_ns(clusters.front().first, timecode_scale));
    arrival_ = ArrivalSchedule(first_pcr);
    // The clock runs to the end of the last frame, not to the start of the
    // last cluster; the segment's Duration says the same when it is there.
    int64_t end = last_frame_end(clusters.back().second);
    if (duration && *duration > double(end))
        end = int64_t(std::llround(*duration));
    last_pcr = std::max(first_pcr, to_27mhz(end));
    time_video_tracks();
    read_text_tracks();
}

} // namespace velmora
