#include "demux/pes_packet.h"

#include "common/error.h"

namespace velmora {

// Out of line on purpose: inlined after a fixed-size header, GCC 12 at -O3
// warns falsely (-Warray-bounds) about the vector's growth.
void PesPacket::append(const uint8_t* data, size_t count) { bytes.insert(bytes.end(), data, data + count); }

void PesPacket::set_packet_length()
{
    if (bytes.size() < 6)
        return;
    // PES_packet_length 0 means "unbounded", which only video may use; a
    // reassembled packet too large for the 16-bit field gets it.
    const size_t length = bytes.size() > 65529 ? 0 : bytes.size() - 6;
    bytes[4] = uint8_t(length >> 8);
    bytes[5] = uint8_t(length);
}

std::optional<uint8_t> PesPacket::first_payload_byte() const
{
    if (bytes.size() < 9)
        return std::nullopt;
    const size_t at = 9 + size_t(bytes[8]);
    // A header that fills the packet, or claims more than it holds, leaves no payload byte.
    if (at >= bytes.size())
        return std::nullopt;
    return bytes[at];
}

uint64_t PesHeader::read_timestamp(size_t at) const
{
    return at + 5 <= bytes.size() ? read_pes_timestamp(&bytes[at]) : 0;
}

void check_pes_header(const uint8_t* data, size_t size)
{
    if (size < 9)
        throw Error("Invalid PES header length");
    if (data[0] != 0 || data[1] != 0 || data[2] != 1)
        throw Error("Invalid PES prefix");
    const size_t packet_length = (size_t(data[4]) << 8) | data[5];
    const size_t header_length = 9 + size_t(data[8]);
    // Length 0 is unbounded and passes; other values must cover the header, so with byte 8 at 10
    // the field has to be 13 or more.
    if (packet_length + 6 != 6 && packet_length + 6 < header_length)
        throw Error("Invalid PES header/packet length");
    if (size < header_length)
        throw Error("PES Header too short"); // the capital H is kept on purpose: the text is matched as it is
}

std::optional<PesHeader> parse_pes_header(const uint8_t* data, size_t size)
{
    try {
        check_pes_header(data, size);
    } catch (const Error&) {
        return std::nullopt;
    }
    PesHeader header;
    header.bytes.assign(data, data + 9 + data[8]);
    return header;
}

uint8_t stream_id_extension(const uint8_t* bytes, size_t length, size_t p)
{
    if (length <= p + 3 || (bytes[p] & 0xC0) != 0x80 || bytes[p + 2] == 0)
        return 0;
    const size_t header_end = p + 3 + bytes[p + 2];
    if (header_end > length)
        return 0;
    const uint8_t flags = bytes[p + 1];
    // q walks the optional fields in their fixed order. With p = 6, a PTS and no other field
    // before the extension, the extension flags are at 14, 0x81 at 15 and the id at 16, so the
    // header data length must be at least 8.
    size_t q = p + 3;
    switch (flags >> 6) {
    case 2: q += 5; break;
    case 3: q += 10; break;
    default: break;
    }
    if (flags & 0x20)
        q += 6; // ESCR
    if (flags & 0x10)
        q += 3; // ES_rate
    if (flags & 0x08)
        q += 1; // DSM_trick_mode
    if (flags & 0x04)
        q += 1; // additional_copy_info
    if (flags & 0x02)
        q += 2; // previous_PES_packet_CRC
    if (!(flags & 0x01) || q >= header_end)
        return 0;
    const uint8_t ext = bytes[q++];
    if (ext & 0x80)
        q += 16;      // PES_private_data
    if (ext & 0x40) { // pack_header_field
        if (q >= header_end)
            return 0;
        q += 1 + bytes[q];
    }
    if (ext & 0x20)
        q += 2; // program_packet_sequence_counter
    if (ext & 0x10)
        q += 2; // P-STD_buffer
    if (!(ext & 0x01) || q + 1 >= header_end)
        return 0;
    // marker bit and PES_extension_field_length 1, then stream_id_extension
    return bytes[q] == 0x81 ? bytes[q + 1] : 0;
}

} // namespace velmora
