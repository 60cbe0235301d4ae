#include "author/arrival/arrival_scheduler.h"

#include "common/bytes.h"
#include "common/clock.h"
#include "common/stream_type.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace velmora::arrival {

namespace {

constexpr int64_t kNever = std::numeric_limits<int64_t>::max() / 4;
constexpr int64_t kPayload = 184;
// Held PES bytes beyond which the scheduler places packets without waiting
// for the look-ahead (an input whose streams lie far apart in the file).
constexpr size_t kMaxHeldBytes = size_t(48) << 20;
// A decode time this far beyond all others is believed only when the next
// packet of its stream goes on from it, or the others reach it. (Streams of
// one input lie within a second or two of each other; a time that is not
// believed before its packet is placed must be more than this and the
// look-ahead less the release lead beyond them: 5.1 s.)
constexpr int64_t kImplausibleStep = kClockRate * 3;
// Late access units this far apart in decode time are one stretch.
constexpr int64_t kStretchGap = kClockRate * 5;

constexpr int64_t kMbit = 1000000;

int64_t packets_of(size_t bytes) { return bytes == 0 ? 1 : int64_t((bytes + kPayload - 1) / kPayload); }

double seconds(int64_t ticks) { return double(ticks) / double(kClockRate); }

} // namespace

BufferModel buffer_model_for(uint8_t type)
{
    namespace st = stream_type;
    // Video leaks out of its transport buffer faster than 48 Mbit/s come in
    // (1.2 times the level's rate), so only its picture buffer can be full:
    // MPEG-2 Main profile's VBV at high level, H.264 and VC-1 as a disc's
    // encoder sets them (30 Mbit).
    switch (type) {
    case st::video_mpeg1:
    case st::video_mpeg2: return {0, 9781248 / 8 + 40000};
    case st::video_h264:
    case st::video_vc1: return {0, 30000000 / 8};
    // Audio of up to 1.5 Mbit/s through 2 Mbit/s, the rest at the rate of
    // the lossless formats' highest.
    case st::audio_mpeg1:
    case st::audio_mpeg2:
    case st::audio_ac3:
    case st::audio_dts: return {2 * kMbit, 16384};
    case st::audio_lpcm:
    case st::audio_truhd:
    case st::audio_ac3plus:
    case st::audio_dtshd:
    case st::audio_dtshd_master: return {30 * kMbit, 196608};
    case st::sub_pg:
    case st::sub_ig:
    case st::sub_text: return {16 * kMbit, 1 << 20};
    default: return {2 * kMbit, 16384};
    }
}

Scheduler::Scheduler(PacketSink& sink, TransportPacket pat, TransportPacket pmt, TransportPacket sit)
    : sink_(sink), pat_(pat), pmt_(pmt), sit_(sit)
{
}

int Scheduler::add_stream(uint16_t pid, Kind kind, BufferModel model)
{
    Stream s;
    s.pid = pid;
    s.kind = kind;
    s.model = model;
    s.margin = model.leak > 0 ? (kTransportBuffer * 8 * kClockRate + model.leak - 1) / model.leak : kSlot;
    streams_.push_back(std::move(s));
    return int(streams_.size() - 1);
}

void Scheduler::push_copy(int stream, const uint8_t* data, size_t size, int64_t decode_time, bool priority, int32_t tag)
{
    push(stream, std::vector<uint8_t>(data, data + size), decode_time, priority, tag);
}

