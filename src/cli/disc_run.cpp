#include "cli/disc_run.h"

#include "author/author.h"
#include "cli/progress_bar.h"
#include "common/job_context.h"
#include "demux/probe.h"
#include "job/disc_job.h"
#include "job/progress.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace velmora::cli {

namespace {

// The stop request of the run that a signal ends: a handler knows no job.
std::atomic<StopRequest*> g_signal_stop{nullptr};

void on_stop_signal(int signal_number)
{
    if (StopRequest* stop = g_signal_stop.load())
        stop->request(signal_number);
}

// Every input is probed before anything is written, so that a bad file
// stops the run with nothing on disk. Null after the failure was printed.
std::unique_ptr<InputCatalogue> probe_for_run(const std::string& file, const std::set<uint16_t>& excluded, int program)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        std::fprintf(stderr, "velmora-cli: %s: %s\n", file.c_str(),
                     std::filesystem::exists(file, ec) ? "not a regular file" : "no such file");
        return nullptr;
    }
    ProbedInput probed;
    try {
        probed = probe_input(file, program);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmora-cli: %s: %s\n", file.c_str(), innermost_text(e).c_str());
        return nullptr;
    }
    if (!probed.catalogue) {
        std::fprintf(stderr, "velmora-cli: %s: %s\n", file.c_str(), probed.no_streams);
        return nullptr;
    }
    for (StreamInfo& s : probed.catalogue->streams)
        if (excluded.count(s.pid))
            s.selected = 0;
    // The driver takes the choice from it; it probes again itself.
    return std::move(probed.catalogue);
}

} // namespace

StopOnSignals::StopOnSignals(StopRequest& stop)
{
    g_signal_stop = &stop;
    previous_int_ = std::signal(SIGINT, on_stop_signal);
    previous_term_ = std::signal(SIGTERM, on_stop_signal);
}

StopOnSignals::~StopOnSignals()
{
    std::signal(SIGINT, previous_int_ == SIG_ERR ? SIG_DFL : previous_int_);
    std::signal(SIGTERM, previous_term_ == SIG_ERR ? SIG_DFL : previous_term_);
    g_signal_stop = nullptr;
}

int StopOnSignals::report_stop(const StopRequest& stop, const char* outcome)
{
    const int signal_number = stop.reason();
    std::fprintf(stderr, "velmora-cli: stopped by %s; %s\n", signal_number == SIGTERM ? "SIGTERM" : "SIGINT", outcome);
    return 128 + (signal_number == SIGTERM ? SIGTERM : SIGINT);
}

namespace {

void print_leftovers(const char* command, const std::vector<std::filesystem::path>& leftovers,
                     const std::vector<std::string>& recovered)
{
    for (const std::filesystem::path& p : leftovers)
        std::fprintf(stderr, "velmora-cli %s: removed what an interrupted run left: %s\n", command, p.string().c_str());
    for (const std::string& line : recovered)
        std::fprintf(stderr, "velmora-cli %s: %s\n", command, line.c_str());
}

} // namespace

std::unique_ptr<job::OutputClaim> claim_output(const char* command, job::OutputRequest request)
{
    try {
        auto claim = std::make_unique<job::OutputClaim>(std::move(request));
        print_leftovers(command, claim->leftovers(), claim->recovered());
        return claim;
    } catch (const job::Refused& refused) {
        print_leftovers(command, refused.leftovers, refused.recovered);
        std::fprintf(stderr, "velmora-cli: %s%s\n", refused.what(),
                     refused.replace_would_help ? "; --replace replaces it" : "");
        return nullptr;
    }
}

