// ISO base media samples as PES packets: the tracks' streams, times on the
// frame grid, H.264 in start-code form, Blu-ray LPCM, the arrival clock.

#include "demux/mp4_demuxer.h"

#include "common/bytes.h"
#include "common/clock.h"
#include "common/error.h"
#include "common/stream_type.h"
#include "demux/es_parsers.h"
#include "demux/stream_details.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace velmora {

namespace {

// The clock references of the input: 10 ms apart at least, and 40 ms apart
// where no packet comes (as for Matroska).
constexpr int64_t kLeastPcrStep = 27000000 / 100;
constexpr int64_t kPcrFillStep = 27000000 / 25;
// The samples the scan reads at most for the first times of the tracks.
constexpr int kScanSamples = 20000;
// A larger sample is damage: no frame is this large.
constexpr size_t kMaxSample = size_t(64) << 20;

// PES header templates; bytes 9-13 take the PTS (and 14-18 the DTS).
constexpr uint8_t kVideoTemplate[] = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x84,
                                      0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01};
constexpr uint8_t kVideoDtsTemplate[] = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x84, 0xC0, 0x0A, 0x31,
                                         0x00, 0x01, 0x00, 0x01, 0x11, 0x00, 0x01, 0x00, 0x01};
// AC-3, E-AC-3 and DTS as a disc's own, with the extension's stream_id_extension.
constexpr uint8_t kAudioTemplate[] = {0x00, 0x00, 0x01, 0xBD, 0x00, 0x00, 0x84, 0x81, 0x08,
                                      0x21, 0x00, 0x01, 0x00, 0x01, 0x01, 0x81, 0x71};
// MPEG audio, LPCM and the converted audio: a PTS only.
constexpr uint8_t kPlainTemplate[] = {0x00, 0x00, 0x01, 0xBD, 0x00, 0x00, 0x84,
                                      0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01};
constexpr uint8_t kMpegAudioTemplate[] = {0x00, 0x00, 0x01, 0xC0, 0x00, 0x00, 0x84,
                                          0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01};

struct CodecRow {
    const char* codec;
    uint8_t stream_type;
    Mp4Demuxer::Carriage carriage;
};
constexpr CodecRow kCodecs[] = {
    {"h264", stream_type::video_h264, Mp4Demuxer::Carriage::video},
    {"mpeg2video", stream_type::video_mpeg2, Mp4Demuxer::Carriage::video},
    {"ac3", stream_type::audio_ac3, Mp4Demuxer::Carriage::frames},
    {"eac3", stream_type::audio_ac3plus, Mp4Demuxer::Carriage::frames},
    {"dts", stream_type::audio_dts, Mp4Demuxer::Carriage::frames},
    // Converted to AC-3 frame by frame, as from a transport stream.
    {"mp1", stream_type::audio_mpeg1, Mp4Demuxer::Carriage::frames},
    {"mp2", stream_type::audio_mpeg1, Mp4Demuxer::Carriage::frames},
    {"mp3", stream_type::audio_mpeg1, Mp4Demuxer::Carriage::frames},
};

// PCM as the disc's LPCM holds it: 16 or 24 bits, mono or stereo, at 48,
// 96 or 192 kHz. (Other layouts would need their channels put in the
// disc's order: they are converted.)
struct PcmRow {
    const char* codec;
    int bytes;
    bool little_endian;
};
constexpr PcmRow kLpcmCodecs[] = {
    {"pcm_s16le", 2, true},
    {"pcm_s16be", 2, false},
    {"pcm_s24le", 3, true},
    {"pcm_s24be", 3, false},
};

int lpcm_frequency_code(int rate)
{
    return rate == 48000    ? sampling_frequency::f48k
           : rate == 96000  ? sampling_frequency::f96k
           : rate == 192000 ? sampling_frequency::f192k
                            : 0;
}

using Wide = __int128;

// Times beyond this (90 kHz ticks: 141 days) are damage, not media; every
// sum of such times fits in 64 bits.
constexpr int64_t kMaxTicks = int64_t(1) << 40;

