/*
 * Turns what was measured during muxing into the texts of warnings_ and failures_. add_warnings()
 * reads the scheduler's verdict, the audio counters and the checks of presentation_, and calls
 * add_damage_warnings() for the damaged time stamps, so it belongs after the last packet has been
 * scheduled. Places are printed in seconds from the scheduler's first due time. emit_clock()
 * stands apart: it runs during muxing and keeps the last output clock value and the step that led
 * to it.
 */
#include "author/bdav_muxer.h"

#include "common/stream_type.h"
#include "demux/demuxer.h"

#include <algorithm>
#include <cstdio>

namespace velmora {

namespace {

double seconds_of(int64_t ticks_27mhz) { return double(ticks_27mhz) / double(kClockRate); }

// Damaged time stamps named one stretch a line, up to this many lines.
constexpr size_t kMostDamageLines = 8;

} // namespace

void BdavMuxer::emit_clock(int64_t out_pcr)
{
    // The input's clock on the output clock: what a splice at a jump goes
    // on from. The stream file's own clock references are the scheduler's.
    if (last_out_pcr_ >= 0)
        last_clock_step_ = pcr_distance(out_pcr, last_out_pcr_);
    // Stored after the step is taken, which needs the previous value. On the first call there is
    // none, and last_clock_step_ stays as it was.
    last_out_pcr_ = out_pcr;
}

// Writes one line for each entry of damage_, in its order, until the limit is reached, then a
// single line that counts the rest. start is the zero point of the printed times, in 27 MHz ticks.
void BdavMuxer::add_damage_warnings(int64_t start)
{
    // Reused for each line: push_back makes a string of it, and snprintf cuts a longer text short
    // instead of writing past the end.
    char text[320];
    size_t said = 0;
    for (const Damage& d : damage_) {
        if (++said > kMostDamageLines)
            break;
        // Damage that lies before the first due time is shown at 0.0 s.
        const double at = seconds_of(std::max<int64_t>(0, clock::pcr_difference(d.at, start)));
        char off[32];
        // Offsets below one second read better in milliseconds: 1080000 ticks print as "40 ms",
        // 67500000 as "2.5 s".
        if (d.off_by < kClockRate)
            std::snprintf(off, sizeof off, "%.0f ms", seconds_of(d.off_by) * 1000);
        else
            std::snprintf(off, sizeof off, "%.1f s", seconds_of(d.off_by));
        // PID 0 marks an entry about clock references, which are dropped; under another PID the
        // entry is about time stamps, which are repaired. The count only picks the singular or
        // plural wording.
        if (d.pid == 0 && d.count == 1)
            std::snprintf(text, sizeof text,
                          "a clock reference of the input at %.1f s is damaged (%s off the clock around it): "
                          "dropped",
                          at, off);
        else if (d.pid == 0)
            std::snprintf(text, sizeof text,
                          "%d clock references of the input from %.1f s on are damaged (%s off the clock around "
                          "them): dropped",
                          d.count, at, off);
        else if (d.count == 1)
            std::snprintf(text, sizeof text,
                          "a time stamp of PID 0x%04X at %.1f s is damaged (%s off the times around it): repaired "
                          "from them",
                          unsigned(d.pid), at, off);
        else
            std::snprintf(text, sizeof text,
                          "%d time stamps of PID 0x%04X from %.1f s on are damaged (up to %s off the times around "
                          "them): repaired from them",
                          d.count, unsigned(d.pid), at, off);
        warnings_.push_back(text);
    }
    // With 11 entries, eight have their own line and this one says "3 more".
    if (damage_.size() > kMostDamageLines) {
        std::snprintf(text, sizeof text, "%zu more stretches of damaged time stamps were repaired",
                      damage_.size() - kMostDamageLines);
        warnings_.push_back(text);
    }
}

// Findings that a player may cope with go to warnings_, broken timing rules to failures_. Each
// check adds at most one line with the count, the worst or first value and the first place,
// however often the fault occurred.
void BdavMuxer::add_warnings()
{
    char text[320];
    // has_ac3_part is set while audio passes through the callback given to audio_ in the
    // constructor, so it says nothing until the input has been read.
    for (const Stream& s : streams_)
        if (s.out_type == stream_type::audio_truhd && !s.has_ac3_part) {
            std::snprintf(text, sizeof text,
                          "TrueHD stream 0x%04X has no AC-3 frames: players that decode only the AC-3 part stay "
                          "silent",
                          unsigned(s.in_pid));
            warnings_.push_back(text);
        }
    const arrival::Verdict& v = scheduler_->verdict();
    const int64_t start = scheduler_->first_due();
    add_damage_warnings(start);
    // These are finished sentences already and are taken over as they are.
    for (const std::string& stretch : v.stretches)
        warnings_.push_back(stretch);
    if (v.overflow.count > 0) {
        std::snprintf(text, sizeof text,
                      "%llu access units are larger than a player's buffer for their stream (up to %lld bytes; "
                      "first at %.1f s): a standalone player may stutter or refuse the title",
                      static_cast<unsigned long long>(v.overflow.count), static_cast<long long>(v.overflow.worst),
                      seconds_of(v.overflow.first_at - start));
        warnings_.push_back(text);
    }

    // What `check` will find, from the same rules.
    struct Late {
        // A reference into the scheduler's verdict, which outlives the loop below.
        const arrival::Verdict::Fault& fault;
        const char* what;
    };
    // The three kinds share one sentence and differ only in the noun, so a new kind needs just
    // another entry here.
    for (const Late& late : {Late{v.late_video, "pictures"}, Late{v.late_audio, "audio frames"},
                             Late{v.late_graphics, "subtitle segments"}})
        if (late.fault.count > 0) {
            std::snprintf(
                text, sizeof text, "%llu %s arrive after their decode time (up to %.0f ms late; first at %.1f s)",
                static_cast<unsigned long long>(late.fault.count), late.what,
                double(late.fault.worst) * 1000 / double(kClockRate), seconds_of(late.fault.first_at - start));
            failures_.push_back(text);
        }
    if (v.early.count > 0) {
        std::snprintf(text, sizeof text,
                      "%llu access units begin to arrive more than 1 s before their decode time (up to %.1f s; "
                      "first at %.1f s)",
                      static_cast<unsigned long long>(v.early.count), seconds_of(v.early.worst),
                      seconds_of(v.early.first_at - start));
        failures_.push_back(text);
    }
    // follow_audio_frames() counts these for AC-3 and AC-3 Plus packets, and notes the decode time
    // of the first.
    if (audio_not_one_frame_ > 0) {
        std::snprintf(text, sizeof text, "%llu audio packets do not hold one whole frame (first at %.1f s)",
                      static_cast<unsigned long long>(audio_not_one_frame_),
                      seconds_of(first_not_one_frame_at_ - start));
        failures_.push_back(text);
    }
    // The sign is printed for positive values too, since a frame can be off in either direction.
    if (audio_steps_off_ > 0) {
        std::snprintf(text, sizeof text,
                      "%llu audio frames do not follow the frame before them (up to %+lld ticks; first at %.1f s)",
                      static_cast<unsigned long long>(audio_steps_off_), static_cast<long long>(worst_audio_step_),
                      seconds_of(first_audio_step_off_at_ - start));
        failures_.push_back(text);
    }
    // The times in presentation_ are 90 kHz ticks, so the start is brought to that clock before
    // subtracting. A start of 27000000 becomes 90000, and a picture at 135000 is then reported at
    // 0.500 s.
    const int64_t start_90k = start / 300;
    if (const auto& f = presentation_.before_decode(); f.count > 0) {
        std::snprintf(text, sizeof text,
                      "%llu pictures are presented before they are decoded (PTS < DTS; first at %.3f s, by %lld "
                      "ticks)",
                      static_cast<unsigned long long>(f.count), double(f.first_at - start_90k) / 90000,
                      static_cast<long long>(f.first_step));
        failures_.push_back(text);
    }
    if (const auto& f = presentation_.decode_back(); f.count > 0) {
        std::snprintf(text, sizeof text,
                      "%llu pictures do not decode after the one before them (first at %.3f s, by %lld ticks)",
                      static_cast<unsigned long long>(f.count), double(f.first_at - start_90k) / 90000,
                      static_cast<long long>(f.first_step));
        failures_.push_back(text);
    }
    // The grid is printed with decimals because a frame need not last a whole number of ticks: at
    // 60000/1001 pictures a second it is 1501.5.
    if (const auto& f = presentation_.off_grid(); f.count > 0) {
        std::snprintf(text, sizeof text,
                      "%llu presentation steps are off the frame grid of %.2f ticks (first at %.3f s: a step of "
                      "%lld ticks)",
                      static_cast<unsigned long long>(f.count), presentation_.frame(),
                      double(f.first_at - start_90k) / 90000, static_cast<long long>(f.first_step));
        failures_.push_back(text);
    }
}

} // namespace velmora