int run_disc(const DiscRun& run)
{
    JobContext context;
    const StopOnSignals stop_on_signals(context.stop);

    std::vector<std::unique_ptr<InputCatalogue>> catalogues;
    for (const std::string& file : run.files) {
        auto catalogue = probe_for_run(file, run.excluded, int(run.program));
        if (!catalogue)
            return 1;
        catalogues.push_back(std::move(catalogue));
        if (context.stop.requested())
            return StopOnSignals::report_stop(context.stop);
    }

    // A language for, or an exclusion of, a PID that no input holds is a slip of the user's.
    const auto held = [&catalogues](uint16_t pid) {
        for (const auto& catalogue : catalogues)
            for (const StreamInfo& s : catalogue->streams)
                if (s.pid == pid)
                    return true;
        return false;
    };
    for (const auto& [pid, code] : run.languages) {
        if (!held(pid)) {
            std::fprintf(stderr, "velmora-cli %s: --language 0x%04X=%s: no input has a stream with PID 0x%04X\n",
                         run.command, unsigned(pid), code.c_str(), unsigned(pid));
            return 1;
        }
    }
    for (const uint16_t pid : run.excluded) {
        if (!held(pid)) {
            std::fprintf(stderr, "velmora-cli %s: --exclude 0x%04X: no input has a stream with PID 0x%04X\n",
                         run.command, unsigned(pid), unsigned(pid));
            return 1;
        }
    }

    job::OutputRequest request{run.kind, run.output, run.replace, {}};
    for (const std::string& file : run.files)
        request.inputs.emplace_back(file);
    const std::unique_ptr<job::OutputClaim> claim = claim_output(run.command, std::move(request));
    if (!claim)
        return 1;

    std::vector<AuthorJob> titles(run.files.size());
    job::DiscJob disc;
    for (size_t k = 0; k < run.files.size(); ++k) {
        titles[k].input_path = run.files[k];
        titles[k].chapter_minutes = int(run.chapters);
        titles[k].catalogue = catalogues[k].get();
        titles[k].program_number = int(run.program);
        titles[k].keep_audio_as_is = run.keep_audio_as_is;
        titles[k].strict = run.strict;
        for (const auto& [pid, code] : run.languages)
            for (const StreamInfo& s : catalogues[k]->streams)
                if (s.pid == pid)
                    titles[k].languages[pid] = code;
        disc.titles.jobs.push_back(&titles[k]);
    }
    disc.label = run.label;

    // The job's stages say which title is being authored; the bar shows the
    // core's own texts.
    job::ProgressTracker tracker(run.kind == job::OutputKind::image ? job::JobOutput::image : job::JobOutput::folder,
                                 int(run.files.size()), job::Stage::author);
    ProgressBar bar;
    context.progress = [&](int kind, int value, const char* text) {
        if (kind == kStreamNotice || kind == int(ProgressKind::player_check)) {
            // A stream left out (value: the title), or a warning about the
            // whole title (value -1): on a line of its own.
            bar.finish();
            std::fprintf(stderr, "velmora-cli: %s: %s%s\n", context.current_input().c_str(),
                         value < 0 ? "warning: " : "", text);
            return 0;
        }
        const bool title_step = kind == int(ProgressKind::title_started) || kind == int(ProgressKind::title_finished);
        tracker.core_report(kind, value);
        // The two per-title reports carry the title, not a percentage.
        bar.update(title_step ? -1 : value, text);
        return 0;
    };
    context.message = [&context](const char* text) {
        std::fprintf(stderr, "velmora-cli: %s: %s\n", context.current_input().c_str(), text);
    };
    disc.image_progress = [&bar, &tracker](int percent, const char* text) {
        bar.update(tracker.imaging(percent).percent, text);
        return 0;
    };
    int status = 0;
    try {
        job::run_disc_job(*claim, disc, context);
    } catch (const TitleError& e) {
        bar.finish();
        if (!context.stop.requested())
            std::fprintf(stderr, "velmora-cli: %s: %s\n", e.input_path.c_str(), innermost_text(e).c_str());
        status = 1;
    } catch (const std::exception& e) {
        bar.finish();
        if (!context.stop.requested()) {
            // Failures of the tree itself carry no file name: the output's.
            const std::string text = innermost_text(e);
            if (text.find(": ") == std::string::npos)
                std::fprintf(stderr, "velmora-cli: %s: %s\n", run.output.c_str(), text.c_str());
            else
                std::fprintf(stderr, "velmora-cli: %s\n", text.c_str());
        }
        status = 1;
    }
    bar.finish();
    // A signal after the result took its name came too late to stop it.
    if (status != 0 && context.stop.requested())
        return StopOnSignals::report_stop(context.stop); // the claim goes, with what it wrote, on the way out
    if (status != 0)
        return status;
    if (run.kind == job::OutputKind::image)
        std::printf("Completed! %s\n", run.output.c_str());
    else
        std::printf("authored %zu title%s into %s\n", run.files.size(), run.files.size() == 1 ? "" : "s",
                    run.output.c_str());
    return 0;
}

} // namespace velmora::cli
