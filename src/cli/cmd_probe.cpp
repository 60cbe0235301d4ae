// velmora-cli probe FILE [+ FILE]... [--json]

#include "author/title_parts.h"
#include "author/title_playlist.h"
#include "cli/commands.h"
#include "common/error.h"
#include "common/stream_type.h"
#include "common/json_text.h"
#include "demux/probe.h"
#include "demux/stream_details.h"
#include "job/job_request.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace velmora::cli {

namespace {

// Probes the files on the command line and shows what they hold, along with the titles they would
// form. probe_one turns a file into a FileReport, title_reports groups the reports into titles,
// and the print and json functions only format those two structures. Titles refer to files by
// index, so the reports have to stay in command-line order. Text is printed file by file as the
// probing goes on, while JSON is put together after the last file. A Code pairs a number with the
// words shown for it.
struct Code {
    int code;
    const char* meaning;
};

// Codes missing from these tables get their words from meaning(): in the first one 3 reads
// "stereo", 2 reads "unknown" and 0 reads "not determined".
constexpr Code kPresentations[] = {{1, "mono"}, {3, "stereo"}, {6, "multi-channel"}};
constexpr Code kSamplingFrequencies[] = {{1, "48 kHz"}, {4, "96 kHz"}, {5, "192 kHz"}};

// Taking the array by reference lets the compiler work out N, so a table can grow without a count
// to keep in step. The result is never null and can go straight to printf.
template <size_t N>
const char* meaning(const Code (&table)[N], int code)
{
    for (const Code& c : table)
        if (c.code == code)
            return c.meaning;
    return code == 0 ? "not determined" : "unknown";
}

// The same fallback for the shared video tables, whose lookup signals a miss with null. The
// table's element type decides which of the two overloads is called.
template <size_t N>
const char* meaning(const VideoCodeName (&table)[N], int code)
{
    if (const char* name = video_code_name(table, code))
        return name;
    return code == 0 ? "not determined" : "unknown";
}

// Values outside 1 to 3 share the last text, among them the 0 that a FileReport starts with and a
// subtitle file keeps.
const char* packet_format_text(int format)
{
    switch (format) {
    case 1: return "188-byte packets";
    case 2: return "192-byte packets";
    case 3: return "204-byte packets";
    default: return "no transport packets";
    }
}

// What one probe found, kept so that the JSON document can be printed whole.
struct StreamRow {
    // The catalogue's and the demuxer's account of the same stream, paired by index in probe_one.
    StreamInfo info;
    EsEntry entry;
};

// What becomes of a video stream on the disc: "as it is", or "re-encoded:
// " and why; empty for other streams, and for video that is not written.
std::string video_use(const StreamRow& s)
{
    // One of three signs is enough: a video type in the input, the re-encoded mark, or a Matroska
    // CodecID that begins with "V_", the prefix Matroska gives its video codecs. rfind with
    // position 0 tests the prefix without searching the rest.
    const bool video = stream_type::is_video(uint8_t(s.info.input_stream_type)) || s.info.reencoded ||
                       s.info.matroska_codec.rfind("V_", 0) == 0;
    if (!video)
        return "";
    if (s.info.reencoded)
        return s.info.disc_reason;
    // A reason on video that is not re-encoded means it is not written, so there is no use to
    // show.
    return s.info.disc_reason.empty() ? "as it is" : "";
}

// One file's result, used both for printing and for joining. Once error is set, the fields other
// than path keep their defaults, so readers have to test error first.
struct FileReport {
    std::string path;
    std::string error; // empty on success
    std::string kind;
    int packet_format = 0;
    double duration_seconds = 0;
    std::string length;
    double size_mb = 0;
    uint64_t size_bytes = 0;
    std::vector<StreamRow> streams;
    std::vector<ProgramInfo> programs;
    int program_number = 0;
    std::vector<ChapterMark> chapters;
    // Null for a subtitle file as well, so title_reports has to set those aside before it takes
    // null for a failed probe.
    std::shared_ptr<const InputCatalogue> catalogue; // null after an error
};

// Both a label for the reader and a marker: title_reports compares kind with it to tell a subtitle
// file from a part.
constexpr const char* kSubtitleFileKind = "subtitle file";

// A subtitle file that joins a title: its one text track as a stream, on
// the PID it has as the title's first subtitle file.
FileReport probe_subtitle_file(const std::string& path)
{
    FileReport r;
    r.path = path;
    std::variant<job::SideSubtitle, job::JobFailure> read = job::read_side_subtitle(path);
    // The variant holds either the failure or the subtitle, so after this return the std::get
    // below finds the subtitle.
    if (const auto* failure = std::get_if<job::JobFailure>(&read)) {
        r.error = failure->reason;
        return r;
    }
    const job::SideSubtitle& side = std::get<job::SideSubtitle>(read);
    r.kind = kSubtitleFileKind;
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(path, ec);
    // Goes through float just as in probe_one, so that the sizes of both kinds of file are rounded
    // alike. A size that cannot be read becomes 0.
    r.size_mb = ec ? 0 : double(float(double(bytes) / 1048576.0));
    StreamRow row;
    row.entry = EsEntry::made_up(0, job::side_subtitle_pid(nullptr, 0));
    row.entry.input_stream_type = 0;
    row.entry.language = job::side_subtitle_language(side);
    if (side.track) {
        // Indexed by the number of the track's format, so the order here has to match that
        // enumeration.
        static constexpr const char* kFormats[] = {"SRT", "ASS", "SSA", "WebVTT"};
        row.entry.text_format = kFormats[int(side.track->format)];
        row.entry.text_cues = int(side.track->events.size());
        // The file lasts until the latest end of a cue, which need not be that of the last one.
        // Cues at 0 ms for 5000 and at 1000 ms for 2000 end at 5 s and 3 s, and the result is 5.
        for (const textsub::TextEvent& e : side.track->events)
            r.duration_seconds = std::max(r.duration_seconds, double(e.start_ms + e.duration_ms) / 1000);
        row.info.name = row.entry.text_format + " Subtitle File";
    } else {
        row.info.name = "Presentation Graphics Stream";
        row.info.stream_type = 0x90;
    }
    r.length = length_text(float(r.duration_seconds));
    // The info half is copied from the entry half, so that the row agrees with itself. The entry
    // has to be complete by now, because stream_details reads it.
    row.info.pid = row.entry.pid();
    row.info.language = row.entry.language;
    row.info.text_cues = row.entry.text_cues;
    row.info.details = stream_details(row.entry);
    row.info.selected = 1;
    row.info.graphics = 1;
    row.info.reason = side.track ? "converted to presentation graphics; joins the title of the video before it"
                                 : "joins the title of the video before it";
    r.streams.push_back(std::move(row));
    return r;
}

// A title of the files on the command line: one file, or several joined.
struct TitleReport {
    // Counted from 0 in command-line order. json_title prints these numbers as they are, while
    // print_title numbers the parts from 1.
    std::vector<size_t> parts;     // indexes of the files
    std::vector<size_t> subtitles; // of the subtitle files that join it
    double duration_seconds = 0;
    // Stays 0, like the duration, when a part cannot be read.
    int clips = 0;
    std::string problem; // why the parts cannot be joined; empty when they can
};

// A file opens a new title unless its index is in joined: three videos with joined holding 1 give
// the titles {0, 1} and {2}. The second pass measures the titles and asks whether their parts fit
// together, which needs the groups to be complete.
std::vector<TitleReport> title_reports(const std::vector<FileReport>& files, const std::set<size_t>& joined)
{
    std::vector<TitleReport> titles;
    for (size_t i = 0; i < files.size(); ++i) {
        // (A subtitle file is no part: it joins the title before it, if any.)
        if (files[i].kind == kSubtitleFileKind) {
            // A subtitle file ahead of the first video belongs to no title and shows up only among
            // the files.
            if (!titles.empty())
                titles.back().subtitles.push_back(i);
            continue;
        }
        // The test for an empty list also covers a joined file with nothing but subtitle files
        // before it; back() on an empty vector would be undefined.
        if (titles.empty() || !joined.count(i))
            titles.emplace_back();
        titles.back().parts.push_back(i);
    }
    for (TitleReport& t : titles) {
        std::vector<const InputCatalogue*> catalogues;
        std::vector<std::string> paths;
        for (size_t i : t.parts) {
            // Plain pointers are enough here, since the reports in files share ownership of the
            // catalogues and outlive this function.
            catalogues.push_back(files[i].catalogue.get());
            paths.push_back(files[i].path);
        }
        // Has to come before the calls below, which work on the catalogues themselves. One
        // unreadable part is enough to leave the whole title unmeasured.
        if (std::find(catalogues.begin(), catalogues.end(), nullptr) != catalogues.end()) {
            t.problem = "a part cannot be read";
            continue;
        }
        t.duration_seconds = joined_duration(catalogues);
        t.clips = int(clip_starts(catalogues).size());
        // One null for each part, as this command has no option that sets a language.
        const std::vector<const std::map<uint16_t, std::string>*> no_languages(catalogues.size(), nullptr);
        // The part number in the problem is an index into paths, which was filled in step with
        // catalogues, so the message names the right file.
        if (const std::optional<PartsProblem> problem = parts_problem(catalogues, no_languages, paths))
            t.problem = paths[problem->part] + ": " + problem->text;
    }
    return titles;
}

// Converts from a 90 kHz clock: 135000 ticks give "1.500". The JSON report uses the text as a bare
// number, so it must stay free of units.
std::string seconds_text(int64_t ticks_90k)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", double(ticks_90k) / 90000);
    return text;
}

