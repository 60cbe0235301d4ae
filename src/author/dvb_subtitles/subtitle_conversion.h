#pragma once
// DVB subtitles of one stream turned into presentation graphics while a
// title is authored: each page a display set shows becomes a PG display set
// at the same time stamp (one PES packet per segment), and a page that times
// out or is replaced by an empty one is cleared by a display set of its own.
//
// The pages are scaled to the title's video when their display is of
// another size. Regions become at most two objects in at most two windows
// (regions are cropped to what they show and joined where there are more);
// a page over the PG limits is left out with a warning, as is a damaged
// display set.

#include "author/dvb_subtitles/dvd_spu.h"
#include "author/dvb_subtitles/pg_display_set.h"
#include "author/dvb_subtitles/subtitle_decoder.h"
#include "demux/es_entry.h"
#include "demux/pes_packet.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// The composition and ancillary page ids, language and subtitling type of
// the first entry of a subtitling descriptor.
struct SubtitlingEntry {
    std::string language;
    int subtitling_type = 0;
    int composition_page_id = -1;
    int ancillary_page_id = -1;
    int entries = 0; // pages the descriptor lists
};
std::optional<SubtitlingEntry> subtitling_entry(const EsEntry& entry);

// The entry a converted stream has on the disc: a PG stream, the input's
// language kept.
void make_graphics_entry(EsEntry& entry);

class DvbSubtitleConversion {
public:
    // video_width/height: the title's picture (0: the pages' own display).
    DvbSubtitleConversion(const EsEntry& input, int video_width, int video_height);

    // One PES packet of the stream; returns the PG PES packets it makes
    // (a clearing set that fell due before it first).
    std::vector<PesPacket> convert(const PesPacket& packet);
    // The input's clock (90 kHz) reached `clock`: the clearing sets due.
    // A clearing set goes out as far ahead of its time as the stream's own
    // display sets come ahead of theirs, so that players have it as early.
    std::vector<PesPacket> advance(uint64_t clock);
    // The end of the input: a page still waiting for its time-out is cleared.
    std::vector<PesPacket> finish();

    // What was left out, one line each.
    const std::vector<std::string>& warnings() const { return warnings_; }
    uint16_t pid() const { return pid_; }
    // The steps the pages' pixels took so far: a run of one colour on a
    // region's line, or a stretch of one colour on an object's line, each
    // one. A line of background is a step or two, whatever its length.
    uint64_t pixel_steps() const { return pixel_steps_; }

private:
    void emit(pg::DisplaySet set, uint64_t pts, std::vector<PesPacket>& out);
    void clear(uint64_t pts, std::vector<PesPacket>& out);
    void show(const dvb::Page& page, std::vector<PesPacket>& out);
    void warn(uint64_t pts, const std::string& what);

    uint16_t pid_;
    dvb::SubtitleDecoder decoder_;
    std::optional<dvd::SpuDecoder> spu_; // a Matroska VobSub track's, instead of decoder_
    int video_width_, video_height_;
    uint16_t composition_number_ = 0;
    std::vector<pg::Window> windows_;                  // of the page on screen; empty when nothing is
    std::vector<std::vector<uint8_t>> shown_segments_; // what put it there
    std::optional<uint64_t> time_out_at_;
    std::optional<uint64_t> last_pts_;
    std::optional<uint64_t> clock_; // the input's, at the latest advance
    std::optional<int64_t> lead_;   // the least time a display set came ahead of its PTS
    std::vector<std::string> warnings_;
    size_t warnings_dropped_ = 0;
    bool characters_said_ = false;
    uint64_t pixel_steps_ = 0;
};

} // namespace velmora
