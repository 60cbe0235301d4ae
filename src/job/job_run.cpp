#include "job/job_run.h"

#include "author/author.h"
#include "common/error.h"
#include "job/disc_job.h"
#include "job/disc_size.h"
#include "textsub/subtitle_style.h"
#include "udf/udf_image.h"

#include <algorithm>
#include <system_error>

namespace velmora::job {

namespace fs = std::filesystem;

using Problem = JobFailure::Problem;

namespace {

// Whether a subtitle file of the request is read again: a text file the
// choice did not read, or read in another style than the request's (which
// only SRT and WebVTT take); a .sup file, to check it is one.
bool needs_reading(const SideSubtitle& side, const std::string& style)
{
    if (is_sup_file(side.path) || !side.track)
        return true;
    const bool styled =
        side.track->format == textsub::TextFormat::srt || side.track->format == textsub::TextFormat::webvtt;
    return styled && side.style != style;
}

// The author jobs of a request's titles, each with its inputs' catalogues
// as chosen.
class TitleJobs {
public:
    explicit TitleJobs(const JobRequest& request)
    {
        jobs_.reserve(request.titles.size());
        for (const TitleChoice& title : request.titles) {
            const InputChoice& input = request.inputs.at(title.inputs.front());
            AuthorJob& job = jobs_.emplace_back();
            job.input_path = input.path;
            job.chapter_minutes = title.chapter_minutes;
            job.chapters_at_90k = title.chapters_at_90k;
            job.program_number = input.program_number;
            job.keep_audio_as_is = input.keep_audio_as_is;
            job.video = request.video;
            job.strict = request.strict;
            job.languages = input.languages;
            job.probe = input.probe;
            job.catalogue = chosen(input);
            for (size_t k = 1; k < title.inputs.size(); ++k) {
                const InputChoice& part = request.inputs.at(title.inputs[k]);
                job.joined.push_back({part.path, chosen(part), part.program_number, part.languages, part.probe});
            }
            job.subtitle_style = request.subtitle_style;
            for (size_t k = 0; k < title.subtitles.size(); ++k) {
                const SideSubtitle& side = title.subtitles[k];
                SideSubtitleStream& stream = job.side_subtitles.emplace_back();
                stream.path = side.path;
                stream.pid = side_subtitle_pid(input.catalogue.get(), k);
                stream.language = side_subtitle_language(side);
                stream.text = side.track;
                // A request made without reading its files, or read in
                // another style (check_request read them).
                if (!is_sup_file(side.path) && needs_reading(side, request.subtitle_style)) {
                    const auto read = read_side_subtitle(side.path, side.charset, {}, request.subtitle_style);
                    if (const auto* subtitle = std::get_if<SideSubtitle>(&read))
                        stream.text = subtitle->track;
                }
            }
        }
        for (AuthorJob& job : jobs_)
            list_.jobs.push_back(&job);
    }
    const AuthorJobList& list() const { return list_; }

private:
    // The input's catalogue as chosen: a stream is selected when its PID is
    // among the tracks.
    InputCatalogue* chosen(const InputChoice& input)
    {
        if (!input.catalogue)
            return nullptr;
        auto& choice = choices_.emplace_back(std::make_unique<InputCatalogue>(*input.catalogue));
        for (StreamInfo& s : choice->streams)
            s.selected = input.tracks.count(s.pid) ? 1 : 0;
        return choice.get();
    }

    std::vector<std::unique_ptr<InputCatalogue>> choices_;
    std::vector<AuthorJob> jobs_;
    AuthorJobList list_;
};

// Calls f with the innermost exception of a std::throw_with_nested chain.
template <typename F>
void with_innermost(const std::exception& e, F f)
{
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        with_innermost(inner, f);
        return;
    } catch (...) {
    }
    f(e);
}

const char* missing_text(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(path, ec) ? "not a regular file" : "no such file";
}

} // namespace

