// STAND-IN for the text subtitle readers (see core_half.h): UTF-8 SRT, ASS
// and WebVTT read plainly, enough for the inputs, job and disc around them.

#include "textsub_stub/core_half.h"

#include "common/error.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace velmora::textsub {

namespace {

// The local static is built on the first call, so a caller that runs during static initialisation
// still finds a constructed slot. The setter and the getter both go through it and share one
// factory for the whole program.
TextRendererFactory& factory_slot()
{
    static TextRendererFactory factory;
    return factory;
}

// Header for tracks that bring none of their own (SRT and WebVTT). Its one style is named Default
// because chunk() writes that name into each event; rename one and the other must follow.
constexpr const char* kDefaultHeader = "[Script Info]\n"
                                       "ScriptType: v4.00+\n"
                                       "PlayResX: 1920\n"
                                       "PlayResY: 1080\n"
                                       "ScaledBorderAndShadow: yes\n"
                                       "\n"
                                       "[V4+ Styles]\n"
                                       "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
                                       "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, "
                                       "ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
                                       "MarginR, MarginV, Encoding\n"
                                       "Style: Default,DejaVu Sans,60,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,"
                                       "0,0,0,0,100,100,0,0,1,3,0,2,120,120,50,1\n"
                                       "\n"
                                       "[Events]\n"
                                       "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, "
                                       "Text\n";

// Changes ASCII letters only, independent of locale, so the bytes of multi-byte UTF-8 characters
// pass through untouched.
std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

// SRT/WebVTT cue text as ASS event text: line breaks, and the i/b/u tags.
std::string ass_text(const std::string& cue)
{
    // The closing bracket is part of each key, so "<b>" does not match the start of "<br>". An
    // opening font tag is not listed and is dropped further down, while its closing tag resets the
    // colour to the style's.
    static constexpr std::pair<const char*, const char*> kTags[] = {
        {"<i>", "{\\i1}"}, {"</i>", "{\\i0}"}, {"<b>", "{\\b1}"},   {"</b>", "{\\b0}"},
        {"<u>", "{\\u1}"}, {"</u>", "{\\u0}"}, {"</font>", "{\\c}"}};
    std::string out;
    // The loop header has no increment: each branch moves i on by the length of what it consumed,
    // and a branch that forgot to would loop forever.
    for (size_t i = 0; i < cue.size();) {
        if (cue[i] == '\r') {
            ++i;
            continue;
        }
        if (cue[i] == '\n') {
            out += "\\N";
            ++i;
            continue;
        }
        bool tag = false;
        // Compares without regard to case, so "<I>" works like "<i>". Near the end of the cue
        // substr gives a shorter piece, which simply fails to match.
        for (const auto& [from, to] : kTags)
            if (lower(cue.substr(i, std::char_traits<char>::length(from))) == from) {
                out += to;
                i += std::char_traits<char>::length(from);
                tag = true;
                break;
            }
        if (tag)
            continue;
        // "<c.yellow>Hi</c>" comes out as "Hi". A "<" with no ">" after it is ordinary text and
        // falls through to be copied.
        if (cue[i] == '<') {
            const size_t end = cue.find('>', i);
            if (end != std::string::npos) {
                i = end + 1; // another tag: its text is kept, the tag dropped
                continue;
            }
        }
        out += cue[i++];
    }
    return out;
}

// Builds the event layout Matroska uses for ASS: read order, layer, style, name, three margins,
// effect, text, without the times. chunk(4, "Hi") gives "4,0,Default,,0,0,0,,Hi". The text comes
// last, so commas in it need no escaping.
std::string chunk(size_t read_order, const std::string& text)
{
    return std::to_string(read_order) + ",0,Default,,0,0,0,," + text;
}

// "00:01:02,345" or "01:02.345" in ms; none when it is not a time.
std::optional<int64_t> cue_time(std::string s)
{
    int h = 0, m = 0, sec = 0, ms = 0;
    // SRT writes a comma before the milliseconds and WebVTT a dot; with one form the patterns
    // below serve both.
    std::replace(s.begin(), s.end(), ',', '.');
    // The count of converted fields tells the forms apart. "00:01:02,345" fills four and gives
    // 62345. "01:02.345" stops this pattern at the dot after two, and the shorter one then rereads
    // m, sec and ms from the start. Hours are widened first so that the products do not overflow
    // int.
    if (std::sscanf(s.c_str(), "%d:%d:%d.%d", &h, &m, &sec, &ms) == 4)
        return ((int64_t(h) * 60 + m) * 60 + sec) * 1000 + ms;
    if (std::sscanf(s.c_str(), "%d:%d.%d", &m, &sec, &ms) == 3)
        return (int64_t(m) * 60 + sec) * 1000 + ms;
    return std::nullopt;
}

// "0:00:01.50" (ASS centiseconds) in ms.
std::optional<int64_t> ass_time(const std::string& s)
{
    int h = 0, m = 0, sec = 0, cs = 0;
    if (std::sscanf(s.c_str(), "%d:%d:%d.%d", &h, &m, &sec, &cs) != 4)
        return std::nullopt;
    // One centisecond is 10 ms, so "0:00:01.50" gives 1000 + 500 = 1500.
    return ((int64_t(h) * 60 + m) * 60 + sec) * 1000 + int64_t(cs) * 10;
}

// Looks for lines holding an arrow and takes the lines up to the next blank one as the cue's text.
// Counters, identifiers and the WEBVTT line hold no arrow and are passed over, so SRT and WebVTT
// share this loop.
void read_cues(const std::string& text, TextTrack& track)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // getline leaves the '\r' of a CRLF ending in place. The same removal in the inner loop
        // matters more: without it a blank line would not be empty and would not end the cue.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t arrow = line.find("-->");
        if (arrow == std::string::npos)
            continue;
        // Keeps only the word after the arrow, so WebVTT settings behind the end time, as in
        // "00:05.000 align:start", are cut off. With nothing but spaces there the text becomes
        // empty and cue_time gives none.
        std::string end_text = line.substr(arrow + 3);
        end_text.erase(0, end_text.find_first_not_of(' '));
        end_text = end_text.substr(0, end_text.find(' '));
        const auto start = cue_time(line.substr(0, arrow));
        const auto end = cue_time(end_text);
        std::string cue;
        // The text is consumed before the times are judged, so that the lines of a rejected cue
        // are not searched for an arrow.
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty())
                break;
            cue += (cue.empty() ? "" : "\n") + line;
        }
        if (!start || !end || *end <= *start) {
            track.problems.push_back("a cue whose time cannot be read, or that ends before it starts, is left out");
            continue;
        }
        // The read order is the number of events kept so far, so cues left out leave no gap in the
        // numbering.
        track.events.push_back({*start, *end - *start, chunk(track.events.size(), ass_text(cue))});
    }
}

