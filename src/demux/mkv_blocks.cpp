// Matroska clusters and blocks as PES packets: each frame timed, H.264 in
// start-code form, and the packets handed out in the order they arrive, each
// after the clock reference of its arrival.

#include "demux/mkv_demuxer.h"

#include "common/clock.h"
#include "common/pes_times.h"
#include "common/stream_type.h"
#include "demux/mkv_block_frames.h"
#include "demux/mkv_frame_lengths.h"
#include "demux/mkv_parts.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <tuple>

namespace velmora {

namespace {

// The clock references a Matroska input's packets are timed by: 10 ms apart
// at least.
constexpr int64_t kLeastPcrStep = 27000000 / 100;
// and 40 ms apart where no packet comes,
constexpr int64_t kPcrFillStep = 27000000 / 25;
// for as long as a still picture may stay on screen (the muxer takes the
// clock that runs on for a pause). A longer gap in the file's times is a
// jump: its far side gets one reference, which the muxer splices on as it
// does a transport stream's clock jump.
constexpr int64_t kLongestPause = 60 * int64_t(27000000);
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

} // namespace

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
        if (!block || block->size > mkv::kMaxBlock)
            continue;
        mkv::BlockBytes data;
        std::tie(data.data, data.size) = data_in_place(*block, mkv::kMaxBlock);
        const auto parsed = mkv::parse_block(data, t, timecode_scale, find);
        if (!parsed)
            continue;
        const Track* track = read_track(parsed->track_number);
        for (const mkv::FrameSpan& f : parsed->frames) {
            if (f.start_ns == mkv::kNoTime)
                continue;
            int64_t d = track ? mkv::audio_frame_ns(track->stream_type, data.data + f.offset, f.length) : -1;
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
    if (start_ns == mkv::kNoTime)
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
    if (block.size > mkv::kMaxBlock)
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
    mkv::BlockBytes data;
    std::tie(data.data, data.size) = data_in_place(block, mkv::kMaxBlock);
    const auto parsed =
        mkv::parse_block(data, cluster_time, timecode_scale, [this](uint64_t n) { return read_track(n); });
    if (!parsed)
        return;
    const Track* track = read_track(parsed->track_number);
    if (!track)
        return;
    const bool key = simple ? parsed->key : key_in_group;
    const uint16_t pid = streams[track->stream_index].pid();
    for (const mkv::FrameSpan& f : parsed->frames) {
        if (f.length == 0)
            continue;
        const uint8_t* frame = data.data + f.offset;
        if (track->stream_type == stream_type::sub_pg) {
            add_graphics_segments(frame, f.length, pid, f.start_ns, batch);
            continue;
        }
        const std::optional<int64_t> ticks =
            frame_ticks(*track, f.start_ns == mkv::kNoTime ? std::nullopt : std::optional<int64_t>(f.start_ns),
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
            if (track->encoded_video)
                packet.bytes.assign(std::begin(kVideoTemplate), std::end(kVideoTemplate));
            else if (!ticks)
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
    if (stream_type::is_bd_video(track.stream_type) || track.encoded_video) {
        if (!file_time)
            return std::nullopt;
        const FrameGrid& grid = track.frame_grid.grid;
        const auto taken = [&c](int64_t k) {
            return std::binary_search(c.recent_sorted.begin(), c.recent_sorted.end(), k);
        };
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
        c.recent_sorted.insert(std::upper_bound(c.recent_sorted.begin(), c.recent_sorted.end(), k), k);
        if (c.recent.size() > kRecentPictures) {
            c.recent_sorted.erase(std::lower_bound(c.recent_sorted.begin(), c.recent_sorted.end(), c.recent.front()));
            c.recent.pop_front();
        }
        return grid.point(k);
    }
    // A laced frame after the block's first has the time the block's first
    // and the lengths before give it; the clock has that, exactly, where it
    // runs.
    const mkv::FrameLength length = mkv::frame_length(track, streams[track.stream_index], frame, size);
    return c.audio.next(block_start || !c.audio.running() ? file_time : std::nullopt, length.samples, length.rate);
}

int64_t MkvDemuxer::precision_ticks() const
{
    return std::max<int64_t>(1, int64_t((__int128(timecode_scale) * 9 + 99999) / 100000));
}

void MkvDemuxer::reset_clocks()
{
    // One tick more than the precision, for the rounding of ns to ticks.
    clocks_.assign(streams.size(), StreamClock{AudioClock(precision_ticks() + 1), {}, {}});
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
    if (last_pcr_sent_ && at - *last_pcr_sent_ <= kLongestPause)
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