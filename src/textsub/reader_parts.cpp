/*
 * Gives the readers their common steps from raw text to events. A reader takes lines off its input
 * with next_line and trimmed, reads times with parse_clock, gathers Cue records and hands them to
 * add_cues, which checks and sorts them and writes them to the track as comma-separated chunks.
 * What goes wrong on the way is put into a Problems list, which finish appends to the caller's
 * list, so finish comes after the last add. The colour and escape functions write pieces of ASS
 * text.
 */
#include "textsub/reader_parts.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace velmora::textsub::parts {

std::string_view next_line(std::string_view& text)
{
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // The line is taken before `text` moves, and both are views of the caller's buffer. After a
    // final "\n" `text` is empty, so a caller that loops until then sees no extra empty line.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    return line;
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

namespace {
// ASCII letters only, whatever the locale; the bytes of longer UTF-8 sequences pass unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
} // namespace

bool starts_with_nocase(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && equal_nocase(s.substr(0, prefix.size()), prefix);
}

bool equal_nocase(std::string_view a, std::string_view b)
{
    // The sizes are compared first, since std::equal reads as many characters from b as a holds.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string clock_text(int64_t ms)
{
    char text[40];
    // The sign is written apart, as % on a negative number would give negative parts. 3723004
    // becomes "1:02:03.004".
    const int64_t a = ms < 0 ? -ms : ms;
    std::snprintf(text, sizeof text, "%s%lld:%02lld:%02lld.%03lld", ms < 0 ? "-" : "", (long long)(a / 3600000),
                  (long long)(a / 60000 % 60), (long long)(a / 1000 % 60), (long long)(a % 1000));
    return text;
}

std::optional<int64_t> parse_clock(std::string_view s, bool need_hours)
{
    s = trimmed(s);
    int64_t parts[3] = {0, 0, 0};
    int count = 0;
    size_t at = 0;
    for (;;) {
        const size_t from = at;
        int64_t v = 0;
        // At most nine digits are taken; a tenth is left over and makes the time fail below, so
        // the sums cannot overflow.
        while (at < s.size() && s[at] >= '0' && s[at] <= '9' && at - from < 9)
            v = v * 10 + (s[at++] - '0');
        if (at == from || count == 3)
            return std::nullopt;
        parts[count++] = v;
        if (at < s.size() && s[at] == ':') {
            ++at;
            continue;
        }
        break;
    }
    if (count < (need_hours ? 3 : 2))
        return std::nullopt;
    const int64_t hours = count == 3 ? parts[0] : 0, minutes = parts[count - 2], seconds = parts[count - 1];
    if (minutes > 59 || seconds > 59)
        return std::nullopt;
    int64_t ms = 0;
    if (at < s.size() && (s[at] == '.' || s[at] == ',')) {
        ++at;
        int64_t scale = 100;
        const size_t from = at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
            // The scale goes 100, 10, 1, 0: ".5" is 500 ms, ".25" is 250 ms, and digits past the
            // third are read but add nothing.
            ms += (s[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == from)
            return std::nullopt;
    }
    if (at != s.size())
        return std::nullopt;
    return ((hours * 60 + minutes) * 60 + seconds) * 1000 + ms;
}

void Problems::add(std::string line)
{
    if (lines_.size() < kMaxProblems)
        lines_.push_back(std::move(line));
    else
        ++dropped_;
}

void Problems::finish(std::vector<std::string>& out)
{
    out.insert(out.end(), lines_.begin(), lines_.end());
    if (dropped_ > 0)
        out.push_back(std::to_string(dropped_) + (dropped_ == 1 ? " further problem is" : " further problems are") +
                      " not listed");
    lines_.clear();
    dropped_ = 0;
}

void add_cues(TextTrack& track, std::vector<Cue> cues, bool timed_text, Problems& problems)
{
    std::vector<std::pair<size_t, Cue*>> kept; // ReadOrder, cue
    kept.reserve(cues.size());
    for (size_t k = 0; k < cues.size(); ++k) {
        Cue& c = cues[k];
        if (c.end_ms < c.start_ms) {
            problems.add("line " + std::to_string(c.line) + ": the cue ends (" + clock_text(c.end_ms) +
                         ") before it starts (" + clock_text(c.start_ms) + "): left out");
            continue;
        }
        if (c.end_ms == c.start_ms) {
            problems.add("line " + std::to_string(c.line) + ": the cue at " + clock_text(c.start_ms) +
                         " ends when it starts: left out");
            continue;
        }
        // k counts the cues left out too, so ReadOrder has a gap where they were. The pointers
        // hold because `cues` is not resized after this.
        kept.emplace_back(k, &c);
    }
    const auto out_of_order = std::adjacent_find(
        kept.begin(), kept.end(), [](const auto& a, const auto& b) { return b.second->start_ms < a.second->start_ms; });
    if (out_of_order != kept.end()) {
        if (timed_text)
            problems.add("the cues are not in time order (the first out of order at line " +
                         std::to_string((out_of_order + 1)->second->line) + "): sorted");
        // Stable, so that cues with the same start keep their order in the file.
        std::stable_sort(kept.begin(), kept.end(),
                         [](const auto& a, const auto& b) { return a.second->start_ms < b.second->start_ms; });
    }
    size_t overlaps = 0, first_overlap = 0;
    int64_t shown_until = std::numeric_limits<int64_t>::min();
    track.events.reserve(track.events.size() + kept.size());
    for (const auto& [order, c] : kept) {
        if (c->start_ms < shown_until && overlaps++ == 0)
            first_overlap = c->line;
        // The latest end so far, not the last cue's: with 0-5000, 1000-2000 and 3000-4000 the
        // third still overlaps the first, and the count is 2.
        shown_until = std::max(shown_until, c->end_ms);
        TextEvent e;
        e.start_ms = c->start_ms;
        e.duration_ms = c->end_ms - c->start_ms;
        // karaoke_times finds the text by counting eight commas, so the fields before it must hold
        // none.
        e.chunk = std::to_string(order) + ',' + c->layer + ',' + c->style + ',' + c->name + ',' + c->margin_l + ',' +
                  c->margin_r + ',' + c->margin_v + ',' + c->effect + ',' + c->text;
        track.events.push_back(std::move(e));
    }
    if (timed_text && overlaps > 0)
        problems.add(std::to_string(overlaps) + (overlaps == 1 ? " cue overlaps" : " cues overlap") +
                     " the one before (the first at line " + std::to_string(first_overlap) +
                     "): they are shown together");
    if (track.events.empty())
        problems.add("the file holds no cues");
}

void append_escaped(std::string& out, std::string_view text)
{
    for (char c : text) {
        if (c == '{' || c == '}')
            out += '\\';
        out += c;
    }
}

std::string tag_colour(uint32_t rgb)
{
    // ASS has red in the low byte: 0xFF8000 becomes "&H0080FF&".
    char text[16];
    std::snprintf(text, sizeof text, "&H%02X%02X%02X&", unsigned(rgb & 0xFF), unsigned((rgb >> 8) & 0xFF),
                  unsigned((rgb >> 16) & 0xFF));
    return text;
}

std::string style_colour(uint32_t rgb)
{
    // The leading 00 is the alpha, opaque in ASS: 0xFF8000 becomes "&H000080FF".
    char text[16];
    std::snprintf(text, sizeof text, "&H00%02X%02X%02X", unsigned(rgb & 0xFF), unsigned((rgb >> 8) & 0xFF),
                  unsigned((rgb >> 16) & 0xFF));
    return text;
}

} // namespace velmora::textsub::parts