void read_ass(const std::string& text, TextTrack& track)
{
    const size_t events = text.find("[Events]");
    // Without an [Events] section find gives npos and the whole text becomes the header. The
    // section is then written anew with a fixed Format line, so the file's own one is not carried
    // over.
    track.header = text.substr(0, events);
    track.header += "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
    // Must come before the substr below, which would throw for npos.
    if (events == std::string::npos)
        return;
    std::istringstream in(text.substr(events));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("Dialogue:", 0) != 0)
            continue;
        std::vector<std::string> fields;
        size_t at = line.find(':') + 1;
        while (at < line.size() && line[at] == ' ')
            ++at;
        // Splits at the first nine commas only. The tenth field is the text, which starts at "at"
        // and may hold commas itself.
        for (int k = 0; k < 9; ++k) {
            const size_t comma = line.find(',', at);
            if (comma == std::string::npos)
                break;
            fields.push_back(line.substr(at, comma - at));
            at = comma + 1;
        }
        if (fields.size() < 9)
            continue;
        const auto start = ass_time(fields[1]), end = ass_time(fields[2]);
        if (!start || !end || *end <= *start)
            continue;
        // Turns the line into the layout of chunk(): a read order goes in front and the two times
        // move to the event. As the first event, "Dialogue:
        // 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,Hi, you" becomes "0,0,Default,,0,0,0,,Hi, you"
        // with start 1000 and duration 1500.
        std::string c = std::to_string(track.events.size()) + "," + fields[0];
        for (size_t k = 3; k < 9; ++k)
            c += "," + fields[k];
        track.events.push_back({*start, *end - *start, c + "," + line.substr(at)});
    }
}

} // namespace