void Scheduler::push(int stream, std::vector<uint8_t> bytes, int64_t decode_time, bool priority, int32_t tag)
{
    Stream& s = streams_[size_t(stream)];
    // A time far beyond every other one is a damaged field, or a real jump
    // when the stream's next packet goes on from it: until then it does not
    // move the look-ahead.
    const bool implausible = frontier_ >= 0 && decode_time - frontier_ > kImplausibleStep;
    const bool continues = s.last_push_due >= 0 && std::abs(decode_time - s.last_push_due) < kClockRate;
    if (!implausible || continues)
        frontier_ = std::max(frontier_, decode_time);
    s.last_push_due = decode_time;

    held_bytes_ += bytes.size();
    // A stream's packets go out in the input's order: a decoder takes them
    // in that order, and a damaged time must not move a picture. So that a
    // packet decoded sooner never waits behind one due later, the packets
    // before it are due no later than it.
    const bool doubted = implausible && !continues;
    const int64_t eff = doubted ? std::max(frontier_, s.last_eff) : decode_time;
    if (doubted_ > 0 && !doubted)
        believe_what_the_frontier_reached();
    for (auto q = s.queue.rbegin(); q != s.queue.rend() && q->eff > eff; ++q)
        q->eff = eff;
    s.last_eff = eff;
    s.queue.push_back(
        Pes{std::move(bytes), decode_time, eff, order_++, tag, priority, doubted, started_ && decode_time < t_});
    doubted_ += doubted ? 1 : 0;

    if (!started_) {
        int64_t first = kNever;
        for (const Stream& x : streams_)
            for (const Pes& q : x.queue)
                first = std::min(first, q.eff);
        if (frontier_ - first < kLookahead && held_bytes_ <= kMaxHeldBytes)
            return;
        start();
    }
    run(false);
}

void Scheduler::believe_what_the_frontier_reached()
{
    // A doubted time that the input has since reached was a real jump: the
    // packet gets its own time back, unless it is already being sent.
    for (Stream& s : streams_)
        for (Pes& q : s.queue)
            if (q.doubted && q.due - frontier_ <= kImplausibleStep && !(s.sent > 0 && &q == &s.queue.front())) {
                q.eff = q.due;
                q.doubted = false;
                --doubted_;
            }
}

void Scheduler::start()
{
    started_ = true;
    // The latest start at which every packet seen so far still arrives in
    // time at 48 Mbit/s: each PES packet as late as its decode time and the
    // packets after it allow, from the last one back.
    struct Need {
        int64_t due;
        int64_t packets;
    };
    std::vector<Need> needs;
    int64_t first = kNever;
    for (const Stream& s : streams_)
        for (const Pes& p : s.queue) {
            needs.push_back(Need{p.eff - s.margin, packets_of(p.bytes.size())});
            first = std::min(first, p.eff);
        }
    if (needs.empty()) {
        first = 0;
        needs.push_back(Need{0, 0});
    }
    first_due_ = first;
    std::sort(needs.begin(), needs.end(), [](const Need& a, const Need& b) { return a.due > b.due; });
    int64_t latest = kNever;
    for (const Need& n : needs) {
        const int64_t end = std::min(n.due, latest - kSlot);
        latest = end - (n.packets - 1) * kSlot;
    }
    // Room for the clock references and tables among them, and the first
    // tables and clock reference ahead of everything.
    const int64_t span = std::max<int64_t>(0, first - latest);
    const int64_t required = latest - span / 40 - 5 * kSlot;
    int64_t t0 = std::min(first - kDefaultLead, required);
    t0 = std::max(t0, first - kReleaseLead);
    t_ = t0;
    next_tables_ = t_;
    next_sit_ = t_;
    next_pcr_ = t_;
}

void Scheduler::send_tables()
{
    const bool with_sit = t_ >= next_sit_;
    uint8_t* out = sink_.add_packets(with_sit ? 3 : 2);
    for (TransportPacket* table : {&pat_, &pmt_, &sit_}) {
        if (table == &sit_ && !with_sit)
            break;
        bytes::put_be32(out, uint32_t(t_) & clock::kAtsMask);
        std::memcpy(out + 4, table->data(), 188);
        (*table)[3] = uint8_t(((*table)[3] & 0xF0) | (((*table)[3] + 1) & 0x0F));
        out += 192;
        t_ += kSlot;
        ++packets_;
    }
    next_tables_ += kTablePeriod;
    if (next_tables_ <= t_)
        next_tables_ = t_ + kTablePeriod - kSlot;
    if (with_sit)
        next_sit_ = next_tables_ - kTablePeriod + kSitPeriod;
}

