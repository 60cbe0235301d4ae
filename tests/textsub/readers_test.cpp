// The SRT, WebVTT and ASS/SSA readers: cue times, the text as ASS override
// tags, the header libass takes, and a problem line for each kind of bad input.

#include "textsub/text_readers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace velmora::textsub;

// The chunk's Text field (after ReadOrder ... Effect).
std::string text_of(const TextEvent& e)
{
    // Skips eight commas to reach the ninth field, so a chunk must hold at least that many. In
    // "0,0,Default,,0,0,0,,A" the eighth comma is the one before "A". Later commas belong to the
    // text and stay in it, as in "Hi, you".
    size_t at = 0;
    for (int k = 0; k < 8; ++k)
        at = e.chunk.find(',', at) + 1;
    return e.chunk.substr(at);
}

// Holds only the parts of an event the case tables spell out: its times and its text. The
// defaulted comparison is what lets EXPECT_EQ compare whole vectors of them; ReadOrder, style and
// margins are left to the tests that compare the chunk itself.
struct Shown {
    int64_t start, duration;
    std::string text;
    bool operator==(const Shown&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Shown.
// Without it a failed comparison would print the raw bytes of the struct.
std::ostream& operator<<(std::ostream& o, const Shown& s)
{
    return o << s.start << "+" << s.duration << " \"" << s.text << "\"";
}

// Keeps the order of the track's events, so comparing the result with a list also checks how the
// reader sorted them.
std::vector<Shown> shown(const TextTrack& t)
{
    std::vector<Shown> out;
    for (const TextEvent& e : t.events)
        out.push_back({e.start_ms, e.duration_ms, text_of(e)});
    return out;
}

// Matches a part of a line, so a table can give just the telling words. Further problems in the
// track go unnoticed here; tests that must rule them out compare the whole list or expect it to be
// empty.
bool has_problem(const TextTrack& t, const std::string& part)
{
    for (const std::string& p : t.problems)
        if (p.find(part) != std::string::npos)
            return true;
    return false;
}

TEST(SrtReader, CuesAndTheirTagsBecomeAssEvents)
{
    // Fractions count as decimals: "01.5" is 1500 ms and "02.25" is 2250 ms, hence a duration of
    // 750. ASS colours run blue, green, red, so #FF8000 becomes &H0080FF&. Closing the inner font
    // tag writes the outer colour again and a bare \fn, as no outer face was set; closing the last
    // one leaves a bare \c, which returns to the style's colour.
    const struct {
        const char* srt;
        std::vector<Shown> events;
    } cases[] = {
        {"1\n00:00:01,000 --> 00:00:04,500\nHello\nthere\n\n2\n00:00:05,000 --> 00:00:06,000\n<i>Quiet</i> <b>now</b>\n",
         {{1000, 3500, "Hello\\Nthere"}, {5000, 1000, "{\\i1}Quiet{\\i0} {\\b1}now{\\b0}"}}},
        // No hours, "." for ",", CRLF gone already, no blank line between cues.
        {"1\n00:01.5 --> 00:02.25\nA\n2\n00:03,000 --> 00:04,000\nB", {{1500, 750, "A"}, {3000, 1000, "B"}}},
        {"00:00:01,000 --> 00:00:02,000 X1:10 X2:20 Y1:30 Y2:40\n<u>u</u><s>s</s>",
         {{1000, 1000, "{\\u1}u{\\u0}{\\s1}s{\\s0}"}}},
        // Colours nest and come back; faces too; a name of a colour.
        {"1\n0:00:01,000 --> 0:00:02,000\n<font color=\"#FF8000\">a<font color=red face='Arial'>b</font>c</font>d",
         {{1000, 1000, "{\\c&H0080FF&}a{\\c&H0000FF&}{\\fnArial}b{\\c&H0080FF&}{\\fn}c{\\c}d"}}},
        // {\an8} is kept, other braces and unknown tags are text.
        {"1\n00:00:01,000 --> 00:00:02,000\n{\\an8}Up <3 {x}", {{1000, 1000, "{\\an8}Up <3 \\{x\\}"}}},
    };
    for (const auto& c : cases) {
        const TextTrack t = read_srt(c.srt);
        EXPECT_EQ(shown(t), c.events) << c.srt;
        // The streamed message is evaluated only when the expectation fails, that is when there is
        // a problem, so front() is not called on an empty list.
        EXPECT_TRUE(t.problems.empty()) << c.srt << ": " << t.problems.front();
        EXPECT_EQ(t.format, TextFormat::srt);
    }
}

TEST(SrtReader, BadInputIsSaidAndTheRestKept)
{
    const struct {
        const char* srt;
        std::vector<Shown> events;
        const char* problem;
    } cases[] = {
        {"1\n00:00:05,000 --> 00:00:03,000\nBackwards\n\n2\n00:00:06,000 --> 00:00:07,000\nFine\n",
         {{6000, 1000, "Fine"}},
         "line 2: the cue ends (0:00:03.000) before it starts (0:00:05.000): left out"},
        {"1\n00:00:05,000 --> 00:00:06,000\nLate\n\n2\n00:00:01,000 --> 00:00:02,000\nEarly\n",
         {{1000, 1000, "Early"}, {5000, 1000, "Late"}},
         "not in time order (the first out of order at line 6): sorted"},
        {"1\n00:00:01,000 --> 00:00:05,000\nA\n\n2\n00:00:02,000 --> 00:00:03,000\nB\n",
         {{1000, 4000, "A"}, {2000, 1000, "B"}},
         "1 cue overlaps the one before (the first at line 6)"},
        {"1\n00:00:01,000 --> nonsense\nA\n\n2\n00:00:02,000 --> 00:00:03,000\nB\n",
         {{2000, 1000, "B"}},
         "line 2: the timing \"00:00:01,000 --> nonsense\" cannot be read"},
        {"garbage\nmore\n\n00:00:02,000 --> 00:00:03,000\nB\n",
         {{2000, 1000, "B"}},
         "1 block without a cue timing (the first at line 1) left out"},
        {"", {}, "the file holds no cues"},
        {"\n\n  \n", {}, "the file holds no cues"},
    };
    for (const auto& c : cases) {
        const TextTrack t = read_srt(c.srt);
        EXPECT_EQ(shown(t), c.events) << c.srt;
        // Here a failure may mean that there are no problems at all, so the message has to test
        // for an empty list before it takes the first.
        EXPECT_TRUE(has_problem(t, c.problem)) << c.srt << ": " << (t.problems.empty() ? "" : t.problems.front());
    }
}

TEST(SrtReader, DefaultStyleAndItsOverride)
{
    const TextTrack plain = read_srt("1\n00:00:01,000 --> 00:00:02,000\nA\n");
    EXPECT_NE(plain.header.find("PlayResY: 1080\n"), std::string::npos);
    EXPECT_NE(plain.header.find("Style: Default,DejaVu Sans,60,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,"
                                "100,100,0,0,1,3,1,2,192,192,54,1\n"),
              std::string::npos)
        << plain.header;
    EXPECT_NE(plain.header.find("WrapStyle: 0"), std::string::npos);
    EXPECT_TRUE(plain.header.ends_with(
        "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"));
    // The chunk has no Start or End field, unlike the Format line of the header: the times are
    // held in start_ms and duration_ms. An SRT cue fills the rest with layer 0, the Default style,
    // an empty name, zero margins and an empty effect.
    EXPECT_EQ(plain.events[0].chunk, "0,0,Default,,0,0,0,,A");

    const TextTrack styled =
        read_srt("1\n00:00:01,000 --> 00:00:02,000\nA\n", parse_subtitle_style("font=Liberation Serif,size=48,"
                                                                               "colour=#FFFF00,margin=40"));
    // The colour #FFFF00 turns into &H0000FFFF: alpha 00, blue 00, green FF, red FF. The margin
    // option changes only the vertical margin, from 54 to 40, while both side margins stay at 192.
    EXPECT_NE(styled.header.find("Style: Default,Liberation Serif,48,&H0000FFFF,"), std::string::npos) << styled.header;
    EXPECT_NE(styled.header.find(",2,1,2,192,192,40,1\n"), std::string::npos) << styled.header;
}

TEST(WebVttReader, CuesSettingsAndTags)
{
    // Percentages are taken of a 1920 by 1080 script: position:25% gives x 480 and line:10% gives
    // y 108. Without a position x is the middle, 960. The \an digit joins both alignments, so
    // align:end on a line near the top is 9, and a line-left position with a centred line is 4.
    // With align alone there is no \pos.
    const struct {
        const char* vtt;
        std::vector<Shown> events;
    } cases[] = {
        {"WEBVTT\n\n00:01.000 --> 00:04.000\nHello <b>you</b>\n", {{1000, 3000, "Hello {\\b1}you{\\b0}"}}},
        // Header lines, an identifier, a NOTE, hours.
        {"WEBVTT - a title\nKind: captions\n\nNOTE a note\nover lines\n\nintro\n01:00:00.000 --> 01:00:01.000\nA\n",
         {{3600000, 1000, "A"}}},
        // Voice spans and timestamps show their text; classes name colours; entities.
        {"WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n<v Roger>Hi &amp; <00:00:01.500><c.yellow.bg_black>bye</c> "
         "&lt;3&nbsp;x\n",
         {{1000, 1000, "Hi & {\\c&H00FFFF&}bye{\\c} <3\\hx"}}},
        // Settings: align only; line at the top; position and line in percent; line from the bottom.
        {"WEBVTT\n\n00:00:01.000 --> 00:00:02.000 align:start\nL\n", {{1000, 1000, "{\\an1}L"}}},
        {"WEBVTT\n\n00:00:01.000 --> 00:00:02.000 line:0\nT\n", {{1000, 1000, "{\\an8\\pos(960,54)}T"}}},
        {"WEBVTT\n\n00:00:01.000 --> 00:00:02.000 line:10% position:25% align:end\nP\n",
         {{1000, 1000, "{\\an9\\pos(480,108)}P"}}},
        {"WEBVTT\n\n00:00:01.000 --> 00:00:02.000 line:-2\nB\n", {{1000, 1000, "{\\an2\\pos(960,954)}B"}}},
        {"WEBVTT\n\n00:00:01.000 --> 00:00:02.000 line:50%,center position:10%,line-left\nM\n",
         {{1000, 1000, "{\\an4\\pos(192,540)}M"}}},
    };
    for (const auto& c : cases) {
        const TextTrack t = read_webvtt(c.vtt);
        EXPECT_EQ(shown(t), c.events) << c.vtt;
        EXPECT_TRUE(t.problems.empty()) << c.vtt << ": " << t.problems.front();
        EXPECT_EQ(t.format, TextFormat::webvtt);
    }
}

TEST(WebVttReader, BadInputIsSaid)
{
    // The count tells which faults cost a cue. A missing signature, a STYLE block or a vertical
    // setting is reported and the cue still kept; reversed or unreadable times drop it.
    const struct {
        const char* vtt;
        size_t events;
        const char* problem;
    } cases[] = {
        {"00:00:01.000 --> 00:00:02.000\nA\n", 1, "does not begin with \"WEBVTT\""},
        {"WEBVTT\n\nSTYLE\n::cue { color: red }\n\n00:00:01.000 --> 00:00:02.000\nA\n", 1,
         "line 3: the file's STYLE and REGION blocks are not applied"},
        {"WEBVTT\n\n00:00:01.000 --> 00:00:02.000 vertical:rl\nA\n", 1, "vertical cues are shown horizontally"},
        {"WEBVTT\n\n00:00:03.000 --> 00:00:02.000\nA\n", 0, "before it starts"},
        {"WEBVTT\n\n00:00:0x.000 --> 00:00:02.000\nA\n", 0, "cannot be read"},
        {"WEBVTT\n", 0, "the file holds no cues"},
    };
    for (const auto& c : cases) {
        const TextTrack t = read_webvtt(c.vtt);
        EXPECT_EQ(t.events.size(), c.events) << c.vtt;
        EXPECT_TRUE(has_problem(t, c.problem)) << c.vtt << ": " << (t.problems.empty() ? "" : t.problems.front());
    }
}

constexpr const char* kAss = R"([Script Info]
; a comment
Title: test
ScriptType: v4.00+
PlayResX: 1280
PlayResY: 720

[V4+ Styles]
Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding
Style: Sign,Liberation Serif,40,&H0000FFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,8,10,10,10,1

[Aegisub Project Garbage]
Active Line: 2

[Events]
Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text
Dialogue: 1,0:00:05.00,0:00:07.50,Sign,Bob,0,0,20,,{\pos(640,100)\c&H00FF00&}Look, there{\jitter(1)}
Comment: 0,0:00:01.00,0:00:02.00,Sign,,0,0,0,,not shown
Dialogue: 0,0:00:01.00,0:00:02.00,Sign,,0,0,0,,{\fnDejaVu Sans\bord2\blur1\fscx120\1c&HFFFFFF&\kf20}Ka{\kf30}ra {\rSign}{\jitter(2)}
)";

TEST(AssReader, KeepsTheScriptAndReadsItsEvents)
{
    const TextTrack t = read_ass(kAss);
    EXPECT_EQ(t.format, TextFormat::ass);
    ASSERT_EQ(t.events.size(), 2u);
    // Sorted; ReadOrder stays the place in the file.
    EXPECT_EQ(t.events[0].start_ms, 1000);
    EXPECT_EQ(t.events[0].duration_ms, 1000);
    EXPECT_TRUE(t.events[0].chunk.starts_with("1,0,Sign,,0,0,0,,{\\fnDejaVu Sans")) << t.events[0].chunk;
    EXPECT_EQ(t.events[1].chunk, "0,1,Sign,Bob,0,0,20,,{\\pos(640,100)\\c&H00FF00&}Look, there{\\jitter(1)}");
    EXPECT_EQ(t.events[1].start_ms, 5000);
    EXPECT_EQ(t.events[1].duration_ms, 2500);
    EXPECT_NE(t.header.find("PlayResX: 1280\nPlayResY: 720\n"), std::string::npos);
    EXPECT_NE(t.header.find("[V4+ Styles]\nFormat: Name, Fontname"), std::string::npos);
    EXPECT_NE(t.header.find("Style: Sign,Liberation Serif,40,"), std::string::npos);
    EXPECT_EQ(t.header.find("Aegisub"), std::string::npos);
    EXPECT_EQ(t.header.find("a comment"), std::string::npos);
    EXPECT_TRUE(t.header.ends_with("[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, "
                                   "Effect, Text\n"));
    // Only the tag libass does not know is said, once, with its count; the
    // order of a script's events is no fault.
    EXPECT_EQ(t.problems, std::vector<std::string>{"the override tag \\jitter (2 times, the first at line 17) is none "
                                                   "libass knows: it has no effect"});
}

TEST(AssReader, SsaKeepsItsStylesAndTheFieldsGoInTheChunksOrder)
{
    const char* ssa = "[Script Info]\nScriptType: v4.00\n\n[V4 Styles]\nFormat: Name, Fontname, Fontsize, "
                      "PrimaryColour, SecondaryColour, TertiaryColour, BackColour, Bold, Italic, BorderStyle, Outline, "
                      "Shadow, Alignment, MarginL, MarginR, MarginV, AlphaLevel, Encoding\nStyle: Default,Arial,20,"
                      "16777215,65535,65535,-2147483640,-1,0,1,3,0,2,30,30,30,0,0\n\n[Events]\nFormat: Marked, Start, "
                      "End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\nDialogue: Marked=0,0:00:01.00,"
                      "0:00:02.00,Default,,0000,0000,0000,,Hi, you\n";
    const TextTrack t = read_ass(ssa);
    EXPECT_EQ(t.format, TextFormat::ssa);
    EXPECT_NE(t.header.find("[V4 Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
                            "TertiaryColour"),
              std::string::npos)
        << t.header;
    ASSERT_EQ(t.events.size(), 1u);
    // "Marked=0" has no place in the chunk and a layer of 0 stands there instead. The margins stay
    // as written, "0000", and Text, being the last field, keeps its comma.
    EXPECT_EQ(t.events[0].chunk, "0,0,Default,,0000,0000,0000,,Hi, you");

    // Fields in another order, the Name field missing.
    const TextTrack other = read_ass("[Events]\nFormat: Start, End, Text, Style\nDialogue: 0:00:01.00,0:00:03.00,x,"
                                     "Top\n");
    ASSERT_EQ(other.events.size(), 1u);
    // Values are placed by the names in the Format line, so "Top" lands in the style field
    // although it comes last. Fields the script lacks are filled in: 0 for the layer and margins,
    // nothing for name and effect.
    EXPECT_EQ(other.events[0].chunk, "0,0,Top,,0,0,0,,x");
    EXPECT_TRUE(has_problem(other, "the script has no styles"));
}

TEST(AssReader, BadLinesAreSaid)
{
    const std::string head = "[Script Info]\n[V4+ Styles]\nStyle: x\n[Events]\nFormat: Layer, Start, End, Style, "
                             "Name, MarginL, MarginR, MarginV, Effect, Text\n";
    const struct {
        const char* events;
        size_t kept;
        const char* problem;
    } cases[] = {
        {"Dialogue: 0,0:00:03.00,0:00:01.00,Default,,0,0,0,,x\n", 0, "line 6: the cue ends (0:00:01.000) before"},
        {"Dialogue: 0,0:0x:03.00,0:00:04.00,Default,,0,0,0,,x\n", 0, "line 6: the time \"0:0x:03.00\" cannot be read"},
        {"Dialogue: 0,0:00:03.00\n", 0, "line 6: the Dialogue line has fewer fields"},
        {"Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,{\\xyz1\\b1}x\nDialogue: 0,0:00:01.00,0:00:02.00,D,,0,0,"
         "0,,y\n",
         2, "the override tag \\xyz (1 time, at line 6)"},
        {"", 0, "the file holds no cues"},
    };
    for (const auto& c : cases) {
        const TextTrack t = read_ass(head + c.events);
        EXPECT_EQ(t.events.size(), c.kept) << c.events;
        EXPECT_TRUE(has_problem(t, c.problem)) << c.events << ": " << (t.problems.empty() ? "" : t.problems.front());
    }
}

TEST(AssReader, FontsTheScriptCarriesBecomeAttachments)
{
    // "Hi!" and "A": four characters three bytes, two characters one byte.
    auto code = [](std::vector<uint8_t> bytes) {
        std::string out;
        for (size_t k = 0; k < bytes.size(); k += 3) {
            // Packs up to three bytes into 24 bits, zeros for those lacking, and writes 6 bits at
            // a time plus 33. "Hi!" is 0x486921, the values 18, 6, 36 and 33, written as 3'EB. A
            // last group of n bytes needs n + 1 characters: the "D" left over from "ABCD" becomes
            // "2!".
            uint32_t g = 0;
            const size_t n = std::min<size_t>(3, bytes.size() - k);
            for (size_t j = 0; j < 3; ++j)
                g = (g << 8) | (j < n ? bytes[k + j] : 0);
            for (size_t j = 0; j < n + 1; ++j)
                out += char(((g >> (18 - 6 * j)) & 63) + 33);
        }
        return out;
    };
    const std::string script = "[Script Info]\n[Fonts]\nfontname: a_0.ttf\n" + code({'H', 'i', '!'}) +
                               "\nfontname: b_0.ttf\n" + code({'A', 'B', 'C', 'D'}) + "\n[Events]\n";
    const TextTrack t = read_ass(script);
    ASSERT_EQ(t.fonts.size(), 2u);
    EXPECT_EQ(t.fonts[0].name, "a_0.ttf");
    EXPECT_EQ(t.fonts[0].bytes, (std::vector<uint8_t>{'H', 'i', '!'}));
    EXPECT_EQ(t.fonts[1].bytes, (std::vector<uint8_t>{'A', 'B', 'C', 'D'}));
}

TEST(TrackOfEvents, FinishedAsTheFileReadersFinishTheirs)
{
    // As Matroska's blocks give them: out of order, one of no time, one
    // overlapping, a tag libass does not know.
    TextTrack t;
    t.format = TextFormat::srt;
    t.events = {{5000, 1000, event_chunk(0, "B")},
                {1000, 0, event_chunk(1, "empty")},
                {2000, 4000, event_chunk(2, "{\\fad(1,1)\\wobble}A")}};
    finish_events(t);
    EXPECT_EQ(shown(t), (std::vector<Shown>{{2000, 4000, "{\\fad(1,1)\\wobble}A"}, {5000, 1000, "B"}}));
    // The order of these lines is checked too. The cue without duration at 1000 also comes after
    // the one at 5000, yet the first out of order is given as 2000: empty cues are dropped before
    // the order is looked at. Overlap is judged after sorting, where A runs to 6000 and so covers
    // the start of B at 5000. Places are times here, since these events come from no text lines.
    EXPECT_EQ(t.problems, (std::vector<std::string>{
                              "1 cue lasts no time (the first at 0:00:01.000): left out",
                              "the cues are not in time order (the first out of order at 0:00:02.000): sorted",
                              "1 cue overlaps the one before (the first at 0:00:05.000): they are shown together",
                              "the override tag \\wobble (1 time, at 0:00:02.000) is none libass knows: it has no "
                              "effect"}));

    // An ASS track's header from its CodecPrivate, its events from blocks.
    TextTrack ass = read_ass_header(kAss);
    // The whole script is passed in, yet its Dialogue lines yield neither events nor a word about
    // \jitter, and the lack of cues is not reported at this stage.
    EXPECT_TRUE(ass.events.empty());
    EXPECT_TRUE(ass.problems.empty());
    EXPECT_EQ(ass.header, read_ass(kAss).header);
    // Again out of order and overlapping, as in the SRT track above; only the format differs, and
    // it decides whether finish_events reports this.
    ass.events = {{5000, 1000, event_chunk(0, "B")}, {2000, 4000, event_chunk(1, "A")}};
    finish_events(ass);
    EXPECT_TRUE(ass.problems.empty()) << "ASS events need no order and may overlap";
    TextTrack none;
    finish_events(none);
    EXPECT_EQ(none.problems, std::vector<std::string>{"the track holds no cues"});
}

} // namespace