int64_t checked_ticks(Wide ticks)
{
    if (ticks > kMaxTicks || ticks < -kMaxTicks)
        throw Error("the MP4 file's time stamps are out of range");
    return int64_t(ticks);
}

// Rounds a / b to the nearest (b > 0).
Wide round_div(Wide a, Wide b) { return (a >= 0 ? a + b / 2 : a - b / 2) / b; }

// The box at `at` of the file's top level: its type and where it ends; none
// for a header that is not a box's.
struct Box {
    char type[5] = {};
    uint64_t end = 0;
};

std::optional<Box> read_box(InputReader& input, uint64_t at, uint64_t file_size)
{
    uint8_t h[16];
    if (file_size - at < 8 || input.read(at, h, 8) < 8)
        return std::nullopt;
    Box box;
    std::memcpy(box.type, h + 4, 4);
    for (int k = 0; k < 4; ++k)
        if (h[4 + k] < 0x20 || h[4 + k] > 0x7E)
            return std::nullopt;
    uint64_t size = bytes::be32(h);
    if (size == 1) { // a 64-bit largesize follows the type
        if (file_size - at < 16 || input.read(at + 8, h + 8, 8) < 8)
            return std::nullopt;
        size = (uint64_t(bytes::be32(h + 8)) << 32) | bytes::be32(h + 12);
        if (size < 16)
            return std::nullopt;
    } else if (size == 0) { // to the end of the file
        size = file_size - at;
    } else if (size < 8) {
        return std::nullopt;
    }
    box.end = size > UINT64_MAX - at ? UINT64_MAX : at + size;
    return box;
}

// The boxes on the way from the movie box to the sample tables.
bool holds_sample_tables(const char* type)
{
    for (const char* t : {"moov", "trak", "mdia", "minf", "stbl"})
        if (std::strcmp(type, t) == 0)
            return true;
    return false;
}

// A sample size (stsz) of a track that no file of this size holds: a table
// damaged to 2^32 - 1 bytes, say. Empty when every size fits.
std::string check_sample_sizes(InputReader& input, uint64_t from, uint64_t to, uint64_t file_size, int& track)
{
    for (uint64_t at = from; at + 8 <= to;) {
        const std::optional<Box> box = read_box(input, at, to);
        if (!box)
            return "";
        const uint64_t data = at + 8;
        if (std::strcmp(box->type, "trak") == 0)
            ++track;
        if (holds_sample_tables(box->type)) {
            if (std::string damage = check_sample_sizes(input, data, box->end, file_size, track); !damage.empty())
                return damage;
        } else if (std::strcmp(box->type, "stts") == 0 || std::strcmp(box->type, "ctts") == 0 ||
                   std::strcmp(box->type, "stsc") == 0) {
            // version and flags, entry_count, then the entries (whose first
            // field is a count of samples, or of chunks): each sample and
            // chunk takes a byte of the file at least.
            const uint64_t room = std::min(box->end, to) - data;
            const size_t entry = box->type[2] == 's' ? 12 : 8;
            std::vector<uint8_t> table(size_t(std::min<uint64_t>(room, file_size)));
            table.resize(input.read(data, table.data(), table.size()));
            const uint64_t entries = table.size() >= 8 ? bytes::be32(&table[4]) : 0;
            uint64_t samples = 0;
            for (uint64_t k = 0; k < entries && 8 + (k + 1) * entry <= table.size(); ++k)
                samples += box->type[2] == 's' ? 1 : bytes::be32(&table[8 + k * entry]);
            if (entries > (table.size() - std::min<size_t>(table.size(), 8)) / entry || samples > file_size)
                return "the MP4 file's sample table (" + std::string(box->type) + ") of track " +
                       std::to_string(track) + " is damaged: it lists more than the file holds";
        } else if (std::strcmp(box->type, "stco") == 0 || std::strcmp(box->type, "co64") == 0) {
            // version and flags, entry_count, then each chunk's offset.
            uint8_t h[8];
            const uint64_t room = std::min(box->end, to) - data;
            const size_t entry = box->type[0] == 'c' ? 8 : 4;
            if (room >= 8 && input.read(data, h, 8) == 8 && bytes::be32(h + 4) > (room - 8) / entry)
                return "the MP4 file's chunk table (" + std::string(box->type) + ") of track " + std::to_string(track) +
                       " lists more chunks than it holds";
        } else if (std::strcmp(box->type, "stsz") == 0 && box->end - data >= 12) {
            // version and flags, sample_size (one for all, or 0), sample_count, then each one's.
            uint8_t h[12];
            input.read(data, h, 12);
            const uint64_t one = bytes::be32(h + 4), count = bytes::be32(h + 8);
            const auto refuse = [&](uint64_t sample, uint64_t size) {
                return "the MP4 file's sample table of track " + std::to_string(track) + " gives sample " +
                       std::to_string(sample) + " a size of " + std::to_string(size) +
                       " bytes, more than the whole file holds";
            };
            if (one != 0 && count > 0 && one > file_size)
                return refuse(1, one);
            // (The reader would make room for every sample the table lists.)
            if (one != 0 ? count > file_size / one : count > (std::min(box->end, to) - data - 12) / 4)
                return "the MP4 file's sample table of track " + std::to_string(track) + " lists " +
                       std::to_string(count) + " samples, more than the file holds";
            std::vector<uint8_t> sizes(size_t(std::min<uint64_t>(count, (box->end - data - 12) / 4)) * 4);
            sizes.resize(input.read(data + 12, sizes.data(), sizes.size()));
            for (size_t k = 0; one == 0 && k + 4 <= sizes.size(); k += 4)
                if (bytes::be32(&sizes[k]) > file_size)
                    return refuse(k / 4 + 1, bytes::be32(&sizes[k]));
        }
        at = box->end;
    }
    return "";
}

} // namespace

