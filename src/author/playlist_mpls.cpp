#include "author/playlist_mpls.h"

#include "author/byte_writer.h"
#include "author/clip_writer.h"
#include "common/error.h"
#include "common/stream_type.h"

#include <cstdio>
#include <optional>
#include <string>

namespace velmora {

namespace {

// A stream of the STN table: stream_entry (type 1, a PID of the play item's
// own clip) and stream_attributes, 16 bytes in all.
std::vector<uint8_t> stn_record(const EsEntry& s)
{
    ByteWriter w;
    w.u8(0x09);
    w.u8(0x01);
    w.be16(s.pid());
    w.zeros(6);
    w.u8(0x05);
    w.u8(s.stream_type());
    switch (stream_class(s.stream_type())) {
    case StreamClass::video:
        w.u8(uint32_t(s.video_format << 4 | s.frame_rate));
        w.zeros(3);
        break;
    case StreamClass::audio:
        w.u8(uint32_t(s.audio_presentation << 4 | s.sampling_frequency));
        w.text(s.disc_language());
        break;
    default:
        w.text(s.disc_language());
        w.u8(0);
        break;
    }
    return w.take();
}

// "Audio stream of type 0x03 (PID 0x1100) is not supported by Blu Ray": the
// stream named, never a blank type. "Blu Ray" without the hyphen is kept on
// purpose: callers and tests match the text word for word.
std::string unsupported_text(const char* what, const EsEntry& s)
{
    char text[96];
    std::snprintf(text, sizeof text, "%s stream of type 0x%02X (PID 0x%04X) is not supported by Blu Ray", what,
                  s.stream_type(), s.pid());
    return text;
}

struct StnStreams {
    std::vector<uint8_t> video; // empty: no primary video stream
    std::vector<std::vector<uint8_t>> audio;
    std::vector<std::vector<uint8_t>> graphics;
};

// Only one primary video stream is listed: the first, the one the clip's
// entry-point map describes.
StnStreams classify(const std::vector<EsEntry>& out_streams)
{
    StnStreams t;
    for (const EsEntry& s : out_streams) {
        const uint8_t type = s.stream_type();
        switch (stream_class(type)) {
        case StreamClass::video:
            if (type == stream_type::video_mpeg1)
                throw Error(unsupported_text("Video", s));
            if (t.video.empty())
                t.video = stn_record(s);
            break;
        case StreamClass::audio:
            if (type == stream_type::audio_mpeg1 || type == stream_type::audio_mpeg2)
                throw Error(unsupported_text("Audio", s));
            t.audio.push_back(stn_record(s));
            break;
        case StreamClass::graphics: t.graphics.push_back(stn_record(s)); break;
        case StreamClass::other: break;
        }
    }
    if (t.audio.size() > 0xFF || t.graphics.size() > 0xFF)
        throw Error("too many streams");
    return t;
}

void put_stn_table(ByteWriter& w, const StnStreams& t)
{
    auto block = w.open(2);
    w.be16(0);
    w.u8(t.video.empty() ? 0 : 1);     // primary video streams
    w.u8(uint32_t(t.audio.size()));    // primary audio streams
    w.u8(uint32_t(t.graphics.size())); // PG and text subtitle streams
    w.zeros(9);                        // IG, secondary audio/video, PiP PG, reserved
    w.append(t.video);
    for (const auto& r : t.audio)
        w.append(r);
    for (const auto& r : t.graphics)
        w.append(r);
    w.close(block);
}

void put_play_item(ByteWriter& w, const StnStreams& t, int clip, uint8_t connection_condition, uint32_t in_time,
                   uint32_t out_time)
{
    auto block = w.open(2);
    w.text(five_digits(clip));           // Clip_Information_file_name
    w.text("M2TS");                      // Clip_codec_identifier
    w.be16(connection_condition & 0x0F); // not multi-angle
    w.u8(0);                             // ref_to_STC_id
    w.be32(in_time);
    w.be32(out_time);
    w.zeros(8); // UO_mask_table
    w.zeros(4); // random access flag, still mode and time
    put_stn_table(w, t);
    w.close(block);
}

} // namespace

std::vector<uint32_t> chapter_mark_times(uint32_t in_time, uint32_t out_time, int chapter_minutes,
                                         const std::vector<uint32_t>& entry_times)
{
    if (chapter_minutes < 1)
        throw Error("chapter interval below 1 minute");
    // Offsets from IN, 64-bit: a 32-bit running time could wrap and start over.
    const uint64_t duration = uint32_t(out_time - in_time);
    const uint64_t step = uint64_t(chapter_minutes) * ticks_per_minute;
    std::vector<uint32_t> marks;
    if (duration == 0)
        return marks;
    marks.push_back(in_time);
    uint64_t last_mark = 0;
    size_t next_entry = 0;
    std::optional<uint64_t> entry_before; // offset of the last entry point at or before the interval time
    for (uint64_t offset = step; offset + min_chapter_ticks <= duration; offset += step) {
        uint64_t at = offset;
        if (!entry_times.empty()) {
            for (; next_entry < entry_times.size(); ++next_entry) {
                const uint64_t e = uint32_t(entry_times[next_entry] - in_time);
                if (e >= uint64_t(1) << 31)
                    continue; // before IN
                if (e > offset || e >= duration)
                    break;
                entry_before = e;
            }
            // No entry point after the previous mark: the chapter would be empty.
            if (!entry_before || *entry_before <= last_mark)
                continue;
            at = *entry_before;
        }
        marks.push_back(uint32_t(in_time + at));
        last_mark = at;
    }
    return marks;
}

std::vector<uint8_t> build_playlist_mpls(const std::vector<EsEntry>& out_streams, int title_index, uint32_t in_time,
                                         uint32_t out_time, int chapter_minutes,
                                         const std::vector<uint32_t>& entry_times)
{
    classify(out_streams); // a stream a disc cannot hold is named before the marks
    std::vector<PlaylistMarkSpec> marks;
    for (uint32_t t : chapter_mark_times(in_time, out_time, chapter_minutes, entry_times))
        marks.push_back({0, t});
    return build_playlist_mpls({PlayItemSpec{title_index, out_streams, in_time, out_time, 1}}, marks);
}

std::vector<uint8_t> build_playlist_mpls(const std::vector<PlayItemSpec>& items,
                                         const std::vector<PlaylistMarkSpec>& marks)
{
    std::vector<StnStreams> streams;
    for (const PlayItemSpec& item : items)
        streams.push_back(classify(item.streams));
    if (items.size() > 0xFFFF)
        throw Error("too many play items");
    if (marks.size() > 0xFFFF)
        throw Error("too many chapter marks");

    ByteWriter w;
    w.text("MPLS0100");
    const size_t addresses = w.size();
    w.zeros(3 * 4); // PlayList, PlayListMark, ExtensionData
    w.zeros(20);

    auto app_info = w.open(); // AppInfoPlayList
    w.u8(0);
    w.u8(1); // playback type: sequential
    w.be16(0);
    w.zeros(8);     // UO_mask_table
    w.be16(0x2000); // lossless audio may bypass the mixer
    w.close(app_info);

    w.patch_here(addresses);
    auto playlist = w.open();
    w.be16(0);
    w.be16(uint32_t(items.size())); // play items
    w.be16(0);                      // sub-paths
    for (size_t i = 0; i < items.size(); ++i)
        put_play_item(w, streams[i], items[i].clip, items[i].connection_condition, items[i].in_time, items[i].out_time);
    w.close(playlist);

    w.patch_here(addresses + 4);
    auto mark_block = w.open();
    w.be16(uint32_t(marks.size()));
    for (const PlaylistMarkSpec& m : marks) {
        w.u8(0);
        w.u8(1); // entry mark
        w.be16(m.play_item);
        w.be32(m.time);
        w.be16(0xFFFF); // no specific elementary stream
        w.be32(0);      // duration
    }
    w.close(mark_block);
    return w.take();
}

} // namespace velmora
