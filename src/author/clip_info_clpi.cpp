#include "author/clip_info_clpi.h"

#include <algorithm>

#include "author/byte_writer.h"
#include "common/error.h"

namespace velmora {

namespace {

constexpr uint64_t pts_modulus = uint64_t(1) << 33;

// Field limits of the EP_map header: 16-bit coarse and 18-bit fine counts.
constexpr size_t max_coarse_entries = 0xFFFF;
constexpr size_t max_fine_entries = 0x3FFFF;

// The 11 bits of the PTS kept in a fine entry, and the 17 bits of the packet number.
uint32_t fine_time(uint64_t pts) { return uint32_t((pts >> 9) & 0x7FF); }
uint32_t fine_spn(uint32_t spn) { return spn & 0x1FFFF; }

struct EpTables {
    std::vector<uint32_t> coarse; // pairs: fine index << 14 | coarse time, then the full SPN
    std::vector<uint32_t> fine;
};

// A coarse entry starts the map and follows every point where the fine time
// or the fine packet number wraps, so that a player can rebuild the full
// values from the nearest coarse entry before a fine one. A player takes the
// bits above the fine fields (PTS bit 20 up, SPN bit 17 up) from that coarse
// entry, so a new one is also needed where those bits change without the
// fine part getting smaller: entry points 11.6 s or 131072 packets apart.
EpTables build_ep_tables(const std::vector<EntryPoint>& entry_points)
{
    EpTables t;
    for (size_t i = 0; i < entry_points.size(); ++i) {
        const EntryPoint& ep = entry_points[i];
        const uint64_t pts = ep.pts % pts_modulus;
        bool new_coarse = i == 0;
        if (i > 0) {
            const EntryPoint& prev = entry_points[i - 1];
            const uint64_t prev_pts = prev.pts % pts_modulus;
            new_coarse = fine_time(pts) < fine_time(prev_pts) || fine_spn(ep.spn) < fine_spn(prev.spn) ||
                         (pts >> 20) != (prev_pts >> 20) || (ep.spn >> 17) != (prev.spn >> 17);
        }
        if (new_coarse) {
            t.coarse.push_back(uint32_t(i) << 14 | uint32_t((pts >> 19) & 0x3FFF));
            t.coarse.push_back(ep.spn);
        }
        // is_angle_change_point 0, then the size class of the picture.
        const uint64_t picture_bytes = (uint64_t(std::max(ep.end_spn, ep.spn) - ep.spn) + 1) * 192;
        t.fine.push_back(i_end_position_offset(picture_bytes) << 28 | fine_time(pts) << 17 | fine_spn(ep.spn));
    }
    return t;
}

// StreamCodingInfo: a length byte of 21, then the attributes of the class.
void put_stream_coding_info(ByteWriter& w, const EsEntry& s)
{
    const size_t start = w.size();
    w.u8(0x15);
    w.u8(s.stream_type());
    switch (stream_class(s.stream_type())) {
    case StreamClass::video:
        w.u8(uint32_t(s.video_format << 4 | s.frame_rate));
        w.u8(uint32_t(s.aspect_ratio << 4));
        break;
    case StreamClass::audio:
        w.u8(uint32_t(s.audio_presentation << 4 | s.sampling_frequency));
        w.text(s.disc_language());
        break;
    default: w.text(s.disc_language()); break;
    }
    w.zeros(22 - (w.size() - start));
}

void put_clip_info(ByteWriter& w, uint32_t rate, uint32_t packet_count)
{
    auto block = w.open();
    w.be16(0);
    w.u8(1);      // clip_stream_type
    w.u8(1);      // application_type: main TS of a movie
    w.be32(0);    // is_ATC_delta 0
    w.be32(rate); // TS_recording_rate
    w.be32(packet_count);
    w.zeros(128);
    w.be16(0x001E); // TS_type_info_block: length, validity flags, "HDMV"
    w.u8(0x80);
    w.text("HDMV");
    w.zeros(25);
    w.close(block);
}

void put_sequence_info(ByteWriter& w, uint32_t start_time, uint32_t end_time)
{
    auto block = w.open();
    w.u8(0);
    w.u8(1);   // one ATC sequence
    w.be32(0); // SPN_ATC_start
    w.u8(1);   // one STC sequence
    w.u8(0);   // offset_STC_id
    w.be16(kPcrPid);
    w.be32(0); // SPN_STC_start
    w.be32(start_time);
    w.be32(end_time);
    w.close(block);
}

void put_program_info(ByteWriter& w, const std::vector<const EsEntry*>& streams)
{
    auto block = w.open();
    w.u8(0);
    w.u8(1);   // one program sequence
    w.be32(0); // SPN_program_sequence_start
    w.be16(kPmtPid);
    w.u8(uint32_t(streams.size()));
    w.u8(0); // num_groups
    for (const EsEntry* s : streams) {
        w.be16(s->pid());
        put_stream_coding_info(w, *s);
    }
    w.close(block);
}

void put_cpi(ByteWriter& w, const EpTables& t, uint16_t ep_pid)
{
    const uint32_t c = uint32_t(t.coarse.size() / 2);
    const uint32_t f = uint32_t(t.fine.size());
    auto block = w.open();
    w.be16(0x0001); // CPI_type 1: EP_map
    const size_t map = w.size();
    w.u8(0);
    w.u8(1); // one stream PID entry
    w.be16(ep_pid);
    // 10 reserved bits, EP_stream_type 1, coarse count (16 bits), fine count (18 bits).
    w.u8(0x00);
    w.u8(0x04 + (c >> 14));
    w.u8((c >> 6) & 0xFF);
    w.u8(((c << 2) & 0xFC) + (f >> 16));
    w.u8((f >> 8) & 0xFF);
    w.u8(f & 0xFF);
    w.be32(uint32_t(w.size() + 4 - map)); // EP_map_for_one_stream start, from the map
    w.be32(4 + 8 * c);                    // fine table start, from that table
    for (uint32_t v : t.coarse)
        w.be32(v);
    for (uint32_t v : t.fine)
        w.be32(v);
    w.close(block);
}

} // namespace

uint32_t i_end_position_offset(uint64_t bytes)
{
    // Upper bounds of classes 1 to 6; anything larger is class 7.
    constexpr uint64_t kClassEnds[] = {131072, 262144, 393216, 589824, 917504, 1310720};
    uint32_t c = 1;
    for (uint64_t end : kClassEnds) {
        if (bytes < end)
            return c;
        ++c;
    }
    return 7;
}

std::vector<uint8_t> build_clip_info_clpi(const std::vector<EntryPoint>& entry_points,
                                          const std::vector<EsEntry>& out_streams, uint32_t packet_count,
                                          uint32_t start_time, uint32_t end_time, uint32_t recording_rate)
{
    std::vector<const EsEntry*> streams;
    uint16_t ep_pid = kFirstVideoPid;
    bool have_video = false;
    for (const EsEntry& s : out_streams) {
        const StreamClass k = stream_class(s.stream_type());
        if (k == StreamClass::other)
            continue;
        if (k == StreamClass::video && !have_video) {
            ep_pid = s.pid();
            have_video = true;
        }
        streams.push_back(&s);
    }
    if (streams.size() > 0xFF)
        throw Error("too many streams");

    const EpTables t = build_ep_tables(entry_points);
    if (t.fine.size() > max_fine_entries || t.coarse.size() / 2 > max_coarse_entries)
        throw Error("too many entry points");

    ByteWriter w;
    w.text("HDMV0100");
    const size_t addresses = w.size();
    w.zeros(5 * 4); // SequenceInfo, ProgramInfo, CPI, ClipMark, ExtensionData
    w.zeros(12);
    put_clip_info(w, recording_rate, packet_count);
    w.patch_here(addresses);
    put_sequence_info(w, start_time, end_time);
    w.patch_here(addresses + 4);
    put_program_info(w, streams);
    w.patch_here(addresses + 8);
    put_cpi(w, t, ep_pid);
    w.patch_here(addresses + 12);
    w.be32(0); // empty ClipMark
    return w.take();
}

} // namespace velmora
