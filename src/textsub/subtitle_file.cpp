// A side subtitle file: read whole, decoded, and read by its format's reader.

#include "common/error.h"
#include "common/platform_file.h"
#include "textsub/reader_parts.h"
#include "textsub/subtitle_language.h"
#include "textsub/text_encoding.h"
#include "textsub/text_readers.h"

#include <cstdio>

namespace velmora::textsub {

std::optional<TextFormat> subtitle_format_of(const std::filesystem::path& path)
{
    const std::string extension = path.extension().string();
    if (parts::equal_nocase(extension, ".srt"))
        return TextFormat::srt;
    if (parts::equal_nocase(extension, ".ass"))
        return TextFormat::ass;
    if (parts::equal_nocase(extension, ".ssa"))
        return TextFormat::ssa;
    if (parts::equal_nocase(extension, ".vtt"))
        return TextFormat::webvtt;
    return std::nullopt;
}

// The name must give a format before the file is opened; the decoded text can then override it. An
// Error from reading or decoding leaves as a FileError that names the file.
TextTrack read_subtitle_file(const std::filesystem::path& path, const TextReadOptions& options)
{
    const std::string name = path.string();
    const std::optional<TextFormat> named_format = subtitle_format_of(path);
    if (!named_format)
        throw FileError(name, "its name ends in none of .srt, .ass, .ssa, .vtt");
    std::string bytes;
    try {
        platform::InputFile file(name);
        const uint64_t size = file.size();
        // Checked before the buffer is sized, so a file over the limit takes no memory for its
        // contents. The Error thrown here is caught below and gets the file's name.
        if (size > kMaxSubtitleFileBytes) {
            char reason[128];
            std::snprintf(reason, sizeof reason, "it is %.1f MB, more than the %d MB a subtitle file is read to",
                          double(size) / (1 << 20), int(kMaxSubtitleFileBytes >> 20));
            throw Error(reason);
        }
        bytes.resize(size_t(size));
        // Cut to the count that read gives back, so no filler zero bytes follow shorter contents.
        bytes.resize(file.read(0, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()));
    } catch (const FileError&) {
        throw;
    } catch (const Error& e) {
        throw FileError(name, e.what());
    }
    DecodedText text;
    try {
        text = decode_subtitle_text(bytes, options.charset);
    } catch (const Error& e) {
        throw FileError(name, e.what());
    }
    // The text tells where a file is named for another format than it holds.
    std::string_view head = std::string_view(text.utf8).substr(0, 4096);
    // WEBVTT must stand at the very start, while the script header may be anywhere in the first
    // 4096 bytes. With neither, the name decides.
    TextFormat format = *named_format;
    if (head.starts_with("WEBVTT"))
        format = TextFormat::webvtt;
    else if (head.find("[Script Info]") != std::string_view::npos)
        format = TextFormat::ass;
    // read_ass serves both ASS and SSA; the note below tells them apart by the format in the track
    // it returns.
    TextTrack track = format == TextFormat::srt      ? read_srt(text.utf8, options.style)
                      : format == TextFormat::webvtt ? read_webvtt(text.utf8, options.style)
                                                     : read_ass(text.utf8);
    // An .ssa name over a script header is no mismatch, as `format` is ass for both kinds by then;
    // an .srt name over one is.
    if (format != *named_format && !(format == TextFormat::ass && *named_format == TextFormat::ssa))
        text.notes.push_back(std::string("it holds ") +
                             (format == TextFormat::webvtt      ? "WebVTT"
                              : track.format == TextFormat::ssa ? "SSA"
                                                                : "ASS") +
                             " subtitles, whatever its name says: read as such");
    // Put in front, so the notes on encoding and format come before the reader's own lines.
    track.problems.insert(track.problems.begin(), text.notes.begin(), text.notes.end());
    track.language = language_from_file_name(path);
    return track;
}

} // namespace velmora::textsub