void Scheduler::send_pcr()
{
    uint8_t* out = sink_.add_packets(1);
    bytes::put_be32(out, uint32_t(t_) & clock::kAtsMask);
    const TsPacket pcr = TsPacket::pcr_only(kPcrPid, pcr_cc_, uint64_t(clock::wrap_pcr(t_)));
    std::memcpy(out + 4, pcr.bytes.data(), 188);
    next_pcr_ = t_ + kPcrPeriod;
    t_ += kSlot;
    ++packets_;
}

int64_t Scheduler::ready_time(Stream& s, int64_t t)
{
    const Pes& p = s.queue.front();
    int64_t r = std::max(t, p.eff - kReleaseLead);
    if (s.model.size > 0) {
        // Access units leave the buffer at their decode times: what is
        // decoded by t is gone. (The one being sent stays until it is whole.)
        const size_t own = s.sent > 0 ? 1 : 0;
        while (s.buffer.size() > own && s.buffer.front().removed_at <= t) {
            s.occupancy -= s.buffer.front().bytes;
            s.buffer.pop_front();
        }
        // Room for the next packet comes as the units before it leave; the
        // one being sent may overflow the buffer only when it alone is
        // larger than the buffer.
        const int64_t next = std::min<int64_t>(kPayload, int64_t(p.bytes.size() - s.sent));
        int64_t occupancy = s.occupancy;
        for (size_t i = 0; i + own < s.buffer.size() && occupancy + next > s.model.size; ++i) {
            r = std::max(r, s.buffer[i].removed_at);
            occupancy -= s.buffer[i].bytes;
        }
    }
    if (s.model.leak > 0 && r - s.tb_time < kClockRate) {
        const int64_t drained = (r - s.tb_time) * s.model.leak / (8 * kClockRate);
        const int64_t level = std::max<int64_t>(0, s.tb_level - drained);
        if (level + 188 > kTransportBuffer) {
            const int64_t need = s.tb_level + 188 - kTransportBuffer;
            r = std::max(r, s.tb_time + (need * 8 * kClockRate + s.model.leak - 1) / s.model.leak);
        }
    }
    return r;
}

void Scheduler::send(Stream& s, size_t count)
{
    uint8_t* out = sink_.add_packets(count);
    const uint8_t b1 = uint8_t((s.queue.front().priority ? 0x20 : 0x00) | ((s.pid >> 8) & 0x1F));
    const uint8_t b2 = uint8_t(s.pid);
    for (size_t k = 0; k < count; ++k, out += 192) {
        Pes& p = s.queue.front();
        const size_t size = p.bytes.size();
        if (s.sent == 0) {
            s.first_spn = uint32_t(packets_);
            s.first_arrival = t_;
            // A decoder takes the unit out at its decode time; a doubted
            // time is not believed, so it leaves where it is sent for.
            if (s.model.size > 0)
                s.buffer.push_back(InBuffer{p.doubted ? p.eff : std::max(p.eff, p.due), 0});
        }
        const size_t chunk = std::min<size_t>(kPayload, size - s.sent);
        bytes::put_be32(out, uint32_t(t_) & clock::kAtsMask);
        uint8_t* pk = out + 4;
        s.cc = uint8_t((s.cc + 1) & 0x0F);
        pk[0] = 0x47;
        pk[1] = uint8_t(b1 | (s.sent == 0 ? 0x40 : 0x00));
        pk[2] = b2;
        const uint8_t* data = p.bytes.data() + s.sent;
        if (chunk == kPayload) {
            pk[3] = uint8_t(0x10 | s.cc);
            // The bytes may have been assembled on another processor (a
            // Matroska file's read-ahead thread): fetch those a few packets on.
            __builtin_prefetch(data + 2048);
            __builtin_prefetch(data + 2048 + 64);
            __builtin_prefetch(data + 2048 + 128);
            std::memcpy(pk + 4, data, kPayload);
        } else {
            // The rest after an adaptation field of stuffing.
            pk[3] = uint8_t(0x30 | s.cc);
            const size_t af = 183 - chunk;
            pk[4] = uint8_t(af);
            if (af >= 1) {
                pk[5] = 0x00;
                std::memset(pk + 6, 0xFF, af - 1);
            }
            if (chunk)
                std::memcpy(pk + 188 - chunk, data, chunk);
        }
        s.sent += chunk;
        if (s.model.size > 0) {
            s.buffer.back().bytes += int64_t(chunk);
            s.occupancy += int64_t(chunk);
        }
        if (s.model.leak > 0) {
            const int64_t since = t_ - s.tb_time;
            const int64_t drained = since >= kClockRate ? kTransportBuffer : since * s.model.leak / (8 * kClockRate);
            s.tb_level = std::max<int64_t>(0, s.tb_level - drained) + 188;
            s.tb_time = t_;
        }
        const int64_t arrival = t_;
        t_ += kSlot;
        ++packets_;
        if (s.sent >= size) {
            if (s.model.size > 0 && s.buffer.back().bytes > s.model.size) {
                if (verdict_.overflow.count++ == 0)
                    verdict_.overflow.first_at = p.due;
                verdict_.overflow.worst = std::max(verdict_.overflow.worst, s.buffer.back().bytes);
            }
            recent_.push_back(Recent{p.due, int64_t(size)});
            recent_bytes_ += int64_t(size);
            while (recent_.front().due < p.due - kClockRate) {
                recent_bytes_ -= recent_.front().bytes;
                recent_.pop_front();
            }
            if (arrival > p.due)
                note_late(s, p, arrival);
            // A display set may come well ahead of its time (a player holds
            // it in its graphics buffer, which the model above keeps to).
            if (s.kind != Kind::graphics && p.due - s.first_arrival > disc_timing::kMaxLead) {
                if (verdict_.early.count++ == 0)
                    verdict_.early.first_at = p.due;
                verdict_.early.worst = std::max(verdict_.early.worst, p.due - s.first_arrival);
            }
            if (p.tag >= 0 && on_placed)
                on_placed(p.tag, s.first_spn, uint32_t(packets_ - 1));
            held_bytes_ -= size;
            doubted_ -= p.doubted ? 1 : 0;
            s.queue.pop_front();
            s.sent = 0;
        }
    }
}

