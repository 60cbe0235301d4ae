// Matroska tracks: the entries of the Tracks element as streams (the codec
// table, CodecPrivate, content encodings, languages, the audio set-up), and
// each video track's frame grid from its first frames.

#include "demux/mkv_demuxer.h"

#include "common/audio_frame.h"
#include "common/disc_timing.h"
#include "common/error.h"
#include "common/stream_type.h"
#include "demux/es_parsers.h"
#include "demux/mkv_parts.h"
#include "demux/stream_details.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmora {

namespace {

// The clusters the scan reads the first video times from, at most.
constexpr size_t kTimedClusters = 120;
// Larger elements are damage, not media: a codec header and a codec name
// are far smaller.
constexpr size_t kMaxCodecPrivate = size_t(1) << 20;
constexpr size_t kMaxCodecId = 64;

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

} // namespace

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
        if (track.video)
            for (const EbmlElement& v : children(*track.video)) {
                const uint64_t n = v.id == ebml::kPixelWidth || v.id == ebml::kPixelHeight ? read_uint(v) : 0;
                if (n > 16384)
                    continue;
                if (v.id == ebml::kPixelWidth)
                    track.width = int(n);
                else if (v.id == ebml::kPixelHeight)
                    track.height = int(n);
            }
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
        } else if (track.stream_type == 0 && track.video && is_encoded_matroska_video(track.codec_id)) {
            // The encoder reads it; its set-up (hvcC, av1C) is CodecPrivate.
            es.decoder_config = track.codec_private;
            es.encoded_video = true;
            es.width = track.width;
            es.height = track.height;
            track.encoded_video = true;
            track.packets = true;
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

void MkvDemuxer::time_video_tracks()
{
    std::vector<Track*> video;
    std::vector<VideoTiming> timing;
    for (auto& [number, track] : tracks)
        if ((stream_type::is_bd_video(track.stream_type) || track.encoded_video) && track.unreadable_encoding.empty()) {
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
