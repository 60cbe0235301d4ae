// ASS and SSA scripts: the header kept as libass reads it ([Script Info],
// the styles, the fonts the script carries), each Dialogue line an event.

#include "textsub/reader_parts.h"
#include "textsub/text_readers.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>

namespace velmora::textsub {

using namespace parts;

namespace {

// The standard order of an event's fields, which the chunks follow.
constexpr std::string_view kEventFormat = "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, "
                                          "Effect, Text";

// The override tags libass knows. A tag's name is the letters after "\"
// (with the digit of \1c ... \4a): the others' values begin with no letter;
// \fn and \r take a name straight after theirs.
constexpr std::string_view kKnownTags[] = {
    "1a",   "1c",   "2a",   "2c",   "3a",   "3c",    "4a",  "4c",  "a",     "alpha", "an",    "b",     "be",
    "blur", "bord", "c",    "clip", "fade", "fad",   "fax", "fay", "fe",    "frx",   "fry",   "frz",   "fr",
    "fs",   "fscx", "fscy", "fsp",  "i",    "iclip", "k",   "K",   "kf",    "ko",    "kt",    "move",  "org",
    "p",    "pbo",  "pos",  "q",    "s",    "shad",  "t",   "u",   "xbord", "xshad", "ybord", "yshad",
};

// Compares whole names, except for the two tags whose value may itself start with letters. For
// those the caller's scan runs on into the value, so \fnArial arrives as "fnArial" and \rTitle as
// "rTitle", and only the prefix can be tested. Case counts: \k and \K are separate entries.
bool known_tag(std::string_view name)
{
    if (name.starts_with("fn") || name.starts_with("r"))
        return true;
    return std::find(std::begin(kKnownTags), std::end(kKnownTags), name) != std::end(kKnownTags);
}

// Kept once per tag name in a map, so a tag used in a hundred lines gives one problem with a
// count, and the problems come out in the order of the names.
struct UnknownTag {
    size_t count = 0;
    size_t first_line = 0; // or, for a track of events, the first one's start in ms
};

// The tags of the override blocks of `text` libass does not know.
void find_unknown_tags(std::string_view text, size_t line, std::map<std::string, UnknownTag>& unknown)
{
    size_t at = 0;
    while ((at = text.find('{', at)) != std::string_view::npos) {
        const size_t end = text.find('}', at);
        // A block that is never closed runs to the end of the text; its tags are still looked at
        // before the loop stops below.
        const std::string_view block =
            text.substr(at + 1, end == std::string_view::npos ? std::string_view::npos : end - at - 1);
        // Every backslash starts a tag, wherever it stands, so tags nested in the brackets of
        // \t(...) are checked too. For "{\i1\foo2}" the names found are "i" and "foo", and only
        // "foo" is recorded.
        for (size_t k = block.find('\\'); k != std::string_view::npos; k = block.find('\\', k + 1)) {
            size_t n = k + 1;
            // One leading digit from 1 to 4 belongs to the name: "\1c&HFF&" gives "1c", since the
            // letters end at "&". In "\b1" the digit follows the letter and is left out as the
            // value.
            if (n < block.size() && block[n] >= '1' && block[n] <= '4')
                ++n;
            while (n < block.size() && ((block[n] >= 'a' && block[n] <= 'z') || (block[n] >= 'A' && block[n] <= 'Z')))
                ++n;
            const std::string_view name = block.substr(k + 1, n - k - 1);
            // A backslash with no name after it, such as the first of two in a row, is no tag and
            // is not counted.
            if (name.empty() || known_tag(name))
                continue;
            UnknownTag& u = unknown[std::string(name)];
            if (u.count++ == 0)
                u.first_line = line;
        }
        if (end == std::string_view::npos)
            break;
        at = end + 1;
    }
}

// [Fonts]: each font a "fontname:" line and lines of its bytes, 6 bits a
// character (offset by 33), four characters three bytes.
std::vector<uint8_t> decode_font_lines(const std::string& coded)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(coded.size() * 3 / 4);
    uint32_t group = 0;
    int n = 0;
    for (char ch : coded) {
        const int v = uint8_t(ch) - 33;
        // Characters outside the 64 coded ones are skipped without ending the group, so a stray
        // one does not shift the bits of those after it.
        if (v < 0 || v > 63)
            continue;
        // The first character ends up in the highest bits: four make 24 bits, taken out below from
        // the top byte down.
        group = (group << 6) | uint32_t(v);
        if (++n == 4) {
            bytes.push_back(uint8_t(group >> 16));
            bytes.push_back(uint8_t(group >> 8));
            bytes.push_back(uint8_t(group));
            group = 0;
            n = 0;
        }
    }
    // A short last group: two characters one byte, three two.
    if (n == 2) {
        // Two characters hold 12 bits, of which the lowest 4 are padding: "5A" has the values 20
        // and 32, the group is 20 * 64 + 32 = 1312, and 1312 >> 4 gives the byte 82. Three hold 18
        // bits with 2 of padding. A single leftover character has only 6 bits, too few for a byte,
        // and adds nothing.
        bytes.push_back(uint8_t(group >> 4));
    } else if (n == 3) {
        bytes.push_back(uint8_t(group >> 10));
        bytes.push_back(uint8_t(group >> 2));
    }
    return bytes;
}

// The section the current line belongs to; "none" holds until the first section heading, and lines
// before it are ignored.
enum class Section { none, script_info, styles, events, fonts, other };

struct EventFields {
    std::vector<std::string> names; // of the Format line, lower case
};

// Changes ASCII letters only, so the bytes of UTF-8 characters stay as they are and the locale
// plays no part.
std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

// Gives the names in file order, since parse_dialogue matches them to values by position. "Layer,
// Start" becomes "layer" and "start"; an empty line gives no names, and a comma at the very end
// adds no empty one.
std::vector<std::string> format_fields(std::string_view line)
{
    std::vector<std::string> names;
    while (!line.empty()) {
        const size_t comma = line.find(',');
        names.push_back(lower(trimmed(line.substr(0, comma))));
        line = comma == std::string_view::npos ? std::string_view() : line.substr(comma + 1);
    }
    return names;
}

// One Dialogue line's fields (after "Dialogue:") by the Format line's names;
// the last field takes the rest of the line, commas and all.
std::optional<Cue> parse_dialogue(std::string_view line, const std::vector<std::string>& names, size_t line_number,
                                  Problems& problems)
{
    Cue c;
    c.line = line_number;
    bool have_start = false, have_end = false;
    for (size_t k = 0; k < names.size(); ++k) {
        std::string_view value;
        // With the ten standard names, nine commas are used up before this point, so a text of
        // "Hello, world" stays whole. A field named Text that is not last in the Format line ends
        // at its first comma like the others.
        if (k + 1 == names.size()) {
            value = line;
            line = {};
        } else {
            const size_t comma = line.find(',');
            if (comma == std::string_view::npos) {
                problems.add("line " + std::to_string(line_number) +
                             ": the Dialogue line has fewer fields than its "
                             "Format line: left out");
                return std::nullopt;
            }
            value = line.substr(0, comma);
            line = line.substr(comma + 1);
        }
        const std::string& name = names[k];
        // Spaces at either end of the text are part of what is shown and are kept; the other
        // fields are trimmed.
        const std::string_view field = name == "text" ? value : trimmed(value);
        if (name == "start" || name == "end") {
            const std::optional<int64_t> t = parse_clock(field, false);
            if (!t) {
                problems.add("line " + std::to_string(line_number) + ": the time \"" + std::string(field) +
                             "\" cannot be read: the cue is left out");
                return std::nullopt;
            }
            (name == "start" ? c.start_ms : c.end_ms) = *t;
            (name == "start" ? have_start : have_end) = true;
        } else if (name == "layer") {
            // At most nine digits are let through, so the number fits 32 bits. Anything else,
            // including an empty field or "-1", becomes "0" rather than costing the cue.
            const bool number = !field.empty() && field.size() < 10 &&
                                std::all_of(field.begin(), field.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
            c.layer = number ? std::string(field) : "0";
        } else if (name == "style") {
            c.style = field.empty() ? "Default" : std::string(field);
        } else if (name == "name" || name == "actor") {
            c.name = field;
        } else if (name == "marginl" || name == "marginr" || name == "marginv") {
            // The same rule as for the layer, with at most five digits.
            const bool number = !field.empty() && field.size() < 6 &&
                                std::all_of(field.begin(), field.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
            (name == "marginl"   ? c.margin_l
             : name == "marginr" ? c.margin_r
                                 : c.margin_v) = number ? std::string(field) : "0";
        } else if (name == "effect") {
            c.effect = field;
        } else if (name == "text") {
            c.text = field;
        }
        // Marked (SSA) and fields of no meaning here are passed over.
    }
    // Separate flags are needed because 0 is a valid time and could not stand for a missing field.
    if (!have_start || !have_end) {
        problems.add("line " + std::to_string(line_number) +
                     ": the events' Format line names no Start or End: the "
                     "cue is left out");
        return std::nullopt;
    }
    return c;
}

} // namespace

namespace {

// `events`: the script's Dialogue lines are its events (a file); else only
// its header is read (Matroska's CodecPrivate, whose events come in blocks).
TextTrack read_script(std::string_view text, bool events)
{
    TextTrack track;
    track.format = TextFormat::ass;
    Problems problems;
    std::vector<Cue> cues;
    std::map<std::string, UnknownTag> unknown;
    // Skips the eight characters of "Format: ", leaving the standard names. Dialogue lines that
    // come before any Format line of the script are read by these.
    std::vector<std::string> names = format_fields(kEventFormat.substr(8));
    std::string script_info, styles, styles_name, font_name, font_data;
    bool graphics = false;
    Section section = Section::none;
    // Closes the font being collected. It runs at each section heading, at each "fontname:" line
    // and after the last line, and does no harm when no font is open; data that had no name before
    // it is dropped.
    const auto end_font = [&] {
        if (!font_name.empty())
            track.fonts.push_back(FontAttachment{font_name, decode_font_lines(font_data)});
        font_name.clear();
        font_data.clear();
    };
    size_t line_number = 0;
    while (!text.empty()) {
        const std::string_view raw = next_line(text);
        ++line_number;
        const std::string_view line = trimmed(raw);
        if (line.empty())
            continue;
        if (line.front() == '[' && line.back() == ']') {
            end_font();
            const std::string name = lower(line);
            if (name == "[script info]") {
                section = Section::script_info;
            } else if (name == "[v4+ styles]" || name == "[v4 styles]" || name == "[v4 styles+]") {
                section = Section::styles;
                if (name == "[v4 styles]")
                    track.format = TextFormat::ssa;
                // The heading is rewritten in one of two spellings for the header, so "[V4
                // Styles+]" goes out as "[V4+ Styles]". With several style sections the last one's
                // heading stands over all their lines.
                styles_name = name == "[v4 styles]" ? "[V4 Styles]" : "[V4+ Styles]";
            } else if (name == "[events]") {
                section = Section::events;
            } else if (name == "[fonts]") {
                section = Section::fonts;
            } else {
                graphics = graphics || name == "[graphics]";
                section = Section::other; // editors' sections: nothing a player shows
            }
            continue;
        }
        switch (section) {
        case Section::script_info:
            if (line.front() != ';' && !line.starts_with("!:"))
                script_info.append(line).append("\n");
            break;
        // Style lines go out with their own Format line, so the script's order of style fields is
        // kept, unlike that of the events.
        case Section::styles: styles.append(line).append("\n"); break;
        case Section::events:
            if (starts_with_nocase(line, "format:")) {
                // Applies to the Dialogue lines after it; those already read keep the order they
                // were read by.
                names = format_fields(line.substr(7));
            } else if (events && starts_with_nocase(line, "dialogue:")) {
                // Taken from the raw line, not the trimmed one, so that spaces at the end of the
                // text survive. Just one space after the colon is dropped; the first colon is the
                // one of "Dialogue:".
                std::string_view rest = raw.substr(raw.find(':') + 1);
                if (!rest.empty() && rest.front() == ' ')
                    rest.remove_prefix(1);
                if (std::optional<Cue> c = parse_dialogue(rest, names, line_number, problems)) {
                    find_unknown_tags(c->text, line_number, unknown);
                    cues.push_back(std::move(*c));
                }
            }
            break;
        case Section::fonts:
            if (starts_with_nocase(line, "fontname:")) {
                end_font();
                font_name = trimmed(line.substr(9));
            } else {
                // The lines are joined first and decoded in end_font, because a group of four
                // characters may run across a line end.
                font_data.append(line);
            }
            break;
        case Section::none:
        case Section::other: break;
        }
    }
    end_font();
    if (styles.empty())
        problems.add("the script has no styles: libass's default style is used");
    if (graphics)
        problems.add("the script's [Graphics] are not shown");
    for (const auto& [name, u] : unknown)
        problems.add("the override tag \\" + name + " (" + std::to_string(u.count) +
                     (u.count == 1 ? " time, at line " : " times, the first at line ") + std::to_string(u.first_line) +
                     ") is none libass knows: it has no effect");
    if (events)
        add_cues(track, std::move(cues), false, problems);
    // The header is built anew from the collected parts. Its events' Format line is the standard
    // one whatever order the script used, because the renderer gives libass this header first and
    // then chunks in that fixed order. The fonts are not in it: they travel in track.fonts.
    track.header = "[Script Info]\n" + script_info + "\n" + (styles_name.empty() ? "[V4+ Styles]" : styles_name) +
                   "\n" + styles + "\n[Events]\n" + std::string(kEventFormat) + "\n";
    problems.finish(track.problems);
    return track;
}

} // namespace

TextTrack read_ass(std::string_view text) { return read_script(text, true); }

// Dialogue lines in the header are passed over, so the track comes back without events; its
// styles, fonts and problems are filled as for a file.
TextTrack read_ass_header(std::string_view codec_private) { return read_script(codec_private, false); }

// Drops events without duration, sorts the rest by start, then looks for overlaps and unknown
// tags. The order matters: the overlap test below compares each start with the ends seen so far,
// which only works on sorted events.
void finish_events(TextTrack& track)
{
    Problems problems;
    const bool timed_text = track.format == TextFormat::srt || track.format == TextFormat::webvtt;
    const auto no_time = [](const TextEvent& e) { return e.duration_ms <= 0; };
    if (const size_t n = size_t(std::count_if(track.events.begin(), track.events.end(), no_time)); n > 0) {
        // Found and put into the message before the erase, which would invalidate the iterator.
        const auto first = std::find_if(track.events.begin(), track.events.end(), no_time);
        problems.add(std::to_string(n) + (n == 1 ? " cue lasts" : " cues last") + " no time (the first at " +
                     clock_text(first->start_ms) + "): left out");
        track.events.erase(std::remove_if(track.events.begin(), track.events.end(), no_time), track.events.end());
    }
    const auto by_start = [](const TextEvent& a, const TextEvent& b) { return a.start_ms < b.start_ms; };
    // For starts of 1000, 3000 and 2000 this points at the 2000. The message has to be built
    // before sorting, after which the same position holds another event. Other formats are sorted
    // too, but without a problem being noted.
    if (const auto out_of_order = std::is_sorted_until(track.events.begin(), track.events.end(), by_start);
        out_of_order != track.events.end()) {
        if (timed_text)
            problems.add("the cues are not in time order (the first out of order at " +
                         clock_text(out_of_order->start_ms) + "): sorted");
        // Stable, so events with the same start keep their order.
        std::stable_sort(track.events.begin(), track.events.end(), by_start);
    }
    size_t overlaps = 0;
    int64_t first_overlap = 0, shown_until = std::numeric_limits<int64_t>::min();
    std::map<std::string, UnknownTag> unknown;
    for (const TextEvent& e : track.events) {
        // Starting exactly when the earlier ones end is no overlap. The count goes up only when
        // the first test holds, so first_overlap is set once.
        if (e.start_ms < shown_until && overlaps++ == 0)
            first_overlap = e.start_ms;
        // The latest end so far, not the end of the previous event: with 0-5000, 1000-2000 and
        // 3000-4000 ms, the third overlaps the first although the second is over, and the count is
        // 2.
        shown_until = std::max(shown_until, e.start_ms + e.duration_ms);
        std::string_view text = e.chunk;
        // Steps over the eight fields before the text by their commas; commas in the text itself
        // are left alone. A chunk with fewer commas leaves an empty text and so no tags.
        for (int field = 0; field < 8 && !text.empty(); ++field) {
            const size_t comma = text.find(',');
            text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        }
        // Here the place recorded is the start time, turned back into int64_t for the message.
        find_unknown_tags(text, size_t(e.start_ms), unknown);
    }
    if (timed_text && overlaps > 0)
        problems.add(std::to_string(overlaps) + (overlaps == 1 ? " cue overlaps" : " cues overlap") +
                     " the one before (the first at " + clock_text(first_overlap) + "): they are shown together");
    for (const auto& [name, u] : unknown)
        problems.add("the override tag \\" + name + " (" + std::to_string(u.count) +
                     (u.count == 1 ? " time, at " : " times, the first at ") + clock_text(int64_t(u.first_line)) +
                     ") is none libass knows: it has no effect");
    if (track.events.empty())
        problems.add("the track holds no cues");
    problems.finish(track.problems);
}

// Writes a chunk in the field order finish_events steps over: read order, layer, style, name,
// three margins, effect, text. For 3, "Hi" and "Default" it gives "3,0,Default,,0,0,0,,Hi". The
// style name must hold no comma, or the fields after it would shift; the text may.
std::string event_chunk(int64_t read_order, std::string_view ass_text, std::string_view style_name)
{
    std::string chunk = std::to_string(read_order) + ",0,";
    chunk.append(style_name).append(",,0,0,0,,").append(ass_text);
    return chunk;
}

} // namespace velmora::textsub
