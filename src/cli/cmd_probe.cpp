// velmora-cli probe FILE... [--json]

#include "cli/commands.h"
#include "common/error.h"
#include "demux/probe.h"
#include "demux/stream_details.h"
#include "job/job_request.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace velmora::cli {

namespace {

struct Code {
    int code;
    const char* meaning;
};

constexpr Code kPresentations[] = {{1, "mono"}, {3, "stereo"}, {6, "multi-channel"}};
constexpr Code kSamplingFrequencies[] = {{1, "48 kHz"}, {4, "96 kHz"}, {5, "192 kHz"}};

template <size_t N>
const char* meaning(const Code (&table)[N], int code)
{
    for (const Code& c : table)
        if (c.code == code)
            return c.meaning;
    return code == 0 ? "not determined" : "unknown";
}

template <size_t N>
const char* meaning(const VideoCodeName (&table)[N], int code)
{
    if (const char* name = video_code_name(table, code))
        return name;
    return code == 0 ? "not determined" : "unknown";
}

const char* packet_format_text(int format)
{
    switch (format) {
    case 1: return "188-byte packets";
    case 2: return "192-byte packets";
    case 3: return "204-byte packets";
    default: return "no transport packets";
    }
}

std::string json_string(std::string_view s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

// What one probe found, kept so that the JSON document can be printed whole.
struct StreamRow {
    StreamInfo info;
    EsEntry entry;
};

struct FileReport {
    std::string path;
    std::string error; // empty on success
    std::string kind;
    int packet_format = 0;
    double duration_seconds = 0;
    std::string length;
    double size_mb = 0;
    std::vector<StreamRow> streams;
    std::vector<ProgramInfo> programs;
    int program_number = 0;
};

// A subtitle file that joins a title: its one text track as a stream, on
// the PID it has as the title's first subtitle file.
FileReport probe_subtitle_file(const std::string& path)
{
    FileReport r;
    r.path = path;
    std::variant<job::SideSubtitle, job::JobFailure> read = job::read_side_subtitle(path);
    if (const auto* failure = std::get_if<job::JobFailure>(&read)) {
        r.error = failure->reason;
        return r;
    }
    const job::SideSubtitle& side = std::get<job::SideSubtitle>(read);
    r.kind = "subtitle file";
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(path, ec);
    r.size_mb = ec ? 0 : double(float(double(bytes) / 1048576.0));
    StreamRow row;
    row.entry = EsEntry::made_up(0, job::side_subtitle_pid(nullptr, 0));
    row.entry.input_stream_type = 0;
    row.entry.language = job::side_subtitle_language(side);
    if (side.track) {
        static constexpr const char* kFormats[] = {"SRT", "ASS", "SSA", "WebVTT"};
        row.entry.text_format = kFormats[int(side.track->format)];
        row.entry.text_cues = int(side.track->events.size());
        for (const textsub::TextEvent& e : side.track->events)
            r.duration_seconds = std::max(r.duration_seconds, double(e.start_ms + e.duration_ms) / 1000);
        row.info.name = row.entry.text_format + " Subtitle File";
    } else {
        row.info.name = "Presentation Graphics Stream";
        row.info.stream_type = 0x90;
    }
    r.length = length_text(float(r.duration_seconds));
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
    r.size_mb = ec ? 0 : double(float(double(bytes) / 1048576.0));
    for (int i = 0; i < catalogue->stream_count; ++i)
        r.streams.push_back({catalogue->streams[size_t(i)], demuxer->streams[size_t(i)]});
    r.programs = catalogue->programs;
    r.program_number = catalogue->program_number;
    return r;
}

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
        const EsEntry& e = s.entry;
        // A Matroska track outside the stream-type table is named by its CodecID.
        if (s.info.stream_type == 0 && !s.info.matroska_codec.empty())
            std::printf("    PID 0x%04X (%u)  %s  codec %s  selected %d\n", s.info.pid, s.info.pid, s.info.name.c_str(),
                        s.info.matroska_codec.c_str(), s.info.selected);
        else
            std::printf("    PID 0x%04X (%u)  %s  stream_type 0x%02X  selected %d\n", s.info.pid, s.info.pid,
                        s.info.name.c_str(), s.info.stream_type, s.info.selected);
        if (!s.info.details.empty() || !s.info.reason.empty() || s.info.program_number != 0)
            std::printf("      %s%s%s%s%s\n",
                        s.info.program_number ? ("program " + std::to_string(s.info.program_number)).c_str() : "",
                        s.info.program_number && !s.info.details.empty() ? ", " : "", s.info.details.c_str(),
                        s.info.reason.empty() ? "" : (s.info.details.empty() && !s.info.program_number ? "" : "; "),
                        s.info.reason.c_str());
        std::printf("      video_format %d (%s), frame_rate %d (%s), aspect_ratio %d (%s)\n", e.video_format,
                    meaning(kVideoFormatNames, e.video_format), e.frame_rate, meaning(kFrameRateNames, e.frame_rate),
                    e.aspect_ratio, meaning(kAspectRatioNames, e.aspect_ratio));
        std::printf("      audio_presentation %d (%s), sampling_frequency %d (%s)\n", e.audio_presentation,
                    meaning(kPresentations, e.audio_presentation), e.sampling_frequency,
                    meaning(kSamplingFrequencies, e.sampling_frequency));
    }
}

