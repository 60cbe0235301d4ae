#pragma once
// STAND-IN for the text subtitle stage (render at each change, quantise,
// crop, PG display sets) until it is merged: what the remux calls of it.
// Each change of what is on screen becomes a display set at its time, a
// clearing set where nothing is left; one object, colours reduced plainly.

#include "demux/pes_packet.h"
#include "textsub/text_track.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

class TextSubtitleStage {
public:
    // origin: the PTS (90 kHz, the stream file's clock) the track's time 0
    // is shown at.
    TextSubtitleStage(const textsub::TextTrack& track, std::unique_ptr<textsub::TextRenderer> renderer,
                      const textsub::RenderFrame& frame, uint16_t pid, uint64_t origin);

    // The PES packets of the display sets shown before `clock` (90 kHz, on
    // the 33-bit clock), in their order.
    std::vector<PesPacket> advance(uint64_t clock);
    // The end of the title at `end` (90 kHz): what is still on screen is
    // cleared there, and later cues are left out (said).
    std::vector<PesPacket> finish(uint64_t end);

    std::vector<std::string> warnings() const;
    uint16_t pid() const { return pid_; }
    size_t display_sets() const { return display_sets_; }

private:
    void show(int64_t time_ms, std::vector<PesPacket>& out);

    std::unique_ptr<textsub::TextRenderer> renderer_;
    textsub::RenderFrame frame_;
    uint16_t pid_;
    uint64_t origin_;
    std::vector<int64_t> changes_; // ms, sorted
    size_t next_ = 0;
    textsub::RgbaPicture shown_;
    int x_ = 0, y_ = 0, width_ = 0, height_ = 0; // the window on screen (width 0: none)
    uint16_t composition_number_ = 0;
    size_t display_sets_ = 0;
    std::vector<std::string> warnings_;
};

} // namespace velmora
