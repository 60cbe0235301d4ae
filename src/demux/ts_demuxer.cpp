// The transport stream demultiplexer's packets: each read in step with the
// sync byte, and the PES packets assembled from them.

#include "demux/ts_demuxer.h"

#include "common/pids.h"
#include "demux/ts_demuxer_parts.h"

#include <algorithm>
#include <cstring>

namespace velmora {

namespace {

// A PES packet that never ends (a lost start code, a damaged file) is handed
// out at this size instead of growing without bound.
constexpr size_t kMaxPesSize = size_t(64) << 20;

// How far ahead of the packet being read its successors are fetched.
constexpr size_t kPrefetchAhead = 4096;

} // namespace

// --- packet reader ----------------------------------------------------------

TsDemuxer::TsDemuxer(InputKind kind_, std::unique_ptr<InputReader> input, int prefix, int block_size, int suffix)
    : Demuxer(kind_, std::move(input), block_size), prefix_length(prefix), packet_size(prefix + kTsPacketSize + suffix),
      packet_buffer(size_t(packet_size))
{
}

const uint8_t* TsDemuxer::next_packet()
{
    // A packet the receiver marked as damaged may have any PID and payload.
    for (;;) {
        const uint8_t* p = next_packet_any();
        if (!p || !packet_transport_error_indicator(p))
            return p;
        ++error_packets_;
    }
}

const uint8_t* TsDemuxer::next_packet_any()
{
    // The common case: a whole packet, in step, inside the read block.
    if (const uint8_t* p = reader->peek(packet_size); p && p[prefix_length] == kSyncByte) {
        reader->skip(packet_size);
        // This is the first read of the input's bytes, from memory: ask for
        // those a page on now, since the processor's own fetching ahead stops
        // at each page. (A fetch past the block is harmless.)
        __builtin_prefetch(p + kPrefetchAhead);
        __builtin_prefetch(p + kPrefetchAhead + 64);
        __builtin_prefetch(p + kPrefetchAhead + 128);
        return p + prefix_length;
    }
    // Out of step: the next sync byte from where a prefix would end, looked
    // for in the read block at once where it holds the packet (damaged
    // input goes by a byte at a time otherwise). What is passed over is what
    // the byte-wise search below would pass over.
    if (const int64_t held = reader->buffered(); held > prefix_length) {
        const uint8_t* p = reader->peek(int(held));
        const auto* sync =
            static_cast<const uint8_t*>(std::memchr(p + prefix_length, kSyncByte, size_t(held - prefix_length)));
        const int64_t at = sync ? sync - p : held;
        if (at + packet_size - prefix_length <= held) {
            reader->skip(int(at + packet_size - prefix_length));
            return sync;
        }
        reader->skip(int(at - prefix_length));
    }
    uint8_t* b = packet_buffer.data();
    int n = reader->read(b, 0, prefix_length + 1);
    while (n > 0 && b[prefix_length] != kSyncByte)
        n = reader->read(b, prefix_length, 1);
    if (n <= 0)
        return nullptr;
    const int rest = packet_size - prefix_length - 1;
    if (reader->read(b, prefix_length + 1, rest) < rest)
        return nullptr;
    return b + prefix_length;
}

bool TsDemuxer::read_ts_packet()
{
    const uint8_t* p = next_packet();
    if (!p)
        return false;
    std::memcpy(current_packet.bytes.data(), p, kTsPacketSize);
    return true;
}

// --- PES reassembly ---------------------------------------------------------

PesBatch TsDemuxer::hand_out(size_t index)
{
    PesBatch batch;
    batch.push_back(std::move(pending_pes[index]));
    pending_pes.erase(pending_pes.begin() + std::ptrdiff_t(index));
    return batch;
}

PesBatch TsDemuxer::read_pes_batch()
{
    for (;;) {
        const uint8_t* packet = next_packet();
        if (!packet) {
            PesBatch batch;
            for (PesPacket& p : pending_pes) {
                p.set_packet_length();
                batch.push_back(std::move(p));
            }
            pending_pes.clear();
            return batch;
        }
        const uint16_t input_pid = packet_pid(packet);
        ++packets_read_;
        if (input_pid == kNullPid)
            ++null_packets_;
        if (input_pid == pcr_pid && packet_has_pcr(packet)) {
            last_read_pcr_ = int64_t(packet_pcr(packet));
            if (on_pcr)
                on_pcr(uint64_t(last_read_pcr_));
        }
        if (pmt_service_.empty()) {
            pmt_service_.assign(0x2000, 0);
            followed_.assign(services.size(), {});
            for (const uint16_t pid : {kPatPid, ts::kSdtPid, ts::kPsipPid})
                pmt_service_[pid] = kCheckedTable;
            for (size_t i = 0; i < services.size() && i + 1 < kCheckedTable; ++i)
                pmt_service_[services[i].pmt_pid & 0x1FFF] = uint8_t(i + 1);
        }
        if (const uint8_t service = pmt_service_[input_pid]) {
            if (service == kCheckedTable) {
                (void)tables_.add(packet); // for the count of damaged tables
                continue;
            }
            follow_pmt(packet, service - 1u);
            // A stream that ended there hands out what it had begun.
            if (!pid_map_.empty())
                for (size_t index = 0; index < pending_pes.size(); ++index)
                    if (pid_map_[pending_pes[index].pid & 0x1FFF] == kNullPid) {
                        pending_pes[index].set_packet_length();
                        return hand_out(index);
                    }
            continue;
        }
        const uint16_t pid = pid_map_.empty() ? input_pid : pid_map_[input_pid];
        if (pid == kNullPid || !kept(pid))
            continue;
        const auto offset = packet_payload_offset(packet);
        const uint8_t* payload = offset ? packet + *offset : nullptr;
        const size_t size = offset ? size_t(kTsPacketSize - *offset) : 0;

        size_t index = 0;
        while (index < pending_pes.size() && pending_pes[index].pid != pid)
            ++index;
        const bool is_pending = index < pending_pes.size();

        if (packet_payload_unit_start(packet) && payload && size >= 10 && ts::starts_with_prefix(payload, size) &&
            size >= 9 + size_t(payload[8])) {
            PesPacket started;
            started.pid = pid;
            started.priority = packet_transport_priority(packet) ? 1 : 0;
            // A packet that gives its length gets room for it at once; one
            // without (video) room for about its predecessor's size.
            const size_t length = (size_t(payload[4]) << 8) | payload[5];
            started.bytes.reserve(length != 0  ? std::max(length + 6, size)
                                  : is_pending ? pending_pes[index].bytes.size() + kTsPacketSize
                                               : 4096);
            started.append(payload, size);
            if (on_pts)
                if (const auto header = parse_pes_header(started); header && header->length() > 13 && header->has_pts())
                    on_pts(header->pts(), pid);
            if (is_pending) {
                PesPacket finished = std::move(pending_pes[index]);
                finished.set_packet_length();
                pending_pes[index] = std::move(started);
                PesBatch batch;
                batch.push_back(std::move(finished));
                return batch;
            }
            if (started.is_complete()) {
                PesBatch batch;
                batch.push_back(std::move(started));
                return batch;
            }
            pending_pes.push_back(std::move(started));
            continue;
        }
        if (is_pending && payload) {
            PesPacket& pending = pending_pes[index];
            pending.append(payload, size);
            if (pending.is_complete())
                return hand_out(index);
            if (pending.bytes.size() > kMaxPesSize) {
                pending.set_packet_length();
                return hand_out(index);
            }
        }
    }
}

} // namespace velmora