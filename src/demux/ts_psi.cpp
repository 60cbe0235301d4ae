// Reading the program and service tables of a transport stream: the PMT's
// streams and DTCP descriptor, the SDT's and VCT's names.

#include "demux/ts_psi.h"

#include <algorithm>

namespace velmora {

// Only the raw stream bytes are carried over. The table scan and the followed PMTs both set
// program_number on the entries afterwards.
std::vector<EsEntry> parse_pmt_streams(const SectionRecord& section)
{
    std::vector<EsEntry> entries;
    for (PmtEntry& e : parse_pmt(section)) {
        EsEntry entry;
        entry.es_bytes = std::move(e.es_bytes);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The copy returned keeps the tag and length bytes, so a descriptor with 4 data bytes comes back
// as 6.
std::optional<std::vector<uint8_t>> find_dtcp_descriptor(const SectionRecord& section)
{
    size_t start;
    int info_length;
    if (!pmt_program_info(section, start, info_length) || info_length == 0)
        return std::nullopt;
    const size_t available = section.bytes.size() > start ? section.bytes.size() - start : 0;
    // The declared length may exceed the bytes collected; the walk stays within both.
    const size_t length = std::min(size_t(info_length), available);
    const uint8_t* d = section.bytes.data() + start;
    size_t index = 0;
    while (index < length) {
        const size_t left = length - index;
        if (left < 2)
            break; // "Invalid descriptor": nothing after it can be read either
        const uint8_t tag = d[index];
        const size_t descriptor_length = d[index + 1];
        // A descriptor that overruns the loop ends the walk: with 6 bytes left, a length byte of 5
        // needs 7. This also keeps index from passing length.
        if (descriptor_length + 2 > left)
            break;
        // DTCP: tag 0x88, at least 4 data bytes, CA_System_ID 0x0FFF.
        if (info_length >= 6 && tag == 0x88 && descriptor_length >= 4 && d[index + 2] == 0x0F && d[index + 3] == 0xFF)
            return std::vector<uint8_t>(d + index, d + index + 2 + descriptor_length);
        index += descriptor_length + 2;
    }
    return std::nullopt;
}

// A service with several service descriptors gives several pairs, in table order; the scan assigns
// them in turn, so the last name stays.
std::vector<std::pair<int, std::string>> parse_sdt_names(const SectionRecord& section)
{
    std::vector<std::pair<int, std::string>> names;
    const std::vector<uint8_t>& b = section.bytes;
    const size_t s = section.section_start;
    const int length = section.section_length();
    // section_length counts the 8 header bytes after it and the 4 of the CRC, so 12 is a table
    // without services: end is then s + 11, where the loop starts.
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
                // The provider's name comes first: with a provider_length of 3, the service name's
                // length byte is at d + 7. It may fall outside the descriptor, hence the test
                // before it is read.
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
                    // Where the character table bytes are longer than the name, k starts past its
                    // end and the name stays empty, but is still listed.
                    for (; k < name_length; ++k) {
                        const uint8_t c = n[k];
                        if (c < 0x20 || (c >= 0x80 && c < 0xA0))
                            continue; // control codes (emphasis, line breaks)
                        if (c < 0x80) {
                            name += char(c);
                        } else {
                            // Latin-1 from 0xA0 up takes two UTF-8 bytes: 0xE9 becomes 0xC3 0xA9.
                            name += char(0xC0 | (c >> 6));
                            name += char(0x80 | (c & 0x3F));
                        }
                    }
                    names.emplace_back(service_id, name);
                }
            }
            d += 2 + dl;
        }
        // Steps by the declared loop length, not from where the descriptor walk stopped, so a
        // broken descriptor doesn't lose the services after it.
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
    // A length of 11 covers the 7 bytes up to the channel count and the CRC. The size test is for
    // that count, read at s + 9.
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
            // A zero unit ends a name shorter than 7 characters.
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
                // Three UTF-8 bytes from 0x800 up: 0x20AC becomes 0xE2 0x82 0xAC.
                name += char(0xE0 | (u >> 12));
                name += char(0x80 | ((u >> 6) & 0x3F));
                name += char(0x80 | (u & 0x3F));
            }
        }
        // Trailing spaces are dropped before the empty test, so a name of spaces alone is not
        // listed.
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        const int program_number = (b[at + 24] << 8) | b[at + 25];
        const size_t descriptors_length = size_t((b[at + 30] & 0x03) << 8) | b[at + 31];
        if (!name.empty())
            names.emplace_back(program_number, name);
        // The descriptors are skipped unread; a length that runs past end stops the loop, whatever
        // the channel count says.
        at += 32 + descriptors_length;
    }
    return names;
}

} // namespace velmora
