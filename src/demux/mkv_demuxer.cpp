#include "demux/mkv_demuxer.h"

#include "common/bytes.h"
#include "common/checked.h"
#include "common/clock.h"
#include "common/error.h"
#include "common/stream_type.h"
#include "demux/audio_frame.h"
#include "demux/stream_details.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace velmora {

namespace {

constexpr int64_t kSegmentSearch = 0x11A0000;
// Larger elements are damage, not media: a frame, a codec header and a
// codec name are far smaller.
constexpr size_t kMaxBlock = size_t(64) << 20;
constexpr size_t kMaxCodecPrivate = size_t(1) << 20;
constexpr size_t kMaxCodecId = 64;
// A cluster is handed out in batches of about this many bytes.
constexpr size_t kBatchBytes = size_t(32) << 20;
constexpr uint64_t kUnknownSize = std::numeric_limits<uint64_t>::max();

struct CodecRow {
    const char* codec_id;
    uint8_t stream_type;
};
constexpr CodecRow kCodecs[] = {
    {"V_MPEG2", stream_type::video_mpeg2}, {"V_MPEG4/ISO/AVC", stream_type::video_h264},
    {"V_MS/VFW/FOURCC", stream_type::video_vc1}, {"A_AC3", stream_type::audio_ac3}, {"A_DTS", stream_type::audio_dts},
    // Converted to AC-3: MPEG audio frame by frame as from a transport stream.
    {"A_MPEG/L1", stream_type::audio_mpeg1}, {"A_MPEG/L2", stream_type::audio_mpeg1},
    {"A_MPEG/L3", stream_type::audio_mpeg1},
};

// An AudioSpecificConfig (ISO/IEC 14496-3) for AAC tracks of the older
// codec IDs, which carry none: object type from the ID, rate and channels
// from the track; none when the rate has no index.
std::optional<std::vector<uint8_t>> aac_config(const std::string& codec_id, int sample_rate, int channels)
{
    static constexpr int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
    const bool sbr = codec_id.find("/SBR") != std::string::npos;
    const int object = codec_id.find("/MAIN") != std::string::npos  ? 1
                       : codec_id.find("/SSR") != std::string::npos ? 3
                                                                    : 2;
    // With SBR the track's rate is the output's, twice the core's.
    const int core = sbr ? sample_rate / 2 : sample_rate;
    int index = -1;
    for (int k = 0; k < 12; ++k)
        if (kRates[k] == core)
            index = k;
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

// PES header templates; bytes 9-13 take the PTS of each frame.
constexpr uint8_t kVideoTemplate[] = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x84, 0x81, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01};
constexpr uint8_t kAudioTemplate[] = {0x00, 0x00, 0x01, 0xBD, 0x00, 0x00, 0x84, 0x81, 0x08,
                                      0x21, 0x00, 0x01, 0x00, 0x01, 0x01, 0x81, 0x71};
// Audio to be converted: with a PTS, and without one for a laced frame
// whose time the block does not say.
constexpr uint8_t kConvertedTemplate[] = {0x00, 0x00, 0x01, 0xBD, 0x00, 0x00, 0x84, 0x80, 0x05,
                                          0x21, 0x00, 0x01, 0x00, 0x01};
constexpr uint8_t kUntimedTemplate[] = {0x00, 0x00, 0x01, 0xBD, 0x00, 0x00, 0x84, 0x00, 0x00};
constexpr uint8_t kVc1Template[] = {0x00, 0x00, 0x01, 0xFD, 0x00, 0x00, 0x84, 0x81, 0x08,
                                    0x21, 0x00, 0x01, 0x00, 0x01, 0x01, 0x81, 0x55};

// An access unit delimiter with primary_pic_type 7 (any slice type).
constexpr uint8_t kAccessUnitDelimiter[] = {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0};
constexpr uint8_t kStartCode[] = {0x00, 0x00, 0x00, 0x01};

// A variable-length integer at p: its length and its value with the marker
// bit cleared; none when it does not fit or has no marker in its first byte.
std::optional<std::pair<size_t, uint64_t>> read_vint(const uint8_t* p, size_t size)
{
    if (size == 0 || p[0] == 0)
        return std::nullopt;
    size_t length = 1;
    while (!(p[0] & (0x80 >> (length - 1))))
        ++length;
    if (length > size)
        return std::nullopt;
    uint64_t value = p[0] & (0xFF >> length);
    for (size_t i = 1; i < length; ++i)
        value = (value << 8) | p[i];
    return std::make_pair(length, value);
}

bool all_ones(uint64_t value, size_t length) { return value == (uint64_t(1) << (7 * length)) - 1; }

// Every time, in ns, stays within this bound, so that its 27 MHz value
// (ns x 27 / 1000) and the difference of two such values fit in 64 bits:
// about ten years either way, far past any recording.
constexpr int64_t kMaxTimeNs = std::numeric_limits<int64_t>::max() / 27;

int64_t checked_time(std::optional<int64_t> ns)
{
    if (!ns || *ns > kMaxTimeNs || *ns < -kMaxTimeNs)
        throw Error("Matroska time stamp out of range");
    return *ns;
}

// A time code in TimecodeScale units, in ns.
int64_t timecode_ns(uint64_t timecode, uint64_t scale) { return checked_time(checked_mul<int64_t>(timecode, scale)); }

int64_t ns_to_27mhz(int64_t ns) { return ns * 27 / 1000; }

bool is_top_level(uint64_t id)
{
    using namespace ebml;
    for (uint64_t top : {kCluster, kCues, kTags, kChapters, kAttachments, kSeekHead, kInfo, kTracks})
        if (id == top)
            return true;
    return false;
}

// The start of a laced frame whose time the block does not tell.
constexpr int64_t kNoTime = std::numeric_limits<int64_t>::min();

// A frame of a block with its start time (kNoTime: not known), in ns.
struct FrameSpan {
    size_t offset = 0, length = 0;
    int64_t start_ns = 0;
};

struct ParsedBlock {
    uint64_t track_number = 0;
    bool key = false;
    std::vector<FrameSpan> frames;
};

// The time one audio frame lasts, in ns, from its own header; -1 when the
// header does not say.
int64_t audio_frame_ns(uint8_t stream_type, const uint8_t* p, size_t size)
{
    int samples = 0, rate = 0;
    if (stream_type == stream_type::audio_ac3 && size >= 6 && is_ac3_sync(p)) {
        if (const auto f = ac3_frame(p, size); f && f->sample_rate > 0) {
            samples = f->samples;
            rate = f->sample_rate;
        }
    } else if (stream_type == stream_type::audio_dts && size >= 10 && is_dts_sync(p)) {
        samples = ((((p[4] & 0x01) << 6) | (p[5] >> 2)) + 1) * 32;
        rate = dts_sample_rate((p[8] >> 2) & 0x0F);
    }
    return rate > 0 ? int64_t(samples) * 1000000000 / rate : -1;
}

} // namespace

