// The check's report: as lines of text, and as one JSON object. A title of
// one play item is said as it was before titles had more: its clip's lines
// are the title's. A title of several says each clip under it, and names
// the clip in each of its lines.

#include "check/disc_check.h"

#include "check/check_text.h"
#include "common/json_text.h"

#include <cinttypes>

namespace velmora::check {

namespace {

// Turns a finished DiscCheck into text lines or a JSON object and changes nothing in it.
// report_text and report_json both walk the titles in their stored order, number them from 1, and
// treat a title with at most one clip as flat, with the clip's figures on the title itself.
// title_lines gathers the playlist's and clips' lines of one kind for both. The JSON is built by
// appending to one string, so calls must keep their order: json_clip_figures and json_lines begin
// with a comma and need a member before them in an object the caller opens and closes.
void json_string(std::string& out, const std::string& s) { out += velmora::json_string(s); }

// A span of the 27 MHz arrival clock in seconds.
std::string json_seconds(int64_t ticks) { return json_number(seconds(ticks), 6); }

void json_list(std::string& out, const std::vector<std::string>& items)
{
    out += '[';
    for (size_t i = 0; i < items.size(); ++i) {
        // The separator goes before each item but the first, so an empty list gives [] and two
        // items give one comma.
        if (i)
            out += ", ";
        json_string(out, items[i]);
    }
    out += ']';
}

using Lines = std::vector<std::string>;

// The title's lines of one kind, the playlist's first, then its clips' in
// order, each of a clip's beginning "clip 00001: " where there are several.
Lines title_lines(const TitleCheck& t, const Lines TitleCheck::*own, const Lines ClipCheck::*of)
{
    // `own` and `of` are pointers to members, so one function serves notes, failures and warnings;
    // pass the same kind for both. This is a copy, so the clips' lines are added without touching
    // the title.
    Lines lines = t.*own;
    for (const ClipCheck& c : t.clips)
        for (const std::string& line : c.*of)
            lines.push_back(t.clips.size() > 1 ? "clip " + c.clip + ": " + line : line);
    return lines;
}

// The clip of a title of one play item (none where its playlist could not
// be read).
const ClipCheck& only_clip(const TitleCheck& t)
{
    // Static because a reference is returned: a plain local would be gone by the time the caller
    // read it.
    static const ClipCheck none;
    return t.clips.empty() ? none : t.clips.front();
}

// A clip's figures, as JSON members after its name and length.
void json_clip_figures(std::string& out, const ClipCheck& t)
{
    const StreamScan& s = t.stream;
    out += format(", \"entry_points\": %zu, \"packets\": %" PRIu64, t.entry_points, s.packets);
    // Opens the "tables" object, which stays open until the PCR figures close it below.
    out += format(", \"tables\": {\"pat\": %" PRIu64 ", \"pmt\": %" PRIu64 ", \"sit\": %" PRIu64, s.pat.count,
                  s.pmt.count, s.sit.count);
    // Gaps are ticks of the 27 MHz clock, so 2,700,000 ticks are written as a tenth of a second.
    out += ", \"pat_longest_gap_seconds\": " + json_seconds(s.pat.longest_gap) +
           ", \"pmt_longest_gap_seconds\": " + json_seconds(s.pmt.longest_gap) +
           ", \"sit_longest_gap_seconds\": " + json_seconds(s.sit.longest_gap);
    out += format(", \"pcr\": %" PRIu64 ", \"pcr_longest_gap_seconds\": %s, \"pcr_gaps_over_100ms\": %" PRIu64 "}",
                  s.pcr.count, json_seconds(s.pcr.longest_gap).c_str(), s.pcr.gaps_over);
    // The rate is kept in bytes per second: 6,000,000 is written as 48,000,000 bits. It is widened
    // to 64 bits before the multiplication, since 32 bits would overflow from 536,870,912 bytes
    // per second.
    out += format(", \"rate\": {\"recording_rate_bits_per_second\": %" PRIu64
                  ", \"peak_bits_per_second\": %.0f, \"peak_tenth_bits_per_second\": %.0f",
                  uint64_t(t.ts_recording_rate) * 8, s.peak_second, s.peak_tenth);
    // A negative shortest gap means there is none to give, so it becomes null and a real gap of 0
    // stays a number.
    out += ", \"shortest_gap_seconds\": " + (s.shortest_gap < 0 ? std::string("null") : json_seconds(s.shortest_gap));
    out += format(", \"packets_too_close\": %" PRIu64 "}", s.too_close);
    out += ", \"audio\": [";
    for (size_t i = 0; i < s.audio.size(); ++i) {
        const AudioCheck& a = s.audio[i];
        out += format("%s{\"pid\": %u, \"stream_type\": %u, \"packets\": %" PRIu64 ", \"frames\": %" PRIu64
                      ", \"packets_not_one_frame\": %" PRIu64 ", \"pts_steps_off\": %" PRIu64,
                      i ? ", " : "", a.pid, a.stream_type, a.packets, a.frames, a.packets_not_one_unit, a.steps_off);
        out += format(", \"packets_late\": %" PRIu64 ", \"packets_early\": %" PRIu64, a.times.late, a.times.early);
        // With no units timed there is no lead to report, so both leads are null instead of a
        // misleading 0. Both branches also close the audio object.
        if (a.times.units > 0)
            out += ", \"least_lead_seconds\": " + json_seconds(a.times.least_lead) +
                   ", \"most_lead_seconds\": " + json_seconds(a.times.most_lead) + "}";
        else
            out += ", \"least_lead_seconds\": null, \"most_lead_seconds\": null}";
    }
    out += "], \"graphics\": [";
    for (size_t i = 0; i < s.graphics.size(); ++i)
        out += format("%s{\"pid\": %u, \"segments\": %" PRIu64 ", \"display_sets\": %" PRIu64 "}", i ? ", " : "",
                      s.graphics[i].pid, s.graphics[i].segments, s.graphics[i].display_sets);
    // Closes only the graphics array; the caller's object stays open for the members that follow.
    out += "]";
}

// The notes, failures and warnings members.
void json_lines(std::string& out, const Lines& notes, const Lines& failures, const Lines& warnings)
{
    out += ", \"notes\": ";
    json_list(out, notes);
    out += ", \"failures\": ";
    json_list(out, failures);
    out += ", \"warnings\": ";
    json_list(out, warnings);
}

} // namespace

std::string report_text(const DiscCheck& c)
{
    std::string out = c.path.string() + "\n";
    for (size_t k = 0; k < c.titles.size(); ++k) {
        const TitleCheck& t = c.titles[k];
        const char* verdict = t.passes() ? "passes" : "FAILS";
        // Zero clips come this way too, when the playlist could not be read; only_clip then
        // supplies an empty ClipCheck.
        if (t.clips.size() <= 1) {
            out += format("title %zu: %s, clip %s, %.3f s, %zu chapters, %s\n", k + 1, t.playlist.c_str(),
                          only_clip(t).clip.c_str(), t.duration, t.chapters, verdict);
            for (const std::string& n : title_lines(t, &TitleCheck::notes, &ClipCheck::notes))
                out += "  " + n + "\n";
            continue;
        }
        out += format("title %zu: %s, %zu clips, %.3f s, %zu chapters, %s\n", k + 1, t.playlist.c_str(), t.clips.size(),
                      t.duration, t.chapters, verdict);
        for (const std::string& n : t.notes)
            out += "  " + n + "\n";
        for (const ClipCheck& clip : t.clips) {
            // The verdict here is the clip's own. A title can fail while each of its clips passes,
            // when the failure is the playlist's.
            out += format("  clip %s: %.3f s, %zu chapters, %s\n", clip.clip.c_str(), clip.duration, clip.chapters,
                          clip.failures.empty() ? "passes" : "FAILS");
            for (const std::string& n : clip.notes)
                out += "    " + n + "\n";
        }
    }
    // GB is 10^9 bytes here, so 25,000,000,000 bytes read as 25.000.
    out += format("size: %.3f GB; fits: ", double(c.bytes) / 1e9);
    if (c.fits.empty())
        out += "none of BD-25, BD-50, DVD-5, DVD-9";
    for (size_t i = 0; i < c.fits.size(); ++i)
        out += (i ? ", " : "") + c.fits[i];
    out += "\n";
    // Failures of the disc come first, then those of the titles, then the warnings. The disc as a
    // whole has no warnings of its own.
    for (const std::string& f : c.failures)
        out += "FAIL: " + f + "\n";
    // "FAIL: title 2 (00001.mpls): ...", and for a clip of several
    // "FAIL: title 2 (00001.mpls), clip 00003: ...".
    const auto say = [&](const char* start, const Lines TitleCheck::*own, const Lines ClipCheck::*of) {
        // k + 1 matches the numbers in the headings above, so a line here can be traced back to
        // its title.
        for (size_t k = 0; k < c.titles.size(); ++k) {
            const TitleCheck& t = c.titles[k];
            const std::string title = format("%s: title %zu (%s)", start, k + 1, t.playlist.c_str());
            for (const std::string& line : t.*own)
                out += title + ": " + line + "\n";
            for (const ClipCheck& clip : t.clips)
                for (const std::string& line : clip.*of)
                    out += title + (t.clips.size() > 1 ? ", clip " + clip.clip : "") + ": " + line + "\n";
        }
    };
    say("FAIL", &TitleCheck::failures, &ClipCheck::failures);
    say("warning", &TitleCheck::warnings, &ClipCheck::warnings);
    return out;
}

std::string report_json(const DiscCheck& c)
{
    std::string out = format("{\"format_version\": %d, \"path\": ", kJsonFormatVersion);
    json_string(out, c.path.string());
    out += format(", \"ok\": %s, \"size_bytes\": %" PRIu64 ", \"fits\": ", c.ok() ? "true" : "false", c.bytes);
    json_list(out, c.fits);
    // Every failure, of the disc and of each title (its clips' named), in the
    // text report's order.
    out += ", \"failures\": [";
    // Shared by both loops below, so the comma is right even when the disc has no failures and a
    // title's comes first.
    bool first = true;
    const auto failure = [&out, &first](const std::string& text, const TitleCheck* t, size_t k) {
        out += first ? "{\"title\": " : ", {\"title\": ";
        first = false;
        // A failure of the disc has no title: its number and playlist are null, and k is not used.
        if (t) {
            out += std::to_string(k + 1) + ", \"playlist\": ";
            json_string(out, t->playlist);
        } else {
            out += "null, \"playlist\": null";
        }
        out += ", \"text\": ";
        json_string(out, text);
        out += "}";
    };
    for (const std::string& f : c.failures)
        failure(f, nullptr, 0);
    // The loop keeps the list title_lines returns alive until it ends.
    for (size_t k = 0; k < c.titles.size(); ++k)
        for (const std::string& f : title_lines(c.titles[k], &TitleCheck::failures, &ClipCheck::failures))
            failure(f, &c.titles[k], k);
    out += "], \"titles\": [";
    for (size_t k = 0; k < c.titles.size(); ++k) {
        const TitleCheck& t = c.titles[k];
        if (k)
            out += ", ";
        out += "{\"playlist\": ";
        json_string(out, t.playlist);
        // Readers of the JSON meet two shapes: "clip" with its figures directly in the title, or a
        // "clips" array with one object for each play item.
        if (t.clips.size() <= 1) {
            out += ", \"clip\": ";
            json_string(out, only_clip(t).clip);
            out += format(", \"duration_seconds\": %.3f, \"chapters\": %zu", t.duration, t.chapters);
            json_clip_figures(out, only_clip(t));
        } else {
            // The clips' notes stay in their own objects, and the title's "notes" then holds only
            // the playlist's. Failures and warnings appear in both places, in the title with the
            // clip's name before them.
            out += format(", \"duration_seconds\": %.3f, \"chapters\": %zu, \"clips\": [", t.duration, t.chapters);
            for (size_t i = 0; i < t.clips.size(); ++i) {
                const ClipCheck& clip = t.clips[i];
                out += i ? ", {\"clip\": " : "{\"clip\": ";
                json_string(out, clip.clip);
                out += format(", \"duration_seconds\": %.3f, \"chapters\": %zu", clip.duration, clip.chapters);
                json_clip_figures(out, clip);
                // These lines carry no clip prefix, as the object around them already names the
                // clip.
                json_lines(out, clip.notes, clip.failures, clip.warnings);
                out += "}";
            }
            out += "]";
        }
        // A title's failures are all it fails for, its clips' with their names.
        json_lines(out, t.clips.size() <= 1 ? title_lines(t, &TitleCheck::notes, &ClipCheck::notes) : t.notes,
                   title_lines(t, &TitleCheck::failures, &ClipCheck::failures),
                   title_lines(t, &TitleCheck::warnings, &ClipCheck::warnings));
        out += "}";
    }
    out += "]}\n";
    return out;
}

} // namespace velmora::check