std::optional<JobFailure> check_request(const JobRequest& request, const DiscInfo* disc)
{
    const std::string output = request.output.string();
    std::optional<uint64_t> image_bytes;
    if (!request.folder.empty()) {
        // Only a Blu-ray folder becomes a disc image: a folder without BDMV
        // is most likely the wrong one.
        std::error_code ec;
        if (fs::is_directory(request.folder, ec) && !fs::is_directory(request.folder / "BDMV", ec))
            return JobFailure::make(Problem::input, request.folder.string(),
                                    "holds no BDMV folder (not a Blu-ray folder)");
    } else if (request.titles.empty()) {
        if (!request.burn)
            return JobFailure::make(Problem::no_inputs, "", "no input to author");
        // Burning an image made before: it is the input.
        std::error_code ec;
        if (!fs::is_regular_file(request.output, ec))
            return JobFailure::make(Problem::input, output, missing_text(request.output));
        image_bytes = fs::file_size(request.output, ec);
    }
    // What the titles take, from above; not held against the disc or the
    // file system where it counts other services' packets as well.
    const DiscSize size = estimated_disc_size(request);
    const bool size_holds = !request.titles.empty() && !size.may_be_far_above;
    if (size_holds)
        image_bytes = uint64_t(size.image_bytes);
    if (request.burn && disc) {
        std::vector<MediumProblem> problems = medium_problems(*disc, image_bytes);
        if (!problems.empty()) {
            JobFailure failure =
                JobFailure::make(Problem::medium, disc->address.device, "the disc cannot take the image");
            failure.medium = std::move(problems);
            return failure;
        }
    }
    for (const TitleChoice& title : request.titles)
        if (title.inputs.empty() ||
            std::any_of(title.inputs.begin(), title.inputs.end(), [&](size_t k) { return k >= request.inputs.size(); }))
            return JobFailure::make(Problem::titles, output, "a title is made of inputs of the job");
    // Subtitle files: their language, and that they can still be read.
    try {
        textsub::parse_subtitle_style(request.subtitle_style);
    } catch (const std::exception& e) {
        return JobFailure::make(Problem::streams, "", std::string("the subtitle style: ") + e.what());
    }
    for (const TitleChoice& title : request.titles)
        for (const SideSubtitle& side : title.subtitles) {
            if (!side.language.empty() && !is_side_language(side.language))
                return JobFailure::make(Problem::streams, side.path,
                                        "\"" + side.language + "\" is not an ISO 639-2 language code");
            if (needs_reading(side, request.subtitle_style)) {
                auto read = read_side_subtitle(side.path, side.charset, {}, request.subtitle_style);
                if (const auto* failure = std::get_if<JobFailure>(&read))
                    return *failure;
            }
        }
    const TitleJobs jobs(request);
    if (const std::optional<AuthorJobProblem> problem = check_author_jobs(jobs.list())) {
        using Rule = AuthorJobProblem::Rule;
        switch (problem->rule) {
        case Rule::chapters: return JobFailure::make(Problem::chapters, output, problem->text);
        case Rule::titles: return JobFailure::make(Problem::titles, output, problem->text);
        case Rule::no_picture:
        case Rule::streams:
        case Rule::parts: {
            const std::string& file =
                problem->file.empty() ? jobs.list().jobs[size_t(problem->title)]->input_path : problem->file;
            const Problem kind = problem->rule == Rule::no_picture ? Problem::no_picture
                                 : problem->rule == Rule::parts    ? Problem::parts
                                                                   : Problem::streams;
            return JobFailure::make(kind, file, problem->text);
        }
        }
    }
    // Burning an image made before writes nothing beside it.
    if (!request.titles.empty() || !request.folder.empty()) {
        if (std::optional<OutputPathProblem> blocked = output_path_problem(request.kind, request.output)) {
            JobFailure failure = JobFailure::make(Problem::output_path, output, blocked->reason());
            failure.output_path = std::move(blocked);
            return failure;
        }
    }
    if (size_holds)
        if (const std::optional<RoomProblem> room = room_problem(request, size))
            return JobFailure::make(Problem::no_room, room->folder.string(),
                                    "has " + byte_size_text(room->available) + " free, and the job writes about " +
                                        byte_size_text(room->needed) + " there");
    return std::nullopt;
}

