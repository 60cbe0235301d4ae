#include "author/author.h"
#include "common/iso639.h"

#include "demux/stream_details.h"

#include "author/byte_writer.h"
#include "author/index_bdmv.h"
#include "author/movie_object_bdmv.h"
#include "author/remux.h"
#include "author/title_parts.h"
#include "author/audio_converter.h"
#include "common/stream_type.h"
#include "textsub/subtitle_style.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace velmora {

namespace {

// The folders of the tree, in the order they are created.
constexpr const char* kTreeFolders[] = {
    "",
    "BDMV",
    "BDMV/AUXDATA",
    "BDMV/BACKUP",
    "BDMV/BACKUP/BDJO",
    "BDMV/BACKUP/CLIPINF",
    "BDMV/BACKUP/PLAYLIST",
    "BDMV/BDJO",
    "BDMV/CLIPINF",
    "BDMV/JAR",
    "BDMV/META",
    "BDMV/PLAYLIST",
    "BDMV/STREAM",
    "CERTIFICATE",
    "CERTIFICATE/BACKUP",
};

std::string stream_label(const StreamInfo& s)
{
    return velmora::stream_label(s.pid, s.name, s.matroska_codec,
                                 s.input_stream_type ? s.input_stream_type : s.stream_type);
}

constexpr uint8_t kLanguageDescriptorTag = 0x0A; // ISO_639_language_descriptor
constexpr size_t kEsHeaderBytes = 5;

} // namespace

