// Gathering the sections of a transport stream's tables, and reading its PAT and PMT.

#include "common/ts_sections.h"

#include "common/error.h"
#include "common/mpeg_crc.h"
#include "common/ts_packet_header.h"

#include <algorithm>

namespace velmora {

// The 12-bit length counts the bytes after the 3-byte section header, CRC included; -1 when that
// header is not all there.
int SectionRecord::section_length() const
{
    if (section_start + 3 > bytes.size())
        return -1;
    return ((bytes[section_start + 1] & 0x0F) << 8) | bytes[section_start + 2];
}

namespace {

// Where the section of a packet that starts one begins, or none when the
// packet has no payload or its pointer_field points out of the packet.
std::optional<size_t> section_start(const uint8_t* packet)
{
    const std::optional<int> payload = packet_payload_offset(packet);
    if (!payload || *payload >= kTsPacketSize)
        return std::nullopt;
    // The pointer_field counts the bytes between itself and the section: with the payload at 4 and
    // a pointer of 0, the section starts at 5.
    const size_t start = size_t(*payload) + 1 + packet[*payload];
    if (start >= kTsPacketSize)
        return std::nullopt;
    return start;
}

// Whether a whole section's CRC_32 is right.
bool section_crc_right(const SectionRecord& section)
{
    const int id = section.table_id();
    const size_t s = section.section_start;
    const bool long_form = s + 1 < section.bytes.size() && (section.bytes[s + 1] & 0x80);
    // For these tables a cleared syntax bit is itself taken as damage, so they go on to the CRC
    // instead of passing as short form.
    const bool always_long = id == 0x00 || id == 0x02 || id == 0x42 || id == 0x46 || id == 0xC8 || id == 0xC9;
    if (!long_form && !always_long)
        return true;
    const int length = section.section_length();
    if (length < 4 || s + 3 + size_t(length) > section.bytes.size())
        return false;
    // The CRC run over the section with its own CRC_32 at the end comes to 0 when nothing changed.
    return mpeg_section_crc(&section.bytes[s], 3 + size_t(length)) == 0;
}

} // namespace

std::optional<SectionRecord> SectionReader::add(const uint8_t* packet)
{
    const uint16_t pid = packet_pid(packet);
    auto it = std::find_if(gathering_.begin(), gathering_.end(), [&](const auto& g) { return g.first == pid; });
    const auto offset = packet_payload_offset(packet);
    // A packet without a payload leaves a section being gathered as it is.
    if (!offset)
        return std::nullopt;
    if (packet_payload_unit_start(packet)) {
        const auto start = section_start(packet);
        // (0xFF is stuffing, where a section would begin: none does.)
        if (!start || packet[*start] == 0xFF) {
            if (it != gathering_.end())
                gathering_.erase(it);
            return std::nullopt;
        }
        // The first packet is kept whole, header included, so that section_start stays an offset
        // into bytes; a new start replaces an unfinished section of the same PID.
        SectionRecord record{std::vector<uint8_t>(packet, packet + kTsPacketSize), *start};
        if (it == gathering_.end())
            it = gathering_.insert(gathering_.end(), {pid, std::move(record)});
        else
            it->second = std::move(record);
    } else if (it != gathering_.end()) {
        // Later packets add their payload only. No continuity_counter is looked at here: a gap in
        // a long-form section is left for the CRC to find.
        it->second.bytes.insert(it->second.bytes.end(), packet + *offset, packet + kTsPacketSize);
    } else {
        return std::nullopt; // the middle of a section whose start was not read
    }
    const SectionRecord& gathered = it->second;
    // With the section at 5, the first packet holds 188 - 5 - 3 = 180 bytes of it after the
    // header; a length of 181 to 364 waits for one more full payload of 184.
    const int length = gathered.section_length();
    if (length < 0) {
        gathering_.erase(it);
        return std::nullopt;
    }
    // (section_length has 12 bits: a section is whole after at most 4098 bytes.)
    if (int64_t(gathered.bytes.size()) - int64_t(gathered.section_start) - 3 < length)
        return std::nullopt;
    // Moved out before the erase, which ends the life of what gathered refers to.
    SectionRecord done = std::move(it->second);
    gathering_.erase(it);
    if (!section_crc_right(done)) {
        ++bad_crc_;
        return std::nullopt;
    }
    return done;
}

std::vector<PatEntry> parse_pat(const SectionRecord& section)
{
    if (section.bytes.empty())
        throw Error("program data is null");
    const int length = section.section_length();
    std::vector<PatEntry> entries;
    if (length <= 9)
        return entries;
    // The 9 bytes are the 5 between the length field and the first entry, and the CRC's 4: a
    // length of 17 gives (17 - 9) / 4 = 2 entries, at 8 and 12 from the section's start.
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

// Checks only that the 12 fixed bytes are there. The descriptors themselves may run past the
// bytes, so a caller checks before reading them; on false both outputs stay unset.
bool pmt_program_info(const SectionRecord& section, size_t& descriptors, int& info_length)
{
    const size_t s = section.section_start;
    if (s + 12 > section.bytes.size())
        return false;
    info_length = ((section.bytes[s + 10] & 0x0F) << 8) | section.bytes[s + 11];
    descriptors = s + 12;
    return true;
}

std::vector<PmtEntry> parse_pmt(const SectionRecord& section)
{
    if (section.bytes.empty())
        throw Error("stream data is null");
    size_t descriptors;
    int info_length;
    if (!pmt_program_info(section, descriptors, info_length))
        throw Error("stream data too short");
    // Of section_length, 9 bytes lie before the program descriptors and 4 are the CRC: a length of
    // 23 without descriptors leaves 10, two entries of 5 bytes. Zero or less gives an empty list.
    const int loop_length = section.section_length() - info_length - 13;
    std::vector<PmtEntry> entries;
    size_t at = descriptors + size_t(info_length);
    int total = 0;
    while (total < loop_length) {
        // The 5 fixed bytes must be there before ES_info_length is read from them; the entry's
        // full size is checked once that is known.
        if (at + 5 > section.bytes.size())
            throw Error("stream data too short");
        const uint8_t* e = &section.bytes[at];
        const int es_info_length = ((e[3] & 0x0F) << 8) | e[4];
        if (es_info_length > 188)
            throw Error("descriptors data too long");
        const size_t entry_length = 5 + size_t(es_info_length);
        if (at + entry_length > section.bytes.size())
            throw Error("stream data too short");
        entries.push_back(PmtEntry{std::vector<uint8_t>(e, e + entry_length)});
        at += entry_length;
        total += int(entry_length);
    }
    return entries;
}

} // namespace velmora
