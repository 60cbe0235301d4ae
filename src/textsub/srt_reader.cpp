// SRT (SubRip): numbered cues of a timing line and text lines, a blank line
// between them; the text's <i>, <b>, <u>, <s> and <font> tags become ASS
// override tags, and the {\an8} kind of block some files carry is kept.

#include "textsub/reader_parts.h"
#include "textsub/text_readers.h"

#include <algorithm>
#include <vector>

namespace velmora::textsub {

using namespace parts;

namespace {

// The empty string is refused first, as std::all_of is true for it and a blank line would pass for
// a cue number.
bool all_digits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "00:00:01,000 --> 00:00:04,000", perhaps with SubRip's "X1:... Y2:..."
// after it, which is passed over.
bool parse_timing(std::string_view line, int64_t& start, int64_t& end)
{
    const size_t arrow = line.find("-->");
    if (arrow == std::string_view::npos)
        return false;
    // Trimmed before the cut at the first blank, or the space after the arrow would leave nothing.
    std::string_view right = trimmed(line.substr(arrow + 3));
    right = right.substr(0, right.find_first_of(" \t"));
    const std::optional<int64_t> a = parse_clock(line.substr(0, arrow), false);
    const std::optional<int64_t> b = parse_clock(right, false);
    if (!a || !b)
        return false;
    // Written only when both times were read, so a failed try leaves the caller's values alone.
    // Their order is not checked here; add_cues leaves out a cue that ends before it starts.
    start = *a;
    end = *b;
    return true;
}

// The value of attribute `name` in a tag's text (quoted or not).
std::optional<std::string_view> attribute(std::string_view tag, std::string_view name)
{
    for (size_t at = 0; at + name.size() < tag.size(); ++at) {
        if (!starts_with_nocase(tag.substr(at), name))
            continue;
        // The name must open the tag or follow a blank, so "color" is not found inside "bgcolor".
        if (at > 0 && tag[at - 1] != ' ' && tag[at - 1] != '\t')
            continue;
        size_t k = at + name.size();
        while (k < tag.size() && tag[k] == ' ')
            ++k;
        if (k >= tag.size() || tag[k] != '=')
            continue;
        ++k;
        while (k < tag.size() && tag[k] == ' ')
            ++k;
        // A quote that does not close takes the rest of the tag. A quoted value can be empty,
        // which is an attribute found and not one missing.
        if (k < tag.size() && (tag[k] == '"' || tag[k] == '\'')) {
            const size_t close = tag.find(tag[k], k + 1);
            return tag.substr(k + 1, close == std::string_view::npos ? std::string_view::npos : close - k - 1);
        }
        const size_t stop = tag.find_first_of(" \t>", k);
        return tag.substr(k, stop == std::string_view::npos ? std::string_view::npos : stop - k);
    }
    return std::nullopt;
}

std::optional<uint32_t> html_colour(std::string_view v)
{
    v = trimmed(v);
    // #RGB, as HTML has it.
    if (v.size() == 4 && v[0] == '#') {
        // Each digit is doubled: "#f80" becomes "#ff8800".
        const std::string wide = {'#', v[1], v[1], v[2], v[2], v[3], v[3]};
        return parse_colour(wide);
    }
    return parse_colour(v);
}

} // namespace

std::string srt_text_to_ass(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 16);
    // What a </font> goes back to: the colour and face before it (none: the style's).
    struct Font {
        std::optional<uint32_t> colour;
        std::optional<std::string> face;
    };
    // Each entry is the whole state after its opening tag, so the entry below the top is what a
    // closing tag restores. For a red font tag around one with the face Arial, the opening tags
    // write {\c&H0000FF&} and {\fnArial}, and the closing ones {\fn} and then {\c}.
    std::vector<Font> fonts;
    bool first_line = true;
    while (!text.empty()) {
        std::string_view line = next_line(text);
        if (!first_line)
            out += "\\N";
        first_line = false;
        while (!line.empty()) {
            // An override block such as {\an8}: kept as it is.
            if (line.starts_with("{\\")) {
                // A block must close on its own line; otherwise its brace is escaped as text
                // further down.
                const size_t close = line.find('}');
                if (close != std::string_view::npos) {
                    out.append(line.substr(0, close + 1));
                    line.remove_prefix(close + 1);
                    continue;
                }
            }
            if (line.front() == '<') {
                const size_t close = line.find('>');
                // Without a ">" the tag is empty and matches no known word, so `close` is then not
                // used to cut the line.
                const std::string_view tag =
                    close == std::string_view::npos ? std::string_view() : line.substr(1, close - 1);
                const bool closing = !tag.empty() && tag.front() == '/';
                const std::string_view name = trimmed(closing ? tag.substr(1) : tag);
                const std::string_view word = name.substr(0, name.find_first_of(" \t"));
                std::string made;
                bool known = true;
                if (equal_nocase(word, "i") || equal_nocase(word, "b") || equal_nocase(word, "u") ||
                    equal_nocase(word, "s")) {
                    // The 0x20 makes an ASCII letter lower case: "B" opens with {\b1} and closes
                    // with {\b0}.
                    made = std::string("{\\") + char(word[0] | 0x20) + (closing ? "0}" : "1}");
                } else if (equal_nocase(word, "font") && !closing) {
                    Font before;
                    if (!fonts.empty())
                        before = fonts.back();
                    // It starts as a copy, so a tag that sets just the face keeps the colour, and
                    // a value that differs from `before` is sure to be set.
                    Font now = before;
                    if (const auto c = attribute(name, "color"); c && html_colour(*c))
                        now.colour = html_colour(*c);
                    if (const auto f = attribute(name, "face"); f && !f->empty())
                        now.face = std::string(*f);
                    if (now.colour != before.colour)
                        made += "{\\c" + tag_colour(*now.colour) + "}";
                    if (now.face != before.face)
                        made += "{\\fn" + *now.face + "}";
                    // Pushed even when nothing changed, so that each closing tag takes off its own
                    // entry.
                    fonts.push_back(now);
                } else if (equal_nocase(word, "font") && closing) {
                    // A closing tag with nothing open compares two empty states and writes
                    // nothing, but is still taken out of the text.
                    const Font now = fonts.empty() ? Font{} : fonts.back();
                    if (!fonts.empty())
                        fonts.pop_back();
                    const Font back = fonts.empty() ? Font{} : fonts.back();
                    if (now.colour != back.colour)
                        made += back.colour ? "{\\c" + tag_colour(*back.colour) + "}" : std::string("{\\c}");
                    if (now.face != back.face)
                        made += back.face ? "{\\fn" + *back.face + "}" : std::string("{\\fn}");
                } else {
                    known = false; // "<3", "<sigh>": text
                }
                if (known) {
                    out += made;
                    line.remove_prefix(close + 1);
                    continue;
                }
            }
            // The search starts at 1, so at least one character goes even when the line opens with
            // a "<" or "{" that is no tag or block; from 0 the loop would stand still.
            const size_t next = line.find_first_of("<{", 1);
            append_escaped(out, line.substr(0, next));
            line = next == std::string_view::npos ? std::string_view() : line.substr(next);
        }
    }
    return out;
}

