// Matroska segment scan: EBML elements, Info, and Tracks (codec table, CodecPrivate, languages).

#include "demux/mkv_demuxer.h"

#include "common/audio_frame.h"
#include "common/bytes.h"
#include "common/checked.h"
#include "common/disc_timing.h"
#include "common/error.h"
#include "common/stream_type.h"
#include "demux/es_parsers.h"
#include "demux/mkv_parts.h"
#include "demux/stream_details.h"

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
// The clusters the scan reads the first video times from, at most.
constexpr size_t kTimedClusters = 120;
// The CRC-32 element a cluster may begin with (EBML).
constexpr uint64_t kCrc32 = 0xBF;
// Larger elements are damage, not media: a codec header and a codec name
// are far smaller.
constexpr size_t kMaxCodecPrivate = size_t(1) << 20;
constexpr size_t kMaxCodecId = 64;
constexpr uint64_t kUnknownSize = std::numeric_limits<uint64_t>::max();

struct CodecRow {
    const char* codec_id;
    uint8_t stream_type;
};
constexpr CodecRow kCodecs[] = {
    {"V_MPEG2", stream_type::video_mpeg2},
    {"V_MPEG4/ISO/AVC", stream_type::video_h264},
    {"V_MS/VFW/FOURCC", stream_type::video_vc1},
    {"A_AC3", stream_type::audio_ac3},
    {"A_DTS", stream_type::audio_dts},
    // Copied as from a transport stream: E-AC-3 frames carry their own set-up.
    {"A_EAC3", stream_type::audio_ac3plus},
    // A Blu-ray's own subtitles: each block a display set, its segments
    // without the "PG" records of a .sup file.
    {"S_HDMV/PGS", stream_type::sub_pg},
    // Converted to AC-3: MPEG audio frame by frame as from a transport stream.
    {"A_MPEG/L1", stream_type::audio_mpeg1},
    {"A_MPEG/L2", stream_type::audio_mpeg1},
    {"A_MPEG/L3", stream_type::audio_mpeg1},
};

// An AudioSpecificConfig (ISO/IEC 14496-3) for AAC tracks of the older
// codec IDs, which carry none: object type from the ID, rate and channels
// from the track; none when the rate has no index.
std::optional<std::vector<uint8_t>> aac_config(const std::string& codec_id, int sample_rate, int channels)
{
    const bool sbr = codec_id.find("/SBR") != std::string::npos;
    const int object = codec_id.find("/MAIN") != std::string::npos  ? 1
                       : codec_id.find("/SSR") != std::string::npos ? 3
                                                                    : 2;
    // With SBR the track's rate is the output's, twice the core's.
    const int core = sbr ? sample_rate / 2 : sample_rate;
    int index = -1;
    for (unsigned k = 0; k < 13; ++k)
        if (aac_sample_rate(k) == core)
            index = int(k);
    if (index < 0 || channels < 1 || channels > 7)
        return std::nullopt;
    const int config = channels == 7 ? 7 : channels;
    return std::vector<uint8_t>{uint8_t((object << 3) | (index >> 1)), uint8_t(((index & 1) << 7) | (config << 3))};
}

