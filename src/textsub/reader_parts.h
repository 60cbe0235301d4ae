#pragma once
// What the readers share: lines, times, the problem list, the cues they
// gather before they become events, and ASS text written safely.

#include "textsub/text_track.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::textsub::parts {

// The next line of `text` (without its "\n"), `text` moved past it.
std::string_view next_line(std::string_view& text);
std::string_view trimmed(std::string_view s);
bool starts_with_nocase(std::string_view s, std::string_view prefix);
bool equal_nocase(std::string_view a, std::string_view b);

// "H:MM:SS.mmm", as the problem lines give times.
std::string clock_text(int64_t ms);

// A time of "[H:]MM:SS[.,]fraction" (SRT, WebVTT) or "H:MM:SS.cc" (ASS), in
// ms; none when it is not one. `need_hours`: the hours are required.
std::optional<int64_t> parse_clock(std::string_view s, bool need_hours);

// Problem lines, at most kMaxProblems of them, then one that says how many
// more there were.
class Problems {
public:
    static constexpr size_t kMaxProblems = 20;
    void add(std::string line);
    void finish(std::vector<std::string>& out);

private:
    std::vector<std::string> lines_;
    size_t dropped_ = 0;
};

struct Cue {
    int64_t start_ms = 0, end_ms = 0;
    size_t line = 0; // in the file, from 1
    std::string layer = "0", style = "Default", name, margin_l = "0", margin_r = "0", margin_v = "0", effect;
    std::string text; // ASS text
};

// The cues as events, in time order: a cue that ends before it starts (or
// when it starts) is left out and cues out of order are sorted. ReadOrder is
// the cue's place in the file. `timed_text` (SRT, WebVTT, whose cues are
// meant one after the other): cues out of order and cues that overlap are
// said, once each. An empty track is said too.
void add_cues(TextTrack& track, std::vector<Cue> cues, bool timed_text, Problems& problems);

// Text of the input as ASS text: "{" and "}" as the escapes libass shows
// as braces, so that they open no override block.
void append_escaped(std::string& out, std::string_view text);
// 0xRRGGBB as an override tag's colour ("&HBBGGRR&") or a style's ("&H00BBGGRR").
std::string tag_colour(uint32_t rgb);
std::string style_colour(uint32_t rgb);

} // namespace velmora::textsub::parts
