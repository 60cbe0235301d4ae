#pragma once
// BDMV/PLAYLIST/%05d.mpls ("MPLS0100"): the play items of the title, each
// over the whole of its clip with its stream number table (one primary video
// stream, every audio and presentation-graphics stream), and the entry marks:
// one at the start and then one every N minutes, or where the title's
// chapters are (author/title_playlist.h).

#include <cstdint>
#include <vector>

#include "demux/es_entry.h"

namespace velmora {

// 45 kHz ticks per minute.
inline constexpr uint32_t ticks_per_minute = 60 * 45000;

// 45 kHz ticks of the shortest last chapter: no mark is closer to OUT.
inline constexpr uint32_t min_chapter_ticks = 45000;

// Mark times: `in_time`, then one every `chapter_minutes` that is at least
// 1 s before `out_time`, each moved back to the last of `entry_times` (the
// entry points, 45 kHz, in stream order) at or before it, so that a player
// jumping to a mark starts decoding at a random-access picture. Without entry
// times the marks stay on the interval. Times are taken modulo 2^32, the
// wrap of the 45 kHz clock. Raises velmora::Error "chapter interval below 1
// minute" for `chapter_minutes` < 1.
std::vector<uint32_t> chapter_mark_times(uint32_t in_time, uint32_t out_time, int chapter_minutes,
                                         const std::vector<uint32_t>& entry_times = {});

// The whole file for clip "%05d" of `title_index`, IN and OUT times in 45 kHz,
// the marks placed by chapter_mark_times. Raises velmora::Error "Video stream
// of type 0x01 (PID ...) is not supported by Blu Ray" for MPEG-1 video, "Audio
// stream of type 0x03 (PID ...) is not supported by Blu Ray" for MPEG-1/2
// audio, and the chapter interval error above.
std::vector<uint8_t> build_playlist_mpls(const std::vector<EsEntry>& out_streams, int title_index, uint32_t in_time,
                                         uint32_t out_time, int chapter_minutes,
                                         const std::vector<uint32_t>& entry_times = {});

// One play item: the whole of a clip, IN and OUT in 45 kHz.
struct PlayItemSpec {
    int clip = 0; // "%05d" of its clip information and stream file
    std::vector<EsEntry> streams;
    uint32_t in_time = 0;
    uint32_t out_time = 0;
    // 1: a player may pause between this item and the one before (a new
    // clip whose clock starts afresh); the first item's is 1 as well.
    uint8_t connection_condition = 1;
};

// An entry mark (a chapter) on a play item, at a time of its clip (45 kHz).
struct PlaylistMarkSpec {
    uint16_t play_item = 0;
    uint32_t time = 0;
};

// The whole file of these play items, in order, and marks. Raises what the
// other build_playlist_mpls raises for a stream, "too many play items" and
// "too many chapter marks".
std::vector<uint8_t> build_playlist_mpls(const std::vector<PlayItemSpec>& items,
                                         const std::vector<PlaylistMarkSpec>& marks);

} // namespace velmora
