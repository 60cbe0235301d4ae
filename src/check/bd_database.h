#pragma once
// Readers of the Blu-ray database files a player opens before a stream file:
// the movie playlist ("MPLS") and the clip information ("HDMV"). They read
// discs made by anyone, so they keep what a check needs and skip the rest by
// the lengths the files give.

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::check {

// A stream of a play item's stream number table or a clip's ProgramInfo.
struct BdStream {
    uint16_t pid = 0;
    uint8_t stream_type = 0; // coding type
    // Of a video stream's coding info in the clip information (0 elsewhere).
    int video_format = 0;
    int frame_rate = 0;
    // Of an audio stream's: the sampling frequency code (1: 48 kHz).
    int sampling_frequency = 0;
};

struct PlayItem {
    std::string clip;      // "%05d" of the clip information and stream file
    uint32_t in_time = 0;  // 45 kHz
    uint32_t out_time = 0; // 45 kHz
    // How it follows the item before: 1 not seamless, 5 and 6 seamless.
    uint8_t connection_condition = 0;
    std::vector<BdStream> streams; // primary video, primary audio, PG, IG
};

struct PlaylistMark {
    uint8_t type = 0; // 1: entry mark (a chapter)
    uint16_t play_item = 0;
    uint32_t time = 0; // 45 kHz
};

struct Playlist {
    std::vector<PlayItem> items;
    std::vector<PlaylistMark> marks;
};

// An entry of the EP map with its full PTS and source packet number.
struct EpEntry {
    uint64_t pts = 0; // 90 kHz, the low 9 bits 0 (the map keeps PTS >> 9)
    uint32_t spn = 0;
    uint32_t i_end_position_offset = 0;
};

struct ClipInfo {
    uint32_t ts_recording_rate = 0; // bytes per second
    uint32_t packet_count = 0;
    uint32_t presentation_start = 0; // 45 kHz
    uint32_t presentation_end = 0;
    std::vector<BdStream> streams;
    uint16_t ep_pid = 0; // 0: no EP map
    std::vector<EpEntry> entries;
};

// Both raise velmora::Error naming what is wrong ("not a playlist file",
// "file ends inside its tables", ...).
Playlist read_mpls(const std::vector<uint8_t>& bytes);
ClipInfo read_clpi(const std::vector<uint8_t>& bytes);

} // namespace velmora::check