// A program_number of 0 means that no service was asked for. Failures come back in error instead
// of as exceptions, so one bad file does not keep the rest from being probed.
FileReport probe_one(const std::string& path, int program_number)
{
    if (job::is_side_subtitle_file(path) && !job::is_sup_file(path))
        return probe_subtitle_file(path);
    FileReport r;
    r.path = path;
    ProbedInput probed;
    try {
        probed = probe_input(path, program_number);
    } catch (const std::exception& e) {
        r.error = innermost_text(e);
        return r;
    }
    // A probe can end without an exception and still have no catalogue; no_streams then holds the
    // text to show.
    if (!probed.catalogue) {
        r.error = probed.no_streams;
        return r;
    }
    const InputCatalogue* catalogue = probed.catalogue.get();
    const Demuxer* demuxer = probed.demuxer.get();
    r.kind = input_kind_name(demuxer->kind);
    r.packet_format = catalogue->packet_format;
    r.duration_seconds = catalogue->duration_seconds;
    r.length = length_text(catalogue->duration_seconds);
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(path, ec);
    // Counts 1048576 bytes to the MB, so a file of 1572864 bytes is shown as 1.50.
    r.size_mb = ec ? 0 : double(float(double(bytes) / 1048576.0));
    r.size_bytes = ec ? 0 : uint64_t(bytes);
    // The catalogue's count governs both lists, which have to hold the same streams in the same
    // order for the pairs to be right.
    for (int i = 0; i < catalogue->stream_count; ++i)
        r.streams.push_back({catalogue->streams[size_t(i)], demuxer->streams[size_t(i)]});
    r.programs = catalogue->programs;
    r.program_number = catalogue->program_number;
    r.chapters = catalogue->chapters;
    // Moving the shared pointer leaves the catalogue where it is and hands its ownership to the
    // report. It has to outlive this function, because title_reports compares the catalogues of
    // joined files.
    r.catalogue = std::move(probed.catalogue);
    return r;
}