std::string mp4_box_damage(InputReader& input)
{
    const uint64_t file_size = input.size();
    bool movie = false;
    for (uint64_t at = 0; at < file_size;) {
        const std::optional<Box> box = read_box(input, at, file_size);
        if (!box) {
            // Bytes that are no box after a whole movie are left to the
            // reader; before it, nothing can be found.
            if (movie)
                return "";
            return "the MP4 file is damaged at byte " + std::to_string(at) + ": no box begins there";
        }
        if (box->end > file_size)
            return std::string("the MP4 file is cut short: its ") + box->type + " box at byte " + std::to_string(at) +
                   " ends " + std::to_string(box->end - file_size) + " bytes past the end of the file";
        if (std::strcmp(box->type, "moov") == 0) {
            movie = true;
            int track = 0;
            if (std::string damage = check_sample_sizes(input, at, box->end, file_size, track); !damage.empty())
                return damage;
        }
        at = box->end;
    }
    if (!movie)
        return "the MP4 file has no movie box (moov), which holds its sample tables: it is cut short or was never "
               "closed (a recording stopped before it was finished)";
    return "";
}

void put_lpcm_header(uint8_t* to, size_t payload_bytes, int channel_assignment, int sampling_frequency,
                     int bits_per_sample)
{
    to[0] = uint8_t(payload_bytes >> 8);
    to[1] = uint8_t(payload_bytes);
    to[2] = uint8_t((channel_assignment << 4) | sampling_frequency);
    to[3] = uint8_t((bits_per_sample == 16 ? 1 : bits_per_sample == 20 ? 2 : 3) << 6);
}

Mp4Demuxer::Mp4Demuxer(InputKind kind_, std::unique_ptr<InputReader> input) : Demuxer(kind_, std::move(input)) {}

Mp4Demuxer::~Mp4Demuxer() = default;

int64_t Mp4Demuxer::to_ticks(const Track& track, int64_t units) const
{
    return checked_ticks(round_div(Wide(units) * track.media.time_base_num * 90000, track.media.time_base_den));
}

