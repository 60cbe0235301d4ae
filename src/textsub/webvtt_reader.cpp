// WebVTT: a "WEBVTT" line, then cues of an optional identifier, a timing
// line with its settings and the payload. Its tags (<i>, <b>, <u>, <c> with
// a colour class, voice spans) become ASS override tags or plain text, its
// entities characters, and the settings that place a cue (line, position,
// align) \an and \pos on the default style's 1920x1080 play area.

#include "textsub/reader_parts.h"
#include "textsub/text_readers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace velmora::textsub {

using namespace parts;

namespace {

// The play area and the default style's measures, which default_header
// writes and the cue settings are placed on.
constexpr int kPlayWidth = 1920, kPlayHeight = 1080;
// With the play area above these come to 60, 192 and 54 pixels.
constexpr int kDefaultSize = kPlayHeight / 18, kDefaultSideMargin = kPlayWidth / 10, kDefaultMargin = kPlayHeight / 20;

// Appends c as one to four bytes of UTF-8; 0xE9 gives C3 A9. Zero, surrogates and values past
// 0x10FFFF become U+FFFD, which keeps a numeric entity from putting a NUL or malformed UTF-8 into
// the script.
void put_utf8(std::string& out, uint32_t c)
{
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// "&amp;" and its kind at the start of `s`: the text it stands for and its
// length; none for an "&" that begins no entity.
std::optional<std::pair<std::string, size_t>> entity(std::string_view s)
{
    const size_t semicolon = s.find(';');
    // The longest numeric forms in range, "&#x10FFFF;" and "&#1114111;", have their semicolon at
    // index 9; the limit keeps a plain "&" from being matched with a semicolon far along the line.
    if (semicolon == std::string_view::npos || semicolon > 10)
        return std::nullopt;
    const std::string_view name = s.substr(1, semicolon - 1);
    static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
        {"amp", "&"},
        {"lt", "<"},
        {"gt", ">"},
        {"quot", "\""},
        {"apos", "'"},
        {"nbsp", "\\h"},
        {"lrm", "\xE2\x80\x8E"},
        {"rlm", "\xE2\x80\x8F"},
    };
    for (const auto& [n, v] : kNamed)
        if (name == n)
            return std::pair{std::string(v), semicolon + 1};
    // For "&#65;" the semicolon is at 4, the name is "#65", and the result is "A" with length 5.
    // from_chars knows no "x" prefix, so that is cut off before a hex number.
    if (name.size() >= 2 && name[0] == '#') {
        const bool hex = name[1] == 'x' || name[1] == 'X';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        uint32_t v = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), v, hex ? 16 : 10);
        if (error != std::errc() || end != digits.data() + digits.size() || digits.empty())
            return std::nullopt;
        std::string out;
        put_utf8(out, v);
        return std::pair{out, semicolon + 1};
    }
    return std::nullopt;
}

// A number with an optional "%" ("10%", "-1", "50.5%").
struct Amount {
    double value = 0;
    bool percent = false;
};
// None for an empty text, for trailing characters and for a percentage outside 0 to 100. A plain
// number may be negative, as a negative "line" counts from the bottom.
std::optional<Amount> amount(std::string_view s)
{
    Amount a;
    if (!s.empty() && s.back() == '%') {
        a.percent = true;
        s.remove_suffix(1);
    }
    if (s.empty())
        return std::nullopt;
    // strtod needs a terminated string, which a view into the settings is not. It also takes "inf"
    // and "nan", so the result is checked to be finite.
    std::string text(s);
    char* end = nullptr;
    a.value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(a.value))
        return std::nullopt;
    if (a.percent && (a.value < 0 || a.value > 100))
        return std::nullopt;
    return a;
}

enum class Anchor { start, middle, end };

// \an of a horizontal and a vertical anchor (vertical: start = top).
int an_of(Anchor horizontal, Anchor vertical)
{
    // \an numbers the places like a numeric keypad, 1 to 3 along the bottom and 7 to 9 along the
    // top: middle and end give 0 + 2 = 2, start and start 6 + 1 = 7.
    const int column = horizontal == Anchor::start ? 1 : horizontal == Anchor::middle ? 2 : 3;
    const int row = vertical == Anchor::end ? 0 : vertical == Anchor::middle ? 3 : 6;
    return row + column;
}

} // namespace

