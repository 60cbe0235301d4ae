/*
 * Decodes Blu-ray playlist and clip information files, already loaded into memory, into plain
 * structures. Both entry points check the signature, follow the table addresses in the header and
 * read fields in file order through a Reader, which throws once a read or jump would pass the end.
 * A caller thus gets a complete result or an exception. Blocks that carry their own length are
 * left by jumping to their stated end, so fields this code does not read are passed over.
 */
#include "check/bd_database.h"

#include "common/bytes.h"
#include "common/error.h"
#include "common/stream_type.h"

#include <cstring>

namespace velmora::check {

namespace {

// Big-endian reads inside one file; reading past its end is an error, not
// a guess.
class Reader {
public:
    // Keeps a reference, so the vector must outlive the Reader.
    explicit Reader(const std::vector<uint8_t>& b) : b_(b) {}

    void seek(size_t at)
    {
        // The position just past the last byte is allowed, because a table may end exactly with
        // the file. Together with take this keeps at_ at or below the size.
        if (at > b_.size())
            throw Error("file ends inside its tables");
        at_ = at;
    }
    size_t at() const { return at_; }
    void skip(size_t n) { seek(at_ + n); }
    uint32_t u8() { return uint32_t(take(1)[0]); }
    uint32_t be16() { return bytes::be16(take(2)); }
    uint32_t be32() { return bytes::be32(take(4)); }
    std::string text(size_t n)
    {
        const uint8_t* p = take(n);
        return std::string(reinterpret_cast<const char*>(p), n);
    }

private:
    const uint8_t* take(size_t n)
    {
        // Compares with the bytes left instead of adding n to at_. The subtraction cannot wrap, as
        // at_ never exceeds the size.
        if (n > b_.size() - at_)
            throw Error("file ends inside its tables");
        const uint8_t* p = b_.data() + at_;
        at_ += n;
        return p;
    }