Claim claim_output(JobRequest& request, const ClaimQuestions& questions)
{
    OutputRequest output{request.kind, request.output, request.replace, {}};
    for (const InputChoice& input : request.inputs)
        output.inputs.emplace_back(input.path);
    for (const TitleChoice& title : request.titles)
        for (const SideSubtitle& side : title.subtitles)
            output.inputs.emplace_back(side.path);
    if (!request.folder.empty())
        output.inputs.push_back(request.folder);
    for (;;) {
        try {
            output.replace = request.replace;
            Claim claim;
            claim.claim = std::make_unique<OutputClaim>(output);
            if (questions.leftovers)
                questions.leftovers(claim.claim->leftovers(), claim.claim->recovered());
            return claim;
        } catch (const Refused& refused) {
            // A refusal may come after a killed run's disc was put in place.
            if (questions.leftovers)
                questions.leftovers(refused.leftovers, refused.recovered);
            JobFailure failure = JobFailure::make(Problem::refused, refused.path, refused.reason);
            failure.replace_would_help = refused.replace_would_help && !request.replace;
            if (failure.replace_would_help && questions.replace && questions.replace(failure)) {
                request.replace = true;
                continue;
            }
            return {nullptr, std::move(failure)};
        }
    }
}

JobFailure failure_of(const std::exception& e, const std::string& output)
{
    // A write that failed names the output, whichever input was being read.
    std::optional<JobFailure> written;
    with_innermost(e, [&](const std::exception& inner) {
        if (dynamic_cast<const OutputError*>(&inner))
            written = JobFailure::make(Problem::failed, output, inner.what());
    });
    if (written)
        return *written;
    if (const auto* title = dynamic_cast<const TitleError*>(&e))
        return JobFailure::make(Problem::failed, title->input_path, innermost_text(e));
    JobFailure failure;
    with_innermost(e, [&](const std::exception& inner) {
        // A failure of the tree itself names the output.
        if (const auto* file = dynamic_cast<const FileError*>(&inner))
            failure = JobFailure::make(Problem::failed, file->path, file->reason);
        else
            failure = JobFailure::make(Problem::failed, output, inner.what());
    });
    return failure;
}

namespace {

// The request's disc folder packed into the claimed image, the image stage's
// percents reported to the context. The packer's failure names its file.
std::optional<JobFailure> pack_folder(const JobRequest& request, OutputClaim& claim, JobContext& context)
{
    std::string failure;
    const int result = udf::build_udf_image(
        request.folder, request.label, request.output,
        [&context](int percent, const char* text) {
            context.report(ProgressKind::image, percent, text);
            return 0;
        },
        &failure, &context.stop);
    if (context.stop.requested())
        return JobFailure::make(Problem::stopped, "", "stopped");
    if (result != 0)
        return JobFailure::make(Problem::failed, "", failure);
    try {
        claim.commit();
    } catch (const std::exception& e) {
        return failure_of(e, request.output.string());
    }
    return std::nullopt;
}

} // namespace

std::optional<JobFailure> run_claimed(const JobRequest& request, OutputClaim& claim, JobContext& context)
{
    if (!request.folder.empty())
        return pack_folder(request, claim, context);
    const TitleJobs jobs(request);
    DiscJob disc;
    disc.titles = jobs.list();
    disc.label = request.label;
    try {
        run_disc_job(claim, disc, context);
        return std::nullopt;
    } catch (const std::exception& e) {
        if (context.stop.requested())
            return JobFailure::make(Problem::stopped, "", "stopped");
        return failure_of(e, request.output.string());
    }
}

std::optional<JobFailure> run_job(JobRequest& request, JobContext& context, const ClaimQuestions& questions,
                                  const DiscInfo* disc)
{
    if (std::optional<JobFailure> failure = check_request(request, disc))
        return failure;
    Claim claimed = claim_output(request, questions);
    if (!claimed.claim)
        return claimed.refused;
    // What the run wrote goes with the claim, before the caller hears how it ended.
    return run_claimed(request, *claimed.claim, context);
}

} // namespace velmora::job
