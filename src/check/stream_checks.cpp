// The rules of a title's stream file as a whole: its tables, its clock, its
// rate, and when its audio and graphics arrive.

#include "check/check_text.h"
#include "check/title_checks.h"
#include "common/disc_timing.h"
#include "common/stream_type.h"

#include <algorithm>
#include <cinttypes>
#include <iterator>

namespace velmora::check {

namespace {

// These limits are in ticks of the arrival clock, the unit in which the scan measures gaps, so the
// two compare directly.
constexpr int64_t kTableLimit = kAtsRate / 10; // PAT and PMT: at most 100 ms apart
constexpr int64_t kSitLimit = kAtsRate;        // SIT: at most 1 s apart
// TS_recording_rate counts bytes per second, so it must be multiplied by eight before it is
// compared with this.
constexpr double kFormatRate = 48e6;           // bits per second

// Stream types a Blu-ray stream file may carry.
namespace st = stream_type;
// A type missing here makes check_tables fail the stream. MPEG-1 video is absent, although the
// scan knows its sequence header. The order has no meaning, since the list is searched from end to
// end.
constexpr uint8_t kDiscTypes[] = {st::video_mpeg2,
                                  st::video_h264,
                                  st::video_h264_mvc,
                                  st::video_hevc,
                                  st::video_vc1,
                                  st::audio_lpcm,
                                  st::audio_ac3,
                                  st::audio_dts,
                                  st::audio_truhd,
                                  st::audio_ac3plus,
                                  st::audio_dtshd,
                                  st::audio_dtshd_master,
                                  st::audio_ac3plus_secondary,
                                  st::audio_dtshd_secondary,
                                  st::sub_pg,
                                  st::sub_ig,
                                  st::sub_text};

} // namespace

// Judges the gaps that the scan measured between complete sections. They include the stretch from
// the first packet to the first section and from the last section to the end of the file, so a
// table that stops halfway is found too.
void check_tables(ClipCheck& t)
{
    const StreamScan& s = t.stream;
    struct Table {
        const char* name;
        // Refers to the scan's own figures without copying them, so a row must not outlive the
        // scan.
        const TableTimes& times;
        int64_t limit;
    };
    for (const Table& table :
         {Table{"PAT", s.pat, kTableLimit}, Table{"PMT", s.pmt, kTableLimit}, Table{"SIT", s.sit, kSitLimit}}) {
        // The count is tested first, because a table that never came also has a gap as long as the
        // file and would otherwise be reported as merely absent for a while.
        if (table.times.count == 0)
            t.failures.push_back(format("no %s in the stream file", table.name));
        else if (table.times.longest_gap > table.limit)
            t.failures.push_back(format("%s absent for %.0f ms up to packet %" PRIu64 " (at most %.0f ms apart)",
                                        table.name, ms(table.times.longest_gap), table.times.gap_at, ms(table.limit)));
    }
    // A player passes over such a section as if it had not come: the bytes
    // of the stream file are damaged.
    if (s.bad_crc_sections > 0)
        t.failures.push_back(format("%" PRIu64 " table sections have a wrong CRC_32 (first: packet %" PRIu64 ")",
                                    s.bad_crc_sections, s.first_bad_crc));
    t.notes.push_back(format(
        "tables: PAT %" PRIu64 ", PMT %" PRIu64 ", SIT %" PRIu64 "; longest gaps %.0f ms, %.0f ms, %.0f ms",
        s.pat.count, s.pmt.count, s.sit.count, ms(s.pat.longest_gap), ms(s.pmt.longest_gap), ms(s.sit.longest_gap)));
    // The scan takes this list from the first PMT it completes and ignores later ones. Each
    // unsuitable stream gets a failure of its own.
    for (const auto& [pid, type] : s.pmt_streams)
        if (std::find(std::begin(kDiscTypes), std::end(kDiscTypes), type) == std::end(kDiscTypes))
            t.failures.push_back(
                format("stream 0x%04X has stream type 0x%02X, which a Blu-ray disc cannot carry", pid, type));
}

// Reports the spacing of the PCR on the arrival clock. Unlike the tables, just the gaps between
// two PCR count, not the time before the first or after the last.
void check_clock(ClipCheck& t)
{
    const ClockTimes& pcr = t.stream.pcr;
    // Without a PCR the scan cannot place arrivals on the system clock, so the arrival checks of
    // the other functions have no units to judge either.
    if (pcr.count == 0) {
        t.failures.push_back("no PCR in the stream file");
        return;
    }
    t.notes.push_back(format("clock: %" PRIu64 " PCR, at most %.1f ms apart", pcr.count, ms(pcr.longest_gap)));
    // The scan counted these gaps against the same kMaxPcrGap that the message prints; the two
    // must stay the same constant.
    if (pcr.gaps_over > 0)
        t.failures.push_back(
            format("%" PRIu64 " gaps between PCR are longer than %.0f ms (the longest %.1f ms, to packet "
                   "%" PRIu64 "; first: to packet %" PRIu64 ")",
                   pcr.gaps_over, ms(disc_timing::kMaxPcrGap), ms(pcr.longest_gap), pcr.gap_at, pcr.first_gap_over));
}

// Gives the tail of a note, starting with a comma so that it can be appended to a count. The count
// covers the units found, while u.units covers those that could be timed.
std::string arrival_figures(const UnitTimes& u, uint64_t count)
{
    // With nothing found there is nothing to add to the note.
    if (count == 0)
        return "";
    // Here units exist, but none had both a decode time and a PCR before it, so the leads hold no
    // measurement.
    if (u.units == 0)
        return ", none after a PCR to time them by";
    // The least lead is measured at a unit's last packet and the most lead at its first. A
    // negative least lead means that some unit was completed late: -270000 ticks at 27 MHz reads
    // as up to 10 ms after.
    return (u.least_lead >= 0 ? format(", whole %.0f ms or more before their decode time", ms(u.least_lead))
                              : format(", whole up to %.0f ms after their decode time", ms(-u.least_lead))) +
           format(", begun at most %.0f ms before it", ms(u.most_lead));
}

// Serves pictures, audio and graphics alike: what is the prefix that names the stream, and units
// is the plural noun for the message.
void check_arrival(ClipCheck& t, const UnitTimes& u, const std::string& what, const char* units, bool early)
{
    // A late unit has a negative lead, so the least lead is below zero here and its negation is
    // the greatest delay.
    if (u.late > 0)
        t.failures.push_back(what + format("%" PRIu64 " %s arrive after their decode time (up to %.0f ms late; first: "
                                           "packet %" PRIu64 "): a standalone player's buffer runs dry",
                                           u.late, units, ms(-u.least_lead), u.first_late));
    // The scan counts early units for each kind of stream; the flag just decides whether they are
    // a failure.
    if (early && u.early > 0)
        t.failures.push_back(what + format("%" PRIu64 " %s begin to arrive more than %.0f s before their decode time "
                                           "(up to %.0f ms; first: packet %" PRIu64 "): longer than a decoder's "
                                           "buffers may hold them",
                                           u.early, units, seconds(disc_timing::kMaxLead), ms(u.most_lead),
                                           u.first_early));
}

// Holds the stream to two limits, its own TS_recording_rate and the format's 48 Mbit/s, over a
// sliding second and between neighbouring packets.
void check_rate(ClipCheck& t)
{
    const StreamScan& s = t.stream;
    const double rate = double(t.ts_recording_rate) * 8;
    // A packet is 1536 bits, so a shortest gap of 864 ticks at 27 MHz makes 48 Mbit/s. The gap is
    // negative until two stamps can be compared and zero for equal stamps; both print as 0 instead
    // of dividing by it.
    t.notes.push_back(format("rate: TS_recording_rate %.2f Mbit/s; busiest second %.2f Mbit/s, busiest 0.1 s "
                             "%.2f Mbit/s; closest packets %.2f Mbit/s",
                             rate / 1e6, s.peak_second / 1e6, s.peak_tenth / 1e6,
                             s.shortest_gap > 0 ? 192.0 * 8 * kAtsRate / double(s.shortest_gap) / 1e6 : 0.0));
    // Leaves after the note, so the measured figures are still shown. A zero rate would put any
    // busy second above the limit and be a divisor in the message on close packets.
    if (t.ts_recording_rate == 0) {
        t.failures.push_back("TS_recording_rate is 0");
        return;
    }
    // Kept for the message on close packets: the scan caps the rate at the format's, so above it
    // the format sets the smallest gap.
    const bool above_format = t.ts_recording_rate > disc_timing::kMaxRecordingRate;
    if (above_format)
        t.failures.push_back(format("TS_recording_rate is %.2f Mbit/s, above the format's 48 Mbit/s", rate / 1e6));
    if (s.peak_second > rate)
        t.failures.push_back(format("one second of the stream (to %.1f s) holds %.2f Mbit/s, above its "
                                    "TS_recording_rate of %.2f Mbit/s",
                                    seconds(s.peak_second_at), s.peak_second / 1e6, rate / 1e6));
    // A player feeds the source packets at the recording rate, at most the
    // format's: none may arrive sooner than that allows.
    if (s.too_close > 0)
        t.failures.push_back(format("source packets %" PRIu64 " and %" PRIu64 " arrive %.2f us apart, sooner than %s "
                                    "allows (%.2f us); %" PRIu64 " packets come that soon after the one before (first: "
                                    "packet %" PRIu64 ")",
                                    s.shortest_gap_at - 1, s.shortest_gap_at, double(s.shortest_gap) / 27,
                                    above_format ? "the format's 48 Mbit/s" : "TS_recording_rate",
                                    192.0 * 8 * 1e6 / std::min(rate, kFormatRate), s.too_close, s.first_too_close));
    // Separate from the test against the clip's rate, which a clip that declares too much could
    // pass: with 60 Mbit/s declared and 50 measured, this one still fails. 31250 packets in a
    // second are exactly 48 Mbit/s and pass.
    if (s.peak_second > kFormatRate)
        t.failures.push_back(format("one second of the stream (to %.1f s) holds %.2f Mbit/s, above the "
                                    "format's 48 Mbit/s",
                                    seconds(s.peak_second_at), s.peak_second / 1e6));
}

void check_audio(ClipCheck& t)
{
    for (const AudioCheck& a : t.stream.audio) {
        // For TrueHD the scan looks just at the start of each packet for an AC-3 sync word. It
        // counts no frames and follows no PTS steps, so the frame checks further down do not
        // apply.
        if (a.stream_type == stream_type::audio_truhd) {
            check_arrival(t, a.times, format("audio 0x%04X %s: ", a.pid, codec_name(a.stream_type)), "packets", true);
            t.notes.push_back(format("audio 0x%04X %s: %" PRIu64 " packets, %" PRIu64 " of them AC-3", a.pid,
                                     codec_name(a.stream_type), a.packets, a.ac3_packets) +
                              arrival_figures(a.times, a.packets));
            // A stream without packets gets no warning, since it shows nothing about what it would
            // carry.
            if (a.packets > 0 && a.ac3_packets == 0)
                t.warnings.push_back(format("audio 0x%04X %s carries no AC-3 frames: a standalone player that "
                                            "decodes only those may play no sound from it",
                                            a.pid, codec_name(a.stream_type)));
            continue;
        }
        const std::string what = format("audio 0x%04X %s: ", a.pid, codec_name(a.stream_type));
        check_arrival(t, a.times, what, "packets", true);
        const bool ac3 = a.stream_type == stream_type::audio_ac3 || a.stream_type == stream_type::audio_ac3plus;
        // The scan counts frames for AC-3 and E-AC-3 alone, so other types end with their packets
        // and arrival times.
        if (!ac3) {
            t.notes.push_back(what + format("%" PRIu64 " packets", a.packets) + arrival_figures(a.times, a.packets));
            continue;
        }
        t.notes.push_back(what + format("%" PRIu64 " packets, %" PRIu64 " frames", a.packets, a.frames) +
                          arrival_figures(a.times, a.packets));
        // The packet count leaves out those that hold just an extension of the core frame before
        // them. A packet longer than the scan gathers is counted here without raising the highest
        // number of frames.
        if (a.packets_not_one_unit > 0)
            t.failures.push_back(format("audio 0x%04X %s: %" PRIu64 " of %" PRIu64 " packets do not hold one "
                                        "frame (up to %" PRIu64 " in one; first at packet %" PRIu64 ")",
                                        a.pid, codec_name(a.stream_type), a.packets_not_one_unit, a.packets,
                                        a.most_units, a.first_not_one_unit));
        // The worst step is the one of greatest size in either direction, and its sign is kept for
        // the message.
        if (a.steps_off > 0)
            t.failures.push_back(format("audio 0x%04X %s: %" PRIu64 " PTS steps are not one frame (up to %+" PRId64
                                        " ticks of 90 kHz; first after packet %" PRIu64 ")",
                                        a.pid, codec_name(a.stream_type), a.steps_off, a.worst_step, a.first_step_off));
        // A disc's Dolby Digital Plus begins each frame with its AC-3 core.
        if (a.stream_type == stream_type::audio_ac3plus && a.first_bsid > 10)
            t.warnings.push_back(format("audio 0x%04X %s has no Dolby Digital core (its frames are E-AC-3 only): a "
                                        "standalone player may play no sound from it",
                                        a.pid, codec_name(a.stream_type)));
    }
}

// Segments are counted by the starts of PES packets, and display sets by the segments of type 0x16
// that open them.
void check_graphics(ClipCheck& t)
{
    uint64_t sets = 0;
    for (const GraphicsCheck& g : t.stream.graphics) {
        const std::string what = format("graphics 0x%04X PG: ", g.pid);
        t.notes.push_back(what +
                          format("%" PRIu64 " segments in %" PRIu64 " display set%s", g.segments, g.display_sets,
                                 g.display_sets == 1 ? "" : "s") +
                          arrival_figures(g.times, g.segments));
        // Graphics may arrive long before they are decoded, so just lateness is a failure; the
        // early lead still shows in the note above.
        check_arrival(t, g.times, what, "segments", false);
        sets += g.display_sets;
    }
    // The totals over the streams are noted only for a title that has graphics.
    if (!t.stream.graphics.empty())
        t.notes.push_back(format("presentation graphics: %zu stream%s, %" PRIu64 " display set%s",
                                 t.stream.graphics.size(), t.stream.graphics.size() == 1 ? "" : "s", sets,
                                 sets == 1 ? "" : "s"));
}

} // namespace velmora::check
