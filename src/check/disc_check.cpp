/*
 * Judges a Blu-ray folder or UDF image by reading its playlists, clip information and stream files
 * and comparing what they say with one another and with fixed limits. check_disc opens the source
 * and hands it to check_files, which runs check_title on every playlist it finds and then sees
 * which recordable discs hold the total. check_title parses the tables first, scans the stream
 * with what they gave, and passes one TitleCheck through the check_ functions, which read its scan
 * and append lines to its failures, warnings and notes. Nothing stops at the first fault unless
 * later steps lack their input. The two report functions only print the finished result.
 */
#include "check/disc_check.h"

#include "check/bd_database.h"
#include "common/clock.h"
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

// Both limits are in arrival clock ticks, the unit of the scan's longest_gap. The comparison is
// strict, so a gap exactly at the limit passes.
constexpr int64_t kTableLimit = kAtsRate / 10; // PAT and PMT: at most 100 ms apart
constexpr int64_t kSitLimit = kAtsRate;        // SIT: at most 1 s apart
constexpr double kFormatRate = 48e6;           // bits per second

// Stream types a Blu-ray stream file may carry.
namespace st = stream_type;
// check_tables looks up every stream of the PMT here, so a type left out of this list fails the
// title.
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
// 4 MiB, added to the sum of the file sizes before it is compared with a capacity.
constexpr uint64_t kFileSystemRoom = 4u << 20;

// The size class of I_end_position_offset for the bytes up to the end of the picture.
uint32_t size_class(uint64_t bytes)
{
    // Each bound is exclusive: 131071 bytes give class 1 and 131072 give class 2. The array must
    // stay in rising order, because the first bound above the size decides.
    constexpr uint64_t kEnds[] = {131072, 262144, 393216, 589824, 917504, 1310720};
    uint32_t c = 1;
    for (uint64_t end : kEnds) {
        if (bytes < end)
            return c;
        ++c;
    }
    // 1310720 bytes and more share the open-ended last class.
    return 7;
}

// Types without a case of their own, such as DTS, get the plain word, so that a message can print
// the result for whatever stream it is about.
const char* codec_name(uint8_t type)
{
    switch (type) {
    case stream_type::audio_ac3: return "AC-3";
    case stream_type::audio_ac3plus: return "E-AC-3";
    case stream_type::audio_truhd: return "TrueHD";
    default: return "audio";
    }
}

// The attribute lets the compiler check the arguments against the format text. It sits on a
// separate declaration because GCC does not accept it on a function definition.
std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* f, ...)
{
    // Longer results are cut to 511 characters; vsnprintf still ends them with a zero. Text that
    // may be long is therefore joined to the result outside this function.
    char text[512];
    va_list args;
    va_start(args, f);
    std::vsnprintf(text, sizeof text, f, args);
    va_end(args);
    return text;
}

double ms(int64_t ticks) { return double(ticks) * 1000 / kAtsRate; }
double seconds(int64_t ticks) { return double(ticks) / kAtsRate; }

// The name in `folder` that matches `stem` + `extension` without regard to
// case, or that name itself.
std::string find_file(const DiscFiles& disc, const std::string& folder, const std::string& name)
{
    // The first match in the order of the listing wins. The casts to unsigned char are needed
    // because tolower is undefined for negative values, which bytes above 0x7F can be in a char.
    for (const std::string& n : disc.list(folder))
        if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char x, char y) {
                return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
            }))
            return folder + "/" + n;
    // With no match the caller still gets a usable path, and its own size query or read then
    // reports the file as missing under the expected name.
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
    // The three tables share one test, with their limits beside them. The entries hold references
    // into t.stream, so they must not outlive this loop.
    for (const Table& table :
         {Table{"PAT", s.pat, kTableLimit}, Table{"PMT", s.pmt, kTableLimit}, Table{"SIT", s.sit, kSitLimit}}) {
        // A table that never appears has no gap to measure, so it gets its own message instead of
        // passing with a gap of zero.
        if (table.times.count == 0)
            t.failures.push_back(format("no %s in the stream file", table.name));
        else if (table.times.longest_gap > table.limit)
            t.failures.push_back(format("%s absent for %.0f ms up to packet %" PRIu64 " (at most %.0f ms apart)",
                                        table.name, ms(table.times.longest_gap), table.times.gap_at, ms(table.limit)));
    }
    t.notes.push_back(format(
        "tables: PAT %" PRIu64 ", PMT %" PRIu64 ", SIT %" PRIu64 "; longest gaps %.0f ms, %.0f ms, %.0f ms",
        s.pat.count, s.pmt.count, s.sit.count, ms(s.pat.longest_gap), ms(s.pmt.longest_gap), ms(s.sit.longest_gap)));
    // Covers all streams the PMT declares, including those that the audio and picture checks leave
    // alone.
    for (const auto& [pid, type] : s.pmt_streams)
        if (std::find(std::begin(kDiscTypes), std::end(kDiscTypes), type) == std::end(kDiscTypes))
            t.failures.push_back(
                format("stream 0x%04X has stream type 0x%02X, which a Blu-ray disc cannot carry", pid, type));
}

