#pragma once
// Demultiplexer for MPEG transport streams of 188-byte packets (".ts") and of
// 192-byte packets with a 4-byte arrival-time prefix (".m2ts").

#include "demux/demuxer.h"
#include "demux/ts_packet.h"
#include "demux/ts_psi.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

class TsDemuxer : public Demuxer {
public:
    // prefix_length 0 for 188-byte packets, 4 for 192-byte packets; a
    // suffix of 16 for 204-byte packets (their parity is skipped).
    TsDemuxer(InputKind kind, std::unique_ptr<InputReader> input, int prefix_length, int block_size = kDefaultBlockSize,
              int suffix_length = 0);

    PesBatch read_pes_batch() override;
    void seek_to_pcr(int64_t target) override;
    std::optional<std::vector<uint8_t>> dtcp_descriptor() const override { return dtcp; }
    void scan() override;
    void select_service(int program_number) override;

    // Reads the next packet into current_packet; false at the end of the
    // input. Slides byte by byte over garbage to a sync byte, and passes
    // over packets marked with transport_error_indicator.
    bool read_ts_packet();
    // The same without the copy: the next 188-byte packet, valid until the
    // next read, or null at the end of the input.
    const uint8_t* next_packet();

    // The damage the transport layer shows, met since the last seek (a read
    // from the start counts the whole input): packets marked with
    // transport_error_indicator, which are dropped, and PAT, PMT, SDT and
    // VCT sections with a wrong CRC, which are ignored. (A read of PES
    // packets checks the PAT, SDT and VCT too, for the count.)
    uint64_t error_packets() const { return error_packets_; }
    // Packets the reads of PES packets have read (over every read since the
    // file was opened), and of them the null packets (PID 0x1FFF), which the
    // disc leaves out.
    uint64_t packets_read() const { return packets_read_; }
    uint64_t null_packets() const { return null_packets_; }
    uint64_t bad_crc_sections() const { return tables_.bad_crc_sections(); }
    // Sets first_pcr, last_pcr and pcr_pid.
    void find_pcr_range();
    // The next PCR (on any PID) at or after the reader's position, or -1;
    // the position is left where it was when one is found.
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

    // While PES packets are read, each service's PMT is followed. Where a
    // later version of it moves a stream to a new PID (the same kind of
    // stream, in the same language, in place of one the table no longer
    // names), the new PID's packets continue the old stream, and its clock
    // reference PID is followed too. A stream the table adds that continues
    // none is listed here (once a PID), and not written; so is a stream
    // whose PID the table gives another type of stream, from there on.
    struct LateStream {
        int program_number = 0;
        std::string label; // as stream_label gives it
        double at = 0;     // seconds from the input's first clock reference
        int new_type = -1; // its PID's type from `at` on, for a stream retyped; -1 for one added
    };
    std::vector<LateStream> late_streams;

private:
    // The tables and streams of scan(), with the first and last clock
    // reference of the first clock PID.
    void scan_tables();
    class TableScanner; // scan_tables' pass over the packets (ts_table_scan.cpp)
    int64_t file_position() const { return reader->position(); }
    // next_packet, marked packets too.
    const uint8_t* next_packet_any();
    // Classifies the first PES packet of a PID; 0 when it is not recognised.
    static uint8_t recognise_stream(const TsPacket& packet);
    // Removes a pending packet from the list and returns it as a batch of one.
    PesBatch hand_out(size_t index);
    // A packet on a service's PMT PID, while PES packets are read.
    void follow_pmt(const uint8_t* packet, size_t service);
    void take_later_pmt(const SectionRecord& record, size_t service);
    class PmtChange; // take_later_pmt's steps (ts_followed_pmt.cpp)
    void forget_followed_tables();

    // Per PID: the index in `services` of the service whose PMT it carries,
    // plus one, or kCheckedTable for the PAT's, SDT's and VCT's (0: none);
    // built at the first read of PES packets.
    std::vector<uint8_t> pmt_service_;
    static constexpr uint8_t kCheckedTable = 255;
    // The sections of every table read, the scan's and those followed.
    SectionReader tables_;
    uint64_t error_packets_ = 0;
    uint64_t packets_read_ = 0, null_packets_ = 0;
    struct FollowedTable {
        std::vector<std::pair<uint16_t, uint8_t>> streams; // PID and type, of the last version
        std::vector<std::pair<uint16_t, uint8_t>> first;   // the same, of the first version read
        bool seen = false;
    };
    std::vector<FollowedTable> followed_;
    // Input PID -> the PID of the stream it continues (kNullPid: dropped);
    // empty until a stream moved.
    std::vector<uint16_t> pid_map_;
    std::vector<bool> retyped_; // PIDs of streams whose type a later table changed
    // The PIDs whose entry in pid_map_ or retyped_ was ever changed, in order.
    std::vector<uint16_t> touched_;
    int64_t last_read_pcr_ = -1;
    int64_t last_pcr_any_pid_ = -1; // the file's last clock reference on any PID (find_pcr_range)
    // The clock PIDs the scan found, while a followed PMT has moved them.
    std::optional<uint16_t> scan_pcr_pid_;
    std::vector<int> scan_service_pcr_pids_;
};

} // namespace velmora
