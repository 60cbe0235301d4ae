// The check's report: as lines of text, and as one JSON object.

#include "check/disc_check.h"

#include "check/check_text.h"
#include "common/json_text.h"

#include <cinttypes>

namespace velmora::check {

namespace {

void json_string(std::string& out, const std::string& s) { out += velmora::json_string(s); }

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

// A span of the 27 MHz arrival clock in seconds.
std::string json_seconds(int64_t ticks) { return json_number(seconds(ticks), 6); }

} // namespace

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
    std::string out = format("{\"format_version\": %d, \"path\": ", kJsonFormatVersion);
    json_string(out, c.path.string());
    out += format(", \"ok\": %s, \"size_bytes\": %" PRIu64 ", \"fits\": ", c.ok() ? "true" : "false", c.bytes);
    json_list(out, c.fits);
    // Every failure, of the disc and of each title, in the text report's order.
    out += ", \"failures\": [";
    bool first = true;
    const auto failure = [&out, &first](const std::string& text, const TitleCheck* t, size_t k) {
        out += first ? "{\"title\": " : ", {\"title\": ";
        first = false;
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
    for (size_t k = 0; k < c.titles.size(); ++k)
        for (const std::string& f : c.titles[k].failures)
            failure(f, &c.titles[k], k);
    out += "], \"titles\": [";
    for (size_t k = 0; k < c.titles.size(); ++k) {
        const TitleCheck& t = c.titles[k];
        const StreamScan& s = t.stream;
        if (k)
            out += ", ";
        out += "{\"playlist\": ";
        json_string(out, t.playlist);
        out += ", \"clip\": ";
        json_string(out, t.clip);
        out += format(", \"duration_seconds\": %.3f, \"chapters\": %zu, \"entry_points\": %zu, \"packets\": %" PRIu64,
                      t.duration, t.chapters, t.entry_points, s.packets);
        out += format(", \"tables\": {\"pat\": %" PRIu64 ", \"pmt\": %" PRIu64 ", \"sit\": %" PRIu64, s.pat.count,
                      s.pmt.count, s.sit.count);
        out += ", \"pat_longest_gap_seconds\": " + json_seconds(s.pat.longest_gap) +
               ", \"pmt_longest_gap_seconds\": " + json_seconds(s.pmt.longest_gap) +
               ", \"sit_longest_gap_seconds\": " + json_seconds(s.sit.longest_gap);
        out += format(", \"pcr\": %" PRIu64 ", \"pcr_longest_gap_seconds\": %s, \"pcr_gaps_over_100ms\": %" PRIu64 "}",
                      s.pcr.count, json_seconds(s.pcr.longest_gap).c_str(), s.pcr.gaps_over);
        out += format(", \"rate\": {\"recording_rate_bits_per_second\": %" PRIu64
                      ", \"peak_bits_per_second\": %.0f, \"peak_tenth_bits_per_second\": %.0f",
                      uint64_t(t.ts_recording_rate) * 8, s.peak_second, s.peak_tenth);
        out +=
            ", \"shortest_gap_seconds\": " + (s.shortest_gap < 0 ? std::string("null") : json_seconds(s.shortest_gap));
        out += format(", \"packets_too_close\": %" PRIu64 "}", s.too_close);
        out += ", \"audio\": [";
        for (size_t i = 0; i < s.audio.size(); ++i) {
            const AudioCheck& a = s.audio[i];
            out +=
                format("%s{\"pid\": %u, \"stream_type\": %u, \"packets\": %" PRIu64 ", \"frames\": %" PRIu64
                       ", \"packets_not_one_frame\": %" PRIu64 ", \"pts_steps_off\": %" PRIu64,
                       i ? ", " : "", a.pid, a.stream_type, a.packets, a.frames, a.packets_not_one_unit, a.steps_off);
            out += format(", \"packets_late\": %" PRIu64 ", \"packets_early\": %" PRIu64, a.times.late, a.times.early);
            if (a.times.units > 0)
                out += ", \"least_lead_seconds\": " + json_seconds(a.times.least_lead) +
                       ", \"most_lead_seconds\": " + json_seconds(a.times.most_lead) + "}";
            else
                out += ", \"least_lead_seconds\": null, \"most_lead_seconds\": null}";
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