bool is_language_code(std::string_view code)
{
    return code.size() == 3 && std::all_of(code.begin(), code.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

void set_stream_language(EsEntry& entry, std::string_view code)
{
    if (!is_language_code(code))
        throw Error("not an ISO 639-2 language code");
    entry.language = std::string(code);
    std::vector<uint8_t>& b = entry.es_bytes;
    if (b.size() < kEsHeaderBytes)
        return;
    const size_t end = std::min(b.size(), kEsHeaderBytes + size_t(entry.es_info_length()));
    for (size_t i = kEsHeaderBytes; i + 2 <= end;) {
        const size_t length = b[i + 1];
        if (i + 2 + length > end)
            break;
        if (b[i] == kLanguageDescriptorTag && length >= 3) {
            std::copy(code.begin(), code.end(), b.begin() + std::ptrdiff_t(i + 2));
            return;
        }
        i += 2 + length;
    }
    // No descriptor names it: one after the others (audio_type 0, undefined).
    const size_t info_length = size_t(entry.es_info_length()) + 6;
    if (info_length > 0x3FF)
        throw Error("descriptors data too long");
    b.resize(end);
    for (uint8_t byte :
         {kLanguageDescriptorTag, uint8_t(4), uint8_t(code[0]), uint8_t(code[1]), uint8_t(code[2]), uint8_t(0)})
        b.push_back(byte);
    b[3] = uint8_t((b[3] & 0xF0) | (info_length >> 8));
    b[4] = uint8_t(info_length & 0xFF);
}

void check_languages(const AuthorJob& job, const InputCatalogue& catalogue)
{
    check_languages(job.languages, catalogue);
}

void check_languages(const std::map<uint16_t, std::string>& languages, const InputCatalogue& catalogue)
{
    for (const auto& [pid, code] : languages) {
        char text[96];
        if (!is_language_code(code) || !is_iso639_2_code(code)) {
            std::snprintf(text, sizeof text, "PID 0x%04X: \"%.8s\" is not an ISO 639-2 language code", pid,
                          code.c_str());
            throw Error(text);
        }
        const bool present = std::any_of(catalogue.streams.begin(), catalogue.streams.end(),
                                         [pid = pid](const StreamInfo& s) { return s.pid == pid; });
        if (!present) {
            std::snprintf(text, sizeof text, "PID 0x%04X: the file has no stream with this PID", pid);
            throw Error(text);
        }
    }
}

void apply_audio_choice(InputCatalogue& catalogue, bool keep_audio_as_is)
{
    for (StreamInfo& s : catalogue.streams) {
        if (!s.converted || s.selected <= 0)
            continue;
        // Audio a disc can hold, converted for strict players only, is
        // kept as it is when asked, or when there is no converter.
        if (!s.as_is_concern.empty() && (keep_audio_as_is || !audio_converter_factory())) {
            s.converted = 0;
            s.disc_reason.clear();
            s.reason = "kept as it is: " + s.as_is_concern + ", which a standalone player may not play";
        } else if (keep_audio_as_is) {
            s.selected = 0;
            s.reason = kLeftOutAsIs;
        }
    }
}

std::string disc_refusal(const StreamInfo& s)
{
    if (!s.converted && !s.graphics && !s.disc_reason.empty())
        return s.disc_reason;
    if (s.converted && !audio_converter_factory())
        return "a Blu-ray disc cannot hold it, and no audio converter is installed";
    return {};
}

void check_selected_streams(const InputCatalogue& catalogue)
{
    bool video = false;
    for (const StreamInfo& s : catalogue.streams) {
        if (s.selected <= 0)
            continue;
        if (const std::string refusal = disc_refusal(s); !refusal.empty())
            throw Error(stream_label(s) + ": " + refusal);
        // (The catalogue's stream_type is 0 for MPEG-1 and HEVC video.)
        video = video || stream_type::is_bd_video(uint8_t(s.stream_type));
    }
    for (const ProgramInfo& p : catalogue.programs)
        if (p.program_number == catalogue.program_number && !p.has_video && !video)
            throw NoPicture("service " + std::to_string(p.program_number) + " has no video (a radio service)");
    // Said before the file is read in vain, with what became of its video.
    if (!video) {
        for (const StreamInfo& s : catalogue.streams)
            if (s.selected <= 0 &&
                (stream_type::is_video(uint8_t(s.stream_type)) || stream_type::is_video(uint8_t(s.input_stream_type)) ||
                 s.matroska_codec.rfind("V_", 0) == 0))
                throw NoPicture(std::string(kNoPictureText) + " (" + stream_label(s) + ": " +
                                (s.reason.empty() ? std::string("left out by choice") : s.reason) + ")");
        throw NoPicture(kNoPictureText);
    }
}

std::vector<std::string> left_out_notices(const InputCatalogue& catalogue)
{
    std::vector<std::string> notices;
    for (const StreamInfo& s : catalogue.streams)
        if (s.selected <= 0)
            notices.push_back(stream_label(s) +
                              " is not written: " + (s.reason.empty() ? std::string("left out by choice") : s.reason));
    return notices;
}

std::vector<std::pair<std::string, bool>> bdmv_tree_plan(int title_count, int extra_clips)
{
    std::vector<std::pair<std::string, bool>> plan;
    for (const char* folder : kTreeFolders)
        plan.emplace_back(folder, true);
    for (const char* file :
         {"BDMV/index.bdmv", "BDMV/MovieObject.bdmv", "BDMV/BACKUP/index.bdmv", "BDMV/BACKUP/MovieObject.bdmv"})
        plan.emplace_back(file, false);
    for (int k = 0; k < title_count; ++k) {
        const std::string n = five_digits(k);
        for (const std::string& file :
             {"BDMV/STREAM/" + n + ".m2ts", "BDMV/CLIPINF/" + n + ".clpi", "BDMV/PLAYLIST/" + n + ".mpls",
              "BDMV/BACKUP/CLIPINF/" + n + ".clpi", "BDMV/BACKUP/PLAYLIST/" + n + ".mpls"})
            plan.emplace_back(file, false);
    }
    for (int k = title_count; k < title_count + extra_clips; ++k) {
        const std::string n = five_digits(k);
        for (const std::string& file :
             {"BDMV/STREAM/" + n + ".m2ts", "BDMV/CLIPINF/" + n + ".clpi", "BDMV/BACKUP/CLIPINF/" + n + ".clpi"})
            plan.emplace_back(file, false);
    }
    return plan;
}

int extra_clip_count(const AuthorJobList& list)
{
    int extra = 0;
    for (const AuthorJob* job : list.jobs)
        if (job)
            extra += clip_count(*job) - 1;
    return extra;
}

int build_bdmv_tree(TreeOutput& out, int title_count)
{
    if (title_count < 1 || title_count > max_title_count)
        return -1;
    for (const char* folder : kTreeFolders)
        out.create_folder(folder);
    // A backup that cannot be written fails like the file itself.
    const std::vector<uint8_t> index = build_index_bdmv(title_count);
    out.write_file("BDMV/index.bdmv", index, "create index.bdmv error");
    out.write_file("BDMV/BACKUP/index.bdmv", index, "create index.bdmv error");
    const std::vector<uint8_t> movie_objects = build_movie_object_bdmv(title_count);
    out.write_file("BDMV/MovieObject.bdmv", movie_objects, "create MovieObject.bdmv error");
    out.write_file("BDMV/BACKUP/MovieObject.bdmv", movie_objects, "create MovieObject.bdmv error");
    return 0;
}

int build_bdmv_tree(const std::filesystem::path& out_dir, int title_count)
{
    FolderOutput out(out_dir);
    return build_bdmv_tree(out, title_count);
}

int author_title(TreeOutput& out, Demuxer& input, const InputCatalogue& catalogue, int chapter_minutes, int title_index,
                 const JobContext& context, bool strict, const std::vector<SideSubtitleStream>& side,
                 const std::string& style)
{
    std::vector<uint16_t> pids, converted;
    for (const StreamInfo& s : catalogue.streams)
        if (s.selected > 0) {
            pids.push_back(s.pid);
            if (s.converted)
                converted.push_back(s.pid);
        }
    RemuxContext remux(context);
    remux.strict = strict;
    remux_title(remux, out, input,
                {.pids = pids,
                 .converted = converted,
                 .chapter_minutes = chapter_minutes,
                 .title_index = title_index,
                 .side_subtitles = side,
                 .subtitle_style = textsub::parse_subtitle_style(style)});
    return 0;
}

int author_titles(const std::filesystem::path& out_dir, const AuthorJobList& list, JobContext& context)
{
    FolderOutput out(out_dir);
    return author_titles(out, list, context);
}

std::optional<AuthorJobProblem> check_author_jobs(const AuthorJobList& list)
{
    using Rule = AuthorJobProblem::Rule;
    for (const AuthorJob* job : list.jobs)
        if (job && (job->chapter_minutes < 1 || std::any_of(job->chapters_at_90k.begin(), job->chapters_at_90k.end(),
                                                            [](int64_t t) { return t < 0; })))
            return AuthorJobProblem{Rule::chapters, -1, kChapterIntervalTooSmall};
    // A stream that cannot go on the disc stops the run before anything is
    // written; so do the parts of a joined title that differ.
    for (int k = 0; k < list.job_count(); ++k) {
        const AuthorJob* job = list.jobs[size_t(k)];
        if (!job)
            continue;
        struct Part {
            const std::string* path;
            const InputCatalogue* catalogue;
            const std::map<uint16_t, std::string>* languages;
        };
        std::vector<Part> parts{{&job->input_path, job->catalogue, &job->languages}};
        for (const AuthorPart& p : job->joined)
            parts.push_back({&p.input_path, p.catalogue, &p.languages});
        std::vector<InputCatalogue> choices;
        for (size_t i = 0; i < parts.size(); ++i) {
            if (!parts[i].catalogue)
                continue;
            InputCatalogue& choice = choices.emplace_back(*parts[i].catalogue);
            apply_audio_choice(choice, job->keep_audio_as_is);
            apply_text_choice(choice);
            const std::string file = i == 0 ? std::string() : *parts[i].path;
            try {
                check_languages(*parts[i].languages, choice);
                check_selected_streams(choice);
            } catch (const NoPicture& e) {
                return AuthorJobProblem{Rule::no_picture, k, e.what(), file};
            } catch (const std::exception& e) {
                return AuthorJobProblem{Rule::streams, k, e.what(), file};
            }
        }
        if (parts.size() > 1 && choices.size() == parts.size()) {
            std::vector<const InputCatalogue*> catalogues;
            std::vector<const std::map<uint16_t, std::string>*> languages;
            std::vector<std::string> paths;
            for (size_t i = 0; i < parts.size(); ++i) {
                catalogues.push_back(&choices[i]);
                languages.push_back(parts[i].languages);
                paths.push_back(*parts[i].path);
            }
            if (const std::optional<PartsProblem> problem = parts_problem(catalogues, languages, paths))
                return AuthorJobProblem{Rule::parts, k, problem->text, paths[problem->part]};
        }
    }
    if (list.job_count() > max_title_count)
        return AuthorJobProblem{Rule::titles, -1, kTooManyTitles};
    return std::nullopt;
}

int author_titles(TreeOutput& out, const AuthorJobList& list, JobContext& context)
{
    if (const std::optional<AuthorJobProblem> problem = check_author_jobs(list)) {
        if (problem->title >= 0)
            throw TitleError(problem->text, problem->title,
                             problem->file.empty() ? list.jobs[size_t(problem->title)]->input_path : problem->file);
        throw Error(problem->text);
    }
    if (list.job_count() == 0)
        return 0;
    if (build_bdmv_tree(out, list.job_count()) != 0)
        throw Error(kTooManyTitles);

    // Joined titles' further clips are numbered after the titles' own.
    int next_clip = list.job_count();
    for (int k = 0; k < list.job_count(); ++k) {
        const AuthorJob* job = list.jobs[size_t(k)];
        if (!job)
            continue;
        context.throw_if_stopped();
        context.set_current_input(k, job->input_path);
        char text[256];
        std::snprintf(text, sizeof text, "Start author index %d file.", k);
        context.report(ProgressKind::title_started, k, text);

        try {
            if (author_title_parts(out, *job, k, next_clip, context)) {
                std::snprintf(text, sizeof text, "Author index %d file completed.", k);
                context.report(ProgressKind::title_finished, k, text);
            }
        } catch (const TitleError&) {
            throw;
        } catch (const std::exception& e) {
            // (The input is closed before the failure goes on.)
            std::throw_with_nested(TitleError(e.what(), k, job->input_path));
        }
    }
    return 0;
}

} // namespace velmora
