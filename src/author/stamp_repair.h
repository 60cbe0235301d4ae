#pragma once
// Time stamps that jump and come back. A PES packet (or a few in a row) of a
// stream whose PTS or DTS lies far off the line its neighbours keep is damage
// in the input, not a jump of its clock: a jump is a jump only when the times
// after it go on from it. The repair follows the decode times (DTS, else PTS)
// and the presentation times of every audio and video stream. A packet more
// than half a second off its stream's line is held back, with everything the
// input sends after it, until the stream's next times tell what it was: back
// on the old line within a few packets, the values off it were damaged and
// are set from the good ones around them; on a line of their own, it was a
// jump, and everything goes on unchanged. Nothing is held while the times
// agree, so an undamaged input passes untouched and in its own order.

#include "author/video_rework.h"
#include "common/pes_times.h"
#include "demux/pes_packet.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace velmora {

class StampRepair {
public:
    // What the input sends, in its order: a PES packet, or a clock reference
    // in place of one.
    struct Event {
        PesPacket pes;
        std::optional<StartCodeScan> scan;
        int64_t pcr = -1; // 27 MHz, for a clock reference
        // On the first packet of a repaired stretch: how many values were
        // set, and how far the worst was off its line (90 kHz).
        int repaired = 0;
        int64_t off_by = 0;
    };

    // A stream whose times are followed, with its frame (90 kHz ticks) when
    // it is video of a known rate, else 0; its index for take_pes().
    int add_stream(double frame = 0);

    // Takes p (true) when it must wait behind held packets or is held
    // itself; false: p goes on now, and p and scan are untouched. `stream`:
    // add_stream()'s index, -1 for a stream whose times are not followed.
    bool take_pes(int stream, PesPacket& p, std::optional<StartCodeScan>& scan);
    // Takes a clock reference (true) when packets before it are held.
    bool take_pcr(int64_t pcr);
    // The next event that may go on, in the input's order.
    std::optional<Event> next();
    // The input ended: every stretch still open is judged on what was seen.
    void finish();

    // Bytes of the packets held.
    size_t held_bytes() const { return held_bytes_; }

private:
    // The line a stream's times keep (90 kHz, unwrapped).
    struct Line {
        bool known = false;
        int64_t decode = 0;
        int64_t present = 0;
        int64_t step = 0; // between its last two decode times
    };
    struct Times {
        int64_t decode = 0;
        int64_t present = 0;
        bool has_dts = false;
    };
    struct Member {
        uint64_t seq;
        Times times;
    };
    struct Stream {
        Line line;
        std::deque<int64_t> shown;   // the latest good presentation times
        std::vector<Member> stretch; // held values off the line, the first one the suspect
        int continuing = 0;          // of them, after the first, on the first one's line
        int astray = 0;              // on neither line
        Times on_new;                // the latest of them on the first one's line,
        int on_new_at = 0;           // at this position in the stretch (from 1)
        // The stream's first value, held until the next one is on its line:
        // a damaged first value is told by the ones after it.
        bool first_held = false;
        Member first{0, {}};
        double frame = 0;
        int regular = 0; // steps in a row the same
        // A value a little off a regular line, or off the field grid, until
        // the next one tells.
        bool fine_held = false;
        Member fine{0, {}};
        bool fine_decode = false;
        bool fine_present = false;
    };
    struct Held {
        Event event;
        bool blocked = false; // a member of an open stretch
    };

    Times times_of(const Line& line, const PesTimes& t) const;
    // How far t lies off the line `positions` packets after its last value.
    static int64_t off_line(const Line& line, const Times& t, int positions);
    static void accept(Stream& s, const Times& t, int positions);
    void hold(Event e, bool blocked);
    // A packet of a stream with an open stretch; true when it joins the stretch.
    bool follow(Stream& s, const Times& t, uint64_t seq);
    // Sets the stretch's values from the line before it and `after` (the
    // first good values after it, at position stretch.size() + 1), or from the
    // line alone when nothing came after it.
    void repair(Stream& s, const std::optional<Times>& after);
    // Sets m's decode time to `decode` and its presentation time (beside a
    // DTS: the free slot of `step` nearest `lead` after it, away from the
    // `taken` presentation times), where they are off; how far off they were.
    int64_t fix(const Member& m, bool decode_off, int64_t decode, bool present_off, int64_t lead, int64_t step,
                const std::vector<int64_t>& taken);
    void settle_fine(Stream& s, const std::optional<Times>& next);
    void release_fine(Stream& s);
    void release(Stream& s);
    void release_first(Stream& s);
    Held& held(uint64_t seq) { return fifo_[size_t(seq - head_seq_)]; }

    std::vector<Stream> streams_;
    std::deque<Held> fifo_;
    uint64_t head_seq_ = 0; // the sequence number of fifo_.front()
    size_t held_bytes_ = 0;
};

} // namespace velmora
