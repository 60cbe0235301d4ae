#include "author/author.h"

#include "demux/stream_details.h"

#include "author/byte_writer.h"
#include "author/index_bdmv.h"
#include "author/movie_object_bdmv.h"
#include "author/remux.h"
#include "author/audio_converter.h"
#include "common/stream_type.h"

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
    for (const auto& [pid, code] : job.languages) {
        char text[96];
        if (!is_language_code(code)) {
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

void check_selected_streams(const InputCatalogue& catalogue)
{
    bool video = false;
    for (const StreamInfo& s : catalogue.streams) {
        if (s.selected <= 0)
            continue;
        if (!s.converted && !s.graphics && !s.disc_reason.empty())
            throw Error(stream_label(s) + ": " + s.disc_reason);
        if (s.converted && !audio_converter_factory())
            throw Error(stream_label(s) + ": a Blu-ray disc cannot hold it, and no audio converter is installed");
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

std::vector<std::pair<std::string, bool>> bdmv_tree_plan(int title_count)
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
    return plan;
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
    remux.side_subtitles = side;
    remux.subtitle_style = style;
    remux_title(remux, out, pids, chapter_minutes, title_index, input, converted);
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
        if (job && job->chapter_minutes < 1)
            return AuthorJobProblem{Rule::chapters, -1, kChapterIntervalTooSmall};
    // A stream that cannot go on the disc stops the run before anything is written.
    for (int k = 0; k < list.job_count(); ++k) {
        const AuthorJob* job = list.jobs[size_t(k)];
        if (!job || !job->catalogue)
            continue;
        InputCatalogue choice = *job->catalogue;
        apply_audio_choice(choice, job->keep_audio_as_is);
        apply_text_choice(choice);
        try {
            check_languages(*job, choice);
            check_selected_streams(choice);
        } catch (const NoPicture& e) {
            return AuthorJobProblem{Rule::no_picture, k, e.what()};
        } catch (const std::exception& e) {
            return AuthorJobProblem{Rule::streams, k, e.what()};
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
            throw TitleError(problem->text, problem->title, list.jobs[size_t(problem->title)]->input_path);
        throw Error(problem->text);
    }
    if (list.job_count() == 0)
        return 0;
    if (build_bdmv_tree(out, list.job_count()) != 0)
        throw Error(kTooManyTitles);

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
            ProbedInput fresh = probe_input(job->input_path, job->program_number, context.open_progress());
            if (!fresh.catalogue) {
                context.say(fresh.no_streams);
                continue;
            }
            InputCatalogue& choice = *fresh.catalogue;
            // The user's choice: a stream stays selected only if its PID is
            // checked in the saved catalogue.
            if (job->catalogue && !job->catalogue->streams.empty()) {
                for (StreamInfo& row : choice.streams) {
                    bool checked = false;
                    for (const StreamInfo& saved : job->catalogue->streams)
                        if (saved.pid == row.pid && saved.selected > 0) {
                            checked = true;
                            break;
                        }
                    if (!checked && row.selected > 0) {
                        row.selected = 0;
                        row.reason = "left out by choice";
                    }
                }
            }
            apply_audio_choice(choice, job->keep_audio_as_is);
            apply_text_choice(choice);
            check_selected_streams(choice);
            // The user's languages replace the recording's before the
            // muxer and the database writers read the entries.
            check_languages(*job, choice);
            for (const auto& [pid, code] : job->languages)
                if (EsEntry* entry = fresh.demuxer->find_stream(pid))
                    set_stream_language(*entry, code);
            for (const std::string& notice : left_out_notices(choice))
                context.report(ProgressKind::stream_notice, k, notice.c_str());
            if (author_title(out, *fresh.demuxer, choice, job->chapter_minutes, k, context, job->strict,
                             job->side_subtitles, job->subtitle_style) == 0) {
                std::snprintf(text, sizeof text, "Author index %d file completed.", k);
                context.report(ProgressKind::title_finished, k, text);
            }
        } catch (const std::exception& e) {
            // (The input is closed before the failure goes on.)
            std::throw_with_nested(TitleError(e.what(), k, job->input_path));
        }
    }
    return 0;
}

} // namespace velmora