void Mp4Demuxer::add_track(const MediaTrack& media, uint16_t pid)
{
    Track track;
    track.media = media;
    uint8_t type = 0;
    for (const CodecRow& row : kCodecs)
        if (media.codec == row.codec) {
            type = row.stream_type;
            track.carriage = row.carriage;
        }
    if (media.kind == MediaTrack::Kind::audio && type == 0) {
        for (const PcmRow& row : kLpcmCodecs)
            if (media.codec == row.codec && lpcm_frequency_code(media.sample_rate) != 0 && media.channels >= 1 &&
                media.channels <= 2) {
                type = stream_type::audio_lpcm;
                track.carriage = Carriage::lpcm;
                track.pcm_bytes = row.bytes;
                track.pcm_little_endian = row.little_endian;
                track.lpcm_channels = 2; // a mono stream's second channel is silent
                track.lpcm_assignment = media.channels == 1 ? 1 : 3;
                track.lpcm_frequency = lpcm_frequency_code(media.sample_rate);
            }
    }
    EsEntry es = EsEntry::made_up(type, pid);
    es.mp4_codec = media.codec;
    es.language = media.language.size() == 3 && media.language != "und" ? media.language : "";
    es.width = media.width;
    es.height = media.height;
    es.channels = media.kind == MediaTrack::Kind::audio ? media.channels : 0;
    es.sample_rate = media.kind == MediaTrack::Kind::audio ? media.sample_rate : 0;
    es.bits_per_sample = media.bits_per_sample;
    if (track.carriage == Carriage::lpcm) {
        es.audio_presentation = media.channels == 1 ? audio_presentation::mono : audio_presentation::stereo;
        es.sampling_frequency = track.lpcm_frequency;
    }
    if (type == 0 && media.kind == MediaTrack::Kind::audio) {
        es.decoder_config = media.config;
        if (can_start_decoder(es))
            track.carriage = Carriage::converted;
    }
    if (type == stream_type::video_h264)
        track.avc = parse_avc_config(media.config);
    if (type == stream_type::video_mpeg2 && media.config.size() >= 4 && media.config[0] == 0 && media.config[1] == 0 &&
        media.config[2] == 1 && media.config[3] == 0xB3)
        track.sequence_header = media.config;
    // One unit of the time base, in ticks, rounded up.
    track.precision = std::max<int64_t>(
        1, int64_t((Wide(media.time_base_num) * 90000 + media.time_base_den - 1) / media.time_base_den));
    track.stream_index = streams.size();
    streams.push_back(std::move(es));
    tracks.push_back(std::move(track));
}

void Mp4Demuxer::scan()
{
    streams.clear();
    tracks.clear();
    chapters.clear();
    notices.clear();
    if (const std::string damage = mp4_box_damage(*source); !damage.empty())
        throw Error(damage);
    const MediaSourceFactory& factory = mp4_source_factory();
    if (!factory)
        throw Error(kNoMp4ReaderText);
    media_ = factory(*source);
    const std::vector<MediaTrack>& media_tracks = media_->tracks();
    for (size_t k = 0; k < media_tracks.size(); ++k) {
        if (media_tracks[k].time_base_num <= 0 || media_tracks[k].time_base_den <= 0)
            throw Error("the MP4 file's track " + std::to_string(k + 1) + " has no time scale");
        // Cover pictures and chapter tracks are none of the title's streams
        // (the chapters are read as chapters).
        if (media_tracks[k].not_media) {
            Track none;
            none.media = media_tracks[k];
            none.stream_index = SIZE_MAX;
            tracks.push_back(std::move(none));
            continue;
        }
        add_track(media_tracks[k], uint16_t(streams.size() + 1));
    }
    report_progress(20);
    time_video_tracks();
    report_progress(40);
    for (const MediaChapter& c : media_->chapters())
        if (c.time_base_num > 0 && c.time_base_den > 0)
            if (const Wide at = Wide(c.start) * c.time_base_num * 90000 / c.time_base_den; at >= 0 && at <= kMaxTicks)
                chapters.push_back({int64_t(at), c.name});
    for (const Track& t : tracks)
        if (t.carriage == Carriage::video)
            warn_of_video(t);
    first_pcr = 0;
    const int64_t duration_ticks = checked_ticks(Wide(std::max<int64_t>(media_->duration_us(), 0)) * 9 / 100);
    last_pcr = (duration_ticks + origin_) * clock::kPcrPerPts;
    presentation_seconds = double(media_->duration_us()) / 1e6;
    restart();
}

