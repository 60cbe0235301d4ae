#pragma once
// The playlist of one title: its play items, one per clip the title's parts
// made, in order, and its chapter marks. The clips are written first (each
// by the remultiplexer, through its ClipWriter); the playlist follows once
// the last is done, when every mark can be placed on its entry point.
//
// The marks: the title's start and each part's start always; then the
// user's list of times (from the title's start) where there is one, else the
// chapters the input files mark, else one every N minutes. Each goes to the
// entry point at or before it (or one within kMarkSlack after it: times given
// to the millisecond, and 45 kHz halves of the 90 kHz clock, are off by that
// much), and marks less than a second apart are one mark, the earlier.

#include "author/playlist_mpls.h"
#include "common/tree_output.h"
#include "demux/es_entry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

// 45 kHz ticks an entry point may follow a mark's time and still take it.
inline constexpr uint32_t kMarkSlack = 450;
// 45 kHz ticks: marks closer than this are one.
inline constexpr uint32_t kLeastMarkDistance = 45000;

// How the title's chapters are chosen.
struct TitleChapters {
    int chapter_minutes = 5;
    // The user's marks, 90 kHz from the title's start: in place of the
    // files' chapters and the interval where not empty.
    std::vector<int64_t> at_90k;
};

// A clip the remultiplexer wrote, as its play item sees it.
struct PlayItemClip {
    int clip = 0;
    std::vector<EsEntry> streams;
    uint32_t in_time = 0; // 45 kHz, the clip's first picture
    uint32_t out_time = 0;
    std::vector<uint32_t> entry_times; // 45 kHz, in stream order
};

// A mark a part of the title asks for on the clip of one play item.
struct ClipMark {
    size_t item = 0;
    uint64_t pts = 0;        // 90 kHz on the clip's clock
    bool part_start = false; // kept whatever is near; else a chapter of the file
};

// The marks of the playlist over these items (see above). A time of the
// user's beyond the title's end is left out with a line in `notices`.
std::vector<PlaylistMarkSpec> place_chapter_marks(const std::vector<PlayItemClip>& items, const TitleChapters& chapters,
                                                  const std::vector<ClipMark>& clip_marks,
                                                  std::vector<std::string>* notices = nullptr);

class TitlePlaylist {
public:
    TitlePlaylist(int title_index, TitleChapters chapters);

    void add_item(PlayItemClip item) { items_.push_back(std::move(item)); }
    void add_mark(const ClipMark& mark) { marks_.push_back(mark); }
    const std::vector<PlayItemClip>& items() const { return items_; }

    // The file, and what placing its marks had to say.
    std::vector<uint8_t> build(std::vector<std::string>* notices = nullptr) const;
    // Builds it and writes BDMV/PLAYLIST/%05d.mpls and its backup; raises
    // "create mpls error" and what build raises.
    void write(TreeOutput& out, std::vector<std::string>* notices = nullptr) const;

private:
    int title_index_;
    TitleChapters chapters_;
    std::vector<PlayItemClip> items_;
    std::vector<ClipMark> marks_;
};

// "12:30", "1:05:00.5": a time as the user writes it, to the millisecond.
std::string chapter_time_text(int64_t ticks_90k);

} // namespace velmora
