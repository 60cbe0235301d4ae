#include "author/text_streams.h"

#include "author/bdav_muxer.h"
#include "author/dvb_subtitles/subtitle_conversion.h"
#include "author/text_subtitles/text_subtitle_conversion.h"
#include "author/title_parts.h"
#include "common/clock.h"
#include "common/pes_times.h"
#include "common/error.h"
#include "common/stream_type.h"
#include "demux/mkv_demuxer.h"
#include "demux/probe.h"
#include "demux/stream_details.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

namespace velmora {

namespace {

// A .sup file's display sets go to the muxer as far ahead of the input's
// clock as the text subtitle conversion's.
constexpr uint64_t kLead = uint64_t(TextSubtitleConversion::kLead);
// The first packets read for a title's start, which side files are timed from.
constexpr size_t kStartPackets = 1000;
// A picture lasts at least this long past the video's last time stamp.
constexpr uint64_t kLastPicture = clock::k90kHz / 25;

// The earliest presentation time among the first packets of the selected
// audio and video: where a player's time 0 of the title is, which a side
// file's cues count from (as ffmpeg's and mpv's start time).
std::optional<uint64_t> start_of(Demuxer& demuxer, const std::vector<EsEntry>& in_streams)
{
    std::vector<bool> timed(0x2000, false);
    for (const EsEntry& e : in_streams)
        if (stream_type::is_video(e.stream_type()) || stream_type::is_bd_audio(e.stream_type()) ||
            e.stream_type() == stream_type::audio_mpeg1 || e.stream_type() == stream_type::audio_mpeg2 ||
            e.stream_type() == stream_type::audio_aac_adts || e.stream_type() == stream_type::audio_aac_latm)
            timed[e.pid() & 0x1FFF] = true;
    std::optional<uint64_t> start;
    demuxer.seek_to_pcr(-1);
    for (size_t read = 0; read < kStartPackets;) {
        const PesBatch batch = demuxer.read_pes_batch();
        if (batch.empty())
            break;
        for (const PesPacket& p : batch) {
            ++read;
            if (!timed[p.pid & 0x1FFF])
                continue;
            if (const auto h = parse_pes_header(p); h && h->has_pts())
                if (!start || clock::pts_difference(h->pts(), *start) < 0)
                    start = h->pts();
        }
    }
    demuxer.seek_to_pcr(-1);
    return start;
}

constexpr uint8_t kPresentationComposition = 0x16;

// A .sup file's display sets of the span (by the time of each one's
// composition segment), moved onto the clip's clock: the span's start at
// `origin`.
std::deque<PesPacket> graphics_of(const SideSubtitleStream& side, uint64_t origin, const TitleSpan& span)
{
    std::unique_ptr<Demuxer> file = open_sup_file(side.path);
    std::deque<PesPacket> out;
    const uint64_t from = uint64_t(span.from_ms) * 90;
    const uint64_t shift = clock::wrap_pts(origin - from);
    bool in_span = span.from_ms == 0;
    file->seek_to_pcr(-1);
    for (PesBatch batch = file->read_pes_batch(); !batch.empty(); batch = file->read_pes_batch())
        for (PesPacket& p : batch) {
            const auto h = parse_pes_header(p);
            if (!h || !h->has_pts())
                continue;
            const size_t payload = 9 + size_t(p.bytes.size() > 8 ? p.bytes[8] : 0);
            if (payload < p.bytes.size() && p.bytes[payload] == kPresentationComposition)
                in_span = h->pts() >= from && (!span.until_ms || h->pts() < uint64_t(*span.until_ms) * 90);
            if (!in_span)
                continue;
            clock::replace_pes_time(p.bytes.data() + 9, clock::wrap_pts(h->pts() + shift));
            if (h->has_dts())
                clock::replace_pes_time(p.bytes.data() + 14, clock::wrap_pts(h->dts() + shift));
            p.pid = side.pid;
            out.push_back(std::move(p));
        }
    return out;
}

// The cues of a side file shown in the span: one that begins before it
// shows from its start.
textsub::TextTrack in_span(const textsub::TextTrack& track, const TitleSpan& span)
{
    if (span.from_ms == 0 && !span.until_ms)
        return track;
    textsub::TextTrack part = track;
    part.events.clear();
    for (const textsub::TextEvent& e : track.events) {
        const int64_t end = e.start_ms + e.duration_ms;
        if (end <= span.from_ms || (span.until_ms && e.start_ms >= *span.until_ms))
            continue;
        textsub::TextEvent& kept = part.events.emplace_back(e);
        if (kept.start_ms < span.from_ms) {
            kept.start_ms = span.from_ms;
            kept.duration_ms = end - span.from_ms;
        }
    }
    return part;
}

// An event's chunk with another ReadOrder (its first field).
std::string with_read_order(const std::string& chunk, size_t order)
{
    const size_t comma = chunk.find(',');
    return std::to_string(order) + (comma == std::string::npos ? std::string(",") : chunk.substr(comma));
}

// The input's text track of a PID, drawn in `style`: of each part of a
// joined input, their cues one after the other (their clocks continue), the
// fonts of them all.
std::optional<textsub::TextTrack> input_text_track(const Demuxer& demuxer, uint16_t pid,
                                                   const textsub::SubtitleStyle& style)
{
    std::optional<textsub::TextTrack> whole;
    bool joined = false;
    for (const Demuxer* part : demuxer_parts(demuxer)) {
        std::optional<textsub::TextTrack> track = part->text_track(pid, style);
        if (!track)
            continue;
        if (!whole) {
            whole = std::move(track);
            continue;
        }
        for (textsub::TextEvent& e : track->events)
            whole->events.push_back(std::move(e));
        for (textsub::FontAttachment& font : track->fonts)
            if (std::none_of(whole->fonts.begin(), whole->fonts.end(),
                             [&](const textsub::FontAttachment& f) { return f.name == font.name; }))
                whole->fonts.push_back(std::move(font));
        for (std::string& problem : track->problems)
            whole->problems.push_back(std::move(problem));
        joined = true;
    }
    // (libass takes a second event of a ReadOrder for a copy of the first.)
    if (joined)
        for (size_t k = 0; k < whole->events.size(); ++k)
            whole->events[k].chunk = with_read_order(whole->events[k].chunk, k);
    return whole;
}

uint64_t decode_time(const PesPacket& p)
{
    const PesTimes t = read_pes_times(p.bytes.data(), p.bytes.size());
    return t.has_dts ? t.dts : t.pts;
}

EsEntry side_entry(const SideSubtitleStream& side)
{
    EsEntry e = EsEntry::made_up(stream_type::sub_pg, side.pid);
    e.language = side.language;
    return e;
}

std::string side_label(const SideSubtitleStream& side)
{
    char pid[16];
    std::snprintf(pid, sizeof pid, "0x%04X", side.pid);
    return side.path + " (PID " + pid + ")";
}

// The rendering thread goes ahead in steps of this much of the track (what
// the conversion hands over at a clock reference comes up to a step later
// than it would on the muxer's thread), and holds at most this much of
// display sets the muxer has not taken.
constexpr int64_t kStepMs = 100;
constexpr size_t kMaxAheadBytes = size_t(4) << 20;
// It stops this far before where the input's last clock reference says the
// title ends; the rest is rendered when the title's end is known.
constexpr int64_t kEndMarginMs = 5000;

} // namespace

// A text stream's conversion, run on a thread of its own ahead of the
// muxer: what it hands over at the clock origin + t (t a step's multiple
// up to limit_ms) is made there, the rest on the caller's thread as it asks
// for it. Without a limit (an input with no clock references) everything is
// made on the caller's thread.
class StageAhead {
public:
    StageAhead(std::unique_ptr<TextSubtitleConversion> stage, uint64_t origin, int64_t limit_ms)
        : stage_(std::move(stage)), origin_(origin), limit_ms_(limit_ms)
    {
        if (limit_ms_ > 0)
            thread_ = std::thread([this] { run(); });
    }
    ~StageAhead()
    {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }
    StageAhead(const StageAhead&) = delete;
    StageAhead& operator=(const StageAhead&) = delete;