void Scheduler::note_late(Stream& s, const Pes& p, int64_t arrival)
{
    Verdict::Fault& f = s.kind == Kind::video      ? verdict_.late_video
                        : s.kind == Kind::graphics ? verdict_.late_graphics
                                                   : verdict_.late_audio;
    const int64_t late = arrival - p.due;
    if (f.count++ == 0)
        f.first_at = p.due;
    f.worst = std::max(f.worst, late);
    if (stretch_from_ >= 0 && p.due - stretch_to_ > kStretchGap)
        end_stretch();
    if (stretch_from_ < 0) {
        stretch_from_ = p.due;
        stretch_worst_ = 0;
        stretch_count_ = 0;
        stretch_came_late_ = 0;
        stretch_rate_ = 0;
    }
    stretch_came_late_ += p.came_late ? 1 : 0;
    stretch_to_ = std::max(stretch_to_, p.due);
    stretch_worst_ = std::max(stretch_worst_, late);
    ++stretch_count_;
    stretch_rate_ = std::max(stretch_rate_, recent_bytes_ * 8);
}

void Scheduler::end_stretch()
{
    if (stretch_from_ < 0)
        return;
    char text[400];
    const double from = seconds(stretch_from_ - first_due_);
    const double to = seconds(stretch_to_ - first_due_);
    if (stretch_came_late_ == stretch_count_)
        std::snprintf(text, sizeof text,
                      "from %.1f s to %.1f s the input carries %llu access units seconds after the others of their "
                      "time: they arrive up to %.0f ms after their decode time, and a standalone player may stutter",
                      from, std::max(from, to), static_cast<unsigned long long>(stretch_count_),
                      double(stretch_worst_) * 1000 / double(kClockRate));
    else
        std::snprintf(text, sizeof text,
                      "from %.1f s to %.1f s the input needs more than the disc's 48 Mbit/s and its buffers give (up "
                      "to %.1f Mbit/s over one second): %llu access units arrive up to %.0f ms after their decode "
                      "time, and a standalone player may stutter or refuse the title",
                      from, std::max(from, to), double(stretch_rate_) / 1e6,
                      static_cast<unsigned long long>(stretch_count_),
                      double(stretch_worst_) * 1000 / double(kClockRate));
    verdict_.stretches.push_back(text);
    stretch_from_ = stretch_to_ = -1;
}

