#pragma once
// PES packets as the demultiplexers hand them out, and the PES header reader.

#include "common/clock.h"
#include "common/pes_times.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmora {

struct PesPacket {
    std::vector<uint8_t> bytes; // from the 00 00 01 prefix on
    uint16_t pid = 0;
    uint8_t priority = 0; // transport_priority of the packet that began it
    // Audio to be converted: ns of padding to drop from the end of what the
    // packet decodes to (Matroska's DiscardPadding on a stream's last block).
    int64_t discard_padding_ns = 0;

    void append(const uint8_t* data, size_t count);
    // True when PES_packet_length is set and the packet holds exactly that many bytes.
    bool is_complete() const
    {
        if (bytes.size() <= 5)
            return false;
        const size_t length = (size_t(bytes[4]) << 8) | bytes[5];
        return length != 0 && bytes.size() == length + 6;
    }
    // Rewrites PES_packet_length from the real size (0 above 65529 bytes).
    void set_packet_length();
    uint8_t stream_id() const { return bytes.size() > 3 ? bytes[3] : 0; }
    std::optional<uint8_t> first_payload_byte() const;
};

// Completed packets, in order; an empty batch is the end of the input.
using PesBatch = std::vector<PesPacket>;

// The first 9 + PES_header_data_length bytes of a packet.
struct PesHeader {
    std::vector<uint8_t> bytes;

    size_t length() const { return bytes.size(); }
    bool has_pts() const { return bytes.size() >= 14 && (bytes[7] & 0x80); }
    bool has_dts() const { return bytes.size() >= 19 && (bytes[7] & 0xC0) == 0xC0; }
    uint64_t pts() const { return read_timestamp(9); }
    uint64_t dts() const { return read_timestamp(14); }
    uint64_t read_timestamp(size_t at) const;
};

// The PES header of a packet, or none when it is not a valid header.
std::optional<PesHeader> parse_pes_header(const uint8_t* data, size_t size);
inline std::optional<PesHeader> parse_pes_header(const PesPacket& p)
{
    return parse_pes_header(p.bytes.data(), p.bytes.size());
}

// Throws the header texts instead of returning none; used where the caller
// must see why a header was refused.
void check_pes_header(const uint8_t* data, size_t size);

// The 33-bit PTS/DTS field at data[0..4].
inline uint64_t read_pes_timestamp(const uint8_t* b) { return clock::read_pes_time(b); }

// stream_id_extension of an extended header (stream_id 0xFD), or 0.
// `p` is the position of header byte 6.
uint8_t stream_id_extension(const uint8_t* bytes, size_t length, size_t p);

} // namespace velmora