TextTrack read_srt(std::string_view text, const SubtitleStyle& style)
{
    TextTrack track;
    track.format = TextFormat::srt;
    track.header = default_header(style);
    Problems problems;
    std::vector<Cue> cues;
    // Views of `text`, each trimmed, so a line of blanks ends a cue too. The index plus 1 is the
    // line number in the file.
    std::vector<std::string_view> lines;
    while (!text.empty())
        lines.push_back(trimmed(next_line(text)));
    const auto timing_at = [&](size_t k, int64_t& start, int64_t& end) {
        return k < lines.size() && parse_timing(lines[k], start, end);
    };
    size_t skipped = 0, first_skipped = 0;
    for (size_t k = 0; k < lines.size();) {
        if (lines[k].empty()) {
            ++k;
            continue;
        }
        int64_t start = 0, end = 0;
        size_t timing = k;
        if (all_digits(lines[k]) && timing_at(k + 1, start, end))
            timing = k + 1;
        else if (!timing_at(k, start, end)) {
            // After a number, the line below it is the one searched for an arrow, so the message
            // names the unreadable timing and not the number.
            const size_t at = all_digits(lines[k]) && k + 1 < lines.size() ? k + 1 : k;
            if (lines[at].find("-->") != std::string_view::npos)
                problems.add("line " + std::to_string(at + 1) + ": the timing \"" + std::string(lines[at]) +
                             "\" cannot be read: the cue is left out");
            else if (skipped++ == 0)
                first_skipped = k + 1;
            // Up to the next blank line.
            while (k < lines.size() && !lines[k].empty())
                ++k;
            continue;
        }
        // The text: up to a blank line, or to the next cue where a file
        // leaves out the blank line.
        size_t to = timing + 1;
        int64_t s = 0, e = 0;
        // A line of digits such as "42" stays text unless a timing follows it. `to` starts past
        // the timing line, so the outer loop moves on each time.
        while (to < lines.size() && !lines[to].empty() && !timing_at(to, s, e) &&
               !(all_digits(lines[to]) && timing_at(to + 1, s, e)))
            ++to;
        std::string joined;
        for (size_t j = timing + 1; j < to; ++j)
            joined.append(lines[j]).append(j + 1 < to ? "\n" : "");
        // A cue without text is dropped without a problem line.
        if (!joined.empty()) {
            Cue c;
            c.start_ms = start;
            c.end_ms = end;
            c.line = timing + 1;
            c.text = srt_text_to_ass(joined);
            cues.push_back(std::move(c));
        }
        k = to;
    }
    if (skipped > 0)
        problems.add(std::to_string(skipped) + (skipped == 1 ? " block" : " blocks") +
                     " without a cue timing (the first at line " + std::to_string(first_skipped) + ") left out");
    add_cues(track, std::move(cues), true, problems);
    // Comes last, since add_cues may still add lines.
    problems.finish(track.problems);
    return track;
}

} // namespace velmora::textsub