void Scheduler::run(bool flushing)
{
    const int64_t horizon = flushing || held_bytes_ > kMaxHeldBytes ? kNever : frontier_ - kLookahead;
    for (;;) {
        if (t_ >= horizon)
            return;
        if (t_ >= next_tables_) {
            send_tables();
            continue;
        }
        if (t_ >= next_pcr_) {
            send_pcr();
            continue;
        }
        // The stream decoded first among those that may send now; the
        // earliest time another may. Where the input is beyond the model,
        // units still in time go before those already late, so that one
        // stream's overload does not make the others late too.
        const auto ahead = [this](int64_t due_a, uint64_t order_a, int64_t due_b, uint64_t order_b) {
            const bool late_a = due_a < t_;
            const bool late_b = due_b < t_;
            if (late_a != late_b)
                return late_b;
            return due_a < due_b || (due_a == due_b && order_a < order_b);
        };
        Stream* best = nullptr;
        int64_t best_due = 0;
        uint64_t best_order = 0;
        bool any = false;
        for (Stream& s : streams_) {
            if (s.queue.empty())
                continue;
            any = true;
            const int64_t r = ready_time(s, t_);
            if (r > t_)
                continue;
            const Pes& p = s.queue.front();
            const int64_t due = p.eff - s.margin;
            if (!best || ahead(due, p.order, best_due, best_order)) {
                best = &s;
                best_due = due;
                best_order = p.order;
            }
        }
        if (!any)
            return;
        if (!best) {
            // No stream may send before `ready` (a stream's earliest slot
            // stays where it is while nothing is sent): until then the slots
            // carry only the tables and clock references, placed without
            // asking the streams again. (A damaged time stamp can leave
            // hours of them.)
            int64_t ready = horizon;
            for (Stream& s : streams_)
                if (!s.queue.empty())
                    ready = std::min(ready, ready_time(s, t_));
            t_ = std::max(t_ + 1, std::min({next_tables_, next_pcr_, ready}));
            while (t_ < ready) {
                if (t_ >= next_tables_)
                    send_tables();
                else if (t_ >= next_pcr_)
                    send_pcr();
                else
                    t_ = std::max(t_ + 1, std::min({next_tables_, next_pcr_, ready}));
            }
            continue;
        }
        // As many packets as nothing else needs the slots for: up to the next
        // table or clock reference, the time a stream decoded sooner may send,
        // the end of the PES packet, the room in the buffers.
        int64_t until = std::min({next_tables_, next_pcr_, horizon});
        for (Stream& s : streams_) {
            if (&s == best || s.queue.empty())
                continue;
            const Pes& p = s.queue.front();
            const int64_t due = p.eff - s.margin;
            if (ahead(due, p.order, best_due, best_order))
                until = std::min(until, ready_time(s, t_));
        }
        const Pes& p = best->queue.front();
        int64_t count = std::max<int64_t>(1, (until - t_ + kSlot - 1) / kSlot);
        count = std::min(count, packets_of(p.bytes.size()) - int64_t(best->sent / kPayload));
        if (best->model.size > 0) {
            const int64_t room = (best->model.size - best->occupancy) / kPayload;
            count = std::min(count, std::max<int64_t>(1, room));
        }
        if (best->model.leak > 0)
            count = 1;
        send(*best, size_t(std::max<int64_t>(1, count)));
    }
}

void Scheduler::finish()
{
    if (!started_)
        start();
    run(true);
    end_stretch();
    // Null packets round the file up to whole 32-packet units.
    const TsPacket null_packet;
    while (packets_ % 32 != 0) {
        uint8_t* out = sink_.add_packets(1);
        bytes::put_be32(out, uint32_t(t_) & clock::kAtsMask);
        std::memcpy(out + 4, null_packet.bytes.data(), 188);
        t_ += kSlot;
        ++packets_;
    }
}

} // namespace velmora::arrival
