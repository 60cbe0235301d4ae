#pragma once
// STAND-IN for the text subtitle readers' half (side files, Matroska text
// tracks, languages from file names, --subtitle-style) until it is merged:
// the calls the inputs, the job and the remux make of it, kept small. The
// real readers replace this folder; only these declarations are used.

#include "textsub/text_track.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::textsub {

// The format of a side file by its extension (.srt, .ass, .ssa, .vtt), or none.
std::optional<TextFormat> side_file_format(const std::string& path);

// Reads a side file into a track; `charset` names the 8-bit encoding of a
// file that is neither UTF-8 nor UTF-16 with BOM ("" for Windows-1252).
// Raises Error with the reason (not text, no cues, ...).
TextTrack read_subtitle_file(const std::string& path, const std::string& charset);

// One block of a Matroska text track: its time, length and bytes, and the
// BlockAdditional of a WebVTT cue (its settings and identifier).
struct MatroskaCue {
    int64_t start_ms = 0;
    int64_t duration_ms = 0;
    std::string data;
    std::string additions;
};
// The format of a Matroska codec ID (S_TEXT/UTF8, S_TEXT/ASS, S_TEXT/SSA,
// S_TEXT/WEBVTT, D_WEBVTT/SUBTITLES), or none.
std::optional<TextFormat> matroska_text_format(std::string_view codec_id);
TextTrack matroska_text_track(TextFormat format, const std::vector<uint8_t>& codec_private,
                              const std::vector<MatroskaCue>& cues);

// The ISO 639-2 code a side file's name gives ("film.de.srt", "film.deu.srt",
// "film.German.srt"), or "".
std::string language_from_file_name(const std::string& path);

// --subtitle-style: "" when the text can be read, else why not; applied to
// SRT and WebVTT tracks only.
std::string subtitle_style_problem(const std::string& style);
void apply_subtitle_style(TextTrack& track, const std::string& style);

} // namespace velmora::textsub
