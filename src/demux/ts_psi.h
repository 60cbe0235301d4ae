#pragma once
// The program and service tables of a transport stream: PAT, PMT, SDT, ATSC VCT.

#include "demux/es_entry.h"
#include "demux/ts_packet.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

// A section as the table parsers see it: a whole packet (or the first packet
// of a multi-packet table followed by the later payloads) and where the
// section starts in it (5 + pointer_field, after any adaptation field).
struct SectionRecord {
    std::vector<uint8_t> bytes;
    size_t section_start = 0;

    int table_id() const { return section_start < bytes.size() ? bytes[section_start] : -1; }
    int section_length() const;
};

struct PatEntry {
    uint16_t program_number;
    uint16_t pid;
};

// Where the section of a packet that starts one begins, or none when the
// pointer_field points out of the packet.
std::optional<size_t> section_start(const TsPacket& packet);

// Whether a whole section's CRC_32 is right. A section of the short form
// (section_syntax_indicator 0) has none and passes, except for the tables
// that always carry one (PAT, PMT, SDT, VCT): there the form is damage too.
bool section_crc_right(const SectionRecord& section);

// Every reader of the tables gathers their sections through this: per PID,
// the first section that starts in a packet, over as many packets as it
// spans. A section whose CRC is wrong is dropped and counted, so that no
// table is believed that the input damaged.
class SectionReader {
public:
    // The section that this 188-byte packet completes, if any.
    std::optional<SectionRecord> add(const uint8_t* packet);
    // Forgets the sections begun and the count.
    void clear()
    {
        gathering_.clear();
        bad_crc_ = 0;
    }
    // Sections dropped for a wrong CRC since the last clear.
    uint64_t bad_crc_sections() const { return bad_crc_; }

private:
    std::vector<std::pair<uint16_t, SectionRecord>> gathering_; // by PID
    uint64_t bad_crc_ = 0;
};

std::vector<PatEntry> parse_pat(const SectionRecord& section);
std::vector<EsEntry> parse_pmt_streams(const SectionRecord& section);
// The first valid program-level DTCP descriptor (tag 0x88, CA_System_ID 0x0FFF).
std::optional<std::vector<uint8_t>> find_dtcp_descriptor(const SectionRecord& section);
// The service names of an SDT section (table_id 0x42): pairs of service_id
// and the service descriptor's name (its DVB character-table byte dropped,
// Latin-1 bytes as UTF-8).
std::vector<std::pair<int, std::string>> parse_sdt_names(const SectionRecord& section);
// The short names (UTF-16, up to 7 characters, as UTF-8) of the channels of
// an ATSC terrestrial or cable virtual channel table (table_id 0xC8 or 0xC9),
// by program_number; empty for another table.
std::vector<std::pair<int, std::string>> parse_vct_names(const SectionRecord& section);

} // namespace velmora
