// Matroska clusters and blocks: lacing, frame times, H.264 in start-code form, PES packets.

#include "demux/mkv_demuxer.h"

#include "common/bytes.h"
#include "common/checked.h"
#include "common/clock.h"
#include "common/pes_times.h"
#include "common/stream_type.h"
#include "common/audio_frame.h"
#include "demux/bit_reader.h"
#include "demux/mkv_parts.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <limits>
#include <tuple>

#include <zlib.h>

namespace velmora {

namespace {

// A larger block is damage, not media: a frame is far smaller.
constexpr size_t kMaxBlock = size_t(64) << 20;
// The clock references a Matroska input's packets are timed by: 10 ms apart
// at least.
constexpr int64_t kLeastPcrStep = 27000000 / 100;
// and 40 ms apart where no packet comes.
constexpr int64_t kPcrFillStep = 27000000 / 25;
// The most that waits for the decode time of a video frame.
constexpr size_t kMaxHeldBytes = size_t(32) << 20;
// A cluster is handed out in batches of about this many bytes.
constexpr size_t kBatchBytes = size_t(32) << 20;
// How much of a cluster is put in view before its elements are listed.
constexpr size_t kClusterView = size_t(4) << 20;
// The last pictures of a video stream whose times no later one may take.
constexpr size_t kRecentPictures = 32;

// PES header templates; bytes 9-13 take the PTS of each frame.
constexpr uint8_t kVideoTemplate[] = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x84,
                                      0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01};
constexpr uint8_t kAudioTemplate[] = {0x00, 0x00, 0x01, 0xBD, 0x00, 0x00, 0x84, 0x81, 0x08,
                                      0x21, 0x00, 0x01, 0x00, 0x01, 0x01, 0x81, 0x71};
// Audio to be converted: with a PTS, and without one for a laced frame
// whose time the block does not say.
constexpr uint8_t kConvertedTemplate[] = {0x00, 0x00, 0x01, 0xBD, 0x00, 0x00, 0x84,
                                          0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01};
constexpr uint8_t kUntimedTemplate[] = {0x00, 0x00, 0x01, 0xBD, 0x00, 0x00, 0x84, 0x00, 0x00};
// A presentation-graphics segment, with its PTS only, as from a .sup file
// whose records give no DTS.
constexpr uint8_t kGraphicsTemplate[] = {0x00, 0x00, 0x01, 0xBD, 0x00, 0x00, 0x81,
                                         0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01};
constexpr uint8_t kVc1Template[] = {0x00, 0x00, 0x01, 0xFD, 0x00, 0x00, 0x84, 0x81, 0x08,
                                    0x21, 0x00, 0x01, 0x00, 0x01, 0x01, 0x81, 0x55};

// An access unit delimiter with primary_pic_type 7 (any slice type).
constexpr uint8_t kAccessUnitDelimiter[] = {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0};
constexpr uint8_t kStartCode[] = {0x00, 0x00, 0x00, 0x01};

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

} // namespace

bool inflate_frame(const uint8_t* data, size_t size, size_t limit, std::vector<uint8_t>& out)
{
    // (Blocks are at most kMaxBlock long: every size fits zlib's.)
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = const_cast<Bytef*>(data); // zlib only reads it
    z.avail_in = uInt(size);
    const size_t start = out.size();
    int result = Z_OK;
    // Room for one byte past the limit tells a frame that is too long.
    while (result == Z_OK && out.size() - start <= limit) {
        const size_t have = out.size();
        const size_t more = std::min(std::max(have - start, size_t(64) << 10), limit + 1 - (have - start));
        out.resize(have + more);
        z.next_out = out.data() + have;
        z.avail_out = uInt(more);
        result = inflate(&z, Z_NO_FLUSH);
        out.resize(have + (more - z.avail_out));
    }
    inflateEnd(&z);
    if (result == Z_STREAM_END && out.size() - start <= limit)
        return true;
    out.resize(start);
    return false;
}

