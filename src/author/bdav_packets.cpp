#include "author/bdav_muxer.h"

#include <algorithm>
#include <cstring>

namespace velmora {

namespace {

// PAT and PMT go out at most 100 ms apart and the SIT at most 1 s apart, so
// that a player that starts reading anywhere (a seek, a chapter skip, a read
// error) soon meets them. A group of tables is due this long after the last;
// it goes into the run being stamped when it falls due no later than this
// lead after the run's end (the next run's first packet may come later than
// the group is due: the spacing of a run with its tables is at most half the
// period), and it carries the SIT when that is this old.
constexpr int64_t kTablePeriod = kClockRate / 1000 * 85;
constexpr int64_t kTableLead = kClockRate / 1000 * 40;
constexpr int64_t kSitAge = kClockRate / 1000 * 800;
// Groups planned for one run at most (a run of a day at 85 ms).
constexpr size_t kMaxTableGroups = 1 << 20;

} // namespace

void BdavMuxer::packetise(const uint8_t* data, size_t size, uint16_t in_pid, bool priority)
{
    Stream* s = stream_of(in_pid);
    if (!s)
        return;
    const uint8_t b1 = uint8_t((priority ? 0x20 : 0x00) | ((s->out_pid >> 8) & 0x1F));
    const uint8_t b2 = uint8_t(s->out_pid);
    // Whole packets of 184 payload bytes, then the rest (or, for an empty
    // packet, nothing) after an adaptation field of stuffing.
    const size_t full = size / 184;
    const size_t rest = size % 184;
    const size_t count = full + (rest != 0 || size == 0 ? 1 : 0);
    uint8_t* pk = add_packets(count);
    uint8_t cc = s->cc;
    for (size_t k = 0; k < full; ++k, pk += 192, data += 184) {
        cc = uint8_t((cc + 1) & 0x0F);
        pk[0] = 0x47;
        pk[1] = uint8_t(b1 | (k == 0 ? 0x40 : 0x00));
        pk[2] = b2;
        pk[3] = uint8_t(0x10 | cc);
        // The packet's bytes may have been assembled on another processor
        // (a Matroska file's read-ahead thread): fetch those a few packets
        // on before they are needed.
        __builtin_prefetch(data + 2048);
        __builtin_prefetch(data + 2048 + 64);
        __builtin_prefetch(data + 2048 + 128);
        std::memcpy(pk + 4, data, 184);
    }
    if (full < count) {
        cc = uint8_t((cc + 1) & 0x0F);
        pk[0] = 0x47;
        pk[1] = uint8_t(b1 | (full == 0 ? 0x40 : 0x00));
        pk[2] = b2;
        pk[3] = uint8_t(0x30 | cc);
        const size_t af = 183 - rest;
        pk[4] = uint8_t(af);
        if (af >= 1) {
            pk[5] = 0x00;
            std::memset(pk + 6, 0xFF, af - 1);
        }
        if (rest)
            std::memcpy(pk + 188 - rest, data, rest);
    }
    s->cc = cc;
}

uint8_t* BdavMuxer::add_packets(size_t count)
{
    if (out_capacity_ - out_size_ < count * 192) {
        // Packets wait longer than usual for a clock reference: more room.
        size_t capacity = 2 * out_capacity_;
        while (capacity - out_size_ < count * 192)
            capacity *= 2;
        std::unique_ptr<uint8_t[]> bigger = std::make_unique_for_overwrite<uint8_t[]>(capacity);
        std::memcpy(bigger.get(), out_.get(), out_size_);
        out_ = std::move(bigger);
        out_capacity_ = capacity;
    }
    uint8_t* packet = out_.get() + out_size_ + 4;
    out_size_ += count * 192;
    return packet;
}

void BdavMuxer::add_packet(const TransportPacket& packet) { std::memcpy(add_packets(1), packet.data(), 188); }

void BdavMuxer::insert_tables(const StampAt& stamp, bool keep_last)
{
    const int64_t n = int64_t(pending_count());
    if (n == 0)
        return;
    // Most runs are shorter than the table period: nothing falls due.
    if (tables_timed_ && clock::pcr_difference(last_pat_at_ + kTablePeriod, stamp(n - 1, n)) > kTableLead)
        return;

    // The stamps depend on the number of packets, tables included: plan
    // with the count of the plan before, until the two agree.
    std::vector<TableSlot>& plan = table_plan_;
    int64_t added = 0;
    for (int round = 0; round < 8; ++round) {
        const int64_t total = n + added;
        plan.clear();
        int64_t inserted = 0;
        int64_t pat_at = last_pat_at_;
        int64_t sit_at = last_sit_at_;
        int64_t first_free = 0;
        if (!tables_timed_) {
            // The tables queued first lead the file.
            pat_at = sit_at = stamp(0, total);
            first_free = 3;
        }
        const int64_t end = stamp(total - 1, total);
        const int64_t last_free = keep_last ? n - 1 : n;
        while (first_free <= last_free && plan.size() < kMaxTableGroups) {
            const int64_t due = pat_at + kTablePeriod;
            if (clock::pcr_difference(due, end) > kTableLead)
                break;
            const bool with_sit = clock::pcr_difference(due, sit_at) >= kSitAge;
            const int64_t size = with_sit ? 3 : 2;
            // The last slot whose stamp is not after `due`.
            int64_t lo = -1, hi = total - 1;
            while (lo < hi) {
                const int64_t mid = lo + (hi - lo + 1) / 2;
                if (clock::pcr_difference(stamp(mid, total), due) <= 0)
                    lo = mid;
                else
                    hi = mid - 1;
            }
            const int64_t before = std::clamp(lo - inserted - size + 1, first_free, last_free);
            pat_at = stamp(before + inserted, total);
            if (with_sit)
                sit_at = pat_at;
            plan.push_back(TableSlot{before, with_sit});
            inserted += size;
            first_free = before;
        }
        if (inserted == added)
            break;
        added = inserted;
    }
    int64_t count = 0;
    for (const TableSlot& slot : plan)
        count += slot.with_sit ? 3 : 2;
    const int64_t total = n + count;
    if (!tables_timed_) {
        tables_timed_ = true;
        last_pat_at_ = last_sit_at_ = stamp(0, total);
    }
    if (plan.empty())
        return;

    // Counters and times in file order.
    std::vector<TransportPacket> packets;
    packets.reserve(size_t(count));
    int64_t placed = 0;
    for (const TableSlot& slot : plan) {
        last_pat_at_ = stamp(slot.before + placed, total);
        for (TransportPacket* table : {&pat_, &pmt_, &sit_}) {
            if (table == &sit_ && !slot.with_sit)
                break;
            (*table)[3] = uint8_t(((*table)[3] & 0xF0) | (((*table)[3] + 1) & 0x0F));
            packets.push_back(*table);
        }
        if (slot.with_sit)
            last_sit_at_ = last_pat_at_;
        placed += slot.with_sit ? 3 : 2;
    }

    // Open the gaps from the back, so that every pending packet moves once.
    const size_t stamped_bytes = stamped_;
    add_packets(size_t(count));
    uint8_t* base = out_.get() + stamped_bytes;
    int64_t shift = count;
    int64_t tail = n;
    size_t next_packet = packets.size();
    for (size_t i = plan.size(); i-- > 0;) {
        const TableSlot& slot = plan[i];
        std::memmove(base + size_t(slot.before + shift) * 192, base + size_t(slot.before) * 192,
                     size_t(tail - slot.before) * 192);
        const int64_t size = slot.with_sit ? 3 : 2;
        shift -= size;
        for (int64_t k = size; k-- > 0;)
            std::memcpy(base + size_t(slot.before + shift + k) * 192 + 4, packets[--next_packet].data(), 188);
        tail = slot.before;
    }

    // Entry points among the pending packets follow their packets.
    const uint64_t first = packets_written_;
    video_.renumber_from(uint32_t(first), [&](uint32_t spn) {
        const int64_t old_index = int64_t(spn - first);
        int64_t moved = 0;
        for (const TableSlot& slot : plan)
            if (slot.before <= old_index)
                moved += slot.with_sit ? 3 : 2;
        return uint32_t(spn + uint64_t(moved));
    });
}

} // namespace velmora
