#include "author/bdav_muxer.h"

#include "common/error.h"
#include "common/platform_file.h"
#include "common/stream_type.h"
#include "demux/demuxer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velmora {

namespace {

// What may wait for the first picture after a jump.
constexpr size_t kMaxHeldBytes = 8 << 20;
// A clock derived from time stamps runs this far ahead of the decoding times.
constexpr int64_t kPtsTimedLead = kClockRate / 2;
// Clock references off the clock's line, in a row, that are taken for
// damage when the next one is back on it.
constexpr int kMostDamagedClock = 4;

} // namespace

// Without finish() the unfinished file goes with output_.
BdavMuxer::~BdavMuxer() = default;

ClipTimes BdavMuxer::clip_times() const
{
    ClipTimes times;
    if (!video_.entry_points().empty())
        times.end_pts = video_.video_end();
    return times;
}

void BdavMuxer::set_clock_origin(int64_t input_clock)
{
    has_origin_ = true;
    current_.offset = round_to_300(clock::pcr_difference(kClockStart, input_clock));
}

bool BdavMuxer::of_previous_base(const PesTimes& t) const
{
    if (!has_previous_ || !t.has_pts)
        return false;
    const int64_t at = int64_t(t.has_dts ? t.dts : t.pts) * 300;
    const int64_t to_current = std::abs(clock::pcr_difference(at, current_.anchor));
    const int64_t to_previous = std::abs(clock::pcr_difference(at, previous_.anchor));
    return to_previous < to_current;
}

int64_t BdavMuxer::offset_for(const PesTimes& t) const
{
    // A packet of the time base before a jump (begun before it, handed out
    // after it) keeps that base's offset.
    return of_previous_base(t) ? previous_.offset : current_.offset;
}

void BdavMuxer::write_pes(PesPacket p, std::optional<StartCodeScan> scan)
{
    const Stream* s = stream_of(p.pid);
    if (!s)
        return;
    if (!stamps_.take_pes(s->followed, p, scan)) {
        admit(std::move(p), std::move(scan));
        return;
    }
    release_repaired();
}

void BdavMuxer::advance_clock(int64_t c)
{
    if (timed_from_pts_)
        return;
    if (!stamps_.take_pcr(c)) {
        take_clock(c);
        return;
    }
    release_repaired();
}

void BdavMuxer::release_repaired()
{
    while (std::optional<StampRepair::Event> e = stamps_.next()) {
        if (e->pcr >= 0) {
            take_clock(e->pcr);
            continue;
        }
        if (e->repaired > 0)
            if (const Stream* s = stream_of(e->pes.pid)) {
                const PesTimes t = read_pes_times(e->pes.bytes.data(), e->pes.bytes.size());
                const int64_t decode = int64_t(t.has_dts ? t.dts : t.pts) * 300;
                damage_.push_back(
                    Damage{clock::wrap_pcr(decode + offset_for(t)), s->in_pid, e->repaired, e->off_by * 300});
            }
        admit(std::move(e->pes), std::move(e->scan));
    }
}

void BdavMuxer::admit(PesPacket p, std::optional<StartCodeScan> scan)
{
    Stream* s = stream_of(p.pid);
    if (jump_pending_) {
        const PesTimes t = read_pes_times(p.bytes.data(), p.bytes.size());
        const bool resolves = s->out_pid == kFirstVideoPid && t.has_pts &&
                              std::abs(clock::pcr_difference(int64_t(t.pts) * 300, jump_last_input_)) <
                                  std::abs(clock::pcr_difference(int64_t(t.pts) * 300, previous_.anchor));
        held_bytes_ += p.bytes.size();
        held_.push_back(HeldPes{std::move(p), scan});
        // The first picture on the new time base lines it up, once the
        // clock has gone on from the jump: until then the jump may be a
        // damaged clock reference.
        if (resolves && !jump_video_pts_)
            jump_video_pts_ = t.pts;
        if (jump_video_pts_ && jump_references_ > 1)
            resolve_jump(jump_video_pts_);
        else if (held_bytes_ > kMaxHeldBytes)
            resolve_jump(jump_video_pts_);
        return;
    }
    process(std::move(p), scan);
}

