#pragma once
// The rules each clip of a title is held to, each adding its lines (notes,
// failures, warnings) to the clip's check: the stream file's tables, clock,
// rate, audio and graphics, then its pictures against the clip's entry points
// and frame rate and its play item's times and marks.

#include "check/bd_database.h"
#include "check/disc_check.h"
#include "check/stream_scan.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::check {

// The PAT, PMT and SIT repeated often enough, their sections' CRC_32
// right, and only stream types a disc can carry.
void check_tables(ClipCheck& t);
// A decoder's clock follows the PCR: a stream without it cannot be played,
// and one whose references come too seldom drifts between them.
void check_clock(ClipCheck& t);
// TS_recording_rate within the format's, and neither a second of the
// stream nor two packets after one another above it.
void check_rate(ClipCheck& t);
// Each audio stream's packets in time; an AC-3 or E-AC-3 packet one frame,
// its PTS a frame after the one before; TrueHD with its AC-3 frames.
void check_audio(ClipCheck& t);
// A segment of presentation graphics is decoded at its DTS (or PTS): it
// must be whole in the buffer by then. Only lateness fails: a display set
// may be sent well ahead of the time it is shown.
void check_graphics(ClipCheck& t);

// ", whole 387 ms or more before their decode time, begun at most 912 ms
// before it": the figures of the `count` units, of which those after the
// first PCR were timed.
std::string arrival_figures(const UnitTimes& u, uint64_t count);
// The failure lines of units that arrive late, or (with `early`) too soon,
// each beginning with `what` ("audio 0x1100 AC-3: ") and counting `units`.
void check_arrival(ClipCheck& t, const UnitTimes& u, const std::string& what, const char* units, bool early);

// Entry points on random-access pictures with their PTS and size classes;
// returns the PTS of the pictures they point at.
std::vector<uint64_t> check_entry_points(ClipCheck& t, const ClipInfo& clip);
// A decoder takes each picture from its buffer at its decode time (the DTS,
// or the PTS of a picture that carries none), in the order of the stream:
// the times must rise, the whole picture must have arrived by then, none of
// it long before, and it is shown no sooner than it is decoded.
void check_decode_times(ClipCheck& t);
// The pictures in presentation order lie on the frame grid of the clip's
// frame rate: each step between two presentation times within 2 ticks of a
// whole number of half frames.
void check_frame_grid(ClipCheck& t, int frame_rate_code);
// A chapter mark of the play item, with its number among the title's.
struct ItemMark {
    size_t chapter = 0; // from 1
    uint32_t time = 0;  // 45 kHz
};
// The play item's IN and OUT within the clip and on its pictures; its
// chapter marks within IN..OUT, on entry points, none in the last second.
void check_times(ClipCheck& t, const PlayItem& item, const ClipInfo& clip, const std::vector<ItemMark>& marks,
                 const std::vector<uint64_t>& entry_pts);

} // namespace velmora::check
