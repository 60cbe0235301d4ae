// The clock range of a transport stream (its first and last clock
// reference) and the seek to a clock reference.

#include "demux/ts_demuxer.h"

#include "common/error.h"
#include "demux/ts_demuxer_parts.h"

#include <algorithm>
#include <vector>

namespace velmora {

namespace {

// How far next_pcr looks.
constexpr int64_t kNextPcrWindow = 1000000;
// Window of the backward search for the last PCR.
constexpr int64_t kBackwardWindow = 1 << 20;
constexpr int64_t kOneSecond = 27000000;

} // namespace

void TsDemuxer::find_pcr_range()
{
    first_pcr = -1;
    last_pcr = -1;
    last_pcr_any_pid_ = -1;
    reader->seek(0);
    for (;;) {
        if (!read_ts_packet())
            return;
        if (current_packet.has_pcr() && (wanted_pcr_pid < 0 || current_packet.pid() == wanted_pcr_pid))
            break;
        if (file_position() > ts::kScanLimit)
            return;
    }
    first_pcr = int64_t(current_packet.pcr());
    pcr_pid = current_packet.pid();
    // Where the packets lie from the start: a file cut short keeps to it up
    // to its partial last packet.
    const int64_t grid = (file_position() - reader->buffered() - packet_size) % packet_size;

    // Search backwards from the end for the last PCR on the same PID (and
    // note the last on any PID on the way); read a window at a time. The
    // search starts at the last whole packet on the start's grid, and steps
    // a packet at a packet start and a byte elsewhere. A packet start is a
    // sync byte with sync bytes a packet and two packets before it too: in
    // the partial last packet of a cut file, or after garbage, any 0x47
    // would otherwise be taken for one (and its bytes for a clock).
    const int64_t end = int64_t(source->size());
    reader->seek(end);
    std::vector<uint8_t> window;
    int64_t window_start = 0, window_end = 0;
    const auto sync_at = [&](int64_t at) { return window[size_t(at - window_start + prefix_length)] == kSyncByte; };
    const int64_t last_whole = end - packet_size;
    for (int64_t at = last_whole - ((last_whole - grid) % packet_size + packet_size) % packet_size;;) {
        if (at < 0) {
            first_pcr = -1;
            last_pcr = -1;
            return;
        }
        // (The window holds the two packets before `at` too, where the file has them.)
        const int64_t from = std::max<int64_t>(0, at - 2 * packet_size);
        if (from < window_start || at + packet_size > window_end) {
            window_end = at + packet_size;
            window_start = std::max<int64_t>(0, std::min(from, window_end - kBackwardWindow));
            window.resize(size_t(window_end - window_start));
            const size_t got = source->read(uint64_t(window_start), window.data(), window.size());
            reader->seek(window_start + int64_t(got));
            if (got != window.size()) {
                first_pcr = -1;
                last_pcr = -1;
                return;
            }
        }
        if (!sync_at(at) || (at >= packet_size && !sync_at(at - packet_size)) ||
            (at >= 2 * packet_size && !sync_at(at - 2 * packet_size))) {
            at -= 1;
            continue;
        }
        const uint8_t* p = &window[size_t(at - window_start)] + prefix_length;
        if (packet_has_pcr(p) && !packet_transport_error_indicator(p)) {
            if (last_pcr_any_pid_ < 0)
                last_pcr_any_pid_ = int64_t(packet_pcr(p));
            if (packet_pid(p) == pcr_pid) {
                last_pcr = int64_t(packet_pcr(p));
                seek_to_pcr(-1);
                return;
            }
        }
        at -= packet_size;
    }
}

int64_t TsDemuxer::next_pcr()
{
    const int64_t start = file_position();
    // A window of whole packets, but no larger than what is left of the file:
    // a seek calls this up to a hundred times.
    const int64_t window = (kNextPcrWindow + packet_size - 1) / packet_size * packet_size;
    const size_t count = size_t(std::clamp<int64_t>(file_size - start, 0, window));
    std::vector<uint8_t> chunk(count);
    const size_t got = source->read(uint64_t(start), chunk.data(), count);
    reader->seek(start + int64_t(got));
    for (size_t at = 0; at + size_t(packet_size) <= got; at += size_t(packet_size)) {
        const uint8_t* p = &chunk[at] + prefix_length;
        if (p[0] != kSyncByte)
            throw Error("sync byte missing");
        if (packet_has_pcr(p) && !packet_transport_error_indicator(p)) {
            reader->seek(start);
            return int64_t(packet_pcr(p));
        }
    }
    return -1;
}

void TsDemuxer::seek_to_pcr(int64_t target)
{
    reader->reset_read();
    pending_pes.clear();
    forget_followed_tables();
    if (target == -1) {
        reader->seek(0);
        return;
    }
    const int64_t p = packet_size;
    const int64_t span = pcr_distance(last_pcr, first_pcr);
    const int64_t ticks_per_byte = (first_pcr >= 0 && last_pcr >= 0 && file_size > 0) ? span / file_size : 0;

    if (ticks_per_byte <= 0) {
        // The clock span is smaller than the file (or unknown): no bit rate
        // to estimate from, so walk from the start to the first PCR that is
        // no more than a second before the target.
        reader->seek(0);
        while (read_ts_packet()) {
            if (!current_packet.has_pcr() || current_packet.pid() != pcr_pid)
                continue;
            int64_t diff = int64_t(current_packet.pcr()) - target;
            if (diff > 300 * (int64_t(1) << 32))
                diff -= 600 * (int64_t(1) << 32);
            if (diff < -300 * (int64_t(1) << 32))
                diff += 600 * (int64_t(1) << 32);
            if (diff > -kOneSecond) {
                reader->seek(file_position() - reader->buffered() - packet_size);
                return;
            }
        }
        reader->seek(file_size);
        return;
    }

    const int64_t t = pcr_distance(target, first_pcr);
    int64_t offset = t / ticks_per_byte / p * p;
    if (offset > file_size)
        offset = file_size;
    reader->seek(offset);
    for (int step = 0; step < 100; ++step) {
        int64_t c = next_pcr();
        if (c == -1)
            c = last_pcr;
        int64_t diff = c - target;
        // The short way round the 2^33 wrap of the clock.
        if (diff > clock::kPcrWrap / 2)
            diff -= clock::kPcrWrap;
        if (diff < -clock::kPcrWrap / 2)
            diff += clock::kPcrWrap;
        if (diff / kOneSecond == 0)
            break;
        const int64_t move = -((diff / ticks_per_byte) >> 2) / p * p;
        if (move == 0)
            break;
        const int64_t here = file_position();
        reader->seek(std::clamp<int64_t>(here + move, 0, file_size));
    }
    reader->reset_read();
}

} // namespace velmora
