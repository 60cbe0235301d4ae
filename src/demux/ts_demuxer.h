#pragma once
// Demultiplexer for MPEG transport streams of 188-byte packets (".ts") and of
// 192-byte packets with a 4-byte arrival-time prefix (".m2ts").

#include "demux/demuxer.h"
#include "demux/ts_packet.h"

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

class TsDemuxer : public Demuxer {
public:
    // prefix_length 0 for 188-byte packets, 4 for 192-byte packets.
    TsDemuxer(InputKind kind, std::FILE* file, int64_t file_size, int prefix_length,
              int block_size = kDefaultBlockSize);

    PesBatch read_pes_batch() override;
    void seek_to_pcr(int64_t target) override;
    std::optional<std::vector<uint8_t>> dtcp_descriptor() const override { return dtcp; }
    void scan() override;
    void select_service(int program_number) override;

    // Reads the next packet into current_packet; false at the end of the
    // input. Slides byte by byte over garbage to a sync byte.
    bool read_ts_packet();
    // The same without the copy: the next 188-byte packet, valid until the
    // next read, or null at the end of the input.
    const uint8_t* next_packet();
    // Sets first_pcr, last_pcr and pcr_pid.
    void find_pcr_range();
    // The next PCR (on any PID) at or after the file position, or -1; the
    // position is left where it was when one is found.
    int64_t next_pcr();

    const int prefix_length;
    const int packet_size;
    std::vector<uint8_t> packet_buffer;
    TsPacket current_packet;
    std::vector<PesPacket> pending_pes; // in order of arrival, one per PID
    std::optional<std::vector<uint8_t>> dtcp;
    uint16_t pcr_pid = 0xFFFF;
    // find_pcr_range takes the clock of this PID (-1: the first PCR of any).
    int wanted_pcr_pid = -1;

private:
    int64_t file_position() const;
    void seek_file(int64_t offset, int whence);
    // Classifies the first PES packet of a PID; 0 when it is not recognised.
    static uint8_t recognise_stream(const TsPacket& packet);
    // Removes a pending packet from the list and returns it as a batch of one.
    PesBatch hand_out(size_t index);
};

} // namespace velmora
