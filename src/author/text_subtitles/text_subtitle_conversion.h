#pragma once
// Text subtitles turned into presentation graphics while a title is
// authored. The track is rendered at each time what it shows changes (an
// event's start or end, a karaoke syllable: events that overlap are one
// picture), each picture quantised to a PG palette and cropped to what is
// drawn, in one object and window or two (where empty rows part the picture:
// a sign at the top, the dialogue at the bottom), and sent as a display set
// at that time; a clearing set follows where nothing is left on screen.
//
// The display sets keep to the PG decoder: each decoded after the one
// before is shown (its DTS by the decoder model's rates), at most 1 MiB of
// coded objects, arriving at the buffer's rate within the second before its
// decoding. A picture that does not fit gets fewer colours; one that still
// cannot be shown in its time is left out with a warning. A gap between two
// subtitles too short for the decoder to clear the screen and draw the next
// is closed: the first stays until the next replaces it.
//
// The PES packets have the form the DVB subtitle conversion hands the
// muxer: one segment each, private stream 1, on the stream's input PID, the
// times on the input's clock.

#include "author/dvb_subtitles/pg_display_set.h"
#include "demux/pes_packet.h"
#include "textsub/text_track.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

class TextSubtitleConversion {
public:
    // How far ahead of the input's clock display sets are handed over: the
    // scheduler places them with the other streams' packets of that time.
    static constexpr int64_t kLead = 2 * 90000;

    // `renderer` draws `track` on the title's picture, `frame`; `pid` is the
    // input PID the muxer knows the stream by; `zero_pts` is the PTS (90 kHz,
    // on the input's clock the muxer is fed) of the track's time 0: for a
    // side file the title's first video PTS.
    TextSubtitleConversion(const textsub::TextTrack& track, std::unique_ptr<textsub::TextRenderer> renderer,
                           const textsub::RenderFrame& frame, uint16_t pid, uint64_t zero_pts);

    // What warnings begin with ("film.de.srt"); "PID 0x1200" unless set.
    void set_label(std::string label) { label_ = std::move(label); }

    // The input's clock (90 kHz) reached `clock`: the display sets shown
    // within kLead of it.
    std::vector<PesPacket> advance(uint64_t clock);
    // The end of the title: the display sets left before `end_pts` (the PTS
    // past the title's last picture; none: all of them). A picture still on
    // screen there is cleared then; cues that start later are left out with
    // a warning.
    std::vector<PesPacket> finish(std::optional<uint64_t> end_pts = std::nullopt);

    // What was left out, reduced or late, one line each, then the renderer's.
    const std::vector<std::string>& warnings() const { return warnings_; }
    uint16_t pid() const { return pid_; }
    // Display sets sent, pictures and clearing sets.
    size_t display_sets() const { return display_sets_; }

private:
    struct Made; // a display set made, not yet sent

    std::optional<Made> make(size_t change, bool after_clear);
    std::optional<pg::DisplaySet> picture_set(const textsub::RgbaPicture& picture, int colours) const;
    int64_t duration(const pg::DisplaySet& set) const;
    void send(Made& made, std::optional<int64_t> next_at, std::vector<PesPacket>& out);
    void emit(const pg::DisplaySet& set, const std::vector<std::vector<uint8_t>>& segments, int64_t pts, int64_t ticks,
              std::vector<PesPacket>& out);
    void take(std::optional<int64_t> until, std::vector<PesPacket>& out);
    void warn_left_out(int64_t ms, const std::string& why);
    std::string time_text(int64_t ms) const;

    std::unique_ptr<textsub::TextRenderer> renderer_;
    textsub::RenderFrame frame_;
    uint16_t pid_;
    uint64_t zero_pts_;
    std::string label_;
    std::vector<int64_t> times_; // the change times, ms
    std::vector<bool> shown_;    // whether an event covers the time from each on
    std::vector<int64_t> event_starts_;
    size_t next_ = 0;

    uint16_t composition_number_ = 0;
    std::vector<pg::Window> on_screen_;  // the windows of the picture shown; empty when none is
    textsub::RgbaPicture shown_picture_; // what put it there
    std::optional<int64_t> last_pts_;    // ticks from time 0
    // The buffer's arrival: where the last set's bytes are in by, and them.
    int64_t arrived_by_ = INT64_MIN / 2, last_dts_ = INT64_MIN / 2;
    size_t last_bytes_ = 0;

    size_t display_sets_ = 0;
    std::vector<std::string> warnings_;
    size_t left_out_ = 0;
    size_t reduced_ = 0, closed_gaps_ = 0, late_ = 0;
    int fewest_colours_ = 255;
    int64_t first_reduced_ = -1, first_closed_ = -1, first_late_ = -1, latest_ = 0;
    bool finished_ = false;
};

// The stage over the renderer the program installed
// (textsub::set_text_renderer_factory); none where it installed none, or the
// factory gave no renderer (the caller leaves the track out, saying so).
std::unique_ptr<TextSubtitleConversion> make_text_subtitle_conversion(const textsub::TextTrack& track,
                                                                      const textsub::RenderFrame& frame, uint16_t pid,
                                                                      uint64_t zero_pts);

} // namespace velmora
