#include "check/disc_check.h"

#include "check/bd_database.h"
#include "common/clock.h"
#include "common/disc_timing.h"
#include "common/error.h"
#include "common/stream_type.h"
#include "common/video_formats.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <system_error>

namespace velmora::check {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kTableLimit = kAtsRate / 10; // PAT and PMT: at most 100 ms apart
constexpr int64_t kSitLimit = kAtsRate;        // SIT: at most 1 s apart
constexpr double kFormatRate = 48e6;           // bits per second

// Stream types a Blu-ray stream file may carry.
namespace st = stream_type;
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

struct Media {
    const char* name;
    uint64_t bytes;
};
// Capacities of the recordable discs, less room for the file system.
constexpr Media kMedia[] = {
    {"BD-25", 25025314816ull}, {"BD-50", 50050629632ull}, {"DVD-5", 4700372992ull}, {"DVD-9", 8543666176ull}};
constexpr uint64_t kFileSystemRoom = 4u << 20;

// The size class of I_end_position_offset for the bytes up to the end of the picture.
uint32_t size_class(uint64_t bytes)
{
    constexpr uint64_t kEnds[] = {131072, 262144, 393216, 589824, 917504, 1310720};
    uint32_t c = 1;
    for (uint64_t end : kEnds) {
        if (bytes < end)
            return c;
        ++c;
    }
    return 7;
}

const char* codec_name(uint8_t type)
{
    switch (type) {
    case stream_type::audio_lpcm: return "LPCM";
    case stream_type::audio_ac3: return "AC-3";
    case stream_type::audio_dts: return "DTS";
    case stream_type::audio_truhd: return "TrueHD";
    case stream_type::audio_ac3plus: return "E-AC-3";
    case stream_type::audio_dtshd: return "DTS-HD High Resolution";
    case stream_type::audio_dtshd_master: return "DTS-HD Master Audio";
    case stream_type::audio_ac3plus_secondary: return "secondary E-AC-3";
    case stream_type::audio_dtshd_secondary: return "secondary DTS-HD";
    default: return "audio";
    }
}

std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* f, ...)
{
    char text[512];
    va_list args;
    va_start(args, f);
    std::vsnprintf(text, sizeof text, f, args);
    va_end(args);
    return text;
}

double ms(int64_t ticks) { return double(ticks) * 1000 / kAtsRate; }
double ms_90k(int64_t ticks) { return double(ticks) / 90; }
double seconds(int64_t ticks) { return double(ticks) / kAtsRate; }

// The name in `folder` that matches `stem` + `extension` without regard to
// case, or that name itself.
std::string find_file(const DiscFiles& disc, const std::string& folder, const std::string& name)
{
    for (const std::string& n : disc.list(folder))
        if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char x, char y) {
                return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
            }))
            return folder + "/" + n;
    return folder + "/" + name;
}

