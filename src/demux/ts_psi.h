#pragma once
// The program and service tables of a transport stream as the probe reads
// them: the PMT's streams and DTCP descriptor, the names of the SDT and ATSC
// VCT. Their sections come from common/ts_sections.h's SectionReader.

#include "common/ts_sections.h"
#include "demux/es_entry.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

// The PMT's streams as entries for the probe (common/ts_sections.h's parse_pmt,
// with its errors).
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
