#include "cli/disc_run.h"

#include "author/author.h"
#include "cli/progress_bar.h"
#include "job/job_run.h"
#include "job/progress.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <variant>

namespace velmora::cli {

namespace {

// The stop request of the run that a signal ends: a handler knows no job.
std::atomic<StopRequest*> g_signal_stop{nullptr};

void on_stop_signal(int signal_number)
{
    if (StopRequest* stop = g_signal_stop.load())
        stop->request(signal_number);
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

void print_leftovers(const char* command, const std::vector<std::filesystem::path>& leftovers,
                     const std::vector<std::string>& recovered)
{
    (void)command; // each line names its file first, as every other does
    for (const std::filesystem::path& p : leftovers)
        std::fprintf(stderr, "velmora-cli: %s: removed, what an interrupted run left\n", p.string().c_str());
    for (const std::string& line : recovered)
        std::fprintf(stderr, "velmora-cli: %s\n", line.c_str());
}

long program_of(const DiscRun& run, size_t file)
{
    const auto own = run.programs.find(file);
    return own != run.programs.end() ? own->second : run.program;
}

void print_completed(const JobDisplay& display, const std::string& what)
{
    if (run_options().quiet)
        return;
    if (display.warnings == 0)
        std::printf("Completed: %s\n", what.c_str());
    else
        std::printf("Completed with %d warning%s: %s\n", display.warnings, display.warnings == 1 ? "" : "s",
                    what.c_str());
}

job::BurnChoice burn_choice(const DiscRun& run)
{
    job::BurnChoice burn;
    burn.device = run.burn.value_or("");
    return burn;
}

std::optional<job::JobRequest> disc_request(const DiscRun& run, JobContext& context, ProgressBar* bar)
{
    // Every input is probed before anything is written, so that a bad file
    // stops the run with nothing on disk.
    job::JobRequest request;
    for (size_t f = 0; f < run.files.size(); ++f) {
        const std::string& file = run.files[f];
        if (bar)
            bar->update(reading_step(f, run.files.size()));
        // A subtitle file joins the title of the video named before it (a
        // .sup file on its own is a title of its own, as before).
        if (job::is_side_subtitle_file(file) && !(request.titles.empty() && job::is_sup_file(file))) {
            if (request.titles.empty()) {
                if (bar)
                    bar->finish();
                std::fprintf(stderr,
                             "velmora-cli: %s: a subtitle file joins the title of the video named before it, and no "
                             "video comes before it\n",
                             file.c_str());
                return std::nullopt;
            }
            if (run.joined.count(f)) {
                if (bar)
                    bar->finish();
                std::fprintf(stderr,
                             "velmora-cli: %s: a subtitle file joins the title of the video named before it without "
                             "a '+'\n",
                             file.c_str());
                return std::nullopt;
            }
            std::variant<job::SideSubtitle, job::JobFailure> read =
                job::read_side_subtitle(file, run.subtitle_charset, {}, run.subtitle_style);
            if (const auto* failure = std::get_if<job::JobFailure>(&read)) {
                if (bar)
                    bar->finish();
                std::fprintf(stderr, "velmora-cli: %s\n", failure->text().c_str());
                return std::nullopt;
            }
            request.titles.back().subtitles.push_back(std::move(std::get<job::SideSubtitle>(read)));
            continue;
        }
        std::variant<job::InputChoice, job::JobFailure> probed = job::probe_choice(file, int(program_of(run, f)));
        if (const auto* failure = std::get_if<job::JobFailure>(&probed)) {
            if (bar)
                bar->finish();
            std::fprintf(stderr, "velmora-cli: %s\n", failure->text().c_str());
            return std::nullopt;
        }
        job::InputChoice& input = std::get<job::InputChoice>(probed);
        for (const uint16_t pid : run.excluded)
            input.tracks.erase(pid);
        for (const auto& [pid, code] : run.languages)
            for (const StreamInfo& s : input.catalogue->streams)
                if (s.pid == pid)
                    input.languages[pid] = code;
        input.keep_audio_as_is = run.keep_audio_as_is;
        if (run.joined.count(f) && !request.titles.empty()) {
            job::join_to_last_title(request, std::move(input));
        } else {
            job::add_title(request, std::move(input), int(run.chapters));
            request.titles.back().chapters_at_90k = run.chapters_at;
        }
        if (context.stop.requested())
            return std::nullopt;
    }

    // A subtitle file's stream is named by the PID it has in its title.
    for (job::TitleChoice& title : request.titles)
        for (size_t k = 0; k < title.subtitles.size(); ++k) {
            const auto code =
                run.languages.find(job::side_subtitle_pid(request.inputs[title.inputs.front()].catalogue.get(), k));
            if (code != run.languages.end())
                title.subtitles[k].language = code->second;
        }
    // A language for, or an exclusion of, a PID that no input holds is a slip of the user's.
    const auto held = [&request](uint16_t pid, bool subtitle_files) {
        for (const job::InputChoice& input : request.inputs)
            for (const StreamInfo& s : input.catalogue->streams)
                if (s.pid == pid)
                    return true;
        for (const job::TitleChoice& title : request.titles)
            for (size_t k = 0; subtitle_files && k < title.subtitles.size(); ++k)
                if (job::side_subtitle_pid(request.inputs[title.inputs.front()].catalogue.get(), k) == pid)
                    return true;
        return false;
    };
    // (Each option as the user wrote it, the PID in hex as probe lists it.)
    const auto as_written = [](const std::map<uint16_t, std::string>& words, uint16_t pid, std::string fallback) {
        const auto w = words.find(pid);
        return w != words.end() ? w->second : fallback;
    };
    for (const auto& [pid, code] : run.languages) {
        if (!held(pid, true)) {
            if (bar)
                bar->finish();
            std::fprintf(stderr, "velmora-cli %s: --language %s: no input has a stream with PID 0x%04X\n", run.command,
                         as_written(run.language_words, pid, std::to_string(pid) + "=" + code).c_str(), unsigned(pid));
            return std::nullopt;
        }
    }
    for (const uint16_t pid : run.excluded) {
        if (!held(pid, false)) {
            if (bar)
                bar->finish();
            std::fprintf(stderr, "velmora-cli %s: --exclude %s: no input has a stream with PID 0x%04X\n", run.command,
                         as_written(run.exclude_words, pid, std::to_string(pid)).c_str(), unsigned(pid));
            return std::nullopt;
        }
    }

    request.kind = run.kind;
    request.output = run.output;
    request.label = run.label;
    request.replace = run.replace;
    request.strict = run.strict;
    request.video = run.video;
    // The encoder's threads, where a benchmark or a test pins them.
    if (const char* threads = std::getenv("VELMORA_ENCODE_THREADS"); threads && std::atoi(threads) > 0)
        request.video.threads = std::atoi(threads);
    request.subtitle_style = run.subtitle_style;
    if (run.burn)
        request.burn = burn_choice(run);
    return request;
}

int run_disc(const DiscRun& run, const DiscInfo* disc, JobDisplay* burn_display)
{
    JobContext context;
    const StopOnSignals stop_on_signals(context.stop);
    std::optional<JobDisplay> own_display;
    if (!burn_display)
        own_display.emplace(run.kind == job::OutputKind::image ? job::JobOutput::image : job::JobOutput::folder);
    JobDisplay& display = burn_display ? *burn_display : *own_display;
    ProgressBar& bar = display.bar;
    std::optional<job::JobRequest> request = disc_request(run, context, &bar);
    if (!request) {
        bar.finish();
        return context.stop.requested() ? StopOnSignals::report_stop(context.stop) : 1;
    }

    // The job's stages say which title is being authored; the core's own
    // texts are shown word for word with -v only.
    display.tracker = job::ProgressTracker(display.output, int(request->titles.size()), job::Stage::author);
    job::ProgressTracker& tracker = display.tracker;
    const bool verbose = run_options().verbose;
    std::string said; // the core's last text, with -v
    context.progress = [&](int kind, int value, const char* text) {
        if (kind == kStreamNotice || kind == int(ProgressKind::player_check)) {
            // A stream left out (value: the title), or a warning about the
            // whole title (value -1): on a line of its own.
            bar.finish();
            const bool warning = value < 0;
            display.warnings += warning ? 1 : 0;
            std::fprintf(stderr, "velmora-cli: %s: %s%s\n", context.current_input().c_str(), warning ? "warning: " : "",
                         text);
            return 0;
        }
        if (verbose && text && said != text) {
            said = text;
            bar.finish();
            std::fprintf(stderr, "velmora-cli: %s\n", text);
        }
        if (tracker.core_report(kind, value))
            bar.update(job_step(tracker.progress()));
        return 0;
    };
    context.message = [&context, &bar](const char* text) {
        bar.finish();
        std::fprintf(stderr, "velmora-cli: %s: %s\n", context.current_input().c_str(), text);
    };
    job::ClaimQuestions questions;
    questions.leftovers = [&run, &bar](const std::vector<std::filesystem::path>& removed,
                                       const std::vector<std::string>& recovered) {
        bar.finish();
        print_leftovers(run.command, removed, recovered);
    };
    const std::optional<job::JobFailure> failure = job::run_job(*request, context, questions, disc);
    if (!failure && !burn_display)
        bar.complete();
    bar.finish();
    // A signal after the result took its name came too late to stop it.
    if (failure && context.stop.requested())
        return StopOnSignals::report_stop(context.stop); // what the run wrote went with its claim
    if (failure) {
        std::fprintf(stderr, "velmora-cli: %s%s\n", failure->text().c_str(),
                     failure->replace_would_help ? "; --replace replaces it" : "");
        return 1;
    }
    if (burn_display)
        return 0; // the burn goes on with the same bar, and ends the job
    const size_t titles = request->titles.size();
    print_completed(display, run.output + " (" + std::to_string(titles) + (titles == 1 ? " title)" : " titles)"));
    return 0;
}

} // namespace velmora::cli
