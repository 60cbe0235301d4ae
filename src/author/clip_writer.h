#pragma once
// The collector of one title's clip and playlist data. The remultiplexer
// creates a ClipWriter before it writes the stream file "%05d.m2ts" and, once
// that file is closed, hands it what it gathered; the writer then writes the
// playlist "BDMV/PLAYLIST/%05d.mpls" and the clip information file
// "BDMV/CLIPINF/%05d.clpi", each with its copy under "BDMV/BACKUP".
//
// Units: presentation time stamps are 33-bit 90 kHz counts, exactly as
// written into the PES headers of the stream file, on the clock of the PCR
// written to that file (the writer does not re-base them). Playlist and clip
// times are 45 kHz (PTS >> 1, modulo 2^32, which is the same wrap as the
// 33-bit PTS). Packet positions are source-packet numbers: the 0-based index
// of 192-byte packets from the start of the stream file.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "common/tree_output.h"
#include <optional>
#include <string>
#include <vector>

#include "demux/es_entry.h"

namespace velmora {

class TitlePlaylist;

// A random-access point of the first video stream.
struct EntryPoint {
    uint64_t pts = 0;     // PTS of the PES packet that starts the random-access picture, 90 kHz
    uint32_t spn = 0;     // source packet number of that PES packet's first transport packet
    uint32_t end_spn = 0; // source packet number of its last transport packet (the end of the picture)
};

// How the database files see a stream, by its output stream_type.
enum class StreamClass { video, audio, graphics, other };
// video 0x01, 0x02, 0x1B, 0xEA; audio 0x03, 0x04, 0x80-0x86; presentation
// graphics 0x90; everything else (interactive graphics, text subtitles) is in
// the stream file only.
StreamClass stream_class(uint8_t stream_type);

// The presentation range of the title, 90 kHz PTS on the stream file's clock.
struct ClipTimes {
    // First presented picture; unset: the PTS of the first entry point.
    std::optional<uint64_t> start_pts;
    // End of the last video frame: its PTS plus one frame duration, so that the
    // play item and the clip cover the last GOP too. Unset: the PTS of the last
    // entry point.
    std::optional<uint64_t> end_pts;
};

class ClipWriter {
public:
    // `out_dir` is the output folder that holds "BDMV". Raises velmora::Error
    // "chapter interval below 1 minute" for `chapter_minutes` < 1 and
    // "title index out of range" outside 0..99999, before anything is written.
    ClipWriter(std::filesystem::path out_dir, int chapter_minutes, int title_index);
    // The same, writing into a tree output. With a title playlist, the
    // number is the clip's: the clip information file is written and its
    // play item handed to the playlist, which its title writes once all
    // its clips are done.
    ClipWriter(TreeOutput& out, int chapter_minutes, int title_index, TitlePlaylist* playlist = nullptr);

    // Called once, after the stream file has been closed and flushed.
    // `entry_points` are those of the first video stream in stream order,
    // `out_streams` the program-map entries as written (output stream_type and
    // output PID, the input's five attribute codes), `packet_count` the number
    // of source packets in the stream file. Builds both files in memory first
    // (so an unsupported stream type raises before either is written), then
    // writes the playlist and the clip information file with their backups.
    // Raises velmora::Error: "Video stream of type      is not supported by
    // Blu Ray", "Audio stream of type 0x03 (PID ...) is not supported by Blu Ray",
    // "create mpls error", "create clpi error"; "too many entry points" and
    // "stream file too large" when the counts do not fit their fields.
    // `recording_rate`: TS_recording_rate, bytes per second.
    void write_clip_and_playlist(const std::vector<EntryPoint>& entry_points, const std::vector<EsEntry>& out_streams,
                                 uint64_t packet_count, const ClipTimes& times = {},
                                 uint32_t recording_rate = 6000000) const;

    const std::filesystem::path& out_dir() const { return out_dir_; } // empty for a tree output
    int chapter_minutes() const { return chapter_minutes_; }
    int title_index() const { return title_index_; }

private:
    void check_arguments() const;

    std::filesystem::path out_dir_;
    std::shared_ptr<TreeOutput> owned_;
    TreeOutput* out_;
    int chapter_minutes_;
    int title_index_;
    TitlePlaylist* playlist_ = nullptr;
};

// "%05d" of a title or clip number.
std::string five_digits(int number);

} // namespace velmora