// --- H.264 ---------------------------------------------------------------------

std::optional<AvcConfig> parse_avc_config(const std::vector<uint8_t>& r)
{
    // configurationVersion 1, profile, compatibility, level,
    // lengthSizeMinusOne, numOfSequenceParameterSets, then the sets.
    if (r.size() < 7 || r[0] != 1)
        return std::nullopt;
    AvcConfig config;
    config.nal_length_size = (r[4] & 0x03) + 1;
    size_t at = 5;
    for (int kind = 0; kind < 2; ++kind) {
        if (at >= r.size())
            return std::nullopt;
        const int count = kind == 0 ? (r[at] & 0x1F) : r[at];
        ++at;
        for (int i = 0; i < count; ++i) {
            if (at + 2 > r.size())
                return std::nullopt;
            const size_t length = bytes::be16(&r[at]);
            at += 2;
            if (length > r.size() - at)
                return std::nullopt;
            config.parameter_sets.insert(config.parameter_sets.end(), std::begin(kStartCode), std::end(kStartCode));
            config.parameter_sets.insert(config.parameter_sets.end(), r.begin() + long(at),
                                         r.begin() + long(at + length));
            at += length;
        }
    }
    return config;
}

bool avc_frame_to_annex_b(const uint8_t* frame, size_t size, const AvcConfig& config, bool key_frame,
                          std::vector<uint8_t>& out)
{
    const size_t n = size_t(config.nal_length_size);
    // First pass: the NAL units, checked against the frame's size.
    std::vector<std::pair<size_t, size_t>> units;
    bool has_sps = false;
    for (size_t at = 0; at < size;) {
        if (n > size - at)
            return false;
        size_t length = 0;
        for (size_t i = 0; i < n; ++i)
            length = (length << 8) | frame[at + i];
        at += n;
        if (length > size - at)
            return false;
        if (length > 0) {
            units.emplace_back(at, length);
            has_sps = has_sps || (frame[at] & 0x1F) == 7;
        }
        at += length;
    }
    size_t first = 0;
    if (!units.empty() && (frame[units[0].first] & 0x1F) == 9) {
        out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
        out.insert(out.end(), frame + units[0].first, frame + units[0].first + units[0].second);
        first = 1;
    } else {
        out.insert(out.end(), std::begin(kAccessUnitDelimiter), std::end(kAccessUnitDelimiter));
    }
    if (key_frame && !has_sps)
        out.insert(out.end(), config.parameter_sets.begin(), config.parameter_sets.end());
    for (size_t i = first; i < units.size(); ++i) {
        out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
        out.insert(out.end(), frame + units[i].first, frame + units[i].first + units[i].second);
    }
    return true;
}