// Meant for a report without an error; cmd_probe prints a failed file's reason on stderr instead.
void print_text(const FileReport& r)
{
    std::printf("%s\n", r.path.c_str());
    std::printf("  kind:          %s (%s)\n", r.kind.c_str(), packet_format_text(r.packet_format));
    std::printf("  packet format: %d\n", r.packet_format);
    std::printf("  duration:      %.3f s (%s)\n", r.duration_seconds, r.length.c_str());
    std::printf("  size:          %0.2f MB\n", r.size_mb);
    if (!r.programs.empty()) {
        std::printf("  services:      %zu\n", r.programs.size());
        for (const ProgramInfo& p : r.programs)
            std::printf("    program %d (PMT PID 0x%04X)%s%s%s%s\n", p.program_number, p.pmt_pid,
                        p.service_name.empty() ? "" : "  \"", p.service_name.c_str(),
                        p.service_name.empty() ? "" : "\"", p.program_number == r.program_number ? "  chosen" : "");
    }
    std::printf("  streams:       %zu\n", r.streams.size());
    for (const StreamRow& s : r.streams) {
        // The names and PID below come from the info half, the codes from this one. Where a codec
        // is shown, an MP4 name is preferred to a Matroska one.
        const EsEntry& e = s.entry;
        // A Matroska track outside the stream-type table is named by its CodecID.
        if (s.info.stream_type == 0 && (!s.info.matroska_codec.empty() || !e.mp4_codec.empty()))
            std::printf("    PID 0x%04X (%u)  %s  codec %s  selected %d\n", s.info.pid, s.info.pid, s.info.name.c_str(),
                        (e.mp4_codec.empty() ? s.info.matroska_codec : e.mp4_codec).c_str(), s.info.selected);
        else
            std::printf("    PID 0x%04X (%u)  %s  stream_type 0x%02X  selected %d\n", s.info.pid, s.info.pid,
                        s.info.name.c_str(), s.info.stream_type, s.info.selected);
        // Joins up to three pieces: the program, the details and the reason. A comma separates the
        // first two, and a semicolon precedes the reason only when something stands before it.
        // Program 2 with the reason "not used" and no details gives "program 2; not used".
        if (!s.info.details.empty() || !s.info.reason.empty() || s.info.program_number != 0)
            std::printf("      %s%s%s%s%s\n",
                        s.info.program_number ? ("program " + std::to_string(s.info.program_number)).c_str() : "",
                        s.info.program_number && !s.info.details.empty() ? ", " : "", s.info.details.c_str(),
                        s.info.reason.empty() ? "" : (s.info.details.empty() && !s.info.program_number ? "" : "; "),
                        s.info.reason.c_str());
        if (const std::string use = video_use(s); !use.empty())
            std::printf("      video: %s\n", use.c_str());
        // Printed whatever the kind of stream; a code of 0 reads "not determined".
        std::printf("      video_format %d (%s), frame_rate %d (%s), aspect_ratio %d (%s)\n", e.video_format,
                    meaning(kVideoFormatNames, e.video_format), e.frame_rate, meaning(kFrameRateNames, e.frame_rate),
                    e.aspect_ratio, meaning(kAspectRatioNames, e.aspect_ratio));
        std::printf("      audio_presentation %d (%s), sampling_frequency %d (%s)\n", e.audio_presentation,
                    meaning(kPresentations, e.audio_presentation), e.sampling_frequency,
                    meaning(kSamplingFrequencies, e.sampling_frequency));
    }
    if (!r.chapters.empty()) {
        std::printf("  chapters:      %zu\n", r.chapters.size());
        for (const ChapterMark& c : r.chapters)
            std::printf("    %s (%s s)%s%s%s\n", chapter_time_text(c.start_90k).c_str(),
                        seconds_text(c.start_90k).c_str(), c.name.empty() ? "" : "  \"", c.name.c_str(),
                        c.name.empty() ? "" : "\"");
    }
}