void set_text_renderer_factory(TextRendererFactory factory) { factory_slot() = std::move(factory); }
// Refers to the slot itself, so a reference kept by a caller shows a factory that is set later.
const TextRendererFactory& text_renderer_factory() { return factory_slot(); }

std::optional<TextFormat> side_file_format(const std::string& path)
{
    const std::string extension = lower(std::filesystem::path(path).extension().string());
    if (extension == ".srt")
        return TextFormat::srt;
    if (extension == ".ass")
        return TextFormat::ass;
    if (extension == ".ssa")
        return TextFormat::ssa;
    if (extension == ".vtt")
        return TextFormat::webvtt;
    return std::nullopt;
}

TextTrack read_subtitle_file(const std::string& path, const std::string&)
{
    const std::optional<TextFormat> format = side_file_format(path);
    // Decided by name before the file is opened, so a wrong extension is reported even if no such
    // file exists.
    if (!format)
        throw Error("not a subtitle file (.srt, .ass, .ssa, .vtt)");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Error("cannot be read");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find('\0') != std::string::npos)
        throw Error("not a text file (it holds NUL bytes)");
    // A UTF-8 byte order mark would otherwise stay at the front of the ASS header or of the first
    // line.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        text.erase(0, 3);
    TextTrack track;
    track.format = *format;
    if (*format == TextFormat::ass || *format == TextFormat::ssa) {
        read_ass(text, track);
    } else {
        track.header = kDefaultHeader;
        read_cues(text, track);
    }
    if (track.events.empty())
        track.problems.push_back("the file holds no cues");
    return track;
}

std::optional<TextFormat> matroska_text_format(std::string_view codec_id)
{
    if (codec_id == "S_TEXT/UTF8")
        return TextFormat::srt;
    if (codec_id == "S_TEXT/ASS")
        return TextFormat::ass;
    if (codec_id == "S_TEXT/SSA")
        return TextFormat::ssa;
    if (codec_id == "S_TEXT/WEBVTT" || codec_id == "D_WEBVTT/SUBTITLES")
        return TextFormat::webvtt;
    return std::nullopt;
}

TextTrack matroska_text_track(TextFormat format, const std::vector<uint8_t>& codec_private,
                              const std::vector<MatroskaCue>& cues)
{
    TextTrack track;
    track.format = format;
    const bool ass = format == TextFormat::ass || format == TextFormat::ssa;
    // For ASS and SSA the codec private data is the script header and the blocks are already in
    // event layout, so both are taken as they are. Other formats get the default header, and their
    // cues are converted and numbered here.
    track.header = ass ? std::string(codec_private.begin(), codec_private.end()) : std::string(kDefaultHeader);
    for (const MatroskaCue& cue : cues)
        track.events.push_back(
            {cue.start_ms, cue.duration_ms, ass ? cue.data : chunk(track.events.size(), ass_text(cue.data))});
    return track;
}

std::string language_from_file_name(const std::string& path)
{
    static constexpr std::pair<const char*, const char*> kNames[] = {
        {"en", "eng"},     {"english", "eng"}, {"de", "deu"},      {"german", "deu"},  {"fr", "fra"},
        {"french", "fra"}, {"es", "spa"},      {"spanish", "spa"}, {"it", "ita"},      {"italian", "ita"},
        {"nl", "nld"},     {"dutch", "nld"},   {"ja", "jpn"},      {"japanese", "jpn"}};
    // Takes off the format's extension, so that the next extension is the language part:
    // "film.de.srt" leaves "film.de", then "de", then "deu". "film.srt" has no second extension
    // and gives "".
    const std::filesystem::path stem = std::filesystem::path(path).stem();
    std::string part = lower(stem.extension().string());
    if (part.empty())
        return "";
    part.erase(0, 1);
    for (const auto& [name, code] : kNames)
        if (part == name)
            return code;
    // Three letters that are not in the table are taken to be a code already and returned in lower
    // case.
    if (part.size() == 3 && std::all_of(part.begin(), part.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
        return part;
    return "";
}

std::string subtitle_style_problem(const std::string&) { return ""; }
void apply_subtitle_style(TextTrack&, const std::string&) {}

} // namespace velmora::textsub