// The values of the Style line stand in the order of its Format line, so a change to one needs the
// same change in the other. The font goes in as it is; parse_subtitle_style splits at commas and
// so gives no name with one, which would shift the fields after it. webvtt_cue_to_ass counts on
// Alignment 2, bottom centre, when it writes no \an.
std::string default_header(const SubtitleStyle& style)
{
    const int size = style.size.value_or(kDefaultSize);
    const int margin = style.margin.value_or(kDefaultMargin);
    // White on a black outline of a twentieth of the letters' height and a
    // faint shadow; smart wrapping within a tenth of the width each side,
    // so that a line of some 45 letters still fits and two lines hold a cue.
    const int outline = std::max(1, size / 20);
    return "[Script Info]\n"
           "ScriptType: v4.00+\n"
           "PlayResX: " +
           std::to_string(kPlayWidth) + "\nPlayResY: " + std::to_string(kPlayHeight) +
           "\nWrapStyle: 0\nScaledBorderAndShadow: yes\n\n[V4+ Styles]\n"
           "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
           "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
           "MarginL, MarginR, MarginV, Encoding\n"
           "Style: Default," +
           style.font.value_or("DejaVu Sans") + "," + std::to_string(size) + "," +
           style_colour(style.colour.value_or(0xFFFFFF)) + ",&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1," +
           std::to_string(outline) + ",1,2," + std::to_string(kDefaultSideMargin) + "," +
           std::to_string(kDefaultSideMargin) + "," + std::to_string(margin) +
           ",1\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
}