// index counts from 0 and is shown from 1. files has to be the list the title was made from, since
// the parts are looked up in it by number.
void print_title(const TitleReport& t, size_t index, const std::vector<FileReport>& files)
{
    std::printf("title %zu: %zu parts joined, %s (%.3f s) in all, ", index + 1, t.parts.size(),
                length_text(float(t.duration_seconds)).c_str(), t.duration_seconds);
    // The problem is tested first because a title with an unreadable part still has 0 clips, which
    // would otherwise be printed as "0 play items".
    if (!t.problem.empty())
        std::printf("cannot be joined: %s\n", t.problem.c_str());
    else if (t.clips == 1)
        std::printf("one clip (each part's clock continues the one before)\n");
    else
        std::printf("%d play items (a clip where a part's clock starts afresh)\n", t.clips);
    for (size_t k = 0; k < t.parts.size(); ++k) {
        const FileReport& f = files[t.parts[k]];
        std::printf("  part %zu: %s, %.3f s\n", k + 1, f.path.c_str(), f.duration_seconds);
    }
}

std::string json_report(const FileReport& r)
{
    std::string j = "{\"path\": " + json_string(r.path);
    // A failed file becomes an object with its path and error alone, so a reader has to look for
    // "error" before the other keys.
    if (!r.error.empty())
        return j + ", \"error\": " + json_string(r.error) + "}";
    char num[64];
    j += ", \"kind\": " + json_string(r.kind);
    j += ", \"packet_format\": " + std::to_string(r.packet_format);
    // A fixed six decimals, so 1.5 s is written as 1.500000 and never in exponent form.
    std::snprintf(num, sizeof num, "%.6f", r.duration_seconds);
    j += std::string(", \"duration_seconds\": ") + num;
    j += ", \"length\": " + json_string(r.length);
    j += ", \"size_bytes\": " + std::to_string(r.size_bytes);
    j += ", \"streams\": [";
    for (size_t i = 0; i < r.streams.size(); ++i) {
        const StreamRow& s = r.streams[i];
        const EsEntry& e = s.entry;
        j += i ? ", " : "";
        // Some keys appear only when they apply: "video" when there is a use to tell, "codec_id"
        // when a codec name is known, and "text_format" with "cues" when text_cues is not
        // negative. A text track with 0 cues therefore still shows its count. A selected value of
        // 0 or less is written as false.
        j += "{\"pid\": " + std::to_string(s.info.pid) + ", \"name\": " + json_string(s.info.name) +
             ", \"stream_type\": " + std::to_string(s.info.stream_type) +
             ", \"selected\": " + (s.info.selected > 0 ? "true" : "false") +
             ", \"video_format\": " + std::to_string(e.video_format) +
             ", \"frame_rate\": " + std::to_string(e.frame_rate) +
             ", \"aspect_ratio\": " + std::to_string(e.aspect_ratio) +
             ", \"audio_presentation\": " + std::to_string(e.audio_presentation) +
             ", \"sampling_frequency\": " + std::to_string(e.sampling_frequency) +
             ", \"input_stream_type\": " + std::to_string(s.info.input_stream_type) +
             ", \"program_number\": " + std::to_string(s.info.program_number) +
             ", \"language\": " + json_string(s.info.language) + ", \"channels\": " + std::to_string(s.info.channels) +
             ", \"sample_rate\": " + std::to_string(s.info.sample_rate) +
             ", \"width\": " + std::to_string(s.info.width) + ", \"height\": " + std::to_string(s.info.height) +
             ", \"converted\": " + std::string(s.info.converted ? "true" : "false") +
             (video_use(s).empty() ? "" : ", \"video\": " + json_string(video_use(s))) +
             (s.info.matroska_codec.empty() ? "" : ", \"codec_id\": " + json_string(s.info.matroska_codec)) +
             (e.text_cues < 0
                  ? ""
                  : ", \"text_format\": " + json_string(e.text_format) + ", \"cues\": " + std::to_string(e.text_cues)) +
             (e.mp4_codec.empty() ? "" : ", \"codec_id\": " + json_string(e.mp4_codec)) +
             ", \"details\": " + json_string(s.info.details) + ", \"reason\": " + json_string(s.info.reason) + "}";
    }
    j += "], \"chapters\": [";
    for (size_t i = 0; i < r.chapters.size(); ++i)
        j += std::string(i ? ", " : "") + "{\"start_seconds\": " + seconds_text(r.chapters[i].start_90k) +
             ", \"time\": " + json_string(chapter_time_text(r.chapters[i].start_90k)) +
             ", \"name\": " + json_string(r.chapters[i].name) + "}";
    j += "], \"program_number\": " + std::to_string(r.program_number) + ", \"programs\": [";
    for (size_t i = 0; i < r.programs.size(); ++i) {
        const ProgramInfo& p = r.programs[i];
        j += i ? ", " : "";
        j += "{\"program_number\": " + std::to_string(p.program_number) +
             ", \"pmt_pid\": " + std::to_string(p.pmt_pid) + ", \"service_name\": " + json_string(p.service_name) +
             ", \"has_video\": " + (p.has_video ? "true" : "false") + ", \"streams\": [";
        // Tracks the comma separately from the stream index, since the first stream of this
        // program need not be the first of the file.
        bool first = true;
        for (const StreamRow& s : r.streams)
            if (s.info.program_number == p.program_number) {
                j += (first ? "" : ", ") + std::to_string(s.info.pid);
                first = false;
            }
        j += "]}";
    }
    return j + "]}";
}

