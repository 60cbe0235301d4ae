// The text subtitle readers over outside text: the first byte picks the
// format (SRT, WebVTT, ASS/SSA, or one WebVTT cue and its settings line) and
// the character set the rest is decoded in; the track then goes through the
// change times without rendering. What every reader must hand on: events in
// time order, of some length, each a chunk of the nine fields libass takes,
// and a header that ends with the [Events] Format line.

#include "common/error.h"
#include "textsub/cue_times.h"
#include "textsub/subtitle_language.h"
#include "textsub/subtitle_style.h"
#include "textsub/text_encoding.h"
#include "textsub/text_readers.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace velmora;
using namespace velmora::textsub;

constexpr const char* kCharsets[4] = {"", "windows-1251", "utf-16le", "iso-8859-2"};

void check(const TextTrack& t)
{
    if (!t.header.ends_with("Effect, Text\n"))
        __builtin_trap();
    int64_t last = INT64_MIN;
    for (const TextEvent& e : t.events) {
        if (e.duration_ms <= 0 || e.start_ms < last || std::count(e.chunk.begin(), e.chunk.end(), ',') < 8)
            __builtin_trap();
        last = e.start_ms;
    }
    const std::vector<int64_t> times = change_times(t);
    if (!std::is_sorted(times.begin(), times.end()) || shown_after(t, times).size() != times.size())
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t pick = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    DecodedText text;
    try {
        text = decode_subtitle_text(bytes, kCharsets[(pick >> 2) & 3]);
    } catch (const Error&) {
        return 0;
    }
    SubtitleStyle style;
    if (pick & 0x10) {
        // The first line as a style override, as --subtitle-style gives one.
        try {
            style = parse_subtitle_style(std::string_view(text.utf8).substr(0, text.utf8.find('\n')));
        } catch (const Error&) {
        }
    }
    switch (pick & 3) {
    case 0: check(read_srt(text.utf8, style)); break;
    case 1: check(read_webvtt(text.utf8, style)); break;
    case 2: check(read_ass(text.utf8)); break;
    case 3: {
        // A Matroska WebVTT block: settings on the first line, the payload after.
        const size_t newline = text.utf8.find('\n');
        const std::string_view all = text.utf8;
        webvtt_cue_to_ass(newline == std::string::npos ? std::string_view() : all.substr(newline + 1),
                          all.substr(0, newline), style);
        srt_text_to_ass(all);
        language_from_file_name(std::string(all.substr(0, std::min<size_t>(all.size(), 255))));
        break;
    }
    }
    return 0;
}