void BdavMuxer::process(PesPacket p, const std::optional<StartCodeScan>& scan)
{
    Stream* s = stream_of(p.pid);
    if (!s)
        return;
    const PesTimes t = read_pes_times(p.bytes.data(), p.bytes.size());
    if (t.has_pts && !has_origin_)
        set_clock_origin(int64_t(t.has_dts ? t.dts : t.pts) * 300 - kPtsTimedLead);
    if (timed_from_pts_ && t.has_pts) {
        const int64_t c = clock::wrap_pcr(int64_t(t.has_dts ? t.dts : t.pts) * 300 - kPtsTimedLead);
        if (last_input_pcr_ < 0 || clock::pcr_difference(c, last_input_pcr_) > 0) {
            last_input_pcr_ = c;
            current_.anchor = c;
            emit_clock(clock::wrap_pcr(c + current_.offset));
        }
    }

    const int64_t offset = offset_for(t);
    const size_t entry_count = video_.entry_points().size();
    const bool first_video = s->out_pid == kFirstVideoPid;
    if (first_video)
        video_.set_clock(last_out_pcr_);
    video_.rework(p, first_video, offset / 300, 0, scan);
    // A random-access picture's packets are numbered once they are placed.
    const int32_t tag = video_.entry_points().size() > entry_count ? int32_t(entry_count) : -1;
    if (first_video) {
        const PesTimes out = read_pes_times(p.bytes.data(), p.bytes.size());
        if (out.has_pts)
            presentation_.add(out.pts, out.has_dts ? std::optional<uint64_t>(out.dts) : std::nullopt);
    }

    switch (s->out_type) {
    case stream_type::audio_mpeg1:
    case stream_type::audio_mpeg2:
    case stream_type::audio_lpcm: schedule(*s, std::move(p.bytes), nullptr, 0, true, -1); break;
    case stream_type::audio_ac3:
    case stream_type::audio_ac3plus:
        if (s->has_core_priority && p.priority == 0)
            break;
        audio_.handle_ac3_pes(p, s->out_type, s->has_core_priority);
        break;
    case stream_type::audio_dts:
    case stream_type::audio_dtshd:
    case stream_type::audio_dtshd_master:
        // Drop extension packets only where the PID really splits core
        // (priority 1) and extension (priority 0): an ordinary transport
        // stream has priority 0 everywhere.
        if (p.priority)
            s->has_core_priority = true;
        if (s->has_core_priority && p.priority == 0)
            break;
        audio_.handle_dts_pes(p, s->out_type, s->has_core_priority);
        break;
    case stream_type::audio_truhd: audio_.handle_truehd_pes(p, s->out_type); break;
    default: schedule(*s, std::move(p.bytes), nullptr, 0, p.priority != 0, tag); break;
    }
}

void BdavMuxer::take_clock(int64_t c)
{
    c %= kPcrWrap;
    if (!has_origin_)
        set_clock_origin(c);
    if (jump_pending_) {
        // The clock back on the line it left, a few references after it
        // left it: those were damaged, not a jump.
        if (jump_references_ <= kMostDamagedClock && pcr_distance(c, last_input_pcr_) <= kClockJump) {
            drop_damaged_clock();
        } else {
            ++jump_references_;
            jump_last_input_ = c;
            current_.anchor = c;
            if (jump_video_pts_ || pcr_distance(c, jump_first_input_) > kClockJump)
                resolve_jump(jump_video_pts_);
            return;
        }
    }
    if (last_input_pcr_ >= 0 && pcr_distance(c, last_input_pcr_) > kClockJump) {
        start_jump(c);
        return;
    }
    // A clock value sent again (two recordings joined where one ends as the
    // other begins) tells no time: the packets since the last one would get
    // a single arrival time, and the clip an endless recording rate.
    if (c == last_input_pcr_)
        return;
    last_input_pcr_ = c;
    current_.anchor = c;
    emit_clock(clock::wrap_pcr(c + current_.offset));
}

void BdavMuxer::start_jump(int64_t c)
{
    before_jump_ = previous_;
    had_previous_ = has_previous_;
    jump_references_ = 1;
    jump_video_pts_.reset();
    previous_ = current_;
    previous_.anchor = last_input_pcr_;
    has_previous_ = true;
    current_.anchor = c;
    jump_pending_ = true;
    jump_first_input_ = c;
    jump_last_input_ = c;
    held_bytes_ = 0;
}

