// The PMTs a transport stream's reader follows while it hands out PES
// packets: a stream moved to another PID goes on under its old one, a stream
// retyped ends, a stream added is listed as late.

#include "demux/ts_demuxer.h"

#include "common/pids.h"
#include "demux/stream_details.h"

#include <algorithm>
#include <numeric>

namespace velmora {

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

} // namespace velmora
