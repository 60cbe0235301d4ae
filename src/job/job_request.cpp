#include "job/job_request.h"

#include "common/error.h"

#include <system_error>

namespace velmora::job {

namespace fs = std::filesystem;

void add_title(JobRequest& request, InputChoice input, int chapter_minutes)
{
    request.inputs.push_back(std::move(input));
    request.titles.push_back({{request.inputs.size() - 1}, chapter_minutes, {}});
}

std::set<uint16_t> selected_tracks(const InputCatalogue& catalogue)
{
    std::set<uint16_t> tracks;
    for (const StreamInfo& s : catalogue.streams)
        if (s.selected > 0)
            tracks.insert(s.pid);
    return tracks;
}

std::variant<InputChoice, JobFailure> probe_choice(const std::string& path, int program_number,
                                                   const JobContext* context)
{
    using Problem = JobFailure::Problem;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return JobFailure::make(Problem::input, path, fs::exists(path, ec) ? "not a regular file" : "no such file");
    ProbedInput probed;
    try {
        probed = probe_input(path, program_number, context ? context->open_progress() : OpenProgress{});
    } catch (const std::exception& e) {
        return JobFailure::make(Problem::input, path, innermost_text(e));
    }
    if (!probed.catalogue)
        return JobFailure::make(Problem::no_streams, path, probed.no_streams);
    InputChoice choice;
    choice.path = path;
    choice.program_number = program_number;
    choice.tracks = selected_tracks(*probed.catalogue);
    choice.catalogue = std::move(probed.catalogue);
    return choice;
}

} // namespace velmora::job