void check_tables(TitleCheck& t)
{
    const StreamScan& s = t.stream;
    struct Table {
        const char* name;
        const TableTimes& times;
        int64_t limit;
    };
    for (const Table& table :
         {Table{"PAT", s.pat, kTableLimit}, Table{"PMT", s.pmt, kTableLimit}, Table{"SIT", s.sit, kSitLimit}}) {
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
    for (const auto& [pid, type] : s.pmt_streams)
        if (std::find(std::begin(kDiscTypes), std::end(kDiscTypes), type) == std::end(kDiscTypes))
            t.failures.push_back(
                format("stream 0x%04X has stream type 0x%02X, which a Blu-ray disc cannot carry", pid, type));
}

// A decoder's clock follows the PCR: a stream without it cannot be played,
// and one whose references come too seldom drifts between them.
void check_clock(TitleCheck& t)
{
    const ClockTimes& pcr = t.stream.pcr;
    if (pcr.count == 0) {
        t.failures.push_back("no PCR in the stream file");
        return;
    }
    t.notes.push_back(format("clock: %" PRIu64 " PCR, at most %.1f ms apart", pcr.count, ms(pcr.longest_gap)));
    if (pcr.gaps_over > 0)
        t.failures.push_back(
            format("%" PRIu64 " gaps between PCR are longer than %.0f ms (the longest %.1f ms, to packet "
                   "%" PRIu64 "; first: to packet %" PRIu64 ")",
                   pcr.gaps_over, ms(disc_timing::kMaxPcrGap), ms(pcr.longest_gap), pcr.gap_at, pcr.first_gap_over));
}

// ", whole 387 ms or more before their decode time, begun at most 912 ms
// before it": the figures of the `count` units, of which those after the
// first PCR were timed.
std::string arrival_figures(const UnitTimes& u, uint64_t count)
{
    if (count == 0)
        return "";
    if (u.units == 0)
        return ", none after a PCR to time them by";
    return (u.least_lead >= 0 ? format(", whole %.0f ms or more before their decode time", ms(u.least_lead))
                              : format(", whole up to %.0f ms after their decode time", ms(-u.least_lead))) +
           format(", begun at most %.0f ms before it", ms(u.most_lead));
}

// The failure lines of units that arrive late, or (with `early`) too soon,
// each beginning with `what` ("audio 0x1100 AC-3: ") and counting `units`.
void check_arrival(TitleCheck& t, const UnitTimes& u, const std::string& what, const char* units, bool early)
{
    if (u.late > 0)
        t.failures.push_back(what + format("%" PRIu64 " %s arrive after their decode time (up to %.0f ms late; first: "
                                           "packet %" PRIu64 "): a standalone player's buffer runs dry",
                                           u.late, units, ms(-u.least_lead), u.first_late));
    if (early && u.early > 0)
        t.failures.push_back(what + format("%" PRIu64 " %s begin to arrive more than %.0f s before their decode time "
                                           "(up to %.0f ms; first: packet %" PRIu64 "): longer than a decoder's "
                                           "buffers may hold them",
                                           u.early, units, seconds(disc_timing::kMaxLead), ms(u.most_lead),
                                           u.first_early));
}

void check_rate(TitleCheck& t)
{
    const StreamScan& s = t.stream;
    const double rate = double(t.ts_recording_rate) * 8;
    t.notes.push_back(format("rate: TS_recording_rate %.2f Mbit/s; busiest second %.2f Mbit/s, busiest 0.1 s "
                             "%.2f Mbit/s; closest packets %.2f Mbit/s",
                             rate / 1e6, s.peak_second / 1e6, s.peak_tenth / 1e6,
                             s.shortest_gap > 0 ? 192.0 * 8 * kAtsRate / double(s.shortest_gap) / 1e6 : 0.0));
    if (t.ts_recording_rate == 0) {
        t.failures.push_back("TS_recording_rate is 0");
        return;
    }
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
    if (s.peak_second > kFormatRate)
        t.failures.push_back(format("one second of the stream (to %.1f s) holds %.2f Mbit/s, above the "
                                    "format's 48 Mbit/s",
                                    seconds(s.peak_second_at), s.peak_second / 1e6));
}

void check_audio(TitleCheck& t)
{
    for (const AudioCheck& a : t.stream.audio) {
        if (a.stream_type == stream_type::audio_truhd) {
            check_arrival(t, a.times, format("audio 0x%04X %s: ", a.pid, codec_name(a.stream_type)), "packets", true);
            t.notes.push_back(format("audio 0x%04X %s: %" PRIu64 " packets, %" PRIu64 " of them AC-3", a.pid,
                                     codec_name(a.stream_type), a.packets, a.ac3_packets) +
                              arrival_figures(a.times, a.packets));
            if (a.packets > 0 && a.ac3_packets == 0)
                t.warnings.push_back(format("audio 0x%04X %s carries no AC-3 frames: a standalone player that "
                                            "decodes only those may play no sound from it",
                                            a.pid, codec_name(a.stream_type)));
            continue;
        }
        const std::string what = format("audio 0x%04X %s: ", a.pid, codec_name(a.stream_type));
        check_arrival(t, a.times, what, "packets", true);
        const bool ac3 = a.stream_type == stream_type::audio_ac3 || a.stream_type == stream_type::audio_ac3plus;
        if (!ac3) {
            t.notes.push_back(what + format("%" PRIu64 " packets", a.packets) + arrival_figures(a.times, a.packets));
            continue;
        }
        t.notes.push_back(what + format("%" PRIu64 " packets, %" PRIu64 " frames", a.packets, a.frames) +
                          arrival_figures(a.times, a.packets));
        if (a.packets_not_one_unit > 0)
            t.failures.push_back(format("audio 0x%04X %s: %" PRIu64 " of %" PRIu64 " packets do not hold one "
                                        "frame (up to %" PRIu64 " in one; first at packet %" PRIu64 ")",
                                        a.pid, codec_name(a.stream_type), a.packets_not_one_unit, a.packets,
                                        a.most_units, a.first_not_one_unit));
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

// A segment of presentation graphics is decoded at its DTS (or PTS): it
// must be whole in the buffer by then. Only lateness fails: a display set
// may be sent well ahead of the time it is shown.
void check_graphics(TitleCheck& t)
{
    uint64_t sets = 0;
    for (const GraphicsCheck& g : t.stream.graphics) {
        const std::string what = format("graphics 0x%04X PG: ", g.pid);
        t.notes.push_back(what +
                          format("%" PRIu64 " segments in %" PRIu64 " display set%s", g.segments, g.display_sets,
                                 g.display_sets == 1 ? "" : "s") +
                          arrival_figures(g.times, g.segments));
        check_arrival(t, g.times, what, "segments", false);
        sets += g.display_sets;
    }
    if (!t.stream.graphics.empty())
        t.notes.push_back(format("presentation graphics: %zu stream%s, %" PRIu64 " display set%s",
                                 t.stream.graphics.size(), t.stream.graphics.size() == 1 ? "" : "s", sets,
                                 sets == 1 ? "" : "s"));
}

// Entry points on random-access pictures with their PTS and size classes;
// returns the PTS of the pictures they point at.
std::vector<uint64_t> check_entry_points(TitleCheck& t, const ClipInfo& clip)
{
    const std::vector<Picture>& pictures = t.stream.pictures;
    std::vector<uint64_t> entry_pts;
    size_t not_start = 0, not_random = 0, wrong_pts = 0, wrong_class = 0;
    std::string first_not_start, first_not_random, first_wrong_pts, first_wrong_class;
    for (size_t i = 0; i < clip.entries.size(); ++i) {
        const EpEntry& e = clip.entries[i];
        const auto p = std::lower_bound(pictures.begin(), pictures.end(), e.spn,
                                        [](const Picture& pic, uint32_t spn) { return pic.spn < spn; });
        if (p == pictures.end() || p->spn != e.spn) {
            if (not_start++ == 0)
                first_not_start = format("entry %zu, packet %u", i, e.spn);
            continue;
        }
        if (!p->random_access && not_random++ == 0)
            first_not_random = format("entry %zu, packet %u", i, e.spn);
        if ((!p->has_pts || (p->pts & clock::kPtsMask & ~uint64_t(0x1FF)) != (e.pts & clock::kPtsMask)) &&
            wrong_pts++ == 0)
            first_wrong_pts =
                format("entry %zu: map %.3f s, picture %.3f s", i, double(e.pts) / 90000, double(p->pts) / 90000);
        const uint64_t bytes = (uint64_t(p->end_spn) - p->spn + 1) * 192;
        if (e.i_end_position_offset != size_class(bytes) && wrong_class++ == 0)
            first_wrong_class = format("entry %zu: class %u, its picture ends %" PRIu64 " bytes on: class %u", i,
                                       e.i_end_position_offset, bytes, size_class(bytes));
        if (p->has_pts)
            entry_pts.push_back(p->pts);
    }
    t.notes.push_back(
        format("entry points: %zu on PID 0x%04X, %zu pictures", clip.entries.size(), clip.ep_pid, pictures.size()));
    if (clip.entries.empty() && !pictures.empty())
        t.failures.push_back("the clip has no entry points for its video");
    if (not_start)
        t.failures.push_back(
            format("%zu entry points do not start a picture (first: %s)", not_start, first_not_start.c_str()));
    if (not_random)
        t.failures.push_back(format("%zu entry points are not on random-access pictures (first: %s)", not_random,
                                    first_not_random.c_str()));
    if (wrong_pts)
        t.failures.push_back(format("%zu entry points do not carry their picture's PTS (first: %s)", wrong_pts,
                                    first_wrong_pts.c_str()));
    if (wrong_class)
        t.failures.push_back(format("%zu entry points do not carry their picture's size class (first: %s)", wrong_class,
                                    first_wrong_class.c_str()));
    return entry_pts;
}

// A decoder takes each picture from its buffer at its decode time (the DTS,
// or the PTS of a picture that carries none), in the order of the stream:
// the times must rise, the whole picture must have arrived by then, none of
// it long before, and it is shown no sooner than it is decoded.
void check_decode_times(TitleCheck& t)
{
    size_t back = 0, shown_first = 0;
    uint32_t first_back = 0, first_shown_first = 0;
    int64_t most_shown_first = 0;
    UnitTimes times;
    const Picture* previous = nullptr;
    for (const Picture& p : t.stream.pictures) {
        if (!p.has_pts)
            continue;
        if (previous && clock::pts_difference(p.dts, previous->dts) <= 0 && back++ == 0)
            first_back = p.spn;
        previous = &p;
        if (const int64_t ahead = clock::pts_difference(p.dts, p.pts); ahead > 0) {
            if (shown_first++ == 0)
                first_shown_first = p.spn;
            most_shown_first = std::max(most_shown_first, ahead);
        }
        if (p.start_arrival >= 0)
            times.add(p.spn, p.dts, p.start_arrival, p.end_arrival);
    }
    size_t timed = 0;
    for (const Picture& p : t.stream.pictures)
        timed += p.has_pts;
    t.notes.push_back(format("decoding: %zu pictures with a PTS", timed) + arrival_figures(times, timed));
    if (back)
        t.failures.push_back(format("%zu pictures do not decode after the one before them (DTS, or PTS where there "
                                    "is none; first: packet %u)",
                                    back, first_back));
    check_arrival(t, times, "", "pictures", true);
    if (shown_first)
        t.failures.push_back(format("%zu pictures are presented before they are decoded (PTS < DTS, up to %.1f ms; "
                                    "first: packet %u)",
                                    shown_first, ms_90k(most_shown_first), first_shown_first));
}

// Half a frame in ticks of 90 kHz, times 8, by the clip information's
// frame_rate code: fields and pulldown present pictures for 1.5 frames, so
// each step between two presentation times is a whole number of halves. 0
// for a code without a grid.
int64_t half_frame_x8(int frame_rate_code)
{
    switch (frame_rate_code) {
    case frame_rate::r23_976: return 15015; // 3753.75 / 2
    case frame_rate::r24: return 15000;
    case frame_rate::r25: return 14400;
    case frame_rate::r29_97: return 12012; // 3003 / 2
    case frame_rate::r50: return 7200;
    case frame_rate::r59_94: return 6006; // 1501.5 / 2
    default: return 0;
    }
}

// The pictures in presentation order lie on the frame grid of the clip's
// frame rate: each step between two presentation times within 2 ticks of a
// whole number of half frames.
void check_frame_grid(TitleCheck& t, int frame_rate_code)
{
    const int64_t half = half_frame_x8(frame_rate_code);
    const char* name = video_code_name(kFrameRateNames, frame_rate_code);
    std::vector<int64_t> times; // unwrapped past the 33-bit clock's wrap, in stream order
    for (const Picture& p : t.stream.pictures)
        if (p.has_pts)
            times.push_back(times.empty() ? int64_t(p.pts) : clock::unwrap_pts(p.pts, times.back()));
    if (times.size() < 2)
        return;
    if (half == 0 || name == nullptr) {
        t.notes.push_back(format("presentation: no frame grid for frame_rate %d", frame_rate_code));
        return;
    }
    std::sort(times.begin(), times.end());
    constexpr int64_t kSlack = 2 * 8;
    // Video at 30 or 60 frames/s, which its clip must call 29.97 or 59.94,
    // lies on the grid of its own rate.
    const auto unnamed_half = int64_t(disc_timing::unnamed_frame_ticks(frame_rate_code) * 4);
    size_t off = 0, off_unnamed = 0, steps = 0;
    int64_t first_step = 0, first_at = 0;
    const auto off_grid = [&](int64_t step, int64_t h) {
        const int64_t halves = std::max<int64_t>(1, (step * 8 + h / 2) / h);
        return std::llabs(step * 8 - halves * h) > kSlack;
    };
    for (size_t i = 1; i < times.size(); ++i) {
        const int64_t step = times[i] - times[i - 1];
        if (step == 0)
            continue;
        ++steps;
        if (unnamed_half > 0 && off_grid(step, unnamed_half))
            ++off_unnamed;
        if (off_grid(step, half) && off++ == 0) {
            first_step = step;
            first_at = times[i];
        }
    }
    if (off > 0 && unnamed_half > 0 && off_unnamed == 0) {
        t.notes.push_back(format("presentation: %zu steps between the pictures' times, on the grid of %d frames/s",
                                 steps, frame_rate_code == frame_rate::r29_97 ? 30 : 60));
        t.warnings.push_back(format("the video is presented at %d frames/s, which its clip calls %s: a standalone "
                                    "player may show it at the clip's rate",
                                    frame_rate_code == frame_rate::r29_97 ? 30 : 60, name));
        return;
    }
    t.notes.push_back(format("presentation: %zu steps between the pictures' times, %zu of them off the grid of %s "
                             "frames/s",
                             steps, off, name));
    if (off)
        t.failures.push_back(format("%zu presentation steps are off the frame grid of %s frames/s (whole half frames "
                                    "of %.3f ticks of 90 kHz, within 2; first: %" PRId64 " ticks to the picture at "
                                    "%.3f s)",
                                    off, name, double(half) / 8, first_step,
                                    double(clock::wrap_pts(uint64_t(first_at))) / 90000));
}

void check_times(TitleCheck& t, const PlayItem& item, const ClipInfo& clip, const std::vector<PlaylistMark>& marks,
                 const std::vector<uint64_t>& entry_pts)
{
    const uint32_t in = item.in_time, out = item.out_time;
    if (uint32_t(out - in) == 0 || uint32_t(out - in) >= 0x80000000u)
        t.failures.push_back(format("OUT %.3f s is not after IN %.3f s", out / 45000.0, in / 45000.0));
    if (int32_t(in - clip.presentation_start) < 0 || int32_t(clip.presentation_end - out) < 0)
        t.failures.push_back(format("IN..OUT %.3f..%.3f s is outside the clip's %.3f..%.3f s", in / 45000.0,
                                    out / 45000.0, clip.presentation_start / 45000.0, clip.presentation_end / 45000.0));
    // The play item lies on the pictures of the stream: IN not before the
    // first, OUT not after the end of the last.
    const std::vector<Picture>& pictures = t.stream.pictures;
    if (!pictures.empty()) {
        uint64_t first = 0, last = 0;
        bool any = false;
        std::vector<uint64_t> all;
        for (const Picture& p : pictures)
            if (p.has_pts) {
                all.push_back(p.pts);
                if (!any || int64_t((p.pts - first) << 31) < 0)
                    first = p.pts;
                if (!any || int64_t((p.pts - last) << 31) > 0)
                    last = p.pts;
                any = true;
            }
        if (any) {
            std::sort(all.begin(), all.end());
            uint64_t frame = 0; // the most common PTS step
            std::vector<uint64_t> steps;
            for (size_t i = 1; i < all.size(); ++i)
                if (all[i] > all[i - 1])
                    steps.push_back(all[i] - all[i - 1]);
            if (!steps.empty()) {
                std::nth_element(steps.begin(), steps.begin() + std::ptrdiff_t(steps.size() / 2), steps.end());
                frame = steps[steps.size() / 2];
            }
            if (int32_t(in - uint32_t(first >> 1)) < -1)
                t.failures.push_back(
                    format("IN %.3f s is before the first picture at %.3f s", in / 45000.0, double(first) / 90000));
            const uint64_t end = (last + frame) >> 1;
            if (int32_t(out - uint32_t(end)) > 1)
                t.failures.push_back(format("OUT %.3f s is after the end of the last picture at %.3f s", out / 45000.0,
                                            double(end) / 45000));
        }
    }

    // Chapter marks: on entry points, none in the last second.
    size_t chapter = 0, off = 0, late = 0;
    std::string first_off, first_late;
    for (const PlaylistMark& m : marks) {
        if (m.type != 1 || m.play_item != 0)
            continue;
        ++chapter;
        const uint64_t at = uint64_t(m.time) * 2;
        const bool on_entry = std::any_of(entry_pts.begin(), entry_pts.end(), [&](uint64_t p) {
            const uint64_t d = (p - at) & clock::kPtsMask;
            return d <= 1;
        });
        if (!on_entry && off++ == 0)
            first_off = format("mark %zu at %.3f s", chapter, m.time / 45000.0);
        if (m.time != in && uint32_t(out - m.time) < 45000 && late++ == 0)
            first_late = format("mark %zu, %.0f ms before OUT", chapter, uint32_t(out - m.time) / 45.0);
    }
    t.chapters = chapter;
    t.notes.push_back(format("chapters: %zu; IN %.3f s, OUT %.3f s", chapter, in / 45000.0, out / 45000.0));
    if (off)
        t.failures.push_back(format("%zu chapter marks are not on an entry point (first: %s)", off, first_off.c_str()));
    if (late)
        t.failures.push_back(
            format("%zu chapter marks are less than 1 s before OUT (first: %s)", late, first_late.c_str()));
}

TitleCheck check_title(const DiscFiles& disc, const std::string& playlist_file)
{
    TitleCheck t;
    t.playlist = playlist_file.substr(playlist_file.rfind('/') + 1);
    Playlist playlist;
    ClipInfo clip;
    try {
        playlist = read_mpls(disc.read_all(playlist_file));
        if (playlist.items.empty())
            throw Error("the playlist has no play item");
        t.clip = playlist.items[0].clip;
        const std::string clpi_file = find_file(disc, "BDMV/CLIPINF", t.clip + ".clpi");
        try {
            clip = read_clpi(disc.read_all(clpi_file));
        } catch (const std::exception& e) {
            throw Error(clpi_file.substr(clpi_file.rfind('/') + 1) + ": " + e.what());
        }
    } catch (const std::exception& e) {
        t.failures.push_back(e.what());
        return t;
    }
    const PlayItem& item = playlist.items[0];
    if (playlist.items.size() > 1)
        t.notes.push_back(format("%zu play items; the first is checked", playlist.items.size()));
    t.duration = double(uint32_t(item.out_time - item.in_time)) / 45000;
    t.ts_recording_rate = clip.ts_recording_rate;
    t.entry_points = clip.entries.size();

    ScanTargets targets;
    targets.video_pid = clip.ep_pid;
    targets.recording_rate = clip.ts_recording_rate;
    int frame_rate_code = 0;
    for (const BdStream& s : clip.streams) {
        if (s.pid == clip.ep_pid) {
            targets.video_type = s.stream_type;
            frame_rate_code = s.frame_rate;
            if (s.video_format == 0)
                t.failures.push_back(
                    format("video 0x%04X: the clip information gives no video format (video_format 0)", s.pid));
            else if (const auto problem = not_blu_ray_video(s.video_format, s.frame_rate, 0, 0))
                t.warnings.push_back(format("video 0x%04X is %s, which is not a Blu-ray video format: a standalone "
                                            "player may refuse it",
                                            s.pid, problem->c_str()));
        }
        if (stream_type::is_bd_audio(s.stream_type) || s.stream_type == stream_type::audio_ac3plus_secondary ||
            s.stream_type == stream_type::audio_dtshd_secondary)
            targets.audio.emplace_back(s.pid, s.stream_type);
        else if (s.stream_type == stream_type::sub_pg)
            targets.graphics.push_back(s.pid);
        // A disc's Dolby and DTS (core) audio is at 48 kHz.
        const bool at_48k_only = s.stream_type == stream_type::audio_ac3 ||
                                 s.stream_type == stream_type::audio_ac3plus || s.stream_type == stream_type::audio_dts;
        if (at_48k_only && s.sampling_frequency != 1)
            t.warnings.push_back(format("audio 0x%04X %s: the clip information gives sampling frequency %d, not 48 kHz "
                                        "(1): a standalone player may play no sound from it",
                                        s.pid, codec_name(s.stream_type), s.sampling_frequency));
    }
    const std::string m2ts = find_file(disc, "BDMV/STREAM", t.clip + ".m2ts");
    const int64_t size_or_none = disc.size(m2ts);
    if (size_or_none < 0) {
        t.failures.push_back(format("stream file %s.m2ts is missing", t.clip.c_str()));
        return t;
    }
    const uint64_t size = uint64_t(size_or_none);
    try {
        t.stream = scan_stream(disc, m2ts, targets);
    } catch (const std::exception& e) {
        t.failures.push_back(e.what());
        return t;
    }
    const StreamScan& s = t.stream;
    if (size % 6144 != 0)
        t.failures.push_back(format("the stream file is %" PRIu64 " bytes, not whole aligned units of 6144", size));
    if (s.packets != clip.packet_count)
        t.failures.push_back(
            format("the clip counts %u source packets, the stream file has %" PRIu64, clip.packet_count, s.packets));
    if (s.bad_sync)
        t.failures.push_back(format("%" PRIu64 " packets without a sync byte (first: packet %" PRIu64 ")", s.bad_sync,
                                    s.first_bad_sync));
    if (s.stamps_back)
        t.failures.push_back(format("%" PRIu64 " arrival time stamps go back", s.stamps_back));

    check_tables(t);
    check_clock(t);
    check_rate(t);
    check_audio(t);
    check_graphics(t);
    const std::vector<uint64_t> entry_pts = check_entry_points(t, clip);
    check_decode_times(t);
    check_frame_grid(t, frame_rate_code);
    check_times(t, item, clip, playlist.marks, entry_pts);
    return t;
}

void json_string(std::string& out, const std::string& s)
{
    out += '"';
    for (const char ch : s) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (static_cast<unsigned char>(ch) < 0x20) {
            out += format("\\u%04x", ch);
        } else {
            out += ch;
        }
    }
    out += '"';
}

void json_list(std::string& out, const std::vector<std::string>& items)
{
    out += '[';
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ", ";
        json_string(out, items[i]);
    }
    out += ']';
}

} // namespace

