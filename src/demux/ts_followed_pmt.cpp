// The PMTs a transport stream's reader follows while it hands out PES
// packets: a stream moved to another PID goes on under its old one, a stream
// retyped ends, a stream added is listed as late.

#include "demux/ts_demuxer.h"

#include "common/pids.h"
#include "demux/stream_details.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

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

// A later version of a service's PMT against the versions before: a stream
// moved to a new PID goes on under its old one, a stream whose PID now
// carries another type of stream ends, and a stream added that continues
// none is listed as late.
class TsDemuxer::PmtChange {
public:
    PmtChange(TsDemuxer& ts, const SectionRecord& record, size_t service, int program_number);
    // Takes this version as the table's last; false where it is the first
    // read or the same as the last, which changes nothing.
    bool take_version();
    void end_finished_moves();
    void end_retyped_streams();
    void mark_dropped();
    void continue_moved_streams();
    void follow_clock_move();

private:
    // The type the stream had in the first version read.
    uint8_t first_type(const EsEntry& old) const;
    bool is_listed(uint16_t pid) const;
    void touch(uint16_t pid);
    double seconds_now() const;

    TsDemuxer& ts_;
    const SectionRecord& record_;
    const size_t service_;
    const int program_number_;
    FollowedTable& table_;
    std::vector<EsEntry> entries_;
    std::vector<std::pair<uint16_t, uint8_t>> listed_; // PID and type of each entry
};

void TsDemuxer::take_later_pmt(const SectionRecord& record, size_t service)
{
    const size_t at = record.section_start;
    if (at + 12 > record.bytes.size())
        return;
    const int program_number = (record.bytes[at + 3] << 8) | record.bytes[at + 4];
    if (program_number != services[service].program_number)
        return;
    PmtChange change(*this, record, service, program_number);
    if (!change.take_version())
        return;
    change.end_finished_moves();
    change.end_retyped_streams();
    change.mark_dropped();
    change.continue_moved_streams();
    change.follow_clock_move();
}

TsDemuxer::PmtChange::PmtChange(TsDemuxer& ts, const SectionRecord& record, size_t service, int program_number)
    : ts_(ts), record_(record), service_(service), program_number_(program_number), table_(ts.followed_[service]),
      entries_(parse_pmt_streams(record))
{
    for (EsEntry& e : entries_) {
        recognise_table_entry(e);
        e.program_number = program_number;
        listed_.emplace_back(e.pid(), e.stream_type());
    }
}

bool TsDemuxer::PmtChange::take_version()
{
    // The first version read is the one the streams came from (their types
    // as the table gives them, before the probe looked into their packets).
    if (!table_.seen) {
        table_.seen = true;
        table_.streams = table_.first = listed_;
        return false;
    }
    if (listed_ == table_.streams)
        return false;
    table_.streams = listed_;
    return true;
}

uint8_t TsDemuxer::PmtChange::first_type(const EsEntry& old) const
{
    for (const auto& [pid, type] : table_.first)
        if (pid == old.pid())
            return type;
    return old.stream_type();
}

bool TsDemuxer::PmtChange::is_listed(uint16_t pid) const
{
    return std::any_of(listed_.begin(), listed_.end(), [&](const auto& l) { return l.first == pid; });
}

// The loops below visit only the PIDs that ever moved, were dropped or
// retyped (in ascending order, as a walk over every PID would): a table
// change used to walk all 8191 several times per stream.
void TsDemuxer::PmtChange::touch(uint16_t pid)
{
    std::vector<uint16_t>& touched = ts_.touched_;
    const auto place = std::lower_bound(touched.begin(), touched.end(), pid);
    if (place == touched.end() || *place != pid)
        touched.insert(place, pid);
}

double TsDemuxer::PmtChange::seconds_now() const
{
    return ts_.first_pcr >= 0 && ts_.last_read_pcr_ >= 0
               ? double(pcr_distance(ts_.last_read_pcr_, ts_.first_pcr)) / 27e6
               : 0.0;
}

// A moved stream goes on under its old PID, and the old PID's own packets
// are dropped meanwhile (the last ones sent after the table must not mix
// into the new ones). The move ends when its new PID leaves the table, or
// its old PID comes back.
void TsDemuxer::PmtChange::end_finished_moves()
{
    std::vector<uint16_t>& pid_map = ts_.pid_map_;
    if (pid_map.empty()) {
        pid_map.resize(0x2000);
        std::iota(pid_map.begin(), pid_map.end(), uint16_t(0));
    }
    for (const uint16_t pid : ts_.touched_)
        if (const uint16_t to = pid_map[pid];
            pid < kNullPid && to != pid && to != kNullPid && (!is_listed(pid) || is_listed(to)))
            pid_map[pid] = pid;
}