// The settings are read first, as the override block that places the cue stands ahead of its text.
// style serves only to measure line numbers and has to be the one given to default_header, or the
// lines would be spaced for another font size.
std::string webvtt_cue_to_ass(std::string_view payload, std::string_view settings, const SubtitleStyle& style)
{
    // Where the cue goes: \an and, when line or position name a place, \pos.
    Anchor align = Anchor::middle;
    std::optional<Anchor> position_align, line_align;
    std::optional<Amount> line, position;
    // Takes one setting per round, such as "line:10%,end": key "line", value "10%", suffix "end".
    // One without a colon or with an unknown key is passed over.
    while (!settings.empty()) {
        const size_t space = settings.find_first_of(" \t");
        const std::string_view setting = settings.substr(0, space);
        settings = space == std::string_view::npos ? std::string_view() : trimmed(settings.substr(space));
        const size_t colon = setting.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view key = setting.substr(0, colon);
        std::string_view value = setting.substr(colon + 1);
        std::string_view suffix;
        if (const size_t comma = value.find(','); comma != std::string_view::npos) {
            suffix = value.substr(comma + 1);
            value = value.substr(0, comma);
        }
        if (key == "align") {
            align = value == "start" || value == "left"  ? Anchor::start
                    : value == "end" || value == "right" ? Anchor::end
                                                         : Anchor::middle;
        } else if (key == "line" && value != "auto") {
            line = amount(value);
            if (suffix == "center" || suffix == "middle")
                line_align = Anchor::middle;
            else if (suffix == "end")
                line_align = Anchor::end;
        } else if (key == "position" && value != "auto") {
            position = amount(value);
            if (position && !position->percent)
                position.reset();
            if (suffix == "line-left")
                position_align = Anchor::start;
            else if (suffix == "center")
                position_align = Anchor::middle;
            else if (suffix == "line-right")
                position_align = Anchor::end;
        }
    }
    std::string out;
    // Without an anchor of its own the position takes the one of align, so "position:10%
    // align:start" makes x = 192 the text's left edge.
    const Anchor horizontal = position_align.value_or(align);
    // With no place named the style's margins and bottom-centre alignment hold, so only another
    // align needs a tag: align:start gives {\an1}.
    if (!line && !position) {
        if (align != Anchor::middle)
            out += "{\\an" + std::to_string(an_of(align, Anchor::end)) + "}";
    } else {
        const int size = style.size.value_or(kDefaultSize);
        const int margin = style.margin.value_or(kDefaultMargin);
        const double line_height = size * 1.2;
        double x = horizontal == Anchor::start ? kDefaultSideMargin
                   : horizontal == Anchor::end ? kPlayWidth - kDefaultSideMargin
                                               : kPlayWidth / 2;
        if (position)
            x = position->value * kPlayWidth / 100;
        double y = kPlayHeight - margin;
        Anchor vertical = Anchor::end;
        if (line && line->percent) {
            // line:10% alone gives y = 108 and puts the cue's top there: {\an8\pos(960,108)}.
            y = line->value * kPlayHeight / 100;
            vertical = line_align.value_or(Anchor::start);
        } else if (line && line->value >= 0) {
            // Line n from the top, lines a font's height and a fifth apart.
            y = std::min<double>(margin + std::floor(line->value) * line_height, kPlayHeight);
            vertical = Anchor::start;
        } else if (line) {
            // Line -1 is the lowest and stays on the margin at 1026, -2 lies 72 higher at 954. The
            // vertical anchor stays at the end, so a cue of several lines grows upwards.
            y = std::max<double>(kPlayHeight - margin - (std::floor(-line->value) - 1) * line_height, 0);
        }
        out += "{\\an" + std::to_string(an_of(horizontal, vertical)) + "\\pos(" + std::to_string(std::lround(x)) + "," +
               std::to_string(std::lround(y)) + ")}";
    }

    // The payload: tags, entities, lines.
    std::vector<std::optional<uint32_t>> colours; // what each open <c> set
    bool first_line = true;
    while (!payload.empty()) {
        std::string_view text = next_line(payload);
        if (!first_line)
            out += "\\N";
        first_line = false;
        while (!text.empty()) {
            if (text.front() == '<') {
                // The line was cut off first, so a tag has to close on its own line; a "<" with no
                // ">" after it is shown as text with the rest of the line.
                const size_t close = text.find('>');
                if (close == std::string_view::npos) {
                    append_escaped(out, text);
                    break;
                }
                const std::string_view tag = text.substr(1, close - 1);
                text.remove_prefix(close + 1);
                const bool closing = !tag.empty() && tag.front() == '/';
                const std::string_view body = closing ? tag.substr(1) : tag;
                const std::string_view name = body.substr(0, body.find_first_of(" \t."));
                if (name == "i" || name == "b" || name == "u") {
                    out += std::string("{\\") + name[0] + (closing ? "0}" : "1}");
                } else if (name == "c") {
                    if (closing) {
                        if (!colours.empty()) {
                            const bool set = colours.back().has_value();
                            colours.pop_back();
                            std::optional<uint32_t> back;
                            // Finds the innermost span still open that has a colour: closing .cyan
                            // inside .yellow brings yellow back. With none left, {\c} alone
                            // returns to the style's colour.
                            for (const auto& c : colours)
                                if (c)
                                    back = c;
                            if (set)
                                out += back ? "{\\c" + tag_colour(*back) + "}" : std::string("{\\c}");
                        }
                    } else {
                        // The first class that names a colour (WebVTT's own
                        // classes are colour names: .yellow, .cyan, ...).
                        std::optional<uint32_t> colour;
                        std::string_view classes = body.substr(name.size());
                        classes = classes.substr(0, classes.find_first_of(" \t"));
                        // What is left is empty or starts with a dot. For ".loud.yellow" the first
                        // round drops the dot and finds no colour in "loud", the second ends at
                        // yellow.
                        while (!colour && !classes.empty()) {
                            classes.remove_prefix(1);
                            const std::string_view c = classes.substr(0, classes.find('.'));
                            colour = parse_colour(c);
                            classes.remove_prefix(c.size());
                        }
                        // Pushed even when no class names a colour, so that a </c> takes off the
                        // entry of its own <c>.
                        colours.push_back(colour);
                        if (colour)
                            out += "{\\c" + tag_colour(*colour) + "}";
                    }
                }
                // Voice spans, <lang>, <ruby>, <rt> and timestamps: their text
                // is shown, the tag is not.
                continue;
            }
            if (text.front() == '&') {
                if (const auto e = entity(text)) {
                    // "\h" is ASS's hard space and has to reach the script as it is. Other
                    // entities go through append_escaped like plain text, since "&#123;" gives a
                    // brace, which would open an override block. Neither is searched for tags
                    // again, so "&lt;i&gt;" does not turn on italics.
                    if (e->first == "\\h")
                        out += e->first;
                    else
                        append_escaped(out, e->first);
                    text.remove_prefix(e->second);
                    continue;
                }
            }
            // Searched from 1, not 0: an "&" that begins no entity stands at the front here, and
            // finding it again would take nothing off the text and loop for ever.
            const size_t next = text.find_first_of("<&", 1);
            append_escaped(out, text.substr(0, next));
            text = next == std::string_view::npos ? std::string_view() : text.substr(next);
        }
    }
    return out;
}