bool DiscCheck::ok() const
{
    if (!failures.empty())
        return false;
    for (const TitleCheck& t : titles)
        if (!t.failures.empty())
            return false;
    return true;
}

DiscCheck check_files(const DiscFiles& disc, const fs::path& shown_as)
{
    DiscCheck c;
    c.path = shown_as;
    if (!disc.is_folder("BDMV")) {
        c.failures.push_back("no BDMV folder");
        return c;
    }
    for (const char* name : {"index.bdmv", "MovieObject.bdmv"})
        if (disc.size(find_file(disc, "BDMV", name)) < 0)
            c.failures.push_back(format("BDMV/%s is missing", name));

    std::vector<std::string> playlists;
    for (const std::string& name : disc.list("BDMV/PLAYLIST")) {
        std::string ext = name.size() > 5 ? name.substr(name.size() - 5) : "";
        for (char& ch : ext)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
        if (ext == ".mpls")
            playlists.push_back("BDMV/PLAYLIST/" + name);
    }
    if (playlists.empty())
        c.failures.push_back("no playlist in BDMV/PLAYLIST");
    for (const std::string& p : playlists)
        c.titles.push_back(check_title(disc, p));

    c.bytes = disc.total_bytes();
    for (const Media& m : kMedia)
        if (c.bytes + kFileSystemRoom <= m.bytes)
            c.fits.push_back(m.name);
    return c;
}

