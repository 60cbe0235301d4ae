// The check's report: as lines of text, and as one JSON object.

#include "check/disc_check.h"

#include "check/check_text.h"

#include <cinttypes>

namespace velmora::check {

namespace {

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