// An EBML float element (4 or 8 bytes); none for another size.
std::optional<double> float_value(const std::vector<uint8_t>& d)
{
    if (d.size() == 4) {
        const uint32_t bits = (uint32_t(d[0]) << 24) | (uint32_t(d[1]) << 16) | (uint32_t(d[2]) << 8) | d[3];
        float v;
        std::memcpy(&v, &bits, 4);
        return double(v);
    }
    if (d.size() == 8) {
        uint64_t bits = 0;
        for (uint8_t b : d)
            bits = (bits << 8) | b;
        double v;
        std::memcpy(&v, &bits, 8);
        return v;
    }
    return std::nullopt;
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
    uint64_t v = 0;
    for (uint8_t b : read_data(e, 8))
        v = (v << 8) | b;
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
    std::vector<uint8_t> chunk(kSearchChunk);
    end = std::min(end, file_size);
    for (int64_t at = from; at + 4 <= end;) {
        // (A copy: the cluster's elements are read while the chunk is searched.)
        const size_t want = size_t(std::min<int64_t>(int64_t(chunk.size()), end - at));
        const size_t got = source->read(uint64_t(at), chunk.data(), want);
        if (got < 4)
            return std::nullopt;
        for (auto hit = chunk.begin();;) {
            hit = std::search(hit, chunk.begin() + std::ptrdiff_t(got), std::begin(kClusterId), std::end(kClusterId));
            if (hit == chunk.begin() + std::ptrdiff_t(got))
                break;
            const int64_t position = at + (hit - chunk.begin());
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

void MkvDemuxer::read_content_encodings(const EbmlElement& encodings, Track& track)
{
    // Header stripping and zlib are undone as the frames are read; other
    // compressions and encryption leave the track unread. Several encodings, or one of the
    // CodecPrivate, are not taken apart either.
    int count = 0;
    for (const EbmlElement& encoding : children(encodings)) {
        if (encoding.id != ebml::kContentEncoding)
            continue;
        if (++count > 1) {
            track.unreadable_encoding = "several content encodings";
            return;
        }
        uint64_t scope = 1, type = 0, algorithm = 0; // the defaults: frames, compression, zlib
        std::vector<uint8_t> settings;
        for (const EbmlElement& f : children(encoding)) {
            if (f.id == ebml::kContentEncodingScope)
                scope = read_uint(f);
            else if (f.id == ebml::kContentEncodingType)
                type = read_uint(f);
            else if (f.id == ebml::kContentCompression)
                for (const EbmlElement& c : children(f)) {
                    if (c.id == ebml::kContentCompAlgo)
                        algorithm = read_uint(c);
                    else if (c.id == ebml::kContentCompSettings)
                        settings = read_data(c, 4096);
                }
        }
        if (type != 0)
            track.unreadable_encoding = "encryption";
        else if (scope & 2)
            track.unreadable_encoding = "a content encoding of its CodecPrivate";
        else if (!(scope & 1))
            continue; // the frames are stored as they are
        else if (algorithm == 3)
            track.stripped_header = std::move(settings);
        else if (algorithm == 0)
            track.zlib = true;
        else
            track.unreadable_encoding = algorithm == 1   ? "bzlib compression"
                                        : algorithm == 2 ? "lzo1x compression"
                                                         : "an unknown compression";
    }
}

void MkvDemuxer::read_tracks(const EbmlElement& tracks_element)
{
    int count = 0;
    for (const EbmlElement& entry : children(tracks_element)) {
        if (entry.id != ebml::kTrackEntry)
            continue;
        const auto fields = children(entry);
        if (fields.empty())
            throw Error("Track info is invalid");
        Track track;
        for (const EbmlElement& f : fields) {
            switch (f.id) {
            case ebml::kCodecId: {
                const auto text = read_data(f, kMaxCodecId);
                track.codec_id.assign(text.begin(), std::find(text.begin(), text.end(), 0));
                break;
            }
            case ebml::kTrackNumber: track.number = read_uint(f); break;
            case ebml::kVideo: track.video = f; break;
            case ebml::kAudio: track.audio = f; break;
            case ebml::kCodecPrivate: track.codec_private = read_data(f, kMaxCodecPrivate); break;
            case ebml::kCodecDelay:
                track.codec_delay = read_uint(f);
                if (track.codec_delay > uint64_t(kMaxTimeNs))
                    throw Error("Matroska CodecDelay out of range");
                break;
            case ebml::kDefaultDuration:
                track.default_duration = read_uint(f);
                if (track.default_duration > uint64_t(kMaxTimeNs))
                    throw Error("Matroska DefaultDuration out of range");
                break;
            case ebml::kContentEncodings: read_content_encodings(f, track); break;
            case ebml::kLanguage: {
                const auto text = read_data(f, 8);
                track.language.assign(text.begin(), std::find(text.begin(), text.end(), 0));
                // Only a three-letter code can be a disc stream's language.
                if (track.language.size() != 3 || !std::all_of(track.language.begin(), track.language.end(),
                                                               [](char c) { return c >= 'a' && c <= 'z'; }))
                    track.language.clear();
                break;
            }
            default: break; // TrackUID and the rest
            }
        }
        if (track.number == 0)
            throw Error("Track info is invalid");
        // Channels is 1 where the element is left out (as mkvmerge does for mono).
        if (track.audio) {
            track.channels = 1;
            for (const EbmlElement& a : children(*track.audio)) {
                if (a.id == ebml::kChannels) {
                    const uint64_t n = read_uint(a);
                    track.channels = n <= 64 ? int(n) : 0;
                } else if (a.id == ebml::kBitDepth) {
                    const uint64_t n = read_uint(a);
                    track.bit_depth = n <= 64 ? int(n) : 0;
                } else if (a.id == ebml::kSamplingFrequency) {
                    const auto rate = float_value(read_data(a, 8));
                    track.sample_rate = rate && *rate >= 1 && *rate <= 768000 ? int(std::lround(*rate)) : 0;
                }
            }
        }
        for (const CodecRow& row : kCodecs)
            if (track.codec_id == row.codec_id)
                track.stream_type = row.stream_type;
        // V_MS/VFW/FOURCC carries any Video for Windows codec; only VC-1
        // ("WVC1" in the BITMAPINFOHEADER's biCompression) is one of ours.
        if (track.stream_type == stream_type::video_vc1 &&
            (track.codec_private.size() < 20 || std::memcmp(&track.codec_private[16], "WVC1", 4) != 0))
            track.stream_type = 0;
        // Two entries with one track number: the first one counts.
        if (find_track(track.number))
            continue;
        if (track.stream_type == stream_type::video_h264)
            track.avc = parse_avc_config(track.codec_private);
        EsEntry es = EsEntry::made_up(track.stream_type, uint16_t(++count));
        es.matroska_codec = track.codec_id;
        es.matroska_encoding = track.unreadable_encoding;
        es.language = track.language;
        es.channels = track.audio ? track.channels : 0;
        es.sample_rate = track.audio ? track.sample_rate : 0;
        if (track.stream_type == 0 && track.audio && is_matroska_packet_audio(track.codec_id)) {
            es.decoder_config = track.codec_private;
            es.bits_per_sample = track.bit_depth;
            if (track.codec_id.rfind("A_AAC/", 0) == 0 && es.decoder_config.empty())
                if (auto config = aac_config(track.codec_id, track.sample_rate, track.channels))
                    es.decoder_config = *config;
            // Without its set-up the decoder cannot start: listed, not read.
            track.packets = can_start_decoder(es);
        } else if (track.codec_id == "S_VOBSUB") {
            // Its palette is in CodecPrivate (the text of a .idx file).
            es.decoder_config = track.codec_private;
            track.packets = is_vobsub(es);
        }
        track.stream_index = streams.size();
        streams.push_back(std::move(es));
        tracks.emplace_back(track.number, std::move(track));
    }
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
        if (const uint8_t* hit = std::search(p, p + n, std::begin(kSegmentId), std::end(kSegmentId)); hit != p + n)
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

void MkvDemuxer::time_video_tracks()
{
    std::vector<Track*> video;
    std::vector<VideoTiming> timing;
    for (auto& [number, track] : tracks)
        if (stream_type::is_bd_video(track.stream_type) && track.unreadable_encoding.empty()) {
            video.push_back(&track);
            VideoTiming t;
            t.default_duration_ns = track.default_duration;
            t.precision = precision_ticks();
            timing.push_back(t);
        }
    if (video.empty())
        return;
    // The times of the first frames (a block's time is its first frame's),
    // and the first MPEG-2 frame, for a track whose CodecPrivate holds no
    // sequence header.
    std::vector<std::vector<uint8_t>> first_frame(video.size());
    const auto done = [&] {
        return std::all_of(timing.begin(), timing.end(),
                           [](const VideoTiming& t) { return t.first_times.size() >= kTimedFrames; });
    };
    // (A track whose frames begin late, or never, does not make the scan
    // read every cluster's blocks: past the first clusters it keeps the
    // file's times.)
    size_t c = 0;
    for (; c < clusters.size() && c < kTimedClusters && !done(); ++c) {
        const uint64_t cluster_time = clusters[c].first;
        for (const EbmlElement& child : children(clusters[c].second)) {
            const std::optional<EbmlElement> block = block_of(child);
            if (!block)
                continue;
            const auto head = read_data(*block, 16);
            const auto number = read_vint(head.data(), head.size());
            if (!number || head.size() < number->first + 3)
                continue;
            const auto v =
                std::find_if(video.begin(), video.end(), [&](const Track* t) { return t->number == number->second; });
            if (v == video.end())
                continue;
            const size_t j = size_t(v - video.begin());
            if (timing[j].first_times.size() >= kTimedFrames)
                continue;
            // A time out of range is refused when the block is read.
            const int16_t relative = int16_t((head[number->first] << 8) | head[number->first + 1]);
            const auto units = checked_add<int64_t>(cluster_time, relative);
            const auto ns = units ? checked_mul<int64_t>(*units, timecode_scale) : std::nullopt;
            if (!ns || *ns > kMaxTimeNs || *ns < -kMaxTimeNs)
                continue;
            timing[j].first_times.push_back(ns_to_90khz(*ns));
            if (timing[j].first_times.size() == 1 && video[j]->stream_type == stream_type::video_mpeg2) {
                first_frame[j] = read_data(*block, 4096);
                first_frame[j].erase(first_frame[j].begin(),
                                     first_frame[j].begin() +
                                         std::ptrdiff_t(std::min(first_frame[j].size(), number->first + 3)));
            }
        }
    }
    for (size_t j = 0; j < video.size(); ++j) {
        Track& track = *video[j];
        VideoTiming& t = timing[j];
        t.all_times = c == clusters.size() && t.first_times.size() < kTimedFrames;
        if (track.stream_type == stream_type::video_h264 && track.avc) {
            const AvcParser sps(track.avc->parameter_sets.data(), track.avc->parameter_sets.size());
            // A frame is two ticks of the VUI's clock (ITU-T H.264 E.2.1).
            if (sps.is_valid() && sps.fixed_frame_rate() && sps.time_scale() > 0 && sps.num_units_in_tick() > 0) {
                t.codec_num = 2 * int64_t(sps.num_units_in_tick()) * 90000;
                t.codec_den = sps.time_scale();
            }
            t.interlaced = sps.is_valid() && !sps.frame_mbs_only();
        } else if (track.stream_type == stream_type::video_mpeg2) {
            const std::vector<uint8_t>& cp = track.codec_private;
            const bool has_header = cp.size() >= 4 && cp[0] == 0 && cp[1] == 0 && cp[2] == 1 && cp[3] == 0xB3;
            const std::vector<uint8_t>& bytes = has_header ? cp : first_frame[j];
            const Mpeg2VideoParser sequence(bytes.data(), bytes.size());
            const int code = sequence.coded_frame_rate();
            if (code >= 1 && code <= 8) {
                t.codec_num = disc_timing::kFrameRateTicks[code].num;
                t.codec_den = disc_timing::kFrameRateTicks[code].den;
            }
            t.interlaced = sequence.is_valid() && !sequence.progressive();
        }
        track.frame_grid = video_grid(t);
    }
}

} // namespace velmora