DiscCheck check_disc(const fs::path& folder_or_image)
{
    std::error_code ec;
    if (fs::is_directory(folder_or_image, ec))
        return check_files(*open_folder(folder_or_image), folder_or_image);
    try {
        return check_files(*open_udf_image(folder_or_image), folder_or_image);
    } catch (const std::exception& e) {
        DiscCheck c;
        c.path = folder_or_image;
        c.failures.push_back(std::string("the image cannot be read: ") + e.what());
        return c;
    }
}

std::string report_text(const DiscCheck& c)
{
    std::string out = c.path.string() + "\n";
    for (size_t k = 0; k < c.titles.size(); ++k) {
        const TitleCheck& t = c.titles[k];
        out += format("title %zu: %s, clip %s, %.3f s, %zu chapters, %s\n", k + 1, t.playlist.c_str(), t.clip.c_str(),
                      t.duration, t.chapters, t.failures.empty() ? "passes" : "FAILS");
        for (const std::string& n : t.notes)
            out += "  " + n + "\n";
    }
    out += format("size: %.3f GB; fits: ", double(c.bytes) / 1e9);
    if (c.fits.empty())
        out += "none of BD-25, BD-50, DVD-5, DVD-9";
    for (size_t i = 0; i < c.fits.size(); ++i)
        out += (i ? ", " : "") + c.fits[i];
    out += "\n";
    for (const std::string& f : c.failures)
        out += "FAIL: " + f + "\n";
    for (size_t k = 0; k < c.titles.size(); ++k)
        for (const std::string& f : c.titles[k].failures)
            out += format("FAIL: title %zu (%s): ", k + 1, c.titles[k].playlist.c_str()) + f + "\n";
    for (size_t k = 0; k < c.titles.size(); ++k)
        for (const std::string& w : c.titles[k].warnings)
            out += format("warning: title %zu (%s): ", k + 1, c.titles[k].playlist.c_str()) + w + "\n";
    return out;
}