// Splits the text into numbered blocks, then takes each as header, note, style or cue, with
// webvtt_cue_to_ass making the cue's text. A block that cannot be read is left out and told in the
// problems; the other cues are kept.
TextTrack read_webvtt(std::string_view text, const SubtitleStyle& style)
{
    TextTrack track;
    track.format = TextFormat::webvtt;
    track.header = default_header(style);
    Problems problems;
    // Blocks: lines without a blank one among them, each with its number.
    std::vector<std::vector<std::pair<size_t, std::string_view>>> blocks(1);
    // Blank lines are counted as well, so that the problems name the file's own line numbers.
    for (size_t number = 1; !text.empty(); ++number) {
        const std::string_view l = next_line(text);
        if (trimmed(l).empty()) {
            if (!blocks.back().empty())
                blocks.emplace_back();
        } else {
            blocks.back().emplace_back(number, l);
        }
    }
    // Blank lines at the end, or an empty text, leave an empty block; once it is gone each block
    // has a first line, which the code below takes without asking.
    if (blocks.back().empty())
        blocks.pop_back();
    const std::string_view first = blocks.empty() ? std::string_view() : blocks.front().front().second;
    if (blocks.empty() || blocks.front().front().first != 1 || !first.starts_with("WEBVTT") ||
        (first.size() > 6 && first[6] != ' ' && first[6] != '\t'))
        problems.add("the file does not begin with \"WEBVTT\": read as WebVTT all the same");
    std::vector<Cue> cues;
    bool styles_said = false, vertical_said = false;
    size_t skipped = 0, first_skipped = 0;
    for (const auto& block : blocks) {
        const std::string_view head = trimmed(block.front().second);
        // On a later line the same word may be a cue's identifier, so the line number counts too.
        if (head.starts_with("WEBVTT") && block.front().first == 1)
            continue; // the file's header
        // A blank is asked for after the word so that an identifier such as "NOTES" does not cost
        // its cue.
        if (head == "NOTE" || head.starts_with("NOTE ") || head.starts_with("NOTE\t"))
            continue;
        if (head == "STYLE" || head == "REGION") {
            if (!styles_said)
                problems.add("line " + std::to_string(block.front().first) +
                             ": the file's STYLE and REGION blocks are not applied");
            styles_said = true;
            continue;
        }
        // An identifier may come before the timing line.
        size_t timing = 0;
        if (head.find("-->") == std::string_view::npos)
            timing = 1;
        if (timing >= block.size() || block[timing].second.find("-->") == std::string_view::npos) {
            // Only counted here, so that a file with many such blocks gets one line in the
            // problems and not one for each.
            if (skipped++ == 0)
                first_skipped = block.front().first;
            continue;
        }
        const std::string_view l = trimmed(block[timing].second);
        const size_t line_number = block[timing].first;
        // For "00:01.000 --> 00:04.000 line:10%" rest is "00:04.000 line:10%", and its first blank
        // parts the end time from the settings.
        const size_t arrow = l.find("-->");
        const std::string_view rest = trimmed(l.substr(arrow + 3));
        const size_t space = rest.find_first_of(" \t");
        const std::optional<int64_t> start = parse_clock(l.substr(0, arrow), false);
        const std::optional<int64_t> end = parse_clock(rest.substr(0, space), false);
        const std::string_view settings =
            space == std::string_view::npos ? std::string_view() : trimmed(rest.substr(space));
        if (!start || !end) {
            problems.add("line " + std::to_string(line_number) + ": the timing \"" + std::string(l) +
                         "\" cannot be read: the cue is left out");
            continue;
        }
        if (settings.find("vertical:") != std::string_view::npos && !vertical_said) {
            vertical_said = true;
            problems.add("line " + std::to_string(line_number) + ": vertical cues are shown horizontally");
        }
        std::string payload;
        for (size_t k = timing + 1; k < block.size(); ++k)
            payload.append(k > timing + 1 ? "\n" : "").append(block[k].second);
        // A timing line with no text under it has nothing to show and is dropped without a word in
        // the problems.
        if (payload.empty())
            continue;
        Cue c;
        c.start_ms = *start;
        c.end_ms = *end;
        c.line = line_number;
        c.text = webvtt_cue_to_ass(payload, settings, style);
        cues.push_back(std::move(c));
    }
    if (skipped > 0)
        problems.add(std::to_string(skipped) + (skipped == 1 ? " block" : " blocks") +
                     " without a cue timing (the first at line " + std::to_string(first_skipped) + ") left out");
    // add_cues is handed the problems too, so they go to the track only after it.
    add_cues(track, std::move(cues), true, problems);
    problems.finish(track.problems);
    return track;
}

} // namespace velmora::textsub
