#pragma once
// The text subtitle tracks of a title and the subtitle files that join it,
// each a PG stream of the title: a text track (of the input, or a side
// .srt/.ass/.ssa/.vtt) rendered by the installed TextRenderer into display
// sets by the text subtitle conversion, a side .sup file's display sets as
// they are. They are handed to the muxer ahead of the input's clock, like
// the input's own packets, and go into the clip information and playlist
// with their languages. Each text track is rendered on a thread of its own,
// up to a few seconds before the title's end ahead of the muxer (4 MiB of
// display sets at most), so that the muxer's thread only hands them on.
//
// A side file's time 0 is the title's start. In a title of several clips
// each clip shows the cues of its own part of the title's time.

#include "common/job_context.h"
#include "demux/demuxer.h"
#include "demux/probe.h"
#include "textsub/subtitle_style.h"
#include "textsub/text_track.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

class BdavMuxer;
class StageAhead;

// A subtitle file that joins a title as one more stream.
struct SideSubtitleStream {
    std::string path;
    uint16_t pid = 0;     // its PID in the title: one the input does not use
    std::string language; // ISO 639-2
    // The file's cues; null for a .sup file of presentation graphics.
    std::shared_ptr<const textsub::TextTrack> text;
};

// The part of a title's time (ms from its start) one of its clips shows:
// where the clips before it end, to where the next one starts (none: the
// title's end).
struct TitleSpan {
    int64_t from_ms = 0;
    std::optional<int64_t> until_ms;
};

// What a text stream is left out with when no renderer is installed.
inline constexpr const char* kNoTextRenderer =
    "text subtitles are not rendered: the text renderer module (libvelmora_textrender.so) or libass (Debian: "
    "libass9) is not installed";

// A .sup file of presentation graphics, opened and scanned; raises Error
// when it is not one (a file of "PG" records), however short it is.
std::unique_ptr<Demuxer> open_sup_file(const std::string& path);

// Leaves out the catalogue's text subtitle tracks, with kNoTextRenderer,
// when no TextRenderer is installed.
void apply_text_choice(InputCatalogue& catalogue);

// The picture a title's text is drawn on: its video's size, with the
// pixel aspect of SD.
textsub::RenderFrame render_frame(const std::vector<EsEntry>& streams);

class TitleSubtitles {
public:
    // Turns the text tracks among in_streams into PG entries and adds those
    // of the side files (their cues of `span`); what cannot be set up is left
    // out, said through `job`. `style` is --subtitle-style, for the input's
    // SRT and WebVTT tracks (the side files' were read in it).
    TitleSubtitles(const JobContext& job, Demuxer& demuxer, std::vector<EsEntry>& in_streams,
                   const std::vector<SideSubtitleStream>& side, const textsub::SubtitleStyle& style,
                   const TitleSpan& span = {});
    ~TitleSubtitles();
    TitleSubtitles(const TitleSubtitles&) = delete;
    TitleSubtitles& operator=(const TitleSubtitles&) = delete;

    bool empty() const { return streams_.empty(); }
    // A packet of the input (the video's times tell where the title ends).
    void note(const PesPacket& p);
    // The input's clock (27 MHz) reached pcr: the display sets due go to the muxer.
    void advance(uint64_t pcr, BdavMuxer& muxer);
    // The end of the input: the rest up to the end of the video.
    void finish(BdavMuxer& muxer);
    // What was mended, replaced or left out, one notice each.
    void report(const JobContext& job) const;

private:
    struct Stream {
        std::string label;                 // for its notices
        std::unique_ptr<StageAhead> stage; // a text track's display sets, rendered ahead
        std::deque<PesPacket> ready;       // a .sup file's, on the title's clock
        std::vector<std::string> notices;
    };
    void write_ready(Stream& s, uint64_t until, BdavMuxer& muxer);

    std::vector<Stream> streams_;
    std::optional<uint16_t> video_pid_;
    std::optional<uint64_t> video_end_; // the latest PTS of the video (90 kHz)
    std::optional<uint64_t> clock_;     // the input's, 90 kHz
};

} // namespace velmora
