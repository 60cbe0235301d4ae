// Reading the program and service tables of a transport stream (PAT, PMT, SDT, VCT).

#include "demux/ts_psi.h"

#include "common/error.h"
#include "common/mpeg_crc.h"

#include <algorithm>

namespace velmora {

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

bool section_crc_right(const SectionRecord& section)
{
    const int id = section.table_id();
    const size_t s = section.section_start;
    const bool long_form = s + 1 < section.bytes.size() && (section.bytes[s + 1] & 0x80);
    const bool always_long = id == 0x00 || id == 0x02 || id == 0x42 || id == 0x46 || id == 0xC8 || id == 0xC9;
    if (!long_form && !always_long)
        return true;
    const int length = section.section_length();
    if (length < 4 || s + 3 + size_t(length) > section.bytes.size())
        return false;
    return mpeg_section_crc(&section.bytes[s], 3 + size_t(length)) == 0;
}

std::optional<SectionRecord> SectionReader::add(const uint8_t* packet)
{
    const uint16_t pid = packet_pid(packet);
    auto it = std::find_if(gathering_.begin(), gathering_.end(), [&](const auto& g) { return g.first == pid; });
    const auto offset = packet_payload_offset(packet);
    if (!offset)
        return std::nullopt;
    if (packet_payload_unit_start(packet)) {
        const TsPacket whole(packet, kTsPacketSize);
        const auto start = section_start(whole);
        // (0xFF is stuffing, where a section would begin: none does.)
        if (!start || whole.bytes[*start] == 0xFF) {
            if (it != gathering_.end())
                gathering_.erase(it);
            return std::nullopt;
        }
        SectionRecord record{std::vector<uint8_t>(whole.bytes.begin(), whole.bytes.end()), *start};
        if (it == gathering_.end())
            it = gathering_.insert(gathering_.end(), {pid, std::move(record)});
        else
            it->second = std::move(record);
    } else if (it != gathering_.end()) {
        it->second.bytes.insert(it->second.bytes.end(), packet + *offset, packet + kTsPacketSize);
    } else {
        return std::nullopt; // the middle of a section whose start was not read
    }
    const SectionRecord& gathered = it->second;
    const int length = gathered.section_length();
    if (length < 0) {
        gathering_.erase(it);
        return std::nullopt;
    }
    // (section_length has 12 bits: a section is whole after at most 4098 bytes.)
    if (int64_t(gathered.bytes.size()) - int64_t(gathered.section_start) - 3 < length)
        return std::nullopt;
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
        if (info_length >= 6 && tag == 0x88 && descriptor_length >= 4 && d[index + 2] == 0x0F && d[index + 3] == 0xFF)
            return std::vector<uint8_t>(d + index, d + index + 2 + descriptor_length);
        index += descriptor_length + 2;
    }
    return std::nullopt;
}

std::vector<std::pair<int, std::string>> parse_sdt_names(const SectionRecord& section)
{
    std::vector<std::pair<int, std::string>> names;
    const std::vector<uint8_t>& b = section.bytes;
    const size_t s = section.section_start;
    const int length = section.section_length();
    if (section.table_id() != 0x42 || length < 12)
        return names;
    // The loop runs from after original_network_id to before the CRC.
    const size_t end = std::min(b.size(), s + 3 + size_t(length) - 4);
    size_t at = s + 11;
    while (at + 5 <= end) {
        const int service_id = (b[at] << 8) | b[at + 1];
        const size_t loop_length = size_t((b[at + 3] & 0x0F) << 8) | b[at + 4];
        size_t d = at + 5;
        const size_t loop_end = std::min(end, d + loop_length);
        while (d + 2 <= loop_end) {
            const uint8_t tag = b[d];
            const size_t dl = b[d + 1];
            if (d + 2 + dl > loop_end)
                break;
            if (tag == 0x48 && dl >= 3) { // service_descriptor
                const size_t provider_length = b[d + 3];
                const size_t name_at = d + 4 + provider_length;
                if (name_at < d + 2 + dl) {
                    const size_t name_length = std::min<size_t>(b[name_at], d + 2 + dl - name_at - 1);
                    const uint8_t* n = &b[name_at + 1];
                    size_t k = 0;
                    // A first byte below 0x20 selects a character table
                    // (0x10 with two more bytes); the rest is taken as Latin-1.
                    if (name_length > 0 && n[0] < 0x20)
                        k = n[0] == 0x10 ? 3 : 1;
                    std::string name;
                    for (; k < name_length; ++k) {
                        const uint8_t c = n[k];
                        if (c < 0x20 || (c >= 0x80 && c < 0xA0))
                            continue; // control codes (emphasis, line breaks)
                        if (c < 0x80) {
                            name += char(c);
                        } else {
                            name += char(0xC0 | (c >> 6));
                            name += char(0x80 | (c & 0x3F));
                        }
                    }
                    names.emplace_back(service_id, name);
                }
            }
            d += 2 + dl;
        }
        at += 5 + loop_length;
    }
    return names;
}

std::vector<std::pair<int, std::string>> parse_vct_names(const SectionRecord& section)
{
    std::vector<std::pair<int, std::string>> names;
    const std::vector<uint8_t>& b = section.bytes;
    const size_t s = section.section_start;
    const int length = section.section_length();
    if ((section.table_id() != 0xC8 && section.table_id() != 0xC9) || length < 11 || s + 10 > b.size())
        return names;
    const size_t end = std::min(b.size(), s + 3 + size_t(length) - 4); // before the CRC
    const int channels = b[s + 9];
    size_t at = s + 10;
    // 32 fixed bytes per channel, then its descriptors.
    for (int c = 0; c < channels && at + 32 <= end; ++c) {
        std::string name;
        for (size_t k = 0; k < 7; ++k) {
            const unsigned u = unsigned(b[at + 2 * k] << 8) | b[at + 2 * k + 1];
            if (u == 0)
                break;
            if (u < 0x20 || (u >= 0xD800 && u < 0xE000))
                continue; // control codes; a surrogate has no pair in 7 units worth keeping
            if (u < 0x80) {
                name += char(u);
            } else if (u < 0x800) {
                name += char(0xC0 | (u >> 6));
                name += char(0x80 | (u & 0x3F));
            } else {
                name += char(0xE0 | (u >> 12));
                name += char(0x80 | ((u >> 6) & 0x3F));
                name += char(0x80 | (u & 0x3F));
            }
        }
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        const int program_number = (b[at + 24] << 8) | b[at + 25];
        const size_t descriptors_length = size_t((b[at + 30] & 0x03) << 8) | b[at + 31];
        if (!name.empty())
            names.emplace_back(program_number, name);
        at += 32 + descriptors_length;
    }
    return names;
}

} // namespace velmora