    // The packets the conversion hands over once the input's clock reached
    // `clock` (90 kHz), waiting for the thread where it has not come so far.
    std::vector<PesPacket> take(uint64_t clock)
    {
        if (!thread_.joinable())
            return stage_->advance(clock);
        const int64_t needed_ms = clock::pts_difference(clock, origin_) / 90;
        std::vector<PesPacket> out;
        std::unique_lock lock(mutex_);
        for (;;) {
            // (A full queue holds only what is due: it is emptied first.)
            const auto ready = [&] { return done_ms_ >= needed_ms || finished_ || queued_bytes_ >= kMaxAheadBytes; };
            if (!ready()) {
                taker_waits_ = true;
                changed_.wait(lock, ready);
                taker_waits_ = false;
            }
            if (error_)
                std::rethrow_exception(error_);
            while (!queue_.empty() && queue_.front().at_ms <= needed_ms) {
                for (PesPacket& p : queue_.front().packets) {
                    queued_bytes_ -= p.bytes.size();
                    out.push_back(std::move(p));
                }
                queue_.pop_front();
            }
            // The thread goes on once half the room is free again (not at
            // every clock reference: the two would take turns on the lock).
            if (maker_waits_ && queued_bytes_ < kMaxAheadBytes / 2)
                changed_.notify_all();
            if (done_ms_ >= needed_ms)
                return out;
            if (finished_)
                break;
        }
        // Past where the thread stopped: made here (it is done with the stage).
        lock.unlock();
        for (PesPacket& p : stage_->advance(clock))
            out.push_back(std::move(p));
        return out;
    }

