#pragma once
// The sections of a transport stream's tables (ISO/IEC 13818-1 2.4.4):
// gathered from their packets and believed only with a right CRC_32, and the
// PAT and PMT read from them. Every reader of a stream file's tables, the
// demultiplexer's and check's, takes them from here.

#include <cstddef>
#include <cstdint>
#include <optional>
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

// Every reader of the tables gathers their sections through this: per PID,
// the first section that starts in a packet, over as many packets as it
// spans. A section whose CRC is wrong is dropped and counted, so that no
// table is believed that the input damaged. A section of the short form
// (section_syntax_indicator 0) has no CRC and passes, except for the tables
// that always carry one (PAT, PMT, SDT, VCT): there the form is damage too.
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

struct PatEntry {
    uint16_t program_number;
    uint16_t pid; // of the program's PMT (of the network information for program 0)
};

// One entry of a PMT's elementary-stream loop as the section holds it:
// stream_type, 3 reserved bits + 13-bit elementary_PID, 4 reserved bits +
// 12-bit ES_info_length, then the descriptors.
struct PmtEntry {
    std::vector<uint8_t> es_bytes;

    uint8_t stream_type() const { return es_bytes[0]; }
    uint16_t elementary_pid() const { return uint16_t(((es_bytes[1] & 0x1F) << 8) | es_bytes[2]); }
};

// Raise velmora::Error ("program data ...", "stream data ...", "descriptors
// data too long") where the loop runs past the bytes.
std::vector<PatEntry> parse_pat(const SectionRecord& section);
std::vector<PmtEntry> parse_pmt(const SectionRecord& section);
// Where a PMT's program descriptors begin and program_info_length; false
// when the section is too short to say.
bool pmt_program_info(const SectionRecord& section, size_t& descriptors, int& info_length);

} // namespace velmora
