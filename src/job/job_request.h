#pragma once
// One job as the window and velmora-cli ask for it: the inputs with the
// user's choice of their tracks, how they form the disc's titles, the output
// and what becomes of it. Both front ends fill it (the window from its
// controls, velmora-cli from its words), and job_run.h checks, claims and
// runs it: what the same choices ask for compares equal, from either.

#include "burn/write_speed.h"
#include "common/job_context.h"
#include "author/author.h"
#include "demux/probe.h"
#include "job/job_failure.h"
#include "job/output_claim.h"
#include "job/progress.h"
#include "job/work_folder.h"
#include "textsub/text_track.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::job {

// The user's choice for one input.
struct InputChoice {
    std::string path;
    int program_number = 0;                    // the service of a broadcast recording (0: the first with video)
    std::set<uint16_t> tracks;                 // the PIDs written to the disc
    std::map<uint16_t, std::string> languages; // by PID: ISO 639-2 codes that replace the recording's
    bool keep_audio_as_is = false;             // leave out audio that would need converting
    // What the probe found when the choice was made, which the rules are
    // checked on; not part of the choice (two probes compare unequal).
    std::shared_ptr<const InputCatalogue> catalogue;
    // That probe itself, kept for the run that authors the input, so that it
    // is not scanned again (probe_choice keeps it; the window, whose files
    // may change after they were added, does not). Not part of the choice.
    std::shared_ptr<KeptProbe> probe;

    bool operator==(const InputChoice& other) const
    {
        return path == other.path && program_number == other.program_number && tracks == other.tracks &&
               languages == other.languages && keep_audio_as_is == other.keep_audio_as_is;
    }
};

// A subtitle file (.srt, .ass, .ssa, .vtt, or .sup presentation graphics)
// that joins a title as one more subtitle stream.
struct SideSubtitle {
    std::string path;
    std::string language; // ISO 639-2 as the user gave it; "": the file's name tells, else und
    std::string charset;  // the encoding of an 8-bit text file ("": Windows-1252)
    // The cues the file was read to when the choice was made, which the
    // title is rendered from (null for a .sup file), and the subtitle style
    // they were read in; not part of the choice.
    std::shared_ptr<const textsub::TextTrack> track;
    std::string style;

    bool operator==(const SideSubtitle& other) const
    {
        return path == other.path && language == other.language && charset == other.charset;
    }
};

// One title of the disc: the inputs it is made of, in order (more than one
// are joined: author/title_parts.h), the subtitle files that join it, and
// its chapter marks.
struct TitleChoice {
    std::vector<size_t> inputs; // indexes into JobRequest::inputs
    int chapter_minutes = 5;
    // The user's marks, 90 kHz from the title's start, in order: in place of
    // the interval and of the files' own chapters where not empty.
    std::vector<int64_t> chapters_at_90k = {};
    std::vector<SideSubtitle> subtitles = {};
    bool operator==(const TitleChoice&) const = default;
};

// Where the image goes once it is made.
struct BurnChoice {
    std::string device;          // the recorder's address: "/dev/sr0", "stdio:PATH"
    SpeedRequest speed{true, 0}; // the fastest offered at or below it
    bool opc = false;            // optimum power calibration first
    bool eject = false;          // eject the disc when done
    bool verify = true;          // read the disc back
    bool operator==(const BurnChoice&) const = default;
};

struct JobRequest {
    std::vector<InputChoice> inputs;
    std::vector<TitleChoice> titles;
    // A disc folder authored before (it holds BDMV), packed into the image
    // in place of titles: velmora-cli image. Empty: none.
    std::filesystem::path folder;
    OutputKind kind = OutputKind::folder; // what `output` names: the folder of BDMV, or an image
    std::filesystem::path output;
    std::string label = kDefaultLabel; // an image's volume label (at most kLabelMaxCharacters)
    bool replace = false;              // an existing image, or the disc of a folder, is replaced
    bool strict = false;               // a disc that fails the player check is an error
    std::optional<BurnChoice> burn;    // the image then goes to this recorder's disc
    VideoChoice video;                 // what becomes of video a disc cannot hold as it is
    // How SRT and WebVTT text looks (font, size, colour, margin); "" for the default.
    std::string subtitle_style;

    // What the job makes, which decides its stages.
    JobOutput output_stage() const
    {
        return burn ? JobOutput::burn : kind == OutputKind::image ? JobOutput::image : JobOutput::folder;
    }
    bool operator==(const JobRequest&) const = default;
};

// Adds the input as a title of its own, the next one: how both front ends
// turn their list of inputs into titles.
void add_title(JobRequest& request, InputChoice input, int chapter_minutes);
// Adds the input as the next part of the last title (which there must be).
void join_to_last_title(JobRequest& request, InputChoice input);

// Takes input k out of the request: out of its title, and the title out of
// the request when it had no other input (a joined title keeps the chapter
// marks of its first file's title).
void leave_out_input(JobRequest& request, size_t k);

// The times of a chapter list as the user writes it ("0:00,12:30,1:05:00.5":
// seconds, minutes:seconds or hours:minutes:seconds, each with a fraction
// of a second), 90 kHz, sorted; or the one line that names the item that is
// not such a time.
std::variant<std::vector<int64_t>, std::string> parse_chapter_list(std::string_view text);

// Probes the file for a request: the choice the probe makes (its selected
// streams as tracks, the service as asked, the probe kept for the run), or
// why it cannot be an input. Reads the file as the probe does; `context`
// hears its percentages.
std::variant<InputChoice, JobFailure> probe_choice(const std::string& path, int program_number = 0,
                                                   const JobContext* context = nullptr);

// The PIDs of the catalogue's selected streams.
std::set<uint16_t> selected_tracks(const InputCatalogue& catalogue);

// A file that joins the title before it as a subtitle stream, by its
// extension: .srt, .ass, .ssa, .vtt, .sup.
bool is_side_subtitle_file(const std::string& path);
// Of those, a .sup file of presentation graphics.
bool is_sup_file(const std::string& path);
// Reads a subtitle file for a request: its cues, SRT and WebVTT in `style`
// (JobRequest::subtitle_style; a .sup file is checked to be presentation
// graphics), or why it cannot join a title (the file named).
std::variant<SideSubtitle, JobFailure> read_side_subtitle(const std::string& path, const std::string& charset = {},
                                                          const std::string& language = {},
                                                          const std::string& style = {});
// A language code a subtitle file may be given: ISO 639-2, lower case.
bool is_side_language(const std::string& code);
// The PID of a title's k-th subtitle file: 0x1F00 + k, past the PIDs the
// title's input uses, so that --language PID=CODE can name it.
uint16_t side_subtitle_pid(const InputCatalogue* catalogue, size_t k);
// The language a subtitle file goes on the disc with: the user's, else
// the one its name gives (film.de.srt), else und.
std::string side_subtitle_language(const SideSubtitle& subtitle);

} // namespace velmora::job