// A stream whose PID now carries another type of stream ends there: what
// follows would be written as the old codec.
void TsDemuxer::PmtChange::end_retyped_streams()
{
    std::vector<bool>& retyped = ts_.retyped_;
    if (retyped.empty())
        retyped.assign(0x2000, false);
    for (const EsEntry& e : entries_)
        for (const EsEntry& old : ts_.streams)
            if (old.program_number == program_number_ && old.pid() == e.pid()) {
                const bool other = first_type(old) != e.stream_type();
                if (other && !retyped[e.pid()])
                    ts_.late_streams.push_back({program_number_, stream_label(old), seconds_now(), e.stream_type()});
                retyped[e.pid()] = other;
                if (other)
                    touch(e.pid());
            }
}

void TsDemuxer::PmtChange::mark_dropped()
{
    std::vector<uint16_t>& pid_map = ts_.pid_map_;
    for (const uint16_t pid : ts_.touched_)
        if (pid < kNullPid && pid_map[pid] == kNullPid)
            pid_map[pid] = pid;
    // (A PID dropped here is touched after the walk: it maps to
    // kNullPid, which the walk passes over.)
    std::vector<uint16_t> dropped;
    for (const uint16_t pid : ts_.touched_)
        if (const uint16_t to = pid_map[pid]; pid < kNullPid && to != pid && to != kNullPid) {
            pid_map[to] = kNullPid;
            dropped.push_back(to);
        }
    for (const uint16_t pid : dropped)
        touch(pid);
    for (const uint16_t pid : ts_.touched_)
        if (pid < kNullPid && ts_.retyped_[pid])
            pid_map[pid] = kNullPid;
}

// A stream new to the table continues one of the same type and language
// that the table no longer lists and that nothing continues yet; one that
// continues none is listed as late.
void TsDemuxer::PmtChange::continue_moved_streams()
{
    std::vector<uint16_t>& pid_map = ts_.pid_map_;
    const auto continued = [&](uint16_t old_pid) {
        return std::any_of(ts_.touched_.begin(), ts_.touched_.end(),
                           [&](uint16_t pid) { return pid_map[pid] == old_pid && pid != old_pid; });
    };
    const auto known = [&](uint16_t pid) {
        return std::any_of(ts_.streams.begin(), ts_.streams.end(), [&](const EsEntry& e) { return e.pid() == pid; });
    };
    for (const EsEntry& e : entries_) {
        const uint16_t pid = e.pid();
        if (known(pid) || pid_map[pid] != pid)
            continue;
        const EsEntry* gone = nullptr;
        for (const EsEntry& old : ts_.streams)
            if (old.program_number == program_number_ && first_type(old) == e.stream_type() &&
                (old.language.empty() || e.language.empty() || old.language == e.language) && !is_listed(old.pid()) &&
                !continued(old.pid())) {
                gone = &old;
                break;
            }
        if (gone) {
            pid_map[pid] = gone->pid();
            touch(pid);
            mark_dropped();
            continue;
        }
        const std::string label = stream_label(e);
        if (std::none_of(ts_.late_streams.begin(), ts_.late_streams.end(), [&](const LateStream& l) {
                return l.program_number == program_number_ && l.label == label;
            })) {
            ts_.late_streams.push_back({program_number_, label, seconds_now()});
        }
    }
}

// The service's clock may move with its video.
void TsDemuxer::PmtChange::follow_clock_move()
{
    const size_t at = record_.section_start;
    const uint16_t new_pcr_pid = uint16_t(((record_.bytes[at + 8] & 0x1F) << 8) | record_.bytes[at + 9]);
    std::vector<ServiceInfo>& services = ts_.services;
    const uint16_t old_pcr_pid = ts_.pcr_pid;
    if (services[service_].pcr_pid == old_pcr_pid && new_pcr_pid != old_pcr_pid && new_pcr_pid < kNullPid) {
        if (!ts_.scan_pcr_pid_) {
            ts_.scan_pcr_pid_ = old_pcr_pid;
            ts_.scan_service_pcr_pids_.clear();
            for (const ServiceInfo& s : services)
                ts_.scan_service_pcr_pids_.push_back(s.pcr_pid);
        }
        ts_.pcr_pid = new_pcr_pid;
        services[service_].pcr_pid = new_pcr_pid;
    }
}

} // namespace velmora