// "subtitles" is left out when no subtitle file joins the title, but "problem" is there in either
// case, as an empty string when the parts can be joined.
std::string json_title(const TitleReport& t)
{
    std::string j = "{\"parts\": [";
    for (size_t k = 0; k < t.parts.size(); ++k)
        j += (k ? ", " : "") + std::to_string(t.parts[k]);
    char num[64];
    std::snprintf(num, sizeof num, "%.6f", t.duration_seconds);
    j += std::string("], \"duration_seconds\": ") + num;
    j += ", \"length\": " + json_string(length_text(float(t.duration_seconds)));
    j += ", \"clips\": " + std::to_string(t.clips);
    if (!t.subtitles.empty()) {
        j += ", \"subtitles\": [";
        for (size_t k = 0; k < t.subtitles.size(); ++k)
            j += (k ? ", " : "") + std::to_string(t.subtitles[k]);
        j += "]";
    }
    return j + ", \"problem\": " + json_string(t.problem) + "}";
}

// The caller picks the stream: stdout when help was asked for, stderr after a mistake.
void print_usage(std::FILE* to)
{
    std::fprintf(to, "usage: velmora-cli probe FILE [--program N] [+ FILE]... [--json]\n"
                     "Shows the kind, packet format, duration, size, services, streams and chapters of each\n"
                     "file (of a subtitle file: its format, language and cues), and the title that files with +\n"
                     "between them are joined into;\n"
                     "--program N after a file shows its streams selected when service N is chosen.\n");
}

} // namespace