std::string json_report(const FileReport& r)
{
    std::string j = "{\"path\": " + json_string(r.path);
    if (!r.error.empty())
        return j + ", \"error\": " + json_string(r.error) + "}";
    char num[64];
    j += ", \"kind\": " + json_string(r.kind);
    j += ", \"packet_format\": " + std::to_string(r.packet_format);
    std::snprintf(num, sizeof num, "%.6f", r.duration_seconds);
    j += std::string(", \"duration_seconds\": ") + num;
    j += ", \"length\": " + json_string(r.length);
    std::snprintf(num, sizeof num, "%.2f", r.size_mb);
    j += std::string(", \"size_mb\": ") + num;
    j += ", \"streams\": [";
    for (size_t i = 0; i < r.streams.size(); ++i) {
        const StreamRow& s = r.streams[i];
        const EsEntry& e = s.entry;
        j += i ? ", " : "";
        j += "{\"pid\": " + std::to_string(s.info.pid) + ", \"name\": " + json_string(s.info.name) +
             ", \"stream_type\": " + std::to_string(s.info.stream_type) +
             ", \"selected\": " + std::to_string(s.info.selected) +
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
             (s.info.matroska_codec.empty() ? "" : ", \"codec_id\": " + json_string(s.info.matroska_codec)) +
             (e.text_cues < 0
                  ? ""
                  : ", \"text_format\": " + json_string(e.text_format) + ", \"cues\": " + std::to_string(e.text_cues)) +
             ", \"details\": " + json_string(s.info.details) + ", \"reason\": " + json_string(s.info.reason) + "}";
    }
    j += "], \"program_number\": " + std::to_string(r.program_number) + ", \"programs\": [";
    for (size_t i = 0; i < r.programs.size(); ++i) {
        const ProgramInfo& p = r.programs[i];
        j += i ? ", " : "";
        j += "{\"program_number\": " + std::to_string(p.program_number) +
             ", \"pmt_pid\": " + std::to_string(p.pmt_pid) + ", \"service_name\": " + json_string(p.service_name) +
             ", \"has_video\": " + (p.has_video ? "true" : "false") + ", \"streams\": [";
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

void print_usage(std::FILE* to)
{
    std::fprintf(to, "usage: velmora-cli probe FILE... [--json] [--program N]\n"
                     "Shows the kind, packet format, duration, size, services and streams of each file\n"
                     "(of a subtitle file: its format, language and cues);\n"
                     "--program N shows the streams selected when service N is chosen.\n");
}

} // namespace

int cmd_probe(int argc, char** argv)
{
    bool json = false;
    int program_number = 0;
    std::vector<std::string> files;
    bool options_done = false;
    for (int i = 0; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (!options_done && word == "--") {
            options_done = true;
        } else if (!options_done && word == "--json") {
            json = true;
        } else if (!options_done && word == "--program") {
            char* end = nullptr;
            const long n = i + 1 < argc ? std::strtol(argv[i + 1], &end, 0) : -1;
            if (i + 1 >= argc || !end || *end != '\0' || n < 1 || n > 0xFFFF) {
                std::fprintf(stderr, "velmora-cli probe: --program needs a program number from 1 to 65535\n");
                return 2;
            }
            program_number = int(n);
            ++i;
        } else if (!options_done && (word == "--help" || word == "-h")) {
            print_usage(stdout);
            return 0;
        } else if (!options_done && word.size() > 1 && word[0] == '-') {
            std::fprintf(stderr, "velmora-cli probe: unknown option '%s'\n", argv[i]);
            print_usage(stderr);
            return 2;
        } else {
            files.emplace_back(word);
        }
    }
    if (files.empty()) {
        print_usage(stderr);
        return 2;
    }

    int status = 0;
    std::string document = "{\"files\": [";
    for (size_t i = 0; i < files.size(); ++i) {
        const FileReport r = probe_one(files[i], program_number);
        if (!r.error.empty()) {
            std::fprintf(stderr, "velmora-cli: %s: %s\n", r.path.c_str(), r.error.c_str());
            status = 1;
        } else if (!json) {
            print_text(r);
        }
        if (json)
            document += (i ? ", " : "") + json_report(r);
    }
    if (json)
        std::printf("%s]}\n", document.c_str());
    return status;
}

} // namespace velmora::cli