void Mp4Demuxer::time_video_tracks()
{
    // The first times of each track: the earliest sets the origin, and the
    // first pictures' the video's frame grid.
    std::vector<std::vector<int64_t>> times(tracks.size());
    std::vector<std::optional<int64_t>> first(tracks.size());
    std::vector<size_t> read;
    for (size_t k = 0; k < tracks.size(); ++k)
        if (tracks[k].carriage != Carriage::none)
            read.push_back(k);
    media_->keep_only(read);
    media_->rewind();
    const auto done = [&] {
        for (size_t k : read)
            if (!first[k] || (tracks[k].carriage == Carriage::video && times[k].size() < kTimedFrames))
                return false;
        return true;
    };
    MediaSample s;
    bool all = false;
    for (int n = 0; n < kScanSamples && !done(); ++n) {
        if (!media_->next(s)) {
            all = true;
            break;
        }
        if (s.track >= tracks.size())
            continue;
        const std::optional<int64_t> at = s.dts ? s.dts : s.pts;
        if (at && !first[s.track])
            first[s.track] = to_ticks(tracks[s.track], *at);
        if (tracks[s.track].carriage == Carriage::video && s.pts && times[s.track].size() < kTimedFrames)
            times[s.track].push_back(to_ticks(tracks[s.track], *s.pts));
    }
    int64_t earliest = 0;
    for (const auto& f : first)
        if (f)
            earliest = std::min(earliest, *f);
    origin_ = -earliest;
    for (size_t k = 0; k < tracks.size(); ++k) {
        Track& track = tracks[k];
        if (track.carriage != Carriage::video || times[k].empty())
            continue;
        VideoTiming t;
        t.precision = track.precision;
        t.first_times = times[k];
        t.all_times = all;
        if (track.avc) {
            const AvcParser sps(track.avc->parameter_sets.data(), track.avc->parameter_sets.size());
            if (sps.is_valid() && sps.fixed_frame_rate() && sps.time_scale() > 0 && sps.num_units_in_tick() > 0) {
                t.codec_num = 2 * int64_t(sps.num_units_in_tick()) * 90000;
                t.codec_den = sps.time_scale();
            }
            t.interlaced = sps.is_valid() && !sps.frame_mbs_only();
        } else if (!track.sequence_header.empty()) {
            const Mpeg2VideoParser sequence(track.sequence_header.data(), track.sequence_header.size());
            t.interlaced = sequence.is_valid() && !sequence.progressive();
        }
        track.grid = video_grid(t);
        std::vector<int64_t> shown = times[k];
        std::sort(shown.begin(), shown.end());
        for (size_t i = 1; i < shown.size(); ++i)
            if (const int64_t step = shown[i] - shown[i - 1]; step > 0) {
                track.shortest_shown = track.shortest_shown ? std::min(track.shortest_shown, step) : step;
                track.longest_shown = std::max(track.longest_shown, step);
            }
        // A rate that changes past the first pictures (a phone's) keeps the
        // file's times: moved to one grid, its pictures would move by up to
        // half a frame.
        const MediaTrack& m = track.media;
        if (m.shortest_step > 0 && m.longest_step > m.shortest_step + 1 &&
            double(m.longest_step) > double(m.shortest_step) * 1.01)
            track.grid = VideoGrid{};
    }
}

