#include "demux/ts_demuxer.h"

#include "common/error.h"
#include "common/pids.h"
#include "common/stream_type.h"
#include "demux/es_parsers.h"
#include "demux/stream_details.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace velmora {

namespace {

// The scans give up after about two read blocks without a clock reference
// or a complete stream list: the file position moves a block at a time.
constexpr int64_t kScanLimit = 0x2340000;
// How far next_pcr looks.
constexpr int64_t kNextPcrWindow = 1000000;
// Window of the backward search for the last PCR.
constexpr int64_t kBackwardWindow = 1 << 20;
constexpr int64_t kOneSecond = 27000000;

// A PES packet that never ends (a lost start code, a damaged file) is handed
// out at this size instead of growing without bound.
constexpr size_t kMaxPesSize = size_t(64) << 20;

constexpr uint16_t kSdtPid = 0x0011;
constexpr uint16_t kPsipPid = 0x1FFB; // ATSC's base PID: MGT, VCT, STT, ...
// Once a PMT is read, the other services' PMTs and the SDT (sent at least
// every 2 s) are looked for this much further.
constexpr int64_t kServiceWindow = 4 << 20;

// How far ahead of the packet being read its successors are fetched.
constexpr size_t kPrefetchAhead = 4096;

bool starts_with_prefix(const uint8_t* p, size_t size) { return size >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1; }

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
        if (file_position() > kScanLimit)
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

// --- program tables ---------------------------------------------------------

uint8_t TsDemuxer::recognise_stream(const TsPacket& packet)
{
    const auto offset = packet.payload_offset();
    if (!offset)
        return 0;
    const uint8_t* payload = packet.bytes.data() + *offset;
    const size_t size = size_t(kTsPacketSize - *offset);
    if (size <= 9 || !starts_with_prefix(payload, size) || size < 9 + size_t(payload[8]))
        return 0;
    check_pes_header(payload, size);
    const size_t header_length = 9 + size_t(payload[8]);
    const uint8_t* es = payload + header_length;
    const size_t es_size = size - header_length;
    const uint8_t stream_id = payload[3];

    if (stream_id == 0xBD) { // private_stream_1: look at the audio frame
        if (Ac3Parser ac3(es, es_size); ac3.is_valid())
            return ac3.bsid() == 16 ? stream_type::audio_ac3plus : stream_type::audio_ac3;
        if (DtsParser(es, es_size).is_valid())
            return stream_type::audio_dtshd;
        if (TrueHdParser(es, es_size).is_valid())
            return stream_type::audio_truhd;
        if (es_size > 0 && es[0] >= 0xA0 && es[0] <= 0xA7)
            return stream_type::audio_lpcm;
        return 0;
    }
    if (stream_id >= 0xC0 && stream_id <= 0xDF)
        return stream_type::audio_mpeg2;
    if (stream_id >= 0xE0 && stream_id <= 0xEF) {
        if (AvcParser(payload, size).is_valid())
            return stream_type::video_h264;
        if (Mpeg2VideoParser(payload, size).is_valid())
            return stream_type::video_mpeg2;
        return 0;
    }
    if (stream_id == 0xFD)
        return stream_type::video_vc1;
    return 0;
}

void TsDemuxer::scan()
{
    scan_tables();
    // One service has one clock, though a later PMT may move its clock
    // reference to another PID: the file's last one is on that clock.
    if (services.size() == 1 && last_pcr >= 0 && last_pcr_any_pid_ >= 0)
        last_pcr = last_pcr_any_pid_;
}

void TsDemuxer::scan_tables()
{
    find_pcr_range();
    seek_to_pcr(-1);

    bool bdav = false;
    bool have_pat = false;
    std::vector<EsEntry> recognised;
    std::vector<std::vector<EsEntry>> service_streams; // parallel to services
    bool have_sdt = false;
    std::vector<std::pair<int, std::string>> service_names; // the SDT may come before the PAT
    bool have_vct = false;                                  // ATSC's names, where no SDT is sent
    std::vector<std::pair<int, std::string>> channel_names;
    int64_t first_pmt_at = -1; // packets read when the first PMT was complete
    int64_t packets_read = 0;
    streams.clear();
    services.clear();
    dtcp.reset();
    auto take_pmt = [&](const SectionRecord& record, size_t service) {
        std::vector<EsEntry> entries = parse_pmt_streams(record);
        ServiceInfo& info = services[service];
        const size_t at = record.section_start;
        if (at + 10 <= record.bytes.size())
            info.pcr_pid = ((record.bytes[at + 8] & 0x1F) << 8) | record.bytes[at + 9];
        info.has_pmt = true;
        for (EsEntry& e : entries) {
            recognise_table_entry(e);
            e.program_number = info.program_number;
        }
        service_streams[service] = std::move(entries);
        if (service == 0 || !dtcp)
            dtcp = find_dtcp_descriptor(record);
        if (first_pmt_at < 0)
            first_pmt_at = packets_read;
    };

    auto finish = [&](bool from_tables) {
        for (const auto& [service_id, name] : have_sdt ? service_names : channel_names)
            for (ServiceInfo& s : services)
                if (s.program_number == service_id)
                    s.name = name;
        if (!from_tables) {
            streams = std::move(recognised);
            return;
        }
        for (std::vector<EsEntry>& list : service_streams)
            for (EsEntry& e : list)
                streams.push_back(std::move(e));
    };

    for (;;) {
        if (!read_ts_packet()) {
            finish(first_pmt_at >= 0);
            return;
        }
        ++packets_read;
        const TsPacket& packet = current_packet;
        const uint16_t pid = packet.pid();
        const auto service_on = [&](uint16_t on_pid, int number) {
            for (size_t i = 0; i < services.size(); ++i)
                if (services[i].pmt_pid == on_pid && !services[i].has_pmt &&
                    (number < 0 || services[i].program_number == number))
                    return int(i);
            return -1;
        };
        if (pid == kPatPid) {
            if (const auto record = tables_.add(packet.bytes.data())) {
                if (record->table_id() != 0)
                    throw Error("packet does not contain a valid PAT table ID");
                const auto entries = parse_pat(*record);
                auto is = [&](size_t i, uint16_t number, uint16_t to) {
                    return entries[i].program_number == number && entries[i].pid == to;
                };
                if (entries.size() == 2 &&
                    ((is(0, 0, kSitPid) && is(1, 1, kPmtPid)) || (is(0, 1, kPmtPid) && is(1, 0, kSitPid))))
                    bdav = true; // program 0 -> the SIT on 0x001F, program 1 -> the PMT on 0x0100
                if (!have_pat) {
                    // Every service but program 0 (the network information table).
                    for (const PatEntry& e : entries)
                        if (e.program_number != 0 &&
                            std::none_of(services.begin(), services.end(),
                                         [&](const ServiceInfo& s) { return s.program_number == e.program_number; })) {
                            ServiceInfo info;
                            info.program_number = e.program_number;
                            info.pmt_pid = e.pid;
                            services.push_back(info);
                        }
                    service_streams.resize(services.size());
                    have_pat = !services.empty();
                }
            }
        } else if (pid == kSdtPid && !have_sdt) {
            if (const auto record = tables_.add(packet.bytes.data()); record && record->table_id() == 0x42) {
                service_names = parse_sdt_names(*record);
                have_sdt = true;
            }
        } else if (pid == kPsipPid && !have_vct) {
            if (const auto record = tables_.add(packet.bytes.data());
                record && (record->table_id() == 0xC8 || record->table_id() == 0xC9)) {
                channel_names = parse_vct_names(*record);
                have_vct = true;
            }
        } else if (service_on(pid, -1) >= 0 || (bdav && pid == kPmtPid && first_pmt_at < 0)) {
            if (const auto record = tables_.add(packet.bytes.data())) {
                if (record->table_id() != 2)
                    throw Error("packet does not contain a valid PMT table ID");
                const size_t at = record->section_start;
                const int number =
                    at + 5 <= record->bytes.size() ? (record->bytes[at + 3] << 8) | record->bytes[at + 4] : -1;
                int service = service_on(pid, number);
                if (service < 0)
                    service = service_on(pid, -1);
                if (service >= 0)
                    take_pmt(*record, size_t(service));
            }
        } else if (packet.payload_unit_start() && first_pmt_at < 0) {
            // (Once a PMT is read, the packets read while the other tables are
            // waited for only matter for those tables.)
            const bool known =
                std::any_of(recognised.begin(), recognised.end(), [&](const EsEntry& e) { return e.pid() == pid; });
            if (!known)
                if (const uint8_t type = recognise_stream(packet))
                    recognised.push_back(EsEntry::made_up(type, pid));
        }
        // A program map table is the authority once it is complete; the
        // streams recognised from PES headers only stand in for a missing one.
        if (first_pmt_at >= 0) {
            const bool all =
                std::all_of(services.begin(), services.end(), [](const ServiceInfo& s) { return s.has_pmt; });
            // A BDAV stream carries no SDT; an ATSC one a VCT instead.
            if (all && (have_sdt || have_vct || bdav)) {
                finish(true);
                return;
            }
            if ((packets_read - first_pmt_at) * packet_size > kServiceWindow) {
                finish(true);
                return;
            }
        }
        if (file_position() > kScanLimit) {
            finish(first_pmt_at >= 0);
            return;
        }
    }
}

void TsDemuxer::select_service(int program_number)
{
    for (const ServiceInfo& s : services) {
        if (s.program_number != program_number)
            continue;
        // Another service may run on a clock of its own.
        if (s.pcr_pid >= 0 && s.pcr_pid < kNullPid && s.pcr_pid != pcr_pid && services.size() > 1) {
            wanted_pcr_pid = s.pcr_pid;
            const int64_t first = first_pcr, last = last_pcr;
            const uint16_t pid = pcr_pid;
            find_pcr_range();
            if (first_pcr < 0) { // no clock on that PID: keep the first one found
                first_pcr = first;
                last_pcr = last;
                pcr_pid = pid;
            }
            seek_to_pcr(-1);
        }
        return;
    }
}

// --- tables followed while reading ------------------------------------------

void TsDemuxer::forget_followed_tables()
{
    // A read from the start meets the clock where the scan found it.
    if (scan_pcr_pid_) {
        pcr_pid = *scan_pcr_pid_;
        for (size_t i = 0; i < services.size() && i < scan_service_pcr_pids_.size(); ++i)
            services[i].pcr_pid = scan_service_pcr_pids_[i];
        scan_pcr_pid_.reset();
    }
    pmt_service_.clear();
    followed_.clear();
    pid_map_.clear();
    retyped_.clear();
    touched_.clear();
    tables_.clear();
    error_packets_ = 0;
    late_streams.clear();
    last_read_pcr_ = -1;
}

void TsDemuxer::follow_pmt(const uint8_t* packet, size_t service)
{
    if (const auto record = tables_.add(packet); record && record->table_id() == 2)
        take_later_pmt(*record, service);
}

void TsDemuxer::take_later_pmt(const SectionRecord& record, size_t service)
{
    const size_t at = record.section_start;
    if (at + 12 > record.bytes.size())
        return;
    const int program_number = (record.bytes[at + 3] << 8) | record.bytes[at + 4];
    if (program_number != services[service].program_number)
        return;
    std::vector<EsEntry> entries = parse_pmt_streams(record);
    std::vector<std::pair<uint16_t, uint8_t>> listed;
    for (EsEntry& e : entries) {
        recognise_table_entry(e);
        e.program_number = program_number;
        listed.emplace_back(e.pid(), e.stream_type());
    }
    FollowedTable& table = followed_[service];
    // The first version read is the one the streams came from (their types
    // as the table gives them, before the probe looked into their packets).
    if (!table.seen) {
        table.seen = true;
        table.streams = table.first = listed;
        return;
    }
    if (listed == table.streams)
        return;
    table.streams = listed;
    const auto first_type = [&](const EsEntry& old) {
        for (const auto& [pid, type] : table.first)
            if (pid == old.pid())
                return type;
        return old.stream_type();
    };

    const auto is_listed = [&](uint16_t pid) {
        return std::any_of(listed.begin(), listed.end(), [&](const auto& l) { return l.first == pid; });
    };
    if (pid_map_.empty()) {
        pid_map_.resize(0x2000);
        std::iota(pid_map_.begin(), pid_map_.end(), uint16_t(0));
    }
    // The loops below visit only the PIDs that ever moved, were dropped or
    // retyped (in ascending order, as a walk over every PID would): a table
    // change used to walk all 8191 several times per stream.
    const auto touch = [&](uint16_t pid) {
        const auto place = std::lower_bound(touched_.begin(), touched_.end(), pid);
        if (place == touched_.end() || *place != pid)
            touched_.insert(place, pid);
    };
    // A moved stream goes on under its old PID, and the old PID's own
    // packets are dropped meanwhile (the last ones sent after the table must
    // not mix into the new ones). The move ends when its new PID leaves the
    // table, or its old PID comes back.
    for (const uint16_t pid : touched_)
        if (const uint16_t to = pid_map_[pid];
            pid < kNullPid && to != pid && to != kNullPid && (!is_listed(pid) || is_listed(to)))
            pid_map_[pid] = pid;
    const auto seconds_now = [&] {
        return first_pcr >= 0 && last_read_pcr_ >= 0 ? double(pcr_distance(last_read_pcr_, first_pcr)) / 27e6 : 0.0;
    };
    // A stream whose PID now carries another type of stream ends there: what
    // follows would be written as the old codec.
    if (retyped_.empty())
        retyped_.assign(0x2000, false);
    for (const EsEntry& e : entries)
        for (const EsEntry& old : streams)
            if (old.program_number == program_number && old.pid() == e.pid()) {
                const bool other = first_type(old) != e.stream_type();
                if (other && !retyped_[e.pid()])
                    late_streams.push_back({program_number, stream_label(old), seconds_now(), e.stream_type()});
                retyped_[e.pid()] = other;
                if (other)
                    touch(e.pid());
            }
    const auto mark_dropped = [&] {
        for (const uint16_t pid : touched_)
            if (pid < kNullPid && pid_map_[pid] == kNullPid)
                pid_map_[pid] = pid;
        // (A PID dropped here is touched after the walk: it maps to
        // kNullPid, which the walk passes over.)
        std::vector<uint16_t> dropped;
        for (const uint16_t pid : touched_)
            if (const uint16_t to = pid_map_[pid]; pid < kNullPid && to != pid && to != kNullPid) {
                pid_map_[to] = kNullPid;
                dropped.push_back(to);
            }
        for (const uint16_t pid : dropped)
            touch(pid);
        for (const uint16_t pid : touched_)
            if (pid < kNullPid && retyped_[pid])
                pid_map_[pid] = kNullPid;
    };
    mark_dropped();
    const auto continued = [&](uint16_t old_pid) {
        return std::any_of(touched_.begin(), touched_.end(),
                           [&](uint16_t pid) { return pid_map_[pid] == old_pid && pid != old_pid; });
    };
    const auto known = [&](uint16_t pid) {
        return std::any_of(streams.begin(), streams.end(), [&](const EsEntry& e) { return e.pid() == pid; });
    };
    for (const EsEntry& e : entries) {
        const uint16_t pid = e.pid();
        if (known(pid) || pid_map_[pid] != pid)
            continue;
        const EsEntry* gone = nullptr;
        for (const EsEntry& old : streams)
            if (old.program_number == program_number && first_type(old) == e.stream_type() &&
                (old.language.empty() || e.language.empty() || old.language == e.language) && !is_listed(old.pid()) &&
                !continued(old.pid())) {
                gone = &old;
                break;
            }
        if (gone) {
            pid_map_[pid] = gone->pid();
            touch(pid);
            mark_dropped();
            continue;
        }
        const std::string label = stream_label(e);
        if (std::none_of(late_streams.begin(), late_streams.end(),
                         [&](const LateStream& l) { return l.program_number == program_number && l.label == label; })) {
            late_streams.push_back({program_number, label, seconds_now()});
        }
    }
    // The service's clock may move with its video.
    const uint16_t new_pcr_pid = uint16_t(((record.bytes[at + 8] & 0x1F) << 8) | record.bytes[at + 9]);
    if (services[service].pcr_pid == pcr_pid && new_pcr_pid != pcr_pid && new_pcr_pid < kNullPid) {
        if (!scan_pcr_pid_) {
            scan_pcr_pid_ = pcr_pid;
            scan_service_pcr_pids_.clear();
            for (const ServiceInfo& s : services)
                scan_service_pcr_pids_.push_back(s.pcr_pid);
        }
        pcr_pid = new_pcr_pid;
        services[service].pcr_pid = new_pcr_pid;
    }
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
        if (input_pid == pcr_pid && packet_has_pcr(packet)) {
            last_read_pcr_ = int64_t(packet_pcr(packet));
            if (on_pcr)
                on_pcr(uint64_t(last_read_pcr_));
        }
        if (pmt_service_.empty()) {
            pmt_service_.assign(0x2000, 0);
            followed_.assign(services.size(), {});
            for (const uint16_t pid : {kPatPid, kSdtPid, kPsipPid})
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

        if (packet_payload_unit_start(packet) && payload && size >= 10 && starts_with_prefix(payload, size) &&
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
