// The scan of a transport stream's program tables: its services and their
// streams, from the PAT, the PMTs and the SDT or VCT, or from the PES headers
// of a stream without them.

#include "demux/ts_demuxer.h"

#include "common/error.h"
#include "common/pids.h"
#include "common/stream_type.h"
#include "demux/es_parsers.h"
#include "demux/stream_details.h"
#include "demux/ts_demuxer_parts.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

namespace {

// Once a PMT is read, the other services' PMTs and the SDT (sent at least
// every 2 s) are looked for this much further.
constexpr int64_t kServiceWindow = 4 << 20;

} // namespace

uint8_t TsDemuxer::recognise_stream(const TsPacket& packet)
{
    const auto offset = packet.payload_offset();
    if (!offset)
        return 0;
    const uint8_t* payload = packet.bytes.data() + *offset;
    const size_t size = size_t(kTsPacketSize - *offset);
    if (size <= 9 || !ts::starts_with_prefix(payload, size) || size < 9 + size_t(payload[8]))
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

// The scan of the tables, packet by packet from the start of the file: the
// services of the PAT, each one's streams from its PMT, their names from
// the SDT (or ATSC's VCT), and the streams recognised by their PES headers
// where no PMT comes.
class TsDemuxer::TableScanner {
public:
    explicit TableScanner(TsDemuxer& ts) : ts_(ts) {}
    void run();

private:
    void take_packet(const TsPacket& packet);
    void take_pat(const SectionRecord& record);
    void take_pmt_section(uint16_t pid, const SectionRecord& record);
    void take_pmt(const SectionRecord& record, size_t service);
    void recognise(uint16_t pid, const TsPacket& packet);
    // The index of the service whose PMT is on the PID and not read yet, of
    // that program_number (-1: any); -1 for none.
    int service_on(uint16_t pid, int number) const;
    // Every table the scan waits for has come, or it has waited long enough.
    bool done() const;
    void finish();

    TsDemuxer& ts_;
    bool bdav_ = false;
    bool have_pat_ = false;
    std::vector<EsEntry> recognised_;
    std::vector<std::vector<EsEntry>> service_streams_; // parallel to services
    bool have_sdt_ = false;
    std::vector<std::pair<int, std::string>> service_names_; // the SDT may come before the PAT
    bool have_vct_ = false;                                  // ATSC's names, where no SDT is sent
    std::vector<std::pair<int, std::string>> channel_names_;
    int64_t first_pmt_at_ = -1; // packets read when the first PMT was complete
    int64_t packets_read_ = 0;
};

void TsDemuxer::scan_tables()
{
    find_pcr_range();
    seek_to_pcr(-1);
    TableScanner(*this).run();
}

void TsDemuxer::TableScanner::run()
{
    ts_.streams.clear();
    ts_.services.clear();
    ts_.dtcp.reset();
    while (ts_.read_ts_packet()) {
        ++packets_read_;
        take_packet(ts_.current_packet);
        if (done() || ts_.file_position() > ts::kScanLimit)
            break;
    }
    finish();
}

void TsDemuxer::TableScanner::take_packet(const TsPacket& packet)
{
    const uint16_t pid = packet.pid();
    if (pid == kPatPid) {
        if (const auto record = ts_.tables_.add(packet.bytes.data()))
            take_pat(*record);
    } else if (pid == ts::kSdtPid && !have_sdt_) {
        if (const auto record = ts_.tables_.add(packet.bytes.data()); record && record->table_id() == 0x42) {
            service_names_ = parse_sdt_names(*record);
            have_sdt_ = true;
        }
    } else if (pid == ts::kPsipPid && !have_vct_) {
        if (const auto record = ts_.tables_.add(packet.bytes.data());
            record && (record->table_id() == 0xC8 || record->table_id() == 0xC9)) {
            channel_names_ = parse_vct_names(*record);
            have_vct_ = true;
        }
    } else if (service_on(pid, -1) >= 0 || (bdav_ && pid == kPmtPid && first_pmt_at_ < 0)) {
        if (const auto record = ts_.tables_.add(packet.bytes.data()))
            take_pmt_section(pid, *record);
    } else if (packet.payload_unit_start() && first_pmt_at_ < 0) {
        // (Once a PMT is read, the packets read while the other tables are
        // waited for only matter for those tables.)
        recognise(pid, packet);
    }
}

void TsDemuxer::TableScanner::take_pat(const SectionRecord& record)
{
    if (record.table_id() != 0)
        throw Error("packet does not contain a valid PAT table ID");
    const auto entries = parse_pat(record);
    auto is = [&](size_t i, uint16_t number, uint16_t to) {
        return entries[i].program_number == number && entries[i].pid == to;
    };
    if (entries.size() == 2 && ((is(0, 0, kSitPid) && is(1, 1, kPmtPid)) || (is(0, 1, kPmtPid) && is(1, 0, kSitPid))))
        bdav_ = true; // program 0 -> the SIT on 0x001F, program 1 -> the PMT on 0x0100
    if (have_pat_)
        return;
    // Every service but program 0 (the network information table).
    std::vector<ServiceInfo>& services = ts_.services;
    for (const PatEntry& e : entries)
        if (e.program_number != 0 && std::none_of(services.begin(), services.end(), [&](const ServiceInfo& s) {
                return s.program_number == e.program_number;
            })) {
            ServiceInfo info;
            info.program_number = e.program_number;
            info.pmt_pid = e.pid;
            services.push_back(info);
        }
    service_streams_.resize(services.size());
    have_pat_ = !services.empty();
}

void TsDemuxer::TableScanner::take_pmt_section(uint16_t pid, const SectionRecord& record)
{
    if (record.table_id() != 2)
        throw Error("packet does not contain a valid PMT table ID");
    const size_t at = record.section_start;
    const int number = at + 5 <= record.bytes.size() ? (record.bytes[at + 3] << 8) | record.bytes[at + 4] : -1;
    int service = service_on(pid, number);
    if (service < 0)
        service = service_on(pid, -1);
    if (service >= 0)
        take_pmt(record, size_t(service));
}

void TsDemuxer::TableScanner::take_pmt(const SectionRecord& record, size_t service)
{
    std::vector<EsEntry> entries = parse_pmt_streams(record);
    ServiceInfo& info = ts_.services[service];
    const size_t at = record.section_start;
    if (at + 10 <= record.bytes.size())
        info.pcr_pid = ((record.bytes[at + 8] & 0x1F) << 8) | record.bytes[at + 9];
    info.has_pmt = true;
    for (EsEntry& e : entries) {
        recognise_table_entry(e);
        e.program_number = info.program_number;
    }
    service_streams_[service] = std::move(entries);
    if (service == 0 || !ts_.dtcp)
        ts_.dtcp = find_dtcp_descriptor(record);
    if (first_pmt_at_ < 0)
        first_pmt_at_ = packets_read_;
}

void TsDemuxer::TableScanner::recognise(uint16_t pid, const TsPacket& packet)
{
    const bool known =
        std::any_of(recognised_.begin(), recognised_.end(), [&](const EsEntry& e) { return e.pid() == pid; });
    if (!known)
        if (const uint8_t type = recognise_stream(packet))
            recognised_.push_back(EsEntry::made_up(type, pid));
}

int TsDemuxer::TableScanner::service_on(uint16_t pid, int number) const
{
    const std::vector<ServiceInfo>& services = ts_.services;
    for (size_t i = 0; i < services.size(); ++i)
        if (services[i].pmt_pid == pid && !services[i].has_pmt && (number < 0 || services[i].program_number == number))
            return int(i);
    return -1;
}

bool TsDemuxer::TableScanner::done() const
{
    if (first_pmt_at_ < 0)
        return false;
    const bool all =
        std::all_of(ts_.services.begin(), ts_.services.end(), [](const ServiceInfo& s) { return s.has_pmt; });
    // A BDAV stream carries no SDT; an ATSC one a VCT instead.
    return (all && (have_sdt_ || have_vct_ || bdav_)) ||
           (packets_read_ - first_pmt_at_) * ts_.packet_size > kServiceWindow;
}

// A program map table is the authority once it is complete; the streams
// recognised from PES headers only stand in for a missing one.
void TsDemuxer::TableScanner::finish()
{
    for (const auto& [service_id, name] : have_sdt_ ? service_names_ : channel_names_)
        for (ServiceInfo& s : ts_.services)
            if (s.program_number == service_id)
                s.name = name;
    if (first_pmt_at_ < 0) {
        ts_.streams = std::move(recognised_);
        return;
    }
    for (std::vector<EsEntry>& list : service_streams_)
        for (EsEntry& e : list)
            ts_.streams.push_back(std::move(e));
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

} // namespace velmora