namespace {

// The time one audio frame lasts, in ns, from its own header; -1 when the
// header does not say.
int64_t audio_frame_ns(uint8_t stream_type, const uint8_t* p, size_t size)
{
    int samples = 0, rate = 0;
    if ((stream_type == stream_type::audio_ac3 || stream_type == stream_type::audio_ac3plus) && size >= 6 &&
        is_ac3_sync(p)) {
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

// A frame's length: samples at a rate (0 when not known).
struct FrameLength {
    int64_t samples = 0;
    int64_t rate = 0;
};

// The AC-3 or E-AC-3 frames of one Matroska frame: those of the first one's
// kind (the AC-3 core, or one independent E-AC-3 substream; a dependent
// substream adds nothing).
FrameLength dolby_length(const uint8_t* p, size_t size)
{
    FrameLength length;
    std::optional<int> kind; // -1 AC-3, else the E-AC-3 substreamid
    for (size_t at = 0; at + 6 <= size && is_ac3_sync(p + at);) {
        const auto f = ac3_frame(p + at, size - at);
        if (!f || f->length == 0)
            break;
        const int frame_kind = (p[at + 5] >> 3) <= 8 ? -1 : (p[at + 2] >> 3) & 7;
        if (f->samples > 0 && f->sample_rate > 0 && (!kind || (*kind == frame_kind && f->sample_rate == length.rate))) {
            kind = frame_kind;
            length.rate = f->sample_rate;
            length.samples += f->samples;
        }
        at += f->length;
    }
    return length;
}

FrameLength dts_length(const uint8_t* p, size_t size)
{
    FrameLength length;
    for (size_t at = 0; at + 10 <= size && is_dts_sync(p + at);) {
        const auto f = dts_frame(p + at, size - at);
        if (!f || f->length == 0 || f->sample_rate <= 0 || (length.rate && f->sample_rate != length.rate))
            break;
        length.rate = f->sample_rate;
        length.samples += f->samples;
        at += f->length;
    }
    return length;
}

// An MPEG audio frame (ISO/IEC 11172-3, 13818-3): 384 samples in Layer I,
// 1152 in Layer II and in Layer III of MPEG-1, 576 in Layer III at the
// lower rates of MPEG-2 and 2.5.
FrameLength mpeg_audio_length(const uint8_t* p, size_t size)
{
    if (size < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return {};
    const int version = (p[1] >> 3) & 3; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const int layer = (p[1] >> 1) & 3;   // 3 Layer I, 2 Layer II, 1 Layer III
    const int rate_index = (p[2] >> 2) & 3;
    if (version == 1 || layer == 0 || rate_index == 3)
        return {};
    const int rate = mpeg_audio_sample_rate(version, rate_index);
    const int samples = layer == 3 ? 384 : layer == 2 || version == 3 ? 1152 : 576;
    return {samples, rate};
}

// An AAC frame: 1024 samples (960 where the GASpecificConfig's
// frameLengthFlag says so) at the rate of the core its AudioSpecificConfig
// (ISO/IEC 14496-3 1.6.2.1) gives, which SBR doubles at the output.
FrameLength aac_length(const std::vector<uint8_t>& config)
{
    BitReader r(config.data(), config.size());
    const auto object_type = [&r] {
        const uint32_t t = r.read_bits(5);
        return t == 31 ? 32 + r.read_bits(6) : t;
    };
    const auto rate = [&r]() -> int64_t {
        const uint32_t index = r.read_bits(4);
        return index == 15 ? r.read_bits(24) : aac_sample_rate(index);
    };
    uint32_t type = object_type();
    const int64_t core = rate();
    r.read_bits(4);                // channelConfiguration
    if (type == 5 || type == 29) { // SBR or PS: the extension's rate, then the core's object type
        rate();
        type = object_type();
    }
    // The general audio objects, whose config begins with frameLengthFlag.
    static constexpr uint32_t kGeneral[] = {1, 2, 3, 4, 6, 7, 17, 19, 20, 21, 22, 23};
    if (r.overrun() || core <= 0 || std::find(std::begin(kGeneral), std::end(kGeneral), type) == std::end(kGeneral))
        return {};
    const bool short_frames = r.read_flag();
    return r.overrun() ? FrameLength{} : FrameLength{short_frames ? 960 : 1024, core};
}

// An Opus packet (RFC 6716 3.1): its TOC byte's frame length (2.5 to 60 ms)
// times the frames it codes, at 48 kHz.
FrameLength opus_length(const uint8_t* p, size_t size)
{
    if (size < 1)
        return {};
    const int config = p[0] >> 3;
    // 48 kHz samples of a frame: SILK 10/20/40/60 ms, hybrid 10/20, CELT 2.5/5/10/20.
    static constexpr int kSilk[4] = {480, 960, 1920, 2880};
    static constexpr int kCelt[4] = {120, 240, 480, 960};
    const int samples = config < 12 ? kSilk[config & 3] : config < 16 ? kSilk[config & 1] : kCelt[config & 3];
    const int code = p[0] & 3;
    int frames = code == 0 ? 1 : code < 3 ? 2 : 0;
    if (code == 3 && size >= 2)
        frames = p[1] & 0x3F;
    return frames > 0 ? FrameLength{int64_t(samples) * frames, 48000} : FrameLength{};
}

// A FLAC frame: the block size its header codes (FLAC format, FRAME_HEADER).
FrameLength flac_length(const uint8_t* p, size_t size, int rate)
{
    if (size < 5 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8 || rate <= 0)
        return {};
    const int code = p[2] >> 4;
    if (code == 1)
        return {192, rate};
    if (code >= 2 && code <= 5)
        return {int64_t(576) << (code - 2), rate};
    if (code >= 8)
        return {int64_t(256) << (code - 8), rate};
    if (code != 6 && code != 7)
        return {};
    // The block size follows the frame's number, a UTF-8-like code of 1-7 bytes.
    size_t at = 4;
    int extra = 0;
    while (extra < 7 && (p[at] & (0x80 >> extra)))
        ++extra;
    at += extra == 0 ? 1 : size_t(extra);
    if (extra == 1 || at + size_t(code - 5) > size)
        return {};
    const int64_t blocks = code == 6 ? p[at] : (p[at] << 8) | p[at + 1];
    return {blocks + 1, rate};
}

// Dolby TrueHD access units (each 1/1200 s: 40 samples at 48 kHz, 80 at 96):
// as many as the 12-bit lengths (in 16-bit words) that lead each one count.
FrameLength truehd_length(const uint8_t* p, size_t size, int rate)
{
    const int per_unit = rate > 0 && rate % 48000 == 0   ? 40 * (rate / 48000)
                         : rate > 0 && rate % 44100 == 0 ? 40 * (rate / 44100)
                                                         : 0;
    int64_t units = 0;
    for (size_t at = 0; per_unit > 0 && at + 4 <= size;) {
        const size_t length = (size_t(p[at] & 0x0F) << 8 | p[at + 1]) * 2;
        if (length < 4 || length > size - at)
            return {};
        ++units;
        at += length;
    }
    return units > 0 ? FrameLength{units * per_unit, rate} : FrameLength{};
}

// What a frame of the track lasts by its own header; nothing for Vorbis,
// whose frames' lengths its set-up header tells, and which keeps the file's
// times.
FrameLength frame_length(const MkvDemuxer::Track& track, const EsEntry& es, const uint8_t* p, size_t size)
{
    switch (track.stream_type) {
    case stream_type::audio_ac3:
    case stream_type::audio_ac3plus: return dolby_length(p, size);
    case stream_type::audio_dts: return dts_length(p, size);
    case stream_type::audio_mpeg1: return mpeg_audio_length(p, size);
    default: break;
    }
    if (!track.packets)
        return {};
    if (track.codec_id.rfind("A_AAC", 0) == 0)
        return aac_length(es.decoder_config);
    if (track.codec_id == "A_OPUS")
        return opus_length(p, size);
    if (track.codec_id == "A_FLAC")
        return flac_length(p, size, track.sample_rate);
    if (track.codec_id == "A_TRUEHD")
        return truehd_length(p, size, track.sample_rate);
    if (track.codec_id.rfind("A_PCM/", 0) == 0 && track.bit_depth > 0 && track.bit_depth % 8 == 0 &&
        track.channels > 0 && track.sample_rate > 0)
        return {int64_t(size / (size_t(track.channels) * size_t(track.bit_depth / 8))), track.sample_rate};
    return {};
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

// --- reading -------------------------------------------------------------------

const MkvDemuxer::Track* MkvDemuxer::read_track(uint64_t number) const
{
    const Track* t = find_track(number);
    return t && (t->stream_type != 0 || t->packets) && t->unreadable_encoding.empty() ? t : nullptr;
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
        held_.clear();
        held_bytes_ = 0;
        decode_times_.clear();
        clusters_done_ = false;
        arrival_ = ArrivalSchedule(std::max<int64_t>(first_pcr, 0));
        last_decode_.reset();
        last_pcr_sent_.reset();
        reset_clocks();
    }
}

namespace {

// The bytes of a block: the input's, in place, or those rebuilt from them.
struct BlockBytes {
    const uint8_t* data = nullptr;
    size_t size = 0;
    std::vector<uint8_t> restored;
};

// The frames of a SimpleBlock or Block, timed from the cluster's time code;
// frames whose time cannot be told are joined to the frame before them. Where
// the track's encoding stripped a header from each frame or compressed it,
// the block is rebuilt with the frames as they were (a frame that does not
// inflate is dropped as damaged).
std::optional<ParsedBlock> parse_block(BlockBytes& block_bytes, uint64_t cluster_time, uint64_t scale,
                                       const std::function<const MkvDemuxer::Track*(uint64_t)>& find)
{
    const uint8_t* data = block_bytes.data;
    const size_t size = block_bytes.size;
    const auto number = read_vint(data, size);
    if (!number || size < number->first + 3)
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
        laces.emplace_back(body, size - body);
    } else {
        auto split = split_laces(data + body, size - body, lacing);
        if (!split)
            return std::nullopt;
        for (auto& [offset, length] : *split)
            laces.emplace_back(body + offset, length);
    }
    if (const std::vector<uint8_t>& header = track->stripped_header; !header.empty() || track->zlib) {
        std::vector<uint8_t> restored(data, data + body);
        std::vector<std::pair<size_t, size_t>> frames;
        for (const auto& [offset, length] : laces) {
            const size_t start = restored.size();
            if (track->zlib) {
                // The whole block stays within the bound of a stored one.
                const size_t room = kMaxBlock > restored.size() ? kMaxBlock - restored.size() : 0;
                if (!inflate_frame(data + offset, length, room, restored))
                    continue;
            } else {
                restored.insert(restored.end(), header.begin(), header.end());
                restored.insert(restored.end(), data + offset, data + offset + length);
            }
            frames.emplace_back(start, restored.size() - start);
        }
        block_bytes.restored = std::move(restored);
        block_bytes.data = data = block_bytes.restored.data();
        block_bytes.size = block_bytes.restored.size();
        laces = std::move(frames);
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
        // An audio frame's own header before the track's DefaultDuration.
        last_duration = audio_frame_ns(track->stream_type, data + offset, length);
        if (last_duration < 0 && track->default_duration > 0)
            last_duration = int64_t(track->default_duration);
    }
    return block;
}

// A time in ticks as a PTS: shown kShownLater after it, on the 33-bit clock
// (a negative time wraps).
uint64_t pts_of_ticks(int64_t ticks) { return clock::wrap_pts(uint64_t(ticks + int64_t(MkvDemuxer::kShownLater))); }

uint64_t pts_of_ns(int64_t ns) { return pts_of_ticks(ns_to_90khz(ns)); }

} // namespace

std::optional<EbmlElement> MkvDemuxer::block_of(const EbmlElement& child)
{
    if (child.id == ebml::kSimpleBlock)
        return child;
    if (child.id == ebml::kBlockGroup)
        for (const EbmlElement& g : children(child))
            if (g.id == ebml::kBlock)
                return g;
    return std::nullopt;
}

int64_t MkvDemuxer::last_frame_end(const EbmlElement& cluster)
{
    const uint64_t t = cluster_timecode(cluster);
    int64_t end_ns = timecode_ns(t, timecode_scale);
    const auto find = [this](uint64_t n) { return read_track(n); };
    for (const EbmlElement& child : children(cluster)) {
        const std::optional<EbmlElement> block = block_of(child);
        if (!block || block->size > kMaxBlock)
            continue;
        BlockBytes data;
        std::tie(data.data, data.size) = data_in_place(*block, kMaxBlock);
        const auto parsed = parse_block(data, t, timecode_scale, find);
        if (!parsed)
            continue;
        const Track* track = read_track(parsed->track_number);
        for (const FrameSpan& f : parsed->frames) {
            if (f.start_ns == kNoTime)
                continue;
            int64_t d = track ? audio_frame_ns(track->stream_type, data.data + f.offset, f.length) : -1;
            if (d < 0 && track && track->default_duration > 0)
                d = int64_t(track->default_duration);
            end_ns = std::max(end_ns, checked_time(checked_add<int64_t>(f.start_ns, std::max<int64_t>(d, 0))));
        }
    }
    return end_ns / int64_t(timecode_scale);
}

void MkvDemuxer::add_graphics_segments(const uint8_t* frame, size_t size, uint16_t pid, int64_t start_ns,
                                       PesBatch& batch)
{
    if (start_ns == kNoTime)
        return;
    const uint64_t pts = pts_of_ns(start_ns);
    // segment_type, segment_length, the data; a segment that runs past the
    // block ends it.
    for (size_t at = 0; at + 3 <= size;) {
        const size_t length = 3 + ((size_t(frame[at + 1]) << 8) | frame[at + 2]);
        if (length > size - at)
            break;
        PesPacket packet;
        packet.pid = pid;
        packet.bytes.assign(std::begin(kGraphicsTemplate), std::end(kGraphicsTemplate));
        clock::put_pes_time(&packet.bytes[9], pts, 0x2);
        packet.append(frame + at, length);
        packet.set_packet_length();
        if (on_pts)
            on_pts(pts, pid);
        batch.push_back(std::move(packet));
        at += length;
    }
}

void MkvDemuxer::read_block(const EbmlElement& block, bool simple, bool key_in_group, uint64_t cluster_time,
                            int64_t discard_ns, PesBatch& batch)
{
    if (block.size > kMaxBlock)
        return;
    if (!kept_pids.empty()) {
        // Of a block of a track not kept, only the track number is read.
        const auto [head, head_size] = data_in_place(block, 8);
        const auto number = read_vint(head, head_size);
        const Track* t = number ? read_track(number->second) : nullptr;
        if (!t || !kept(uint16_t(streams[t->stream_index].pid())))
            return;
    }
    // (Nothing else reads the input until the block's packets are made.)
    BlockBytes data;
    std::tie(data.data, data.size) = data_in_place(block, kMaxBlock);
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
        const uint8_t* frame = data.data + f.offset;
        if (track->stream_type == stream_type::sub_pg) {
            add_graphics_segments(frame, f.length, pid, f.start_ns, batch);
            continue;
        }
        const std::optional<int64_t> ticks =
            frame_ticks(*track, f.start_ns == kNoTime ? std::nullopt : std::optional<int64_t>(f.start_ns),
                        &f == &parsed->frames.front(), frame, f.length);
        PesPacket packet;
        packet.pid = pid;
        switch (track->stream_type) {
        case stream_type::video_mpeg2:
        case stream_type::video_h264: packet.bytes.assign(std::begin(kVideoTemplate), std::end(kVideoTemplate)); break;
        case stream_type::video_vc1: packet.bytes.assign(std::begin(kVc1Template), std::end(kVc1Template)); break;
        case stream_type::audio_ac3:
        case stream_type::audio_ac3plus:
        case stream_type::audio_dts: packet.bytes.assign(std::begin(kAudioTemplate), std::end(kAudioTemplate)); break;
        case stream_type::audio_mpeg1:
            packet.bytes.assign(std::begin(kConvertedTemplate), std::end(kConvertedTemplate));
            break;
        default:
            if (!track->packets)
                return;
            if (!ticks)
                packet.bytes.assign(std::begin(kUntimedTemplate), std::end(kUntimedTemplate));
            else
                packet.bytes.assign(std::begin(kConvertedTemplate), std::end(kConvertedTemplate));
            break;
        }
        // (Only the converted audio's laced frames can be untimed.)
        const uint64_t pts = ticks ? pts_of_ticks(*ticks) : 0;
        if (ticks)
            clock::put_pes_time(&packet.bytes[9], pts, 0x2);
        const bool annex_b =
            f.length >= 4 && frame[0] == 0 && frame[1] == 0 && (frame[2] == 1 || (frame[2] == 0 && frame[3] == 1));
        if (track->stream_type == stream_type::video_h264 && track->avc && !annex_b) {
            // Blu-ray players decode start-code form only.
            if (!avc_frame_to_annex_b(frame, f.length, *track->avc, key, packet.bytes))
                continue;
        } else {
            // A key frame of MPEG-2 video without its own sequence header
            // gets the one in CodecPrivate.
            const auto& cp = track->codec_private;
            if (track->stream_type == stream_type::video_mpeg2 && key && cp.size() >= 4 && cp[0] == 0 && cp[1] == 0 &&
                cp[2] == 1 && cp[3] == 0xB3 &&
                !(f.length >= 4 && frame[0] == 0 && frame[1] == 0 && frame[2] == 1 && frame[3] == 0xB3))
                packet.bytes.insert(packet.bytes.end(), cp.begin(), cp.end());
            packet.append(frame, f.length);
        }
        packet.set_packet_length();
        if (track->packets && &f == &parsed->frames.back())
            packet.discard_padding_ns = discard_ns;
        if (on_pts && ticks)
            on_pts(pts, pid);
        batch.push_back(std::move(packet));
    }
}

std::optional<int64_t> MkvDemuxer::frame_ticks(const Track& track, std::optional<int64_t> file_ns, bool block_start,
                                               const uint8_t* frame, size_t size)
{
    StreamClock& c = clocks_[track.stream_index];
    const std::optional<int64_t> file_time = file_ns ? std::optional<int64_t>(ns_to_90khz(*file_ns)) : std::nullopt;
    if (stream_type::is_bd_video(track.stream_type)) {
        if (!file_time)
            return std::nullopt;
        const FrameGrid& grid = track.frame_grid.grid;
        const auto taken = [&c](int64_t k) { return std::find(c.recent.begin(), c.recent.end(), k) != c.recent.end(); };
        // The nearest point no picture before has; where two share the
        // nearest (times off by more than half a frame), the nearer of the
        // free ones beside it.
        const int64_t nearest = grid.nearest(*file_time);
        int64_t k = nearest;
        for (int64_t d = 1; taken(k) && d <= int64_t(kRecentPictures); ++d) {
            const int64_t after = nearest + d, before = nearest - d;
            const bool before_nearer =
                std::abs(grid.point(before) - *file_time) < std::abs(grid.point(after) - *file_time);
            if (!taken(before_nearer ? before : after))
                k = before_nearer ? before : after;
            else if (!taken(before_nearer ? after : before))
                k = before_nearer ? after : before;
        }
        c.recent.push_back(k);
        if (c.recent.size() > kRecentPictures)
            c.recent.pop_front();
        return grid.point(k);
    }
    // A laced frame after the block's first has the time the block's first
    // and the lengths before give it; the clock has that, exactly, where it
    // runs.
    const FrameLength length = frame_length(track, streams[track.stream_index], frame, size);
    return c.audio.next(block_start || !c.audio.running() ? file_time : std::nullopt, length.samples, length.rate);
}

int64_t MkvDemuxer::precision_ticks() const
{
    return std::max<int64_t>(1, int64_t((__int128(timecode_scale) * 9 + 99999) / 100000));
}

void MkvDemuxer::reset_clocks()
{
    // One tick more than the precision, for the rounding of ns to ticks.
    clocks_.assign(streams.size(), StreamClock{AudioClock(precision_ticks() + 1), {}});
}

DecodeTimes* MkvDemuxer::decode_times_of(const PesPacket& p, bool add)
{
    for (auto& [pid, times] : decode_times_)
        if (pid == p.pid)
            return &times;
    if (!add)
        return nullptr;
    for (const auto& [number, track] : tracks)
        if (streams[track.stream_index].pid() == p.pid && stream_type::is_bd_video(track.stream_type)) {
            const VideoGrid& g = track.frame_grid;
            return &decode_times_.emplace_back(p.pid, DecodeTimes(g.grid.moved(int64_t(kShownLater)), g.delay)).second;
        }
    return nullptr;
}

void MkvDemuxer::send_arrival(const PesPacket& p, const PesTimes& t)
{
    if (t.has_pts) {
        const uint64_t decode = t.has_dts ? t.dts : t.pts;
        last_decode_ = last_decode_ ? clock::unwrap_pts(decode, *last_decode_) : int64_t(decode);
    }
    if (!last_decode_)
        return;
    const int64_t idle_from = arrival_.next();
    const int64_t at = arrival_.arrive(*last_decode_ * clock::kPcrPerPts, p.bytes.size());
    if (!on_pcr)
        return;
    // Where nothing is sent for a while (the file gives this packet a later
    // time than those before need), clock references go on 40 ms apart:
    // they may be no more than 100 ms apart.
    if (last_pcr_sent_)
        for (int64_t m = std::max(*last_pcr_sent_ + kPcrFillStep, idle_from); m + kLeastPcrStep <= at;
             m += kPcrFillStep) {
            last_pcr_sent_ = m;
            on_pcr(uint64_t(clock::wrap_pcr(m)));
        }
    // Packets come between two clock references, spread evenly: a few
    // milliseconds at least, since what the muxer makes of a packet (audio
    // converted to AC-3, frames split apart) can be larger than the packet.
    if (!last_pcr_sent_ || at - *last_pcr_sent_ >= kLeastPcrStep) {
        last_pcr_sent_ = at;
        on_pcr(uint64_t(clock::wrap_pcr(at)));
    }
}

PesBatch MkvDemuxer::read_pes_batch()
{
    // One packet at a time, each after the clock reference of its arrival.
    for (;;) {
        if (!held_.empty()) {
            PesPacket& p = held_.front();
            PesTimes t = read_pes_times(p.bytes.data(), p.bytes.size());
            DecodeTimes* times = t.has_pts && !t.has_dts ? decode_times_of(p, false) : nullptr;
            // (What waits behind a frame is bounded: a long stretch without
            // video lets it go with the times it has.)
            if (!times || times->held() > DecodeTimes::kLookahead || clusters_done_ || held_bytes_ > kMaxHeldBytes) {
                if (times) {
                    t.dts = times->take();
                    t.has_dts = add_decode_time(p, t.dts);
                }
                send_arrival(p, t);
                held_bytes_ -= p.bytes.size();
                PesBatch batch;
                batch.push_back(std::move(p));
                held_.pop_front();
                return batch;
            }
        }
        if (clusters_done_) {
            // A last clock reference once the last packet would have arrived:
            // the packets since the one before arrive by then.
            if (on_pcr && last_pcr_sent_ && arrival_.next() > *last_pcr_sent_) {
                last_pcr_sent_ = arrival_.next();
                on_pcr(uint64_t(clock::wrap_pcr(arrival_.next())));
            }
            return {};
        }
        PesBatch more = read_cluster_batch();
        if (more.empty())
            clusters_done_ = true;
        for (PesPacket& p : more) {
            const PesTimes t = read_pes_times(p.bytes.data(), p.bytes.size());
            if (t.has_pts && !t.has_dts)
                if (DecodeTimes* times = decode_times_of(p, true))
                    times->add(t.pts);
            held_bytes_ += p.bytes.size();
            held_.push_back(std::move(p));
        }
    }
}

PesBatch MkvDemuxer::read_cluster_batch()
{
    PesBatch batch;
    size_t bytes = 0;
    while (batch.empty() || bytes < kBatchBytes) {
        if (!in_cluster_) {
            if (next_cluster >= clusters.size())
                break;
            const EbmlElement& cluster = clusters[next_cluster].second;
            // Its first megabytes in view before its elements are listed:
            // their headers then come from the window its blocks are read in.
            source->view(uint64_t(cluster.data), size_t(std::min<uint64_t>(cluster.size, kClusterView)));
            current_time_ = cluster_timecode(cluster);
            current_children_ = children(cluster);
            next_child_ = 0;
            in_cluster_ = true;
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