void Mp4Demuxer::warn_of_video(const Track& track)
{
    const EsEntry& e = streams[track.stream_index];
    const MediaTrack& m = track.media;
    if (m.rotation == 90 || m.rotation == 270 || m.rotation == 180) {
        notices.push_back(stream_label(e) + " is to be shown turned by " + std::to_string(m.rotation) +
                          " degrees (the file's display matrix), which a disc cannot say: a player shows it as it is "
                          "coded, " +
                          (m.rotation == 180 ? "upside down" : "on its side"));
    }
    const bool variable = m.shortest_step > 0 && m.longest_step > m.shortest_step + 1 &&
                          double(m.longest_step) > double(m.shortest_step) * 1.01;
    if (variable || (!track.grid.on_frames && track.shortest_shown > 0)) {
        // The rates the first pictures are shown at, where they differ;
        // else those of the whole track's decode times.
        const bool shown_vary = double(track.longest_shown) > double(track.shortest_shown) * 1.01;
        const double unit = shown_vary ? 1.0 / 90000 : double(m.time_base_num) / double(m.time_base_den);
        const double shortest = double(shown_vary ? track.shortest_shown : m.shortest_step);
        const double longest = double(shown_vary ? track.longest_shown : m.longest_step);
        char range[96];
        std::snprintf(range, sizeof range, "%.3g to %.3g frames a second", 1.0 / (longest * unit),
                      1.0 / (shortest * unit));
        notices.push_back(stream_label(e) + " has a variable frame rate (" + range +
                          "): a disc's video has one rate, so a player may show it unevenly or refuse the title");
    }
}

void Mp4Demuxer::restart()
{
    std::vector<size_t> read;
    for (size_t k = 0; k < tracks.size(); ++k)
        if (tracks[k].carriage != Carriage::none &&
            (kept_pids.empty() || kept(uint16_t(streams[tracks[k].stream_index].pid()))))
            read.push_back(k);
    media_->keep_only(read);
    media_->rewind();
    for (Track& t : tracks) {
        t.pcm_pending.clear();
        t.pcm_start.reset();
        t.pcm_samples = 0;
    }
    ready_.clear();
    samples_done_ = false;
    arrival_ = ArrivalSchedule(std::max<int64_t>(first_pcr, 0));
    last_decode_.reset();
    last_pcr_sent_.reset();
}

void Mp4Demuxer::seek_to_pcr(int64_t pcr)
{
    if (pcr == -1 && media_)
        restart();
}

