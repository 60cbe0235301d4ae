#include "job/job_run.h"

#include "author/author.h"
#include "common/error.h"
#include "job/disc_job.h"
#include "textsub_stub/core_half.h"

#include <system_error>

namespace velmora::job {

namespace fs = std::filesystem;

using Problem = JobFailure::Problem;

namespace {

// The author jobs of a request's titles, each with its input's catalogue as
// chosen: a stream is selected when its PID is among the tracks.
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
            job.program_number = input.program_number;
            job.keep_audio_as_is = input.keep_audio_as_is;
            job.strict = request.strict;
            job.languages = input.languages;
            job.subtitle_style = request.subtitle_style;
            for (size_t k = 0; k < title.subtitles.size(); ++k) {
                const SideSubtitle& side = title.subtitles[k];
                SideSubtitleStream& stream = job.side_subtitles.emplace_back();
                stream.path = side.path;
                stream.pid = side_subtitle_pid(input.catalogue.get(), k);
                stream.language = side_subtitle_language(side);
                stream.text = side.track;
                // A request made without reading its files (check_request read them).
                if (!stream.text && !is_sup_file(side.path)) {
                    const auto read = read_side_subtitle(side.path, side.charset);
                    if (const auto* subtitle = std::get_if<SideSubtitle>(&read))
                        stream.text = subtitle->track;
                }
            }
            if (input.catalogue) {
                auto& choice = choices_.emplace_back(std::make_unique<InputCatalogue>(*input.catalogue));
                for (StreamInfo& s : choice->streams)
                    s.selected = input.tracks.count(s.pid) ? 1 : 0;
                job.catalogue = choice.get();
            }
        }
        for (AuthorJob& job : jobs_)
            list_.jobs.push_back(&job);
    }
    const AuthorJobList& list() const { return list_; }

private:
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
    if (request.titles.empty()) {
        if (!request.burn)
            return JobFailure::make(Problem::no_inputs, "", "no input to author");
        // Burning an image made before: it is the input.
        std::error_code ec;
        if (!fs::is_regular_file(request.output, ec))
            return JobFailure::make(Problem::input, output, missing_text(request.output));
        image_bytes = fs::file_size(request.output, ec);
    }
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
        if (title.inputs.size() != 1 || title.inputs.front() >= request.inputs.size())
            return JobFailure::make(Problem::titles, output, "a title is made of one input");
    // Subtitle files: their language, and that they can still be read.
    if (const std::string problem = textsub::subtitle_style_problem(request.subtitle_style); !problem.empty())
        return JobFailure::make(Problem::streams, "", "the subtitle style: " + problem);
    for (const TitleChoice& title : request.titles)
        for (const SideSubtitle& side : title.subtitles) {
            if (!side.language.empty() && !is_language_code(side.language))
                return JobFailure::make(Problem::streams, side.path,
                                        "\"" + side.language + "\" is not an ISO 639-2 language code");
            if (!side.track || is_sup_file(side.path)) {
                auto read = read_side_subtitle(side.path, side.charset);
                if (const auto* failure = std::get_if<JobFailure>(&read))
                    return *failure;
            }
        }
    const TitleJobs jobs(request);
    const std::optional<AuthorJobProblem> problem = check_author_jobs(jobs.list());
    if (!problem)
        return std::nullopt;
    using Rule = AuthorJobProblem::Rule;
    switch (problem->rule) {
    case Rule::chapters: return JobFailure::make(Problem::chapters, output, problem->text);
    case Rule::titles: return JobFailure::make(Problem::titles, output, problem->text);
    case Rule::no_picture:
    case Rule::streams:
        return JobFailure::make(problem->rule == Rule::no_picture ? Problem::no_picture : Problem::streams,
                                jobs.list().jobs[size_t(problem->title)]->input_path, problem->text);
    }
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

std::optional<JobFailure> run_claimed(const JobRequest& request, OutputClaim& claim, JobContext& context)
{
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