    // The rest up to the title's end, once the thread is done.
    std::vector<PesPacket> finish(uint64_t end)
    {
        std::vector<PesPacket> out;
        if (thread_.joinable()) {
            {
                std::unique_lock lock(mutex_);
                ahead_unbounded_ = true; // nothing more is taken until it ends
                changed_.notify_all();
                changed_.wait(lock, [&] { return finished_; });
            }
            thread_.join();
            if (error_)
                std::rethrow_exception(error_);
            for (Batch& batch : queue_)
                for (PesPacket& p : batch.packets)
                    out.push_back(std::move(p));
            queue_.clear();
        }
        for (PesPacket& p : stage_->finish(end))
            out.push_back(std::move(p));
        return out;
    }

    // (Once finish returned.)
    const std::vector<std::string>& warnings() const { return stage_->warnings(); }

private:
    // What the conversion handed over at the clock origin + at_ms.
    struct Batch {
        int64_t at_ms = 0;
        std::vector<PesPacket> packets;
    };

    void run()
    {
        try {
            for (int64_t ms = std::min(kStepMs, limit_ms_);; ms = std::min(ms + kStepMs, limit_ms_)) {
                std::vector<PesPacket> made = stage_->advance(clock::wrap_pts(origin_ + uint64_t(ms) * 90));
                size_t bytes = 0;
                for (const PesPacket& p : made)
                    bytes += p.bytes.size();
                std::unique_lock lock(mutex_);
                const auto room = [&] { return stop_ || ahead_unbounded_ || queued_bytes_ < kMaxAheadBytes; };
                if (!room()) {
                    maker_waits_ = true;
                    changed_.wait(lock, room);
                    maker_waits_ = false;
                }
                if (stop_)
                    break;
                if (!made.empty()) {
                    queued_bytes_ += bytes;
                    queue_.push_back({ms, std::move(made)});
                }
                done_ms_ = ms;
                const bool wake = taker_waits_;
                lock.unlock();
                if (wake)
                    changed_.notify_all();
                if (ms >= limit_ms_)
                    break;
            }
        } catch (...) {
            const std::lock_guard lock(mutex_);
            error_ = std::current_exception();
        }
        {
            const std::lock_guard lock(mutex_);
            finished_ = true;
        }
        changed_.notify_all();
    }

