#pragma once
// What `author` and `make` share: their words as a job request (every input
// probed before anything is written), the job run by the library with a
// progress bar, and the one line that says how it ended.

#include "cli/progress_bar.h"
#include "common/job_context.h"
#include "common/stop.h"
#include "author/author.h"
#include "job/job_request.h"
#include "job/output_claim.h"
#include "job/progress.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::cli {

struct DiscRun {
    const char* command = "author"; // for the messages
    std::vector<std::string> files;
    std::set<size_t> joined; // files (by index) joined to the title of the one before, after a "+"
    std::string output;
    job::OutputKind kind = job::OutputKind::folder;
    bool replace = false;
    long chapters = 5;
    std::vector<int64_t> chapters_at; // --chapters-at, 90 kHz
    std::set<uint16_t> excluded;
    std::map<uint16_t, std::string> languages; // by input PID, for every input that has the PID
    // How the user wrote each PID of --exclude and each --language, for the messages.
    std::map<uint16_t, std::string> exclude_words, language_words;
    long program = 0; // the service of a broadcast recording, 0 for the first with video
    // A file's own service (by index): --program after it, or FILE:program=N.
    std::map<size_t, long> programs;
    bool keep_audio_as_is = false;
    VideoChoice video;                      // --keep-video-as-is, --video-quality, --fit-disc
    bool strict = false;                    // a disc that would fail the player check is an error
    std::string label = job::kDefaultLabel; // image output
    std::optional<std::string> burn;        // make --burn: the recorder
    std::string subtitle_charset;           // the 8-bit encoding of subtitle files ("": Windows-1252)
    std::string subtitle_style;             // how SRT and WebVTT text looks ("": the default)
};

// --subtitle-charset and --subtitle-style, which author and make share:
// -1 when `word` is neither, 0 when its value (argv's next word) was taken,
// 2 after a usage message.
int parse_subtitle_option(const char* command, std::string_view word, const char* value, DiscRun& run);

// The words of `author` and `make` (without the command) into run. Nothing
// to go on; or the exit status: 0 after --help, 2 after a usage message.
// (A "+" between two files joins them; --chapters-at takes a chapter list.)
std::optional<int> parse_author(int argc, char** argv, DiscRun& run);
// --exclude PIDS, and --program N (bound to the file named last before it,
// the run's before any file), as author and make take them; 0, or 2 after a
// usage message.
int parse_exclude(const char* command, const char* value, DiscRun& run);
int parse_input_program(const char* command, const char* value, DiscRun& run);
std::optional<int> parse_make(int argc, char** argv, DiscRun& run);

// make --burn's recorder: at the fastest speed, verified, nothing else asked.
job::BurnChoice burn_choice(const DiscRun& run);

// The service asked for file `file` of the run: its own, else the run's.
long program_of(const DiscRun& run, size_t file);

// What one velmora-cli job shows while it runs: the stages' tracker and one
// bar over them all (make --burn's image and burn alike, so that its
// percentage never goes back), and the warnings said, for the closing line.
struct JobDisplay {
    explicit JobDisplay(job::JobOutput job_output) : output(job_output), tracker(job_output) {}
    job::JobOutput output;
    job::ProgressTracker tracker;
    ProgressBar bar;
    int warnings = 0;
};

// "Completed: WHAT", or "Completed with N warnings: WHAT", on stdout (not
// with -q).
void print_completed(const JobDisplay& display, const std::string& what);

// The job the run asks for: each file probed (its probe's selection less
// --exclude as its tracks, the --language codes of the PIDs it holds), each
// file a title, or the next part of the one before after a "+"; a subtitle
// file (.srt, .ass, .ssa, .vtt, .sup) after a title's file, or after another
// one of it, is read and joins that title (its PID is side_subtitle_pid's,
// which --language can name). Nothing after one line naming the file and the reason, or
// once the context's stop was requested.
// (`bar`, when given, shows which file is being read.)
std::optional<job::JobRequest> disc_request(const DiscRun& run, JobContext& context, ProgressBar* bar = nullptr);

// The exit status: 0, 1 after one line naming the file and the reason, or
// 128 + the signal when SIGINT or SIGTERM stopped it. `disc`: the recorder's
// disc of make --burn, as its check found it, and `display` what its burn
// goes on showing (no closing line then: the burn's ends the job).
int run_disc(const DiscRun& run, const DiscInfo* disc = nullptr, JobDisplay* display = nullptr);

// What the claim of a command's output did with interrupted runs' leftovers,
// one line each.
void print_leftovers(const char* command, const std::vector<std::filesystem::path>& leftovers,
                     const std::vector<std::string>& recovered);

// SIGINT and SIGTERM ask the job to stop while this lives; the previous
// handlers come back afterwards. (A signal reaches the process, not a job:
// the one job of velmora-cli's run is the one it stops.)
class StopOnSignals {
public:
    explicit StopOnSignals(StopRequest& stop);
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;
    // After a stop: one line (saying what became of the output), and the
    // exit status 128 + signal.
    static int report_stop(const StopRequest& stop, const char* outcome = "what this run wrote is removed");

private:
    void (*previous_int_)(int);
    void (*previous_term_)(int);
};

} // namespace velmora::cli