// --- lacing --------------------------------------------------------------------

std::optional<std::vector<std::pair<size_t, size_t>>> split_laces(const uint8_t* data, size_t size, int lacing)
{
    if (size < 1)
        return std::nullopt;
    const size_t count = size_t(data[0]) + 1;
    size_t at = 1;
    std::vector<size_t> sizes;
    size_t total = 0;
    if (lacing == 1) { // Xiph: each size as a run of 255s and a last byte below 255
        for (size_t i = 0; i + 1 < count; ++i) {
            size_t s = 0;
            for (;;) {
                if (at >= size)
                    return std::nullopt;
                const uint8_t b = data[at++];
                s += b;
                if (b != 255)
                    break;
            }
            sizes.push_back(s);
            total += s;
        }
    } else if (lacing == 3) { // EBML: the first size, then signed differences
        int64_t previous = 0;
        for (size_t i = 0; i + 1 < count; ++i) {
            const auto v = read_vint(data + at, size - at);
            if (!v)
                return std::nullopt;
            at += v->first;
            int64_t s;
            if (i == 0) {
                if (v->second > size)
                    return std::nullopt;
                s = int64_t(v->second);
            } else {
                const int64_t bias = (int64_t(1) << (7 * v->first - 1)) - 1;
                s = previous + (int64_t(v->second) - bias);
            }
            if (s < 0 || uint64_t(s) > size)
                return std::nullopt;
            previous = s;
            sizes.push_back(size_t(s));
            total += size_t(s);
        }
    } else if (lacing == 2) { // fixed: equal sizes
        if ((size - at) % count != 0)
            return std::nullopt;
        sizes.assign(count - 1, (size - at) / count);
        total = (size - at) / count * (count - 1);
    } else {
        return std::nullopt;
    }
    if (total > size - at)
        return std::nullopt;
    sizes.push_back(size - at - total);
    std::vector<std::pair<size_t, size_t>> frames;
    for (size_t s : sizes) {
        frames.emplace_back(at, s);
        at += s;
    }
    return frames;
}

// --- elements ------------------------------------------------------------------

MkvDemuxer::MkvDemuxer(InputKind kind_, std::FILE* file_, int64_t file_size_) : Demuxer(kind_, file_, file_size_) {}