    std::unique_ptr<TextSubtitleConversion> stage_;
    const uint64_t origin_;
    const int64_t limit_ms_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Batch> queue_;
    size_t queued_bytes_ = 0;
    int64_t done_ms_ = std::numeric_limits<int64_t>::min(); // what is handed over up to origin + this is queued
    bool finished_ = false, stop_ = false, ahead_unbounded_ = false;
    bool taker_waits_ = false, maker_waits_ = false; // who waits on changed_
    std::exception_ptr error_;
    std::thread thread_; // last: it starts once everything above exists
};

std::unique_ptr<Demuxer> open_sup_file(const std::string& path)
{
    std::unique_ptr<InputReader> input = open_file_reader(path);
    uint8_t head[2] = {};
    if (input->read(0, head, 2) != 2 || head[0] != 'P' || head[1] != 'G')
        throw Error("not a presentation graphics (.sup) file: it does not begin with a \"PG\" record");
    std::unique_ptr<Demuxer> file = make_demuxer(InputKind::GraphicsStream, std::move(input));
    file->source_path = path;
    file->scan();
    return file;
}

void apply_text_choice(InputCatalogue& catalogue)
{
    if (textsub::text_renderer_factory())
        return;
    for (StreamInfo& s : catalogue.streams)
        if (s.text_cues >= 0 && s.selected > 0) {
            s.selected = 0;
            s.reason = kNoTextRenderer;
        }
}

textsub::RenderFrame render_frame(const std::vector<EsEntry>& streams)
{
    textsub::RenderFrame frame;
    for (const EsEntry& e : streams)
        if (stream_type::is_video(e.stream_type()) && e.width > 0 && e.height > 0) {
            frame.width = e.width;
            frame.height = e.height;
            const double shown = e.aspect_ratio == aspect_ratio::a16_9  ? 16.0 / 9.0
                                 : e.aspect_ratio == aspect_ratio::a4_3 ? 4.0 / 3.0
                                                                        : 0;
            const double stored = double(e.width) / double(e.height);
            // HD pictures of square pixels keep them (1920x1080 is 16:9 as it is).
            if (shown > 0 && std::abs(shown / stored - 1.0) > 0.01)
                frame.pixel_aspect = shown / stored;
            break;
        }
    return frame;
}

TitleSubtitles::TitleSubtitles(const JobContext& job, Demuxer& demuxer, std::vector<EsEntry>& in_streams,
                               const std::vector<SideSubtitleStream>& side, const textsub::SubtitleStyle& style,
                               const TitleSpan& span)
{
    for (const EsEntry& e : in_streams)
        if (stream_type::is_bd_video(e.stream_type())) {
            video_pid_ = e.pid();
            break;
        }
    const textsub::RenderFrame frame = render_frame(in_streams);
    // Where the input's clock says the title ends (90 kHz), which the
    // rendering threads stop short of.
    const std::optional<uint64_t> end =
        demuxer.last_pcr >= 0 ? std::optional<uint64_t>(clock::pts_of_pcr(uint64_t(demuxer.last_pcr))) : std::nullopt;
    // `track`: the cues the clip shows, of a track that holds cues or not;
    // `notices`: what its reader said. `zero`: the PTS of the track's time
    // 0; `origin`: of the clip's first time it shows (the same but in a
    // later clip of a title).
    const auto add_text = [&](const std::string& label, const textsub::TextTrack& track, bool holds_cues,
                              const std::vector<std::string>& notices, uint16_t pid, uint64_t zero, uint64_t origin) {
        Stream s;
        s.label = label;
        s.notices = notices;
        try {
            // (Its reader said so, where it said anything.)
            if (!holds_cues)
                throw Error(s.notices.empty() ? "it holds no cues" : "");
            std::unique_ptr<TextSubtitleConversion> stage = make_text_subtitle_conversion(track, frame, pid, zero);
            if (!stage)
                throw Error(kNoTextRenderer);
            stage->set_label(label);
            const int64_t limit_ms = end ? clock::pts_difference(*end, origin) / 90 - kEndMarginMs : 0;
            s.stage = std::make_unique<StageAhead>(std::move(stage), origin, limit_ms);
        } catch (const std::exception& e) {
            for (const std::string& notice : s.notices)
                job.report(ProgressKind::stream_notice, -1, (label + ": " + notice).c_str());
            const std::string why = e.what();
            job.report(ProgressKind::stream_notice, -1,
                       (label + " is not written" + (why.empty() ? "" : ": " + why)).c_str());
            return false;
        }
        streams_.push_back(std::move(s));
        return true;
    };

    // The input's own text tracks: shown at the file's times.
    for (EsEntry& e : in_streams) {
        const std::optional<textsub::TextTrack> track =
            is_text_subtitle(e) ? input_text_track(demuxer, e.pid(), style) : std::nullopt;
        if (!track)
            continue;
        const uint64_t zero = demuxer.kind == InputKind::Matroska ? MkvDemuxer::kShownLater : 0;
        if (add_text(stream_label(e), *track, !track->events.empty(), track->problems, e.pid(), zero, zero)) {
            const std::string language = e.language;
            make_graphics_entry(e);
            e.language = language;
        }
    }
    // Side files: their time 0 is the title's start, their cues those of
    // the clip's span (what their readers said is said with the first clip).
    if (side.empty())
        return;
    const uint64_t origin = start_of(demuxer, in_streams).value_or(0);
    const uint64_t zero = clock::wrap_pts(origin - uint64_t(span.from_ms) * 90);
    for (const SideSubtitleStream& s : side) {
        const std::string label = side_label(s);
        if (s.text) {
            const bool later_clip = span.from_ms > 0;
            if (s.text->events.empty() && later_clip)
                continue; // (not written with the first clip either)
            if (!add_text(label, in_span(*s.text, span), !s.text->events.empty(),
                          later_clip ? std::vector<std::string>() : s.text->problems, s.pid, zero, origin))
                continue;
        } else {
            Stream graphics;
            graphics.label = label;
            try {
                graphics.ready = graphics_of(s, origin, span);
            } catch (const std::exception& e) {
                job.report(ProgressKind::stream_notice, -1, (label + " is not written: " + innermost_text(e)).c_str());
                continue;
            }
            streams_.push_back(std::move(graphics));
        }
        in_streams.push_back(side_entry(s));
    }
}

TitleSubtitles::~TitleSubtitles() = default;

void TitleSubtitles::note(const PesPacket& p)
{
    if (p.pid != video_pid_)
        return;
    if (const PesTimes t = read_pes_times(p.bytes.data(), p.bytes.size()); t.has_pts)
        if (!video_end_ || clock::pts_difference(t.pts, *video_end_) > 0)
            video_end_ = t.pts;
}

void TitleSubtitles::write_ready(Stream& s, uint64_t until, BdavMuxer& muxer)
{
    while (!s.ready.empty() && clock::pts_difference(decode_time(s.ready.front()), until) < 0) {
        muxer.write_pes(std::move(s.ready.front()));
        s.ready.pop_front();
    }
}

void TitleSubtitles::advance(uint64_t pcr, BdavMuxer& muxer)
{
    clock_ = clock::pts_of_pcr(pcr);
    const uint64_t until = clock::wrap_pts(*clock_ + kLead);
    for (Stream& s : streams_) {
        if (s.stage)
            for (PesPacket& p : s.stage->take(*clock_))
                muxer.write_pes(std::move(p));
        write_ready(s, until, muxer);
    }
}

void TitleSubtitles::finish(BdavMuxer& muxer)
{
    const std::optional<uint64_t> last = video_end_ ? video_end_ : clock_;
    const uint64_t end = clock::wrap_pts(last.value_or(0) + kLastPicture);
    for (Stream& s : streams_) {
        if (s.stage)
            for (PesPacket& p : s.stage->finish(end))
                muxer.write_pes(std::move(p));
        write_ready(s, end, muxer);
        if (!s.ready.empty()) {
            s.notices.push_back(std::to_string(s.ready.size()) +
                                " presentation graphics segments after the end of the video are left out");
            s.ready.clear();
        }
    }
}

void TitleSubtitles::report(const JobContext& job) const
{
    for (const Stream& s : streams_) {
        for (const std::string& notice : s.notices)
            job.report(ProgressKind::stream_notice, -1, (s.label + ": " + notice).c_str());
        // (The conversion's begin with the label.)
        if (s.stage)
            for (const std::string& w : s.stage->warnings())
                job.report(ProgressKind::stream_notice, -1, w.c_str());
    }
}

} // namespace velmora