void check_rate(TitleCheck& t)
{
    const StreamScan& s = t.stream;
    // TS_recording_rate counts bytes per second, while the peaks of the scan are in bits per
    // second.
    const double rate = double(t.ts_recording_rate) * 8;
    // The last figure turns the smallest distance between two packets into a rate: 192 bytes are
    // 1536 bits, so packets 864 ticks of 27 MHz apart give 1536 * 27000000 / 864 = 48 Mbit/s. A
    // distance of zero or less has no such rate and prints 0.
    t.notes.push_back(format("rate: TS_recording_rate %.2f Mbit/s; busiest second %.2f Mbit/s, busiest 0.1 s "
                             "%.2f Mbit/s; closest packets %.2f Mbit/s",
                             rate / 1e6, s.peak_second / 1e6, s.peak_tenth / 1e6,
                             s.shortest_gap > 0 ? 192.0 * 8 * kAtsRate / double(s.shortest_gap) / 1e6 : 0.0));
    // Without a rate the comparisons below mean nothing: every peak would exceed it, and the
    // spacing message divides by it.
    if (t.ts_recording_rate == 0) {
        t.failures.push_back("TS_recording_rate is 0");
        return;
    }
    // Measures the average over a whole second. The spacing test after it is stricter, since a
    // stream can keep the average and still hold two packets that follow each other too closely.
    // That test multiplies both sides out instead of dividing, and a negative shortest_gap skips
    // it.
    if (s.peak_second > rate)
        t.failures.push_back(format("one second of the stream (to %.1f s) holds %.2f Mbit/s, above its "
                                    "TS_recording_rate of %.2f Mbit/s",
                                    seconds(s.peak_second_at), s.peak_second / 1e6, rate / 1e6));
    // A player feeds the source packets at the recording rate: none may
    // arrive sooner than that allows.
    if (s.shortest_gap >= 0 && double(s.shortest_gap) * rate < 192.0 * 8 * kAtsRate)
        t.failures.push_back(format("source packets %" PRIu64 " and %" PRIu64 " arrive %.2f us apart, sooner "
                                    "than TS_recording_rate allows (%.2f us)",
                                    s.shortest_gap_at - 1, s.shortest_gap_at, double(s.shortest_gap) / 27,
                                    192.0 * 8 * 1e6 / rate));
    // Independent of the recording rate: a clip that declares 54 Mbit/s and peaks at 50 passes the
    // first test and fails here.
    if (s.peak_second > kFormatRate)
        t.failures.push_back(format("one second of the stream (to %.1f s) holds %.2f Mbit/s, above the "
                                    "format's 48 Mbit/s",
                                    seconds(s.peak_second_at), s.peak_second / 1e6));
}

