#pragma once
// The readers of text subtitles: SRT, ASS, SSA and WebVTT, each giving a
// TextTrack. ASS and SSA keep their script (SSA's [V4 Styles] as libass reads
// them); SRT and WebVTT get one default style, which a SubtitleStyle may
// change, and their tags and cue settings become ASS override tags.
//
// What a reader mends or leaves out (a cue that ends before it starts, cues
// out of order, an override tag libass does not know, an empty file) is one
// line each in TextTrack::problems; the rest of the track is kept.

#include "textsub/subtitle_style.h"
#include "textsub/text_track.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::textsub {

// The largest side file read: a two-hour film's SRT is some 100 KB, an ASS
// script with its fonts a few MB.
inline constexpr uint64_t kMaxSubtitleFileBytes = uint64_t(50) << 20;

struct TextReadOptions {
    std::string charset; // of a legacy 8-bit file; empty: windows-1252
    SubtitleStyle style; // SRT and WebVTT only
};

// The format a side file's extension names (.srt, .ass, .ssa, .vtt, any
// case); none for any other.
std::optional<TextFormat> subtitle_format_of(const std::filesystem::path& path);

// The readers over UTF-8 text (as decode_subtitle_text gives it). The
// format read_ass gives is SSA for a script of [V4 Styles], ASS otherwise.
TextTrack read_srt(std::string_view text, const SubtitleStyle& style = {});
TextTrack read_webvtt(std::string_view text, const SubtitleStyle& style = {});
TextTrack read_ass(std::string_view text);

// A side file whole: at most kMaxSubtitleFileBytes, decoded, read by the
// reader of its extension, its language from its name. The decoder's notes
// come first in its problems. Throws FileError naming the file and why it
// is not read.
TextTrack read_subtitle_file(const std::filesystem::path& path, const TextReadOptions& options = {});

// The pieces the file readers use, for tracks that come cue by cue
// (Matroska's S_TEXT/UTF8 and WebVTT blocks):
// the script header of SRT and WebVTT with the default style and `style`;
std::string default_header(const SubtitleStyle& style = {});
// one SRT cue's lines as ASS text;
std::string srt_text_to_ass(std::string_view text);
// one WebVTT cue's payload and its settings ("line:10% align:start") as ASS text;
std::string webvtt_cue_to_ass(std::string_view payload, std::string_view settings, const SubtitleStyle& style = {});
// the header of an ASS or SSA script without its events (Matroska's
// CodecPrivate: the events come in blocks, each a chunk as it is), in the
// form read_ass gives, its fonts and problems too;
TextTrack read_ass_header(std::string_view codec_private);
// for a track made event by event, what the file readers do at their end:
// events that last no time left out, the events sorted by their start, cues
// of SRT and WebVTT out of order or overlapping said, override tags libass
// does not know said, an empty track said (TextTrack::problems);
void finish_events(TextTrack& track);
// an event's chunk as TextEvent::chunk holds it. ReadOrder must differ from
// event to event: libass takes a second chunk of the same one for a copy.
std::string event_chunk(int64_t read_order, std::string_view ass_text, std::string_view style_name = "Default");

} // namespace velmora::textsub