void Mp4Demuxer::take_sample(const MediaSample& s)
{
    if (s.track >= tracks.size() || s.size == 0 || s.size > kMaxSample)
        return;
    Track& track = tracks[s.track];
    if (track.carriage == Carriage::none)
        return;
    const EsEntry& es = streams[track.stream_index];
    const std::optional<int64_t> file_pts = s.pts ? s.pts : s.dts;
    if (!file_pts)
        return; // (the reader gives every sample of an ISO file its times)
    int64_t pts = to_ticks(track, *file_pts);
    std::optional<int64_t> dts = s.dts ? std::optional<int64_t>(to_ticks(track, *s.dts)) : std::nullopt;
    if (track.carriage == Carriage::video && track.grid.on_frames) {
        const FrameGrid& g = track.grid.grid;
        pts = g.point(g.nearest(pts));
        if (dts)
            dts = g.point(g.nearest(*dts));
    }
    if (track.carriage == Carriage::lpcm) {
        add_lpcm(track, s, pts);
        return;
    }
    const auto out_time = [this](int64_t ticks) { return clock::wrap_pts(uint64_t(ticks + origin_ + kShownLater)); };
    PesPacket p;
    p.pid = es.pid();
    if (track.carriage == Carriage::video) {
        const bool with_dts = dts && *dts < pts;
        if (with_dts) {
            p.bytes.assign(std::begin(kVideoDtsTemplate), std::end(kVideoDtsTemplate));
            clock::put_pes_time(&p.bytes[9], out_time(pts), 0x3);
            clock::put_pes_time(&p.bytes[14], out_time(*dts), 0x1);
        } else {
            p.bytes.assign(std::begin(kVideoTemplate), std::end(kVideoTemplate));
            clock::put_pes_time(&p.bytes[9], out_time(pts), 0x2);
        }
        if (track.avc) {
            // Blu-ray players decode start-code form only. (An ISO file's
            // samples are always length-prefixed: a NAL unit of 256 to 511
            // bytes begins 00 00 01, like a start code.)
            p.bytes.reserve(p.bytes.size() + s.size + track.avc->parameter_sets.size() + 16);
            if (!avc_frame_to_annex_b(s.data, s.size, *track.avc, s.key, p.bytes))
                return;
        } else {
            const std::vector<uint8_t>& header = track.sequence_header;
            if (s.key && !header.empty() && !(s.size >= 4 && std::memcmp(s.data, header.data(), 4) == 0))
                p.bytes.insert(p.bytes.end(), header.begin(), header.end());
            p.append(s.data, s.size);
        }
    } else {
        const bool disc_audio = es.stream_type() == stream_type::audio_ac3 ||
                                es.stream_type() == stream_type::audio_ac3plus ||
                                es.stream_type() == stream_type::audio_dts;
        if (disc_audio)
            p.bytes.assign(std::begin(kAudioTemplate), std::end(kAudioTemplate));
        else if (es.stream_type() == stream_type::audio_mpeg1)
            p.bytes.assign(std::begin(kMpegAudioTemplate), std::end(kMpegAudioTemplate));
        else
            p.bytes.assign(std::begin(kPlainTemplate), std::end(kPlainTemplate));
        clock::put_pes_time(&p.bytes[9], out_time(pts), 0x2);
        p.append(s.data, s.size);
    }
    p.set_packet_length();
    if (on_pts)
        on_pts(read_pes_times(p.bytes.data(), p.bytes.size()).pts, p.pid);
    ready_.push_back(std::move(p));
}

void Mp4Demuxer::add_lpcm(Track& track, const MediaSample& s, int64_t pts)
{
    const int channels = std::max(1, track.media.channels);
    const int rate = track.media.sample_rate;
    const size_t in_frame = size_t(track.pcm_bytes) * size_t(channels);
    const size_t samples = s.size / in_frame;
    // Where the samples waiting so far end; a sample that starts elsewhere
    // (a gap, a jump) starts a new run of frames.
    if (track.pcm_start) {
        const int64_t have =
            track.pcm_samples + int64_t(track.pcm_pending.size()) / (int64_t(track.pcm_bytes) * track.lpcm_channels);
        const int64_t expected = *track.pcm_start + int64_t(round_div(Wide(have) * 90000, rate));
        if (std::abs(pts - expected) > 90) { // 1 ms
            flush_lpcm(track);
            track.pcm_start.reset();
        }
    }
    if (!track.pcm_start) {
        track.pcm_start = pts;
        track.pcm_samples = 0;
    }
    // Big-endian samples, every channel slot filled (a mono stream's second one silent).
    const size_t out_bytes = size_t(track.pcm_bytes);
    std::vector<uint8_t>& out = track.pcm_pending;
    const size_t old = out.size();
    out.resize(old + samples * out_bytes * size_t(track.lpcm_channels), 0);
    uint8_t* to = out.data() + old;
    for (size_t k = 0; k < samples; ++k) {
        for (int c = 0; c < track.lpcm_channels; ++c, to += out_bytes) {
            if (c >= channels)
                continue;
            const uint8_t* from = s.data + k * in_frame + size_t(c) * out_bytes;
            for (size_t b = 0; b < out_bytes; ++b)
                to[b] = track.pcm_little_endian ? from[out_bytes - 1 - b] : from[b];
        }
    }
    // Whole 5 ms frames go out; the rest waits for the next sample.
    const size_t frame_bytes = size_t(rate / 200) * out_bytes * size_t(track.lpcm_channels);
    size_t taken = 0;
    while (out.size() - taken >= frame_bytes) {
        PesPacket p;
        p.pid = streams[track.stream_index].pid();
        p.bytes.assign(std::begin(kPlainTemplate), std::end(kPlainTemplate));
        const int64_t at = *track.pcm_start + int64_t(round_div(Wide(track.pcm_samples) * 90000, rate));
        clock::put_pes_time(&p.bytes[9], clock::wrap_pts(uint64_t(at + origin_ + kShownLater)), 0x2);
        uint8_t header[4];
        put_lpcm_header(header, frame_bytes, track.lpcm_assignment, track.lpcm_frequency, track.pcm_bytes * 8);
        p.append(header, 4);
        p.append(out.data() + taken, frame_bytes);
        p.set_packet_length();
        ready_.push_back(std::move(p));
        taken += frame_bytes;
        track.pcm_samples += rate / 200;
    }
    out.erase(out.begin(), out.begin() + std::ptrdiff_t(taken));
}

