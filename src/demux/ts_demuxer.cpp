#include "demux/ts_demuxer.h"

#include "common/error.h"
#include "demux/es_parsers.h"

#include <algorithm>
#include <cstring>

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

constexpr uint16_t kPatPid = 0x0000;
constexpr uint16_t kBdavPmtPid = 0x0100;

bool starts_with_prefix(const uint8_t* p, size_t size)
{
    return size >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1;
}

} // namespace

// --- sections ---------------------------------------------------------------

int SectionRecord::section_length() const
{
    if (section_start + 3 > bytes.size())
        return -1;
    return ((bytes[section_start + 1] & 0x0F) << 8) | bytes[section_start + 2];
}

std::optional<size_t> section_start(const TsPacket& packet)
{
    // pointer_field follows the adaptation field; the offset is an 8-bit value.
    uint8_t k;
    if (packet.has_adaptation_field()) {
        const int at = 5 + packet.adaptation_field_length();
        if (at >= kTsPacketSize)
            return std::nullopt;
        k = uint8_t(packet.adaptation_field_length() + 1 + packet.bytes[size_t(at)]);
    } else {
        k = packet.bytes[4];
    }
    const size_t start = 5 + size_t(k);
    if (start >= kTsPacketSize)
        return std::nullopt;
    return start;
}

std::vector<PatEntry> parse_pat(const SectionRecord& section)
{
    if (section.bytes.empty())
        throw Error("program data is null");
    const int length = section.section_length();
    std::vector<PatEntry> entries;
    if (length <= 9)
        return entries;
    const size_t count = size_t(length - 9) / 4;
    for (size_t i = 0; i < count; ++i) {
        const size_t at = section.section_start + 8 + 4 * i;
        if (at + 4 > section.bytes.size())
            throw Error("program data too short");
        const uint8_t* e = &section.bytes[at];
        entries.push_back({uint16_t((e[0] << 8) | e[1]), uint16_t(((e[2] & 0x1F) << 8) | e[3])});
    }
    return entries;
}

namespace {

// program_info_length and where the program descriptors start.
bool program_info(const SectionRecord& section, size_t& descriptors, int& info_length)
{
    const size_t s = section.section_start;
    if (s + 12 > section.bytes.size())
        return false;
    info_length = ((section.bytes[s + 10] & 0x0F) << 8) | section.bytes[s + 11];
    descriptors = s + 12;
    return true;
}

} // namespace

std::vector<EsEntry> parse_pmt_streams(const SectionRecord& section)
{
    if (section.bytes.empty())
        throw Error("stream data is null");
    size_t descriptors;
    int info_length;
    if (!program_info(section, descriptors, info_length))
        throw Error("stream data too short");
    const int loop_length = section.section_length() - info_length - 13;
    std::vector<EsEntry> entries;
    size_t at = descriptors + size_t(info_length);
    int total = 0;
    while (total < loop_length) {
        if (at + 5 > section.bytes.size())
            throw Error("stream data too short");
        const uint8_t* e = &section.bytes[at];
        const int es_info_length = ((e[3] & 0x0F) << 8) | e[4];
        if (es_info_length > 188)
            throw Error("descriptors data too long");
        const size_t entry_length = 5 + size_t(es_info_length);
        if (at + entry_length > section.bytes.size())
            throw Error("stream data too short");
        EsEntry entry;
        entry.es_bytes.assign(e, e + entry_length);
        entries.push_back(std::move(entry));
        at += entry_length;
        total += int(entry_length);
    }
    return entries;
}

std::optional<std::vector<uint8_t>> find_dtcp_descriptor(const SectionRecord& section)
{
    size_t start;
    int info_length;
    if (!program_info(section, start, info_length) || info_length == 0)
        return std::nullopt;
    const size_t available = section.bytes.size() > start ? section.bytes.size() - start : 0;
    const size_t length = std::min(size_t(info_length), available);
    const uint8_t* d = section.bytes.data() + start;
    size_t index = 0;
    while (index < length) {
        const size_t left = length - index;
        if (left < 2)
            break; // "Invalid descriptor": nothing after it can be read either
        const uint8_t tag = d[index];
        const size_t descriptor_length = d[index + 1];
        if (descriptor_length + 2 > left)
            break;
        // DTCP: tag 0x88, at least 4 data bytes, CA_System_ID 0x0FFF.
        if (info_length >= 6 && tag == 0x88 && descriptor_length >= 4 && d[index + 2] == 0x0F &&
            d[index + 3] == 0xFF)
            return std::vector<uint8_t>(d + index, d + index + 2 + descriptor_length);
        index += descriptor_length + 2;
    }
    return std::nullopt;
}

// --- packet reader ----------------------------------------------------------

TsDemuxer::TsDemuxer(InputKind kind_, std::FILE* file_, int64_t file_size_, int prefix, int block_size)
    : Demuxer(kind_, file_, file_size_, block_size), prefix_length(prefix), packet_size(prefix + kTsPacketSize),
      packet_buffer(size_t(packet_size))
{
}

