#include "job/job_summary.h"

#include "author/author.h"
#include "author/remux.h"
#include "common/job_context.h"
#include "demux/stream_details.h"

#include <algorithm>

namespace velmora::job {

namespace {

std::string label_of(const StreamInfo& s)
{
    return stream_label(s.pid, s.name, s.matroska_codec, s.input_stream_type ? s.input_stream_type : s.stream_type);
}

void add_once(std::vector<StreamNote>& notes, StreamNote note)
{
    if (std::find(notes.begin(), notes.end(), note) == notes.end())
        notes.push_back(std::move(note));
}

// What the input's choice leaves out (for a reason of the file's, in the
// chosen service) and converts, as the job applies it.
void note_streams(TitleSummary& title, const InputChoice& input)
{
    if (!input.catalogue)
        return;
    InputCatalogue choice = *input.catalogue;
    for (StreamInfo& s : choice.streams)
        s.selected = input.tracks.count(s.pid) ? 1 : 0;
    apply_audio_choice(choice, input.keep_audio_as_is);
    for (const StreamInfo& s : choice.streams) {
        const bool chosen_service =
            choice.program_number == 0 || s.program_number == 0 || s.program_number == choice.program_number;
        if (s.selected <= 0 && !s.reason.empty() && chosen_service)
            add_once(title.left_out, {label_of(s), s.reason});
        else if (s.selected > 0 && (s.converted || s.graphics))
            add_once(title.converted, {label_of(s), s.reason});
    }
}

} // namespace

JobSummary::JobSummary(const JobRequest& request)
{
    for (const TitleChoice& choice : request.titles) {
        TitleSummary& title = titles_.emplace_back();
        for (const size_t k : choice.inputs) {
            if (k >= request.inputs.size())
                continue;
            if (title.input.empty())
                title.input = request.inputs[k].path;
            note_streams(title, request.inputs[k]);
        }
    }
}

void JobSummary::report(int kind, int value, const char* text)
{
    const std::string said = text ? text : "";
    switch (ProgressKind(kind)) {
    case ProgressKind::title_started: current_ = value; return;
    case ProgressKind::title_finished:
        if (value >= 0 && value < int(titles_.size()))
            titles_[size_t(value)].authored = true;
        return;
    case ProgressKind::stream_notice:
        // A notice with a title's number names a stream left out, which the
        // request's choice lists already; one without is a warning of the
        // title being written.
        if (value >= 0)
            return;
        if (current_ >= 0 && current_ < int(titles_.size()))
            titles_[size_t(current_)].warnings.push_back(said);
        else
            job_warnings_.push_back(said);
        return;
    case ProgressKind::player_check:
        if (current_ >= 0 && current_ < int(titles_.size())) {
            // The verdict is the title's; what is kept is its reason.
            std::string reason = said;
            if (reason.starts_with(kFailsPlayerCheckText))
                reason.erase(0, std::char_traits<char>::length(kFailsPlayerCheckText));
            titles_[size_t(current_)].player_check.push_back(reason);
        } else {
            job_warnings_.push_back(said);
        }
        return;
    case ProgressKind::open_file:
    case ProgressKind::authoring:
    case ProgressKind::image: return;
    }
}

int JobSummary::warning_count() const
{
    size_t count = job_warnings_.size();
    for (const TitleSummary& t : titles_)
        count += t.left_out.size() + t.warnings.size() + t.player_check.size();
    return int(count);
}

} // namespace velmora::job