void check_audio(TitleCheck& t)
{
    for (const AudioCheck& a : t.stream.audio) {
        // A TrueHD track is judged only by whether AC-3 packets are mixed into it. The tests of
        // one frame per packet and of PTS steps further down are for AC-3 and E-AC-3, hence the
        // continue.
        if (a.stream_type == stream_type::audio_truhd) {
            t.notes.push_back(format("audio 0x%04X %s: %" PRIu64 " packets, %" PRIu64 " of them AC-3", a.pid,
                                     codec_name(a.stream_type), a.packets, a.ac3_packets));
            // An empty track is left out, because zero AC-3 packets among zero packets says
            // nothing about the track.
            if (a.packets > 0 && a.ac3_packets == 0)
                t.warnings.push_back(format("audio 0x%04X %s carries no AC-3 frames: a standalone player that "
                                            "decodes only those may play no sound from it",
                                            a.pid, codec_name(a.stream_type)));
            continue;
        }
        t.notes.push_back(format("audio 0x%04X %s: %" PRIu64 " packets, %" PRIu64 " frames", a.pid,
                                 codec_name(a.stream_type), a.packets, a.frames));
        // The message gives the largest number of frames seen in one packet and the first packet
        // concerned, so that the spot can be found in the stream.
        if (a.packets_not_one_unit > 0)
            t.failures.push_back(format("audio 0x%04X %s: %" PRIu64 " of %" PRIu64 " packets do not hold one "
                                        "frame (up to %" PRIu64 " in one; first at packet %" PRIu64 ")",
                                        a.pid, codec_name(a.stream_type), a.packets_not_one_unit, a.packets,
                                        a.most_units, a.first_not_one_unit));
        // worst_step is printed with its sign, which tells a step that is too long from one that
        // is too short. The E-AC-3 test below relies on bsid: values up to 10 belong to AC-3
        // syntax and higher ones to E-AC-3.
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

// Entry points on random-access pictures with their PTS and size classes;
// returns the PTS of the pictures they point at.
std::vector<uint64_t> check_entry_points(TitleCheck& t, const ClipInfo& clip)
{
    // Has to be sorted by spn, because the binary search below depends on it.
    const std::vector<Picture>& pictures = t.stream.pictures;
    std::vector<uint64_t> entry_pts;
    // Each kind of fault has a counter and the text of its first case. The report then gets one
    // line per kind, however many entries are affected.
    size_t not_start = 0, not_random = 0, wrong_pts = 0, wrong_class = 0;
    std::string first_not_start, first_not_random, first_wrong_pts, first_wrong_class;
    for (size_t i = 0; i < clip.entries.size(); ++i) {
        const EpEntry& e = clip.entries[i];
        // Finds the first picture that starts at or after the entry's packet. Only an exact match
        // counts, so an entry that points into the middle of a picture lands on the next one and
        // is rejected.
        const auto p = std::lower_bound(pictures.begin(), pictures.end(), e.spn,
                                        [](const Picture& pic, uint32_t spn) { return pic.spn < spn; });
        if (p == pictures.end() || p->spn != e.spn) {
            if (not_start++ == 0)
                first_not_start = format("entry %zu, packet %u", i, e.spn);
            // The remaining tests compare the entry with its picture, and here there is none.
            continue;
        }
        // The counter stands to the right of && so that it rises for each faulty entry, while the
        // text is built for the first one only. The tests below use the same form.
        if (!p->random_access && not_random++ == 0)
            first_not_random = format("entry %zu, packet %u", i, e.spn);
        // The map drops the low 9 bits of the PTS, so they are cleared in the picture's PTS before
        // comparing: 90123 becomes 90112, which is what a correct entry holds. A picture without a
        // PTS cannot confirm an entry and counts as wrong.
        if ((!p->has_pts || (p->pts & clock::kPtsMask & ~uint64_t(0x1FF)) != (e.pts & clock::kPtsMask)) &&
            wrong_pts++ == 0)
            first_wrong_pts =
                format("entry %zu: map %.3f s, picture %.3f s", i, double(e.pts) / 90000, double(p->pts) / 90000);
        // end_spn is the picture's last packet, hence the + 1. A picture from packet 100 to 781
        // has 682 packets or 130944 bytes, class 1; one packet more makes 131136 bytes, class 2.
        // Widening to 64 bits first keeps the product from overflowing.
        const uint64_t bytes = (uint64_t(p->end_spn) - p->spn + 1) * 192;
        if (e.i_end_position_offset != size_class(bytes) && wrong_class++ == 0)
            first_wrong_class = format("entry %zu: class %u, its picture ends %" PRIu64 " bytes on: class %u", i,
                                       e.i_end_position_offset, bytes, size_class(bytes));
        // Keeps the picture's full PTS, not the rounded one of the map, because chapter marks are
        // later compared to within one tick. An entry with a wrong PTS or class still counts as a
        // place to jump to.
        if (p->has_pts)
            entry_pts.push_back(p->pts);
    }
    t.notes.push_back(
        format("entry points: %zu on PID 0x%04X, %zu pictures", clip.entries.size(), clip.ep_pid, pictures.size()));
    // An empty map is a fault only if the scan found pictures that it should have listed.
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
// the times must rise, and the whole picture must have arrived by then.
void check_decode_times(TitleCheck& t)
{
    size_t back = 0, late = 0;
    uint32_t first_back = 0, first_late = 0;
    // least_lead stays at -1 until a picture with a known arrival turns out to be on time; real
    // leads stored in it are zero or more.
    int64_t latest = 0, least_lead = -1;
    const Picture* previous = nullptr;
    for (const Picture& p : t.stream.pictures) {
        // A picture without a PTS is passed over entirely and does not become the previous one, so
        // its neighbours are compared with each other.
        if (!p.has_pts)
            continue;
        // Equal times count as a fault too, since decode times must rise strictly.
        if (previous && clock::pts_difference(p.dts, previous->dts) <= 0 && back++ == 0)
            first_back = p.spn;
        // Moves on even after a backward step, so one step is counted once: times 100, 50, 60 give
        // one fault, not two.
        previous = &p;
        // A negative arrival means that none is known. The order test above has already been made,
        // so only the buffer test is skipped.
        if (p.end_arrival < 0)
            continue;
        // Brings the decode time from 90 kHz to the 27 MHz of the arrival clock. A DTS of 90000 is
        // 27000000 ticks; if the last packet came at 26730000, the lead is 270000 ticks or 10 ms.
        const int64_t lead = clock::pcr_difference(int64_t(p.dts) * clock::kPcrPerPts, p.end_arrival);
        if (lead < 0) {
            if (late++ == 0)
                first_late = p.spn;
            // Holds the worst delay as a positive number, hence the changed sign.
            latest = std::max(latest, -lead);
        } else if (least_lead < 0 || lead < least_lead) {
            least_lead = lead;
        }
    }
    // Stays silent when a picture was late, or when no arrival could be compared, as the sentence
    // would then not hold.
    if (least_lead >= 0 && late == 0)
        t.notes.push_back(format("decoding: every picture has arrived %.0f ms or more before its decode time",
                                 double(least_lead) / 27000));
    if (back)
        t.failures.push_back(format("%zu pictures do not decode after the one before them (DTS, or PTS where there "
                                    "is none; first: packet %u)",
                                    back, first_back));
    if (late)
        t.failures.push_back(format("%zu pictures arrive after their decode time (up to %.0f ms late; first: packet "
                                    "%u): a standalone player's buffer runs dry",
                                    late, double(latest) / 27000, first_late));
}

void check_times(TitleCheck& t, const PlayItem& item, const ClipInfo& clip, const std::vector<PlaylistMark>& marks,
                 const std::vector<uint64_t>& entry_pts)
{
    const uint32_t in = item.in_time, out = item.out_time;
    // The 45 kHz times may wrap at 32 bits, so order is judged by the unsigned difference: half
    // the range or more means that OUT lies before IN. IN 0xFFFFFFF0 with OUT 0x10 gives 32 ticks
    // and is accepted.
    if (uint32_t(out - in) == 0 || uint32_t(out - in) >= 0x80000000u)
        t.failures.push_back(format("OUT %.3f s is not after IN %.3f s", out / 45000.0, in / 45000.0));
    // The same wrapping comparison, written with signed differences. IN and OUT may lie exactly on
    // the clip's limits.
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
                // PTS values have 33 bits. Shifting the difference left by 31 puts its bit 32 into
                // the sign bit, which gives the order across a wrap: a PTS of 50 after one of 2^33
                // - 100 is 150 ticks later, not far earlier. The flag any makes the first PTS
                // found start both ends.
                if (!any || int64_t((p.pts - first) << 31) < 0)
                    first = p.pts;
                if (!any || int64_t((p.pts - last) << 31) > 0)
                    last = p.pts;
                any = true;
            }
        if (any) {
            // Pictures come in stream order, where reordered frames have their PTS out of
            // sequence. Sorting makes neighbours in the list neighbours on screen.
            std::sort(all.begin(), all.end());
            uint64_t frame = 0; // the most common PTS step
            std::vector<uint64_t> steps;
            // Repeated PTS values are left out, so no step of zero enters the list.
            for (size_t i = 1; i < all.size(); ++i)
                if (all[i] > all[i - 1])
                    steps.push_back(all[i] - all[i - 1]);
            if (!steps.empty()) {
                // Takes the middle value without a full sort, so a few gaps or odd steps do not
                // disturb it: of 3753, 3754, 3754 and 7508 it picks 3754. With a single distinct
                // PTS there are no steps and frame stays 0.
                std::nth_element(steps.begin(), steps.begin() + std::ptrdiff_t(steps.size() / 2), steps.end());
                frame = steps[steps.size() / 2];
            }
            // Halving turns 90 kHz into 45 kHz and may lose half a tick, so IN may be one tick
            // early. The cut to 32 bits matches the wrap of the playlist times.
            if (int32_t(in - uint32_t(first >> 1)) < -1)
                t.failures.push_back(
                    format("IN %.3f s is before the first picture at %.3f s", in / 45000.0, double(first) / 90000));
            // The last picture stays on screen for one frame after its PTS. With last 900000 and
            // frame 3754 the end is 451877, and an OUT of up to 451878 passes.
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
        // Marks of later play items are left out, because only the first item's clip has been
        // scanned and its entry points say nothing about the others.
        if (m.type != 1 || m.play_item != 0)
            continue;
        ++chapter;
        // Doubled in 64 bits, since a 45 kHz time in the upper half of its range would overflow
        // 32.
        const uint64_t at = uint64_t(m.time) * 2;
        // Accepts an entry at the mark's time or one tick later, because 45 kHz cannot express an
        // odd PTS: a picture at 90001 has its mark at 45000, which doubles to 90000. The mask
        // keeps the difference right across a PTS wrap.
        const bool on_entry = std::any_of(entry_pts.begin(), entry_pts.end(), [&](uint64_t p) {
            const uint64_t d = (p - at) & clock::kPtsMask;
            return d <= 1;
        });
        if (!on_entry && off++ == 0)
            first_off = format("mark %zu at %.3f s", chapter, m.time / 45000.0);
        // A mark at IN is exempt, so a title shorter than one second may still have its opening
        // chapter. Exactly 45000 ticks before OUT is far enough.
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

// Returns early with the failure noted when the tables, the stream file or the scan cannot be had,
// because each later step needs them. Whatever was filled in up to then stays in the result.
TitleCheck check_title(const DiscFiles& disc, const std::string& playlist_file)
{
    TitleCheck t;
    // Keeps the part after the last slash. Without a slash rfind gives npos, and adding 1 makes
    // that 0, so the whole name is kept.
    t.playlist = playlist_file.substr(playlist_file.rfind('/') + 1);
    Playlist playlist;
    ClipInfo clip;
    try {
        playlist = read_mpls(disc.read_all(playlist_file));
        if (playlist.items.empty())
            throw Error("the playlist has no play item");
        // Stored before the clip information is read, so that a report on a failed read still
        // names the clip.
        t.clip = playlist.items[0].clip;
        const std::string clpi_file = find_file(disc, "BDMV/CLIPINF", t.clip + ".clpi");
        // The inner handler puts the file's name before the message, since the outer one serves
        // both the playlist and the clip information.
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
    // Unsigned subtraction gives the right length even if the 45 kHz times wrap between IN and
    // OUT.
    t.duration = double(uint32_t(item.out_time - item.in_time)) / 45000;
    t.ts_recording_rate = clip.ts_recording_rate;
    t.entry_points = clip.entries.size();

    uint8_t video_type = 0;
    std::vector<std::pair<uint16_t, uint8_t>> audio;
    for (const BdStream& s : clip.streams) {
        // The video stream is recognised as the one the EP map belongs to. If no stream has that
        // PID, video_type stays 0.
        if (s.pid == clip.ep_pid) {
            video_type = s.stream_type;
            if (s.video_format == 0)
                t.failures.push_back(
                    format("video 0x%04X: the clip information gives no video format (video_format 0)", s.pid));
            else if (const auto problem = not_blu_ray_video(s.video_format, s.frame_rate, 0, 0))
                t.warnings.push_back(format("video 0x%04X is %s, which is not a Blu-ray video format: a standalone "
                                            "player may refuse it",
                                            s.pid, problem->c_str()));
        }
        // Only these three types are passed to the scan for frame checks.
        if (s.stream_type == stream_type::audio_ac3 || s.stream_type == stream_type::audio_ac3plus ||
            s.stream_type == stream_type::audio_truhd)
            audio.emplace_back(s.pid, s.stream_type);
        // A disc's Dolby and DTS (core) audio is at 48 kHz.
        const bool at_48k_only = s.stream_type == stream_type::audio_ac3 ||
                                 s.stream_type == stream_type::audio_ac3plus || s.stream_type == stream_type::audio_dts;
        // Reached by DTS core as well, though that is not among the tracks passed to the scan.
        // TrueHD and the DTS-HD types are not held to this rate.
        if (at_48k_only && s.sampling_frequency != 1)
            t.warnings.push_back(format("audio 0x%04X %s: the clip information gives sampling frequency %d, not 48 kHz "
                                        "(1): a standalone player may play no sound from it",
                                        s.pid, codec_name(s.stream_type), s.sampling_frequency));
    }
    const std::string m2ts = find_file(disc, "BDMV/STREAM", t.clip + ".m2ts");
    const int64_t size_or_none = disc.size(m2ts);
    // A negative size means that there is no such file. This must be tested before the conversion
    // to unsigned, which would turn it into a huge size.
    if (size_or_none < 0) {
        t.failures.push_back(format("stream file %s.m2ts is missing", t.clip.c_str()));
        return t;
    }
    const uint64_t size = uint64_t(size_or_none);
    try {
        // Fills in everything that the check functions below read, so it has to come before all of
        // them.
        t.stream = scan_stream(disc, m2ts, clip.ep_pid, video_type, audio);
    } catch (const std::exception& e) {
        t.failures.push_back(e.what());
        return t;
    }
    const StreamScan& s = t.stream;
    // An aligned unit is 32 source packets of 192 bytes.
    if (size % 6144 != 0)
        t.failures.push_back(format("the stream file is %" PRIu64 " bytes, not whole aligned units of 6144", size));
    // A mismatch shows that the clip information was not written for this stream file, or that the
    // file was cut.
    if (s.packets != clip.packet_count)
        t.failures.push_back(
            format("the clip counts %u source packets, the stream file has %" PRIu64, clip.packet_count, s.packets));
    if (s.bad_sync)
        t.failures.push_back(format("%" PRIu64 " packets without a sync byte (first: packet %" PRIu64 ")", s.bad_sync,
                                    s.first_bad_sync));
    if (s.stamps_back)
        t.failures.push_back(format("%" PRIu64 " arrival time stamps go back", s.stamps_back));

    check_tables(t);
    check_rate(t);
    check_audio(t);
    // Must run before check_times, which needs these PTS values to place the chapter marks.
    const std::vector<uint64_t> entry_pts = check_entry_points(t, clip);
    check_decode_times(t);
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

// Warnings do not count: a disc that some players may refuse still passes.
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
    // Without this folder there is nothing to look up, so the result carries this one failure
    // instead of a list of its consequences.
    if (!disc.is_folder("BDMV")) {
        c.failures.push_back("no BDMV folder");
        return c;
    }
    // A missing file is noted and the work goes on, as the titles can be checked without it.
    for (const char* name : {"index.bdmv", "MovieObject.bdmv"})
        if (disc.size(find_file(disc, "BDMV", name)) < 0)
            c.failures.push_back(format("BDMV/%s is missing", name));

    std::vector<std::string> playlists;
    for (const std::string& name : disc.list("BDMV/PLAYLIST")) {
        // The last five characters are compared in lower case, so .MPLS is found too. A name has
        // to have something before its extension.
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
    // A size that just fits passes: for DVD-5 the files may take up to 4700372992 - 4194304 =
    // 4696178688 bytes.
    for (const Media& m : kMedia)
        if (c.bytes + kFileSystemRoom <= m.bytes)
            c.fits.push_back(m.name);
    return c;
}

DiscCheck check_disc(const fs::path& folder_or_image)
{
    // With an error code is_directory does not throw. A path that does not exist gives false, is
    // tried as an image, and ends as a failure in the report.
    std::error_code ec;
    if (fs::is_directory(folder_or_image, ec))
        return check_files(*open_folder(folder_or_image), folder_or_image);
    try {
        return check_files(*open_udf_image(folder_or_image), folder_or_image);
    } catch (const std::exception& e) {
        // Built anew, because the exception left no result behind.
        DiscCheck c;
        c.path = folder_or_image;
        c.failures.push_back(std::string("the image cannot be read: ") + e.what());
        return c;
    }
}

// Puts the details of each title first, then the size, and gathers all failures and warnings at
// the end, where they are seen without scrolling through the notes.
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
    // Decimal gigabytes, as disc capacities are usually quoted, not units of 2^30.
    out += format("size: %.3f GB; fits: ", double(c.bytes) / 1e9);
    if (c.fits.empty())
        out += "none of BD-25, BD-50, DVD-5, DVD-9";
    for (size_t i = 0; i < c.fits.size(); ++i)
        out += (i ? ", " : "") + c.fits[i];
    out += "\n";
    for (const std::string& f : c.failures)
        out += "FAIL: " + f + "\n";
    // The message is joined on outside format, whose buffer would cut a long one. Titles are
    // numbered from 1, as in the headings above.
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
    // ok is worked out here from the failures of the disc and its titles, so it agrees with the
    // lists that follow.
    out += format(", \"ok\": %s, \"bytes\": %" PRIu64 ", \"fits\": ", c.ok() ? "true" : "false", c.bytes);
    json_list(out, c.fits);
    out += ", \"failures\": ";
    json_list(out, c.failures);
    out += ", \"titles\": [";
    // Every title gets the same keys, also one whose check ended early, so a reader need not test
    // for missing ones.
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
                      ", \"pat_gap_ms\": %.1f, \"pmt_gap_ms\": %.1f, \"sit_gap_ms\": %.1f}",
                      s.pat.count, s.pmt.count, s.sit.count, ms(s.pat.longest_gap), ms(s.pmt.longest_gap),
                      ms(s.sit.longest_gap));
        // The shortest gap goes out in raw ticks, and a negative value is passed on unchanged.
        out += format(", \"rate\": {\"ts_recording_rate\": %u, \"peak_second_bits\": %.0f, \"peak_tenth_bits\": %.0f"
                      ", \"shortest_gap_ticks\": %" PRId64 "}",
                      t.ts_recording_rate, s.peak_second, s.peak_tenth, s.shortest_gap);
        out += ", \"audio\": [";
        for (size_t i = 0; i < s.audio.size(); ++i) {
            const AudioCheck& a = s.audio[i];
            // The separator is the first argument, empty for the first track, which keeps the list
            // free of a leading comma.
            out +=
                format("%s{\"pid\": %u, \"stream_type\": %u, \"packets\": %" PRIu64 ", \"frames\": %" PRIu64
                       ", \"packets_not_one_frame\": %" PRIu64 ", \"pts_steps_off\": %" PRIu64 "}",
                       i ? ", " : "", a.pid, a.stream_type, a.packets, a.frames, a.packets_not_one_unit, a.steps_off);
        }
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