void BdavMuxer::drop_damaged_clock()
{
    jump_pending_ = false;
    damage_.push_back(Damage{clock::wrap_pcr(last_input_pcr_ + previous_.offset), 0, jump_references_,
                             std::abs(clock::pcr_difference(jump_first_input_, last_input_pcr_))});
    // The time base goes on as if the damaged references had not come.
    current_ = previous_;
    previous_ = before_jump_;
    has_previous_ = had_previous_;
    replay_held();
}

void BdavMuxer::replay_held()
{
    std::vector<HeldPes> held = std::move(held_);
    held_.clear();
    held_bytes_ = 0;
    for (HeldPes& h : held)
        process(std::move(h.pes), h.scan);
}

std::optional<uint64_t> BdavMuxer::held_video_end() const
{
    // A PES packet is handed out when the next one begins, so the last
    // pictures of the old time base may still be held, after the jump's
    // clock reference: the old base ends with them.
    std::optional<uint64_t> end = video_.video_end();
    for (const HeldPes& h : held_) {
        const int16_t i = stream_index_[h.pes.pid & 0x1FFF];
        if (i < 0 || streams_[size_t(i)].out_pid != kFirstVideoPid)
            continue;
        const PesTimes t = read_pes_times(h.pes.bytes.data(), h.pes.bytes.size());
        if (!of_previous_base(t))
            continue;
        const uint64_t picture_end =
            clock::wrap_pts(t.pts + uint64_t(previous_.offset / 300 + video_.pts_offset() + video_.frame_ticks()));
        if (!end || pts_difference(picture_end, *end) > 0)
            end = picture_end;
    }
    return end;
}

void BdavMuxer::resolve_jump(std::optional<uint64_t> first_video_pts)
{
    jump_pending_ = false;
    Splice splice;
    splice.last_out_pcr = last_out_pcr_;
    splice.last_clock_step = last_clock_step_;
    splice.first_input = jump_first_input_;
    splice.previous_offset = previous_.offset;
    splice.first_video_pts = first_video_pts;
    if (first_video_pts)
        splice.video_end = held_video_end();
    splice.pts_offset = video_.pts_offset();
    const int64_t offset = splice_offset(splice);
    current_.offset = offset;
    current_.anchor = jump_last_input_;
    last_input_pcr_ = jump_last_input_;

    replay_held();
    emit_clock(clock::wrap_pcr(jump_last_input_ + current_.offset));
}

void BdavMuxer::write_out()
{
    const size_t done = finished_ ? out_size_ : out_size_ - out_size_ % kWriteUnit;
    if (done == 0)
        return;
    if (file_offset_ < 0)
        file_offset_ = std::max<int64_t>(0, ftello(file_));
    if (const uint64_t end = uint64_t(file_offset_) + done; end > reserved_to_) {
        // As far ahead as the stream has come, up to kReserveStep: a short
        // title claims (and gives back) little.
        const uint64_t ahead = std::min(kReserveStep, packets_written() * 192);
        const uint64_t from = std::max(reserved_to_, uint64_t(file_offset_));
        platform::reserve_space(file_, from, end + ahead - from);
        reserved_to_ = end + ahead;
    }
    file_offset_ += int64_t(done);
    if (std::fwrite(out_.get(), 1, done, file_) != done)
        throw write_error(errno); // the unfinished file goes with output_
    // What is left (less than one unit) starts the buffer again.
    out_size_ -= done;
    std::memmove(out_.get(), out_.get() + done, out_size_);
}

void BdavMuxer::finish()
{
    if (finished_)
        return;
    stamps_.finish();
    release_repaired();
    if (jump_pending_)
        resolve_jump(jump_video_pts_);
    scheduler_->finish();
    presentation_.finish();
    finished_ = true;
    add_warnings();
    write_out();
    // The room claimed past the stream's end goes back: a stream file would
    // keep it for nothing, and an image needs the disk's room for the parts
    // it writes once its streams are done.
    if (reserved_to_ > 0)
        platform::release_unused_space(file_, reserved_to_);
    file_ = nullptr;
    std::unique_ptr<StreamOutput> output = std::move(output_);
    std::error_code ec;
    if (!output->commit(ec))
        throw write_error(ec.value());
}

} // namespace velmora