int64_t TsDemuxer::file_position() const
{
    const long pos = std::ftell(file);
    if (pos < 0)
        throw Error("fgetpos error");
    return pos;
}

void TsDemuxer::seek_file(int64_t offset, int whence)
{
    if (std::fseek(file, long(offset), whence) != 0)
        throw Error("fseek error");
}

const uint8_t* TsDemuxer::next_packet()
{
    // The common case: a whole packet, in step, inside the read block.
    if (const uint8_t* p = reader->peek(packet_size); p && p[prefix_length] == kSyncByte) {
        reader->skip(packet_size);
        return p + prefix_length;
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
    reader->reset_read();
    seek_file(0, SEEK_SET);
    for (;;) {
        if (!read_ts_packet())
            return;
        if (current_packet.has_pcr())
            break;
        if (file_position() > kScanLimit)
            return;
    }
    first_pcr = int64_t(current_packet.pcr());
    pcr_pid = current_packet.pid();

    // Search backwards from the end for the last PCR on the same PID; read a
    // window at a time, stepping a packet at a sync byte and a byte elsewhere.
    reader->reset_read();
    seek_file(0, SEEK_END);
    const int64_t end = file_position();
    std::vector<uint8_t> window;
    int64_t window_start = 0, window_end = 0;
    for (int64_t at = end - packet_size;;) {
        if (at < 0) {
            first_pcr = -1;
            last_pcr = -1;
            return;
        }
        if (at < window_start || at + packet_size > window_end) {
            window_end = at + packet_size;
            window_start = std::max<int64_t>(0, window_end - kBackwardWindow);
            window.resize(size_t(window_end - window_start));
            seek_file(window_start, SEEK_SET);
            if (std::fread(window.data(), 1, window.size(), file) != window.size()) {
                first_pcr = -1;
                last_pcr = -1;
                return;
            }
        }
        const uint8_t* p = &window[size_t(at - window_start)] + prefix_length;
        if (p[0] != kSyncByte) {
            at -= 1;
            continue;
        }
        if (packet_pid(p) == pcr_pid && packet_has_pcr(p)) {
            last_pcr = int64_t(packet_pcr(p));
            seek_to_pcr(-1);
            return;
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
    const size_t got = std::fread(chunk.data(), 1, count, file);
    for (size_t at = 0; at + size_t(packet_size) <= got; at += size_t(packet_size)) {
        const uint8_t* p = &chunk[at] + prefix_length;
        if (p[0] != kSyncByte)
            throw Error("sync byte missing");
        if (packet_has_pcr(p)) {
            seek_file(start, SEEK_SET);
            return int64_t(packet_pcr(p));
        }
    }
    return -1;
}

void TsDemuxer::seek_to_pcr(int64_t target)
{
    reader->reset_read();
    pending_pes.clear();
    if (target == -1) {
        seek_file(0, SEEK_SET);
        return;
    }
    const int64_t p = packet_size;
    const int64_t span = pcr_distance(last_pcr, first_pcr);
    const int64_t ticks_per_byte = (first_pcr >= 0 && last_pcr >= 0 && file_size > 0) ? span / file_size : 0;

    if (ticks_per_byte <= 0) {
        // The clock span is smaller than the file (or unknown): no bit rate
        // to estimate from, so walk from the start to the first PCR that is
        // no more than a second before the target.
        seek_file(0, SEEK_SET);
        while (read_ts_packet()) {
            if (!current_packet.has_pcr() || current_packet.pid() != pcr_pid)
                continue;
            int64_t diff = int64_t(current_packet.pcr()) - target;
            if (diff > 300 * (int64_t(1) << 32)) diff -= 600 * (int64_t(1) << 32);
            if (diff < -300 * (int64_t(1) << 32)) diff += 600 * (int64_t(1) << 32);
            if (diff > -kOneSecond) {
                const int64_t at = file_position() - reader->buffered() - packet_size;
                reader->reset_read();
                seek_file(at, SEEK_SET);
                return;
            }
        }
        reader->reset_read();
        seek_file(file_size, SEEK_SET);
        return;
    }

    const int64_t t = pcr_distance(target, first_pcr);
    int64_t offset = t / ticks_per_byte / p * p;
    if (offset > file_size)
        offset = file_size;
    seek_file(offset, SEEK_SET);
    for (int step = 0; step < 100; ++step) {
        int64_t c = next_pcr();
        if (c == -1)
            c = last_pcr;
        int64_t diff = c - target;
        // The short way round the 2^33 wrap of the clock.
        if (diff > 300 * (int64_t(1) << 32)) diff -= 600 * (int64_t(1) << 32);
        if (diff < -300 * (int64_t(1) << 32)) diff += 600 * (int64_t(1) << 32);
        if (diff / kOneSecond == 0)
            break;
        const int64_t move = -((diff / ticks_per_byte) >> 2) / p * p;
        if (move == 0)
            break;
        const int64_t here = file_position();
        seek_file(std::clamp<int64_t>(here + move, 0, file_size), SEEK_SET);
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
            return ac3.bsid() == 16 ? 0x84 : 0x81;
        if (DtsParser(es, es_size).is_valid())
            return 0x85;
        if (TrueHdParser(es, es_size).is_valid())
            return 0x83;
        if (es_size > 0 && es[0] >= 0xA0 && es[0] <= 0xA7)
            return 0x80;
        return 0;
    }
    if (stream_id >= 0xC0 && stream_id <= 0xDF)
        return 0x04;
    if (stream_id >= 0xE0 && stream_id <= 0xEF) {
        if (AvcParser(payload, size).is_valid())
            return 0x1B;
        if (Mpeg2VideoParser(payload, size).is_valid())
            return 0x02;
        return 0;
    }
    if (stream_id == 0xFD)
        return 0xEA;
    return 0;
}

void TsDemuxer::scan()
{
    find_pcr_range();
    seek_to_pcr(-1);

    bool bdav = false;
    int pmt_pid = -1;
    std::optional<SectionRecord> gathering;
    std::vector<EsEntry> recognised;
    bool have_pmt = false;
    streams.clear();
    dtcp.reset();

    // Gathers a PMT that may span several packets; true when it is complete.
    auto take_pmt_packet = [&](const TsPacket& packet) {
        if (packet.payload_unit_start()) {
            const auto start = section_start(packet);
            if (!start)
                return false;
            SectionRecord record{std::vector<uint8_t>(packet.bytes.begin(), packet.bytes.end()), *start};
            if (record.table_id() != 2)
                throw Error("packet does not contain a valid PMT table ID");
            gathering = std::move(record);
        } else if (gathering) {
            if (const auto offset = packet.payload_offset())
                gathering->bytes.insert(gathering->bytes.end(), packet.bytes.begin() + *offset, packet.bytes.end());
        } else {
            return false; // the middle of a table whose start we missed
        }
        const int length = gathering->section_length();
        if (length < 0 || int64_t(gathering->bytes.size()) - int64_t(gathering->section_start) - 3 < length)
            return false;
        streams = parse_pmt_streams(*gathering);
        dtcp = find_dtcp_descriptor(*gathering);
        gathering.reset();
        return true;
    };

    for (;;) {
        if (!read_ts_packet()) {
            streams = std::move(recognised);
            return;
        }
        const TsPacket& packet = current_packet;
        const uint16_t pid = packet.pid();
        if (pid == kPatPid) {
            if (const auto start = packet.payload_unit_start() ? section_start(packet) : std::nullopt) {
                SectionRecord record{std::vector<uint8_t>(packet.bytes.begin(), packet.bytes.end()), *start};
                if (record.table_id() != 0)
                    throw Error("packet does not contain a valid PAT table ID");
                const auto entries = parse_pat(record);
                auto is = [&](size_t i, uint16_t number, uint16_t to) {
                    return entries[i].program_number == number && entries[i].pid == to;
                };
                if (entries.size() == 2) {
                    // BDAV: program 0 -> the SIT on 0x001F, program 1 -> the PMT on 0x0100.
                    if ((is(0, 0, 0x001F) && is(1, 1, kBdavPmtPid)) || (is(0, 1, kBdavPmtPid) && is(1, 0, 0x001F)))
                        bdav = true;
                } else if (!entries.empty() && entries[0].program_number == 1) {
                    pmt_pid = entries[0].pid;
                }
            }
        } else if ((bdav && pid == kBdavPmtPid) || pid == pmt_pid) {
            if (take_pmt_packet(packet))
                have_pmt = true;
        } else if (packet.payload_unit_start()) {
            const bool known = std::any_of(recognised.begin(), recognised.end(),
                                           [&](const EsEntry& e) { return e.pid() == pid; });
            if (!known)
                if (const uint8_t type = recognise_stream(packet))
                    recognised.push_back(EsEntry::made_up(type, pid));
        }
        // A program map table is the authority once it is complete; the
        // streams recognised from PES headers only stand in for a missing one.
        if (have_pmt)
            return;
        if (file_position() > kScanLimit) {
            streams = std::move(recognised);
            return;
        }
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
        const uint16_t pid = packet_pid(packet);
        const auto offset = packet_payload_offset(packet);
        const uint8_t* payload = offset ? packet + *offset : nullptr;
        const size_t size = offset ? size_t(kTsPacketSize - *offset) : 0;

        if (on_pcr && pid == pcr_pid && packet_has_pcr(packet))
            on_pcr(packet_pcr(packet));

        size_t index = 0;
        while (index < pending_pes.size() && pending_pes[index].pid != pid)
            ++index;
        const bool is_pending = index < pending_pes.size();

        if (packet_payload_unit_start(packet) && payload && size >= 10 && starts_with_prefix(payload, size) &&
            size >= 9 + size_t(payload[8])) {
            PesPacket started;
            started.pid = pid;
            started.priority = packet_transport_priority(packet) ? 1 : 0;
            started.bytes.reserve(is_pending ? pending_pes[index].bytes.size() + kTsPacketSize : 4096);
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