// Returns 2 for a bad command line, 1 when at least one file could not be probed, and 0 otherwise.
// A failed file does not stop the others, and parts that cannot be joined are reported without
// changing the status.
int cmd_probe(int argc, char** argv)
{
    bool json = false;
    long program_number = 0;         // every file's, from a --program before the first
    std::map<size_t, long> programs; // a file's own
    std::vector<std::string> files;
    std::set<size_t> joined;
    bool join_next = false;
    bool options_done = false;
    for (int i = 0; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (!options_done && word == "--") {
            options_done = true;
        } else if (!options_done && word == "--json") {
            json = true;
        } else if (!options_done && word == "--program") {
            // Before the first file the number becomes the default for every file; after one it
            // belongs to the file named last. With "--program 5 a.ts + b.ts --program 7", a.ts is
            // probed with 5 and b.ts with 7.
            long n = 0;
            if (const int bad = parse_program("probe", i + 1 < argc ? argv[i + 1] : nullptr, n))
                return bad;
            (files.empty() ? program_number : programs[files.size() - 1]) = n;
            ++i;
        } else if (!options_done && (word == "--help" || word == "-h")) {
            print_usage(stdout);
            return 0;
        } else if (!options_done && word.size() > 1 && word[0] == '-') {
            std::fprintf(stderr, "velmora-cli probe: unknown option '%s'\n", argv[i]);
            print_usage(stderr);
            return 2;
        } else if (const int bad = add_file_word("probe", word, join_next, files, joined, &programs)) {
            return bad;
        }
    }
    // Checks for a join left open at the end of the line, which the loop alone cannot tell from
    // one whose file is still to come.
    if (const int bad = end_file_words("probe", join_next))
        return bad;
    if (files.empty()) {
        print_usage(stderr);
        return 2;
    }

    int status = 0;
    std::vector<FileReport> reports;
    for (size_t f = 0; f < files.size(); ++f) {
        const auto own = programs.find(f);
        // This reference is good only until the next emplace_back, which may move the reports to
        // new storage.
        const FileReport& r =
            reports.emplace_back(probe_one(files[f], int(own != programs.end() ? own->second : program_number)));
        if (!r.error.empty()) {
            // Written to stderr in JSON mode as well, where the document also carries the error,
            // so stdout holds nothing but JSON.
            std::fprintf(stderr, "velmora-cli: %s: %s\n", r.path.c_str(), r.error.c_str());
            status = 1;
        } else if (!json) {
            print_text(r);
        }
    }
    // Done after the loop because grouping needs the full list of reports, with the failed ones
    // keeping their places so that the indexes in joined still fit.
    const std::vector<TitleReport> titles = title_reports(reports, joined);
    if (!json) {
        // A title of one part would only repeat the file's own report, so the text form leaves it
        // out; JSON lists it. The number shown still counts the titles left out, so the first
        // joined title may be printed as title 2.
        for (size_t t = 0; t < titles.size(); ++t)
            if (titles[t].parts.size() > 1)
                print_title(titles[t], t, reports);
        return status;
    }
    std::string document = "{\"format_version\": " + std::to_string(kJsonFormatVersion) + ", \"files\": [";
    for (size_t i = 0; i < reports.size(); ++i)
        document += (i ? ", " : "") + json_report(reports[i]);
    document += "], \"titles\": [";
    for (size_t t = 0; t < titles.size(); ++t)
        document += (t ? ", " : "") + json_title(titles[t]);
    // The document goes through %s because a path or name in it may contain a percent sign, which
    // printf would take for a format. The status may be 1 even though the document is complete.
    std::printf("%s]}\n", document.c_str());
    return status;
}

} // namespace velmora::cli