    const std::vector<uint8_t>& b_;
    size_t at_ = 0;
};

// stream_entry, then stream_attributes: the PID by the entry's type and the
// coding type.
BdStream read_stn_stream(Reader& r)
{
    BdStream s;
    // The length does not count its own byte, so the block's start is noted after reading it. With
    // length 9 and type 1, three bytes are read and the jump below passes the other six.
    const size_t entry_length = r.u8();
    const size_t entry = r.at();
    const uint32_t type = r.u8();
    // The type decides how many bytes stand before the PID: none, two or one. For another type the
    // PID keeps its default and the entry is passed over by its length.
    if (type == 1)
        s.pid = uint16_t(r.be16());
    else if (type == 2 || type == 4)
        r.skip(2), s.pid = uint16_t(r.be16());
    else if (type == 3)
        r.skip(1), s.pid = uint16_t(r.be16());
    r.seek(entry + entry_length);
    const size_t attributes_length = r.u8();
    const size_t attributes = r.at();
    if (attributes_length > 0)
        s.stream_type = uint8_t(r.u8());
    r.seek(attributes + attributes_length);
    return s;
}

PlayItem read_play_item(Reader& r)
{
    PlayItem item;
    const size_t length = r.be16();
    const size_t start = r.at();
    item.clip = r.text(5);
    r.skip(4);                       // codec identifier
    const uint32_t flags = r.be16(); // 11 reserved bits, is_multi_angle, connection_condition
    // Flags of 0x0015 mean connection condition 5 with the multi-angle bit, 0x0010, set.
    item.connection_condition = uint8_t(flags & 0x0F);
    r.skip(1); // ref_to_STC_id
    item.in_time = r.be32();
    item.out_time = r.be32();
    r.skip(8 + 4); // UO mask, random access, still mode and time
    if (flags & 0x0010) {
        // Multi-angle: the other angles' clips.
        const uint32_t angles = r.u8();
        r.skip(1);
        // The count includes the first angle, whose clip was read above, so the loop starts at 1.
        // Each further angle takes 10 bytes: clip name, codec identifier and one more byte.
        for (uint32_t a = 1; a < angles; ++a)
            r.skip(5 + 4 + 1);
    }
    // STN_table: the primary video, primary audio, PG/text and IG streams.
    const size_t stn_length = r.be16();
    const size_t stn = r.at();
    r.skip(2);
    // The four counts are read left to right, in file order. Their streams follow in the same
    // order, so one loop over the sum reads them all into a single list.
    const uint32_t video = r.u8(), audio = r.u8(), pg = r.u8(), ig = r.u8();
    r.skip(3 + 5);
    for (uint32_t k = 0; k < video + audio + pg + ig; ++k)
        item.streams.push_back(read_stn_stream(r));
    // Streams beyond these four kinds are passed over here; the next jump then puts the reader at
    // the following play item.
    r.seek(stn + stn_length);
    r.seek(start + length);
    return item;
}

} // namespace

Playlist read_mpls(const std::vector<uint8_t>& bytes)
{
    Reader r(bytes);
    // The size is tested first, so memcmp has its four bytes and the addresses read next lie
    // inside the file.
    if (bytes.size() < 40 || std::memcmp(bytes.data(), "MPLS", 4) != 0)
        throw Error("not a playlist file");
    r.seek(8);
    const uint32_t playlist_at = r.be32();
    const uint32_t marks_at = r.be32();

    Playlist p;
    r.seek(playlist_at);
    r.skip(4 + 2); // length, reserved
    const uint32_t items = r.be16();
    r.skip(2); // sub-paths
    for (uint32_t i = 0; i < items; ++i)
        p.items.push_back(read_play_item(r));

    r.seek(marks_at);
    r.skip(4);
    const uint32_t marks = r.be16();
    // Each mark takes 14 bytes, including those skipped.
    for (uint32_t i = 0; i < marks; ++i) {
        PlaylistMark m;
        r.skip(1);
        m.type = uint8_t(r.u8());
        m.play_item = uint16_t(r.be16());
        m.time = r.be32();
        r.skip(2 + 4); // elementary stream PID, duration
        p.marks.push_back(m);
    }
    return p;
}

ClipInfo read_clpi(const std::vector<uint8_t>& bytes)
{
    Reader r(bytes);
    if (bytes.size() < 40 || std::memcmp(bytes.data(), "HDMV", 4) != 0)
        throw Error("not a clip information file");
    r.seek(8);
    const uint32_t sequence_at = r.be32();
    const uint32_t program_at = r.be32();
    const uint32_t cpi_at = r.be32();

    ClipInfo c;
    // Adds up to byte 52: the recording rate is read there and the packet count at byte 56.
    r.seek(40 + 4 + 2 + 1 + 1 + 4); // ClipInfo: length, reserved, types, ATC delta flag
    c.ts_recording_rate = r.be32();
    c.packet_count = r.be32();

    // The first clock sequence of the first arrival-time sequence.
    r.seek(sequence_at);
    r.skip(4 + 1);
    // Without a sequence the presentation times keep their defaults; this is not an error.
    if (r.u8() > 0) {
        r.skip(4);
        const uint32_t stc_sequences = r.u8();
        r.skip(1);
        if (stc_sequences > 0) {
            r.skip(2 + 4); // PCR PID, SPN_STC_start
            c.presentation_start = r.be32();
            c.presentation_end = r.be32();
        }
    }

    // The streams of the first program sequence.
    r.seek(program_at);
    r.skip(4 + 1);
    if (r.u8() > 0) {
        r.skip(4 + 2);
        const uint32_t streams = r.u8();
        r.skip(1);
        for (uint32_t k = 0; k < streams; ++k) {
            BdStream s;
            s.pid = uint16_t(r.be16());
            const size_t length = r.u8();
            const size_t info = r.at();
            if (length > 0)
                s.stream_type = uint8_t(r.u8());
            if (length > 1 && stream_type::is_video(s.stream_type)) {
                // One byte holds two codes: 0x61 is video format 6 and frame rate 1.
                const uint8_t codes = uint8_t(r.u8());
                s.video_format = codes >> 4;
                s.frame_rate = codes & 0x0F;
            } else if (length > 1 && stream_type::is_bd_audio(s.stream_type)) {
                s.sampling_frequency = r.u8() & 0x0F; // after audio_presentation_type
            }
            // Jumps to the end of the attributes, whatever the branches above read of them.
            r.seek(info + length);
            c.streams.push_back(s);
        }
    }

    // The EP map of the first stream PID entry.
    r.seek(cpi_at);
    const uint32_t cpi_length = r.be32();
    // A clip without an entry-point map is valid: the result then has no entries but keeps all
    // that was read before.
    if (cpi_length == 0)
        return c;
    const uint32_t cpi_type = r.be16() & 0x0F;
    if (cpi_type != 1)
        return c;
    // Two bases are in use: the table address counts from here, and the fine entries' address
    // counts from the start of that table.
    const size_t map = r.at();
    r.skip(1);
    if (r.u8() == 0)
        return c;
    c.ep_pid = uint16_t(r.be16());
    const uint64_t counts = uint64_t(r.be16()) << 32 | r.be32(); // 10 reserved, 4 type, 16 coarse, 18 fine bits
    const uint32_t coarse_count = uint32_t(counts >> 18) & 0xFFFF;
    const uint32_t fine_count = uint32_t(counts) & 0x3FFFF;
    const uint32_t table_at = r.be32();
    r.seek(map + table_at);
    const size_t table = r.at();
    const uint32_t fine_at = r.be32();

    struct Coarse {
        uint32_t fine_index;
        uint32_t pts; // PTS bits 19-32
        uint32_t spn;
    };
    std::vector<Coarse> coarse;
    for (uint32_t i = 0; i < coarse_count; ++i) {
        const uint32_t w = r.be32();
        coarse.push_back(Coarse{w >> 14, w & 0x3FFF, r.be32()});
    }
    r.seek(table + fine_at);
    size_t k = 0;
    for (uint32_t i = 0; i < fine_count; ++i) {
        const uint32_t w = r.be32();
        // Finds the last coarse entry that starts at or before fine entry i. k only moves forward,
        // which relies on rising fine_index values: with starts 0 and 50, entries 0 to 49 use the
        // first and entry 50 the second.
        while (k + 1 < coarse.size() && coarse[k + 1].fine_index <= i)
            ++k;
        if (coarse.empty() || coarse[k].fine_index > i)
            throw Error("entry-point map has a fine entry before its first coarse entry");
        // The fine fields hold PTS bits 9-19 and SPN bits 0-16; the coarse
        // entry the bits above them.
        EpEntry e;
        e.i_end_position_offset = (w >> 28) & 0x07;
        // Bit 19 is in both parts, so the coarse copy is cleared before adding. Coarse 3 and fine
        // 0x401 give 1048576 + 524800 = 1573376; without the clearing, bit 19 would count twice.
        e.pts = (uint64_t(coarse[k].pts & ~1u) << 19) + (uint64_t((w >> 17) & 0x7FF) << 9);
        e.spn = (coarse[k].spn & ~0x1FFFFu) + (w & 0x1FFFF);
        // A result below the coarse packet number means the low 17 bits have wrapped since then,
        // so one wrap is added: coarse 0x1FFF0 with fine 0x10 gives 0x20010.
        if (e.spn < coarse[k].spn)
            e.spn += 0x20000;
        c.entries.push_back(e);
    }
    return c;
}

} // namespace velmora::check