namespace {

// The header at pos, with kUnknownSize for a size of all ones.
std::optional<EbmlElement> read_header(std::FILE* file, int64_t file_size, int64_t pos)
{
    if (pos < 0 || pos >= file_size)
        return std::nullopt;
    uint8_t b[12];
    const size_t want = size_t(std::min<int64_t>(sizeof b, file_size - pos));
    if (std::fseek(file, long(pos), SEEK_SET) != 0)
        return std::nullopt;
    const size_t got = std::fread(b, 1, want, file);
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

std::optional<EbmlElement> MkvDemuxer::read_element(int64_t pos, int64_t limit)
{
    auto e = read_header(file, file_size, pos);
    limit = std::min(limit, file_size);
    if (!e || e->size == kUnknownSize || e->data > limit || e->size > uint64_t(limit - e->data))
        return std::nullopt;
    return e;
}

std::vector<EbmlElement> MkvDemuxer::children(const EbmlElement& parent)
{
    std::vector<EbmlElement> list;
    const int64_t end = std::min(parent.end(), file_size);
    for (int64_t pos = parent.data; pos < end;) {
        auto e = read_header(file, file_size, pos);
        if (!e)
            break;
        if (e->size == kUnknownSize) {
            // A cluster written without its size (a live recording) ends
            // where the next top-level element begins.
            if (e->id != ebml::kCluster)
                break;
            int64_t at = e->data;
            while (at < end) {
                const auto child = read_header(file, file_size, at);
                if (!child || is_top_level(child->id) || child->size == kUnknownSize ||
                    child->size > uint64_t(end - child->data))
                    break;
                at = child->end();
            }
            e->size = uint64_t(at - e->data);
        } else if (e->data > end || e->size > uint64_t(end - e->data)) {
            break; // runs past its parent or the file: not read
        }
        list.push_back(*e);
        pos = e->end();
    }
    return list;
}

std::vector<uint8_t> MkvDemuxer::read_data(const EbmlElement& e, size_t limit)
{
    const size_t n = size_t(std::min<uint64_t>(e.size, limit));
    std::vector<uint8_t> data(n);
    if (n == 0 || std::fseek(file, long(e.data), SEEK_SET) != 0)
        return {};
    data.resize(std::fread(data.data(), 1, n, file));
    return data;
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

int64_t MkvDemuxer::to_90khz(int64_t timecode) const
{
    return checked_time(checked_mul<int64_t>(timecode, timecode_scale)) * 9 / 100000;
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
            case ebml::kLanguage: {
                const auto text = read_data(f, 8);
                track.language.assign(text.begin(), std::find(text.begin(), text.end(), 0));
                // Only a three-letter code can be a disc stream's language.
                if (track.language.size() != 3 ||
                    !std::all_of(track.language.begin(), track.language.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
                    track.language.clear();
                break;
            }
            default: break; // TrackUID and the rest
            }
        }
        if (track.number == 0)
            throw Error("Track info is invalid");
        if (track.audio)
            for (const EbmlElement& a : children(*track.audio)) {
                if (a.id == ebml::kChannels) {
                    const uint64_t n = read_uint(a);
                    track.channels = n <= 64 ? int(n) : 0;
                } else if (a.id == ebml::kSamplingFrequency) {
                    const auto rate = float_value(read_data(a, 8));
                    track.sample_rate = rate && *rate >= 1 && *rate <= 768000 ? int(std::lround(*rate)) : 0;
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
        es.language = track.language;
        es.channels = track.audio ? track.channels : 0;
        es.sample_rate = track.audio ? track.sample_rate : 0;
        if (track.stream_type == 0 && track.audio && is_matroska_packet_audio(track.codec_id)) {
            es.decoder_config = track.codec_private;
            if (track.codec_id.rfind("A_AAC/", 0) == 0 && es.decoder_config.empty())
                if (auto config = aac_config(track.codec_id, track.sample_rate, track.channels))
                    es.decoder_config = *config;
            // Without its set-up the decoder cannot start: listed, not read.
            track.packets = !es.decoder_config.empty();
        }
        track.stream_index = streams.size();
        streams.push_back(std::move(es));
        tracks.emplace_back(track.number, std::move(track));
    }
}

void MkvDemuxer::scan()
{
    clusters.clear();
    tracks.clear();
    streams.clear();

    // The Segment: the first 18 53 80 67 within the search limit.
    std::vector<uint8_t> head(size_t(std::clamp<int64_t>(file_size, 0, kSegmentSearch)));
    std::fseek(file, 0, SEEK_SET);
    head.resize(std::fread(head.data(), 1, head.size(), file));
    static constexpr uint8_t kSegmentId[] = {0x18, 0x53, 0x80, 0x67};
    const auto found = std::search(head.begin(), head.end(), std::begin(kSegmentId), std::end(kSegmentId));
    if (found == head.end())
        throw Error("Invalid/Corrupted MKV file");
    auto segment = read_header(file, file_size, int64_t(found - head.begin()));
    if (!segment)
        throw Error("Invalid/Corrupted MKV file");
    // A segment without its size, or cut off by a full disk, reaches to the
    // end of the file.
    if (segment->size == kUnknownSize || segment->size > uint64_t(file_size - segment->data))
        segment->size = uint64_t(file_size - segment->data);

    std::optional<double> duration;
    for (const EbmlElement& child : children(*segment)) {
        if (child.id == ebml::kCluster) {
            clusters.emplace_back(cluster_timecode(child), child);
        } else if (child.id == ebml::kTracks) {
            read_tracks(child);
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
    std::stable_sort(clusters.begin(), clusters.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    next_cluster = 0;
    in_cluster_ = false;
    if (duration && !(std::isfinite(*duration) && *duration >= 0 &&
                      *duration * double(timecode_scale) <= double(kMaxTimeNs)))
        throw Error("Matroska Duration out of range");
    if (clusters.empty())
        return;
    // The clusters are in time order: the last one bounds them all.
    timecode_ns(clusters.back().first, timecode_scale);
    first_pcr = ns_to_27mhz(timecode_ns(clusters.front().first, timecode_scale));
    // The clock runs to the end of the last frame, not to the start of the
    // last cluster; the segment's Duration says the same when it is there.
    int64_t end = last_frame_end(clusters.back().second);
    if (duration && *duration > double(end))
        end = int64_t(std::llround(*duration));
    last_pcr = std::max(first_pcr, to_27mhz(end));
}

// --- reading -------------------------------------------------------------------

const MkvDemuxer::Track* MkvDemuxer::read_track(uint64_t number) const
{
    const Track* t = find_track(number);
    return t && (t->stream_type != 0 || t->packets) ? t : nullptr;
}

const MkvDemuxer::Track* MkvDemuxer::find_track(uint64_t number) const
{
    for (const auto& [n, track] : tracks)
        if (n == number)
            return &track;
    return nullptr;
}

void MkvDemuxer::seek_to_pcr(int64_t pcr)
{
    if (pcr == -1) {
        next_cluster = 0;
        in_cluster_ = false;
    }
}

namespace {

// The frames of a SimpleBlock or Block, timed from the cluster's time code;
// frames whose time cannot be told are joined to the frame before them.
std::optional<ParsedBlock> parse_block(const std::vector<uint8_t>& data, uint64_t cluster_time, uint64_t scale,
                                       const std::function<const MkvDemuxer::Track*(uint64_t)>& find)
{
    const auto number = read_vint(data.data(), data.size());
    if (!number || data.size() < number->first + 3)
        return std::nullopt;
    const size_t at = number->first;
    const int16_t relative = int16_t((data[at] << 8) | data[at + 1]);
    const uint8_t flags = data[at + 2];
    const size_t body = at + 3;
    ParsedBlock block;
    block.track_number = number->second;
    block.key = flags & 0x80;
    const MkvDemuxer::Track* track = find(number->second);
    if (!track)
        return block;

    std::vector<std::pair<size_t, size_t>> laces;
    const int lacing = (flags >> 1) & 3;
    if (lacing == 0) {
        laces.emplace_back(body, data.size() - body);
    } else {
        auto split = split_laces(data.data() + body, data.size() - body, lacing);
        if (!split)
            return std::nullopt;
        for (auto& [offset, length] : *split)
            laces.emplace_back(body + offset, length);
    }
    const auto units = checked_add<int64_t>(cluster_time, relative);
    int64_t t = checked_time(units ? checked_mul<int64_t>(*units, scale) : std::nullopt);
    // Converted audio is decoded packet by packet, and starts where its
    // decoder's delay ends.
    if (track->packets)
        t = checked_time(checked_sub<int64_t>(t, int64_t(track->codec_delay)));
    int64_t last_duration = -1;
    for (const auto& [offset, length] : laces) {
        if (!block.frames.empty() && last_duration < 0) {
            if (track->packets)
                block.frames.push_back({offset, length, kNoTime});
            else
                block.frames.back().length += length; // laces are contiguous
            continue;
        }
        if (!block.frames.empty())
            t = checked_time(checked_add<int64_t>(t, last_duration));
        block.frames.push_back({offset, length, t});
        last_duration = track->default_duration > 0
                            ? int64_t(track->default_duration)
                            : audio_frame_ns(track->stream_type, data.data() + offset, length);
    }
    return block;
}

uint64_t pts_of_ns(int64_t ns)
{
    // 90 kHz ticks on the 33-bit clock (a negative time wraps).
    return clock::wrap_pts(uint64_t(int64_t(__int128(ns) * 9 / 100000)));
}

} // namespace

int64_t MkvDemuxer::last_frame_end(const EbmlElement& cluster)
{
    const uint64_t t = cluster_timecode(cluster);
    int64_t end_ns = timecode_ns(t, timecode_scale);
    const auto find = [this](uint64_t n) { return read_track(n); };
    for (const EbmlElement& child : children(cluster)) {
        std::optional<EbmlElement> block;
        if (child.id == ebml::kSimpleBlock)
            block = child;
        else if (child.id == ebml::kBlockGroup)
            for (const EbmlElement& g : children(child))
                if (g.id == ebml::kBlock) {
                    block = g;
                    break;
                }
        if (!block || block->size > kMaxBlock)
            continue;
        const auto data = read_data(*block, kMaxBlock);
        const auto parsed = parse_block(data, t, timecode_scale, find);
        if (!parsed)
            continue;
        const Track* track = read_track(parsed->track_number);
        for (const FrameSpan& f : parsed->frames) {
            if (f.start_ns == kNoTime)
                continue;
            int64_t d = track && track->default_duration > 0
                            ? int64_t(track->default_duration)
                            : track ? audio_frame_ns(track->stream_type, data.data() + f.offset, f.length) : -1;
            end_ns = std::max(end_ns, checked_time(checked_add<int64_t>(f.start_ns, std::max<int64_t>(d, 0))));
        }
    }
    return end_ns / int64_t(timecode_scale);
}

void MkvDemuxer::read_block(const EbmlElement& block, bool simple, bool key_in_group, uint64_t cluster_time,
                            int64_t discard_ns, PesBatch& batch)
{
    if (block.size > kMaxBlock)
        return;
    const auto data = read_data(block, kMaxBlock);
    const auto parsed = parse_block(data, cluster_time, timecode_scale, [this](uint64_t n) { return read_track(n); });
    if (!parsed)
        return;
    const Track* track = read_track(parsed->track_number);
    if (!track)
        return;
    const bool key = simple ? parsed->key : key_in_group;
    const uint16_t pid = streams[track->stream_index].pid();
    for (const FrameSpan& f : parsed->frames) {
        if (f.length == 0)
            continue;
        const uint8_t* frame = data.data() + f.offset;
        PesPacket packet;
        packet.pid = pid;
        switch (track->stream_type) {
        case stream_type::video_mpeg2:
        case stream_type::video_h264: packet.bytes.assign(std::begin(kVideoTemplate), std::end(kVideoTemplate)); break;
        case stream_type::video_vc1: packet.bytes.assign(std::begin(kVc1Template), std::end(kVc1Template)); break;
        case stream_type::audio_ac3:
        case stream_type::audio_dts: packet.bytes.assign(std::begin(kAudioTemplate), std::end(kAudioTemplate)); break;
        case stream_type::audio_mpeg1:
            packet.bytes.assign(std::begin(kConvertedTemplate), std::end(kConvertedTemplate));
            break;
        default:
            if (!track->packets)
                return;
            if (f.start_ns == kNoTime)
                packet.bytes.assign(std::begin(kUntimedTemplate), std::end(kUntimedTemplate));
            else
                packet.bytes.assign(std::begin(kConvertedTemplate), std::end(kConvertedTemplate));
            break;
        }
        const uint64_t pts = f.start_ns == kNoTime ? 0 : pts_of_ns(f.start_ns);
        if (f.start_ns != kNoTime)
            clock::put_pes_time(&packet.bytes[9], pts, 0x2);
        const bool annex_b = f.length >= 4 && frame[0] == 0 && frame[1] == 0 &&
                             (frame[2] == 1 || (frame[2] == 0 && frame[3] == 1));
        if (track->stream_type == stream_type::video_h264 && track->avc && !annex_b) {
            // Blu-ray players decode start-code form only.
            if (!avc_frame_to_annex_b(frame, f.length, *track->avc, key, packet.bytes))
                continue;
        } else {
            // A key frame of MPEG-2 video without its own sequence header
            // gets the one in CodecPrivate.
            const auto& cp = track->codec_private;
            if (track->stream_type == stream_type::video_mpeg2 && key && cp.size() >= 4 && cp[0] == 0 && cp[1] == 0 && cp[2] == 1 &&
                cp[3] == 0xB3 && !(f.length >= 4 && frame[0] == 0 && frame[1] == 0 && frame[2] == 1 && frame[3] == 0xB3))
                packet.bytes.insert(packet.bytes.end(), cp.begin(), cp.end());
            packet.append(frame, f.length);
        }
        packet.set_packet_length();
        if (track->packets && &f == &parsed->frames.back())
            packet.discard_padding_ns = discard_ns;
        if (on_pts && f.start_ns != kNoTime)
            on_pts(pts, pid);
        batch.push_back(std::move(packet));
    }
}

PesBatch MkvDemuxer::read_pes_batch()
{
    PesBatch batch;
    size_t bytes = 0;
    while (batch.empty() || bytes < kBatchBytes) {
        if (!in_cluster_) {
            if (next_cluster >= clusters.size())
                break;
            const EbmlElement& cluster = clusters[next_cluster].second;
            current_time_ = cluster_timecode(cluster);
            current_children_ = children(cluster);
            next_child_ = 0;
            in_cluster_ = true;
            if (on_pcr)
                on_pcr(uint64_t(ns_to_27mhz(timecode_ns(current_time_, timecode_scale))));
        }
        // One cluster per batch, split only when it is very large.
        while (next_child_ < current_children_.size() && bytes < kBatchBytes) {
            const EbmlElement child = current_children_[next_child_++];
            const size_t before = batch.size();
            if (child.id == ebml::kSimpleBlock) {
                read_block(child, true, false, current_time_, 0, batch);
            } else if (child.id == ebml::kBlockGroup) {
                const auto group = children(child);
                const bool key = std::none_of(group.begin(), group.end(),
                                              [](const EbmlElement& g) { return g.id == ebml::kReferenceBlock; });
                // A signed integer; only a positive one drops anything.
                int64_t discard_ns = 0;
                for (const EbmlElement& g : group)
                    if (g.id == ebml::kDiscardPadding && g.size >= 1 && g.size <= 8) {
                        const uint64_t v = read_uint(g);
                        const bool negative = (v >> (8 * g.size - 1)) & 1;
                        discard_ns = negative || v > uint64_t(kMaxTimeNs) ? 0 : int64_t(v);
                    }
                for (const EbmlElement& g : group)
                    if (g.id == ebml::kBlock) {
                        read_block(g, false, key, current_time_, discard_ns, batch);
                        break;
                    }
            }
            for (size_t i = before; i < batch.size(); ++i)
                bytes += batch[i].bytes.size();
        }
        if (next_child_ >= current_children_.size()) {
            in_cluster_ = false;
            ++next_cluster;
            if (!batch.empty())
                break;
        } else {
            break;
        }
    }
    return batch;
}

} // namespace velmora