void Mp4Demuxer::flush_lpcm(Track& track)
{
    if (track.pcm_pending.empty() || !track.pcm_start)
        return;
    PesPacket p;
    p.pid = streams[track.stream_index].pid();
    p.bytes.assign(std::begin(kPlainTemplate), std::end(kPlainTemplate));
    const int64_t at = *track.pcm_start + int64_t(round_div(Wide(track.pcm_samples) * 90000, track.media.sample_rate));
    clock::put_pes_time(&p.bytes[9], clock::wrap_pts(uint64_t(at + origin_ + kShownLater)), 0x2);
    uint8_t header[4];
    put_lpcm_header(header, track.pcm_pending.size(), track.lpcm_assignment, track.lpcm_frequency, track.pcm_bytes * 8);
    p.append(header, 4);
    p.append(track.pcm_pending.data(), track.pcm_pending.size());
    p.set_packet_length();
    ready_.push_back(std::move(p));
    track.pcm_samples += int64_t(track.pcm_pending.size()) / (int64_t(track.pcm_bytes) * track.lpcm_channels);
    track.pcm_pending.clear();
}

void Mp4Demuxer::send_arrival(const PesPacket& p)
{
    const PesTimes t = read_pes_times(p.bytes.data(), p.bytes.size());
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
    // Where nothing is sent for a while, clock references go on 40 ms apart:
    // they may be no more than 100 ms apart.
    if (last_pcr_sent_)
        for (int64_t m = std::max(*last_pcr_sent_ + kPcrFillStep, idle_from); m + kLeastPcrStep <= at;
             m += kPcrFillStep) {
            last_pcr_sent_ = m;
            on_pcr(uint64_t(clock::wrap_pcr(m)));
        }
    if (!last_pcr_sent_ || at - *last_pcr_sent_ >= kLeastPcrStep) {
        last_pcr_sent_ = at;
        on_pcr(uint64_t(clock::wrap_pcr(at)));
    }
}

PesBatch Mp4Demuxer::read_pes_batch()
{
    // One packet at a time, each after the clock reference of its arrival.
    for (;;) {
        if (!ready_.empty()) {
            PesBatch batch;
            batch.push_back(std::move(ready_.front()));
            ready_.pop_front();
            send_arrival(batch.front());
            return batch;
        }
        if (samples_done_ || !media_) {
            // A last clock reference once the last packet would have arrived.
            if (on_pcr && last_pcr_sent_ && arrival_.next() > *last_pcr_sent_) {
                last_pcr_sent_ = arrival_.next();
                on_pcr(uint64_t(clock::wrap_pcr(arrival_.next())));
            }
            return {};
        }
        MediaSample s;
        if (!media_->next(s)) {
            samples_done_ = true;
            for (Track& t : tracks)
                if (t.carriage == Carriage::lpcm)
                    flush_lpcm(t);
            continue;
        }
        take_sample(s);
    }
}

} // namespace velmora