std::string report_json(const DiscCheck& c)
{
    std::string out = "{\"path\": ";
    json_string(out, c.path.string());
    out += format(", \"ok\": %s, \"bytes\": %" PRIu64 ", \"fits\": ", c.ok() ? "true" : "false", c.bytes);
    json_list(out, c.fits);
    out += ", \"failures\": ";
    json_list(out, c.failures);
    out += ", \"titles\": [";
    for (size_t k = 0; k < c.titles.size(); ++k) {
        const TitleCheck& t = c.titles[k];
        const StreamScan& s = t.stream;
        if (k)
            out += ", ";
        out += "{\"playlist\": ";
        json_string(out, t.playlist);
        out += ", \"clip\": ";
        json_string(out, t.clip);
        out += format(", \"duration\": %.3f, \"chapters\": %zu, \"entry_points\": %zu, \"packets\": %" PRIu64,
                      t.duration, t.chapters, t.entry_points, s.packets);
        out += format(", \"tables\": {\"pat\": %" PRIu64 ", \"pmt\": %" PRIu64 ", \"sit\": %" PRIu64
                      ", \"pat_gap_ms\": %.1f, \"pmt_gap_ms\": %.1f, \"sit_gap_ms\": %.1f, \"pcr\": %" PRIu64
                      ", \"pcr_gap_ms\": %.1f, \"pcr_gaps_over_100ms\": %" PRIu64 "}",
                      s.pat.count, s.pmt.count, s.sit.count, ms(s.pat.longest_gap), ms(s.pmt.longest_gap),
                      ms(s.sit.longest_gap), s.pcr.count, ms(s.pcr.longest_gap), s.pcr.gaps_over);
        out += format(", \"rate\": {\"ts_recording_rate\": %u, \"peak_second_bits\": %.0f, \"peak_tenth_bits\": %.0f"
                      ", \"shortest_gap_ticks\": %" PRId64 ", \"packets_too_close\": %" PRIu64 "}",
                      t.ts_recording_rate, s.peak_second, s.peak_tenth, s.shortest_gap, s.too_close);
        out += ", \"audio\": [";
        for (size_t i = 0; i < s.audio.size(); ++i) {
            const AudioCheck& a = s.audio[i];
            out +=
                format("%s{\"pid\": %u, \"stream_type\": %u, \"packets\": %" PRIu64 ", \"frames\": %" PRIu64
                       ", \"packets_not_one_frame\": %" PRIu64 ", \"pts_steps_off\": %" PRIu64,
                       i ? ", " : "", a.pid, a.stream_type, a.packets, a.frames, a.packets_not_one_unit, a.steps_off);
            out += format(", \"packets_late\": %" PRIu64 ", \"packets_early\": %" PRIu64, a.times.late, a.times.early);
            if (a.times.units > 0)
                out += format(", \"least_lead_ms\": %.1f, \"most_lead_ms\": %.1f}", ms(a.times.least_lead),
                              ms(a.times.most_lead));
            else
                out += ", \"least_lead_ms\": null, \"most_lead_ms\": null}";
        }
        out += "], \"graphics\": [";
        for (size_t i = 0; i < s.graphics.size(); ++i)
            out += format("%s{\"pid\": %u, \"segments\": %" PRIu64 ", \"display_sets\": %" PRIu64 "}", i ? ", " : "",
                          s.graphics[i].pid, s.graphics[i].segments, s.graphics[i].display_sets);
        out += "], \"notes\": ";
        json_list(out, t.notes);
        out += ", \"failures\": ";
        json_list(out, t.failures);
        out += ", \"warnings\": ";
        json_list(out, t.warnings);
        out += "}";
    }
    out += "]}\n";
    return out;
}

} // namespace velmora::check
