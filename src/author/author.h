#pragma once
// The authoring driver: the BDMV tree with its disc-level files, then one
// title per job (probe, track selection, remultiplex, release).

#include "author/text_streams.h"
#include "common/error.h"
#include "common/tree_output.h"
#include "demux/probe.h"
#include "common/job_context.h"
#include "author/video_encoder.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// What becomes of video a disc cannot hold as it is: encoded anew by
// quality, or at the rate that fills a disc of fit_bytes (audio and
// subtitles counted), or written as it is against the rule.
struct VideoChoice {
    bool keep_as_is = false; // --keep-video-as-is
    int quality = 20;        // --video-quality: x264's constant rate factor
    uint64_t fit_bytes = 0;  // --fit-disc: the disc's capacity; 0: by quality
    std::string fit_name;    // its name ("BD-25"), for messages
    int threads = 0;         // the encoder's threads (0: the machine's)
    bool operator==(const VideoChoice&) const = default;
};

// A later part of a joined title: its file and the user's choice of it.
struct AuthorPart {
    std::string input_path;
    InputCatalogue* catalogue = nullptr; // as for AuthorJob; may be null
    int program_number = 0;
    std::map<uint16_t, std::string> languages;
    std::shared_ptr<KeptProbe> probe; // as for AuthorJob; may be null
};

// One input, or several joined, to be authored as one title.
struct AuthorJob {
    std::string input_path;
    int chapter_minutes = 5;
    // The catalogue of the probe made when the file was added, with the
    // user's track choice in `selected`; may be null.
    InputCatalogue* catalogue = nullptr;
    // That probe, kept for the title to read on from; null (or taken): the
    // title probes the input again.
    std::shared_ptr<KeptProbe> probe;
    // The service to author from a multi-service recording (0: the first
    // with video).
    int program_number = 0;
    // Leave audio that would need converting out instead of converting it.
    bool keep_audio_as_is = false;
    VideoChoice video;
    // A title whose disc would fail the player check is an error, not a
    // warning (nothing of the run is kept).
    bool strict = false;
    // Languages the user set, by input PID (ISO 639-2 codes); they replace
    // the recording's own in the stream file, the clip information and the
    // playlist.
    std::map<uint16_t, std::string> languages;
    // The files joined after the input, in order (author/title_parts.h).
    std::vector<AuthorPart> joined;
    // The user's chapter marks, 90 kHz from the title's start: in place of
    // the interval and of the files' own chapters where not empty.
    std::vector<int64_t> chapters_at_90k;
    // Subtitle files that join the title as streams of their own, and the
    // style of its SRT and WebVTT text (--subtitle-style, "" for the default).
    std::vector<SideSubtitleStream> side_subtitles;
    std::string subtitle_style;
};

// The jobs, in the order of the input list; owned by the caller.
struct AuthorJobList {
    std::vector<AuthorJob*> jobs;
    int job_count() const { return int(jobs.size()); }
};

// True for an ISO 639-2 code as the disc files carry it: three letters a-z.
bool is_language_code(std::string_view code);

// Gives the stream the language `code` (is_language_code): the first code of
// its ISO_639_language_descriptor is replaced, or such a descriptor added.
void set_stream_language(EsEntry& entry, std::string_view code);

// The texts of the driver's own refusals.
inline constexpr const char* kChapterIntervalTooSmall = "chapter interval below 1 minute";
inline constexpr const char* kTooManyTitles = "a disc holds at most 999 titles";
inline constexpr const char* kLeftOutAsIs = "left out: audio is kept as it is, and a disc cannot hold it";
inline constexpr const char* kSecondVideoLeftOut = "left out: only the title's first video stream is encoded anew";
inline constexpr const char* kJoinedVideoNotEncoded =
    "the video of joined parts is not encoded anew (the encoder reads one file): author the parts as titles of "
    "their own, or keep their video as it is";

// Progress kind of the driver's notices (ProgressKind::stream_notice): value
// is the title index, the text names one input stream that is not written,
// and why.
inline constexpr int kStreamNotice = int(ProgressKind::stream_notice);

// Applies the job's audio choice to a catalogue: with keep_audio_as_is,
// streams that would be converted are left out, with kLeftOutAsIs; but audio
// a disc can hold that is converted for strict players only (an as-is
// concern) is written as it is, and so it is when no audio converter is
// installed.
void apply_audio_choice(InputCatalogue& catalogue, bool keep_audio_as_is);
// Applies the job's video choice: video a disc cannot hold is encoded anew
// (the first such stream; later ones are left out with kSecondVideoLeftOut)
// unless it is kept as it is (asked for, or no video encoder installed),
// where it is written as it is ("kept as it is: ...") if its codec is one a
// disc carries, and left out with the reason otherwise.
void apply_video_choice(InputCatalogue& catalogue, bool keep_video_as_is);
// Raises Error naming the first PID of job.languages that the catalogue has
// no stream for, or whose code is not a language code.
void check_languages(const AuthorJob& job, const InputCatalogue& catalogue);
void check_languages(const std::map<uint16_t, std::string>& languages, const InputCatalogue& catalogue);
// Why the stream cannot go on a disc when it is selected (a kind no disc
// carries, or audio to convert without a converter); empty when it can.
std::string disc_refusal(const StreamInfo& stream);
// Raises Error naming the first selected stream that cannot go on a disc
// ("PID 0x0102 (DVB Teletext Stream, stream type 0x06): teletext is not
// converted") or one that needs converting when no converter is
// installed; and NoPicture for a chosen service without video, or when no
// selected stream is video a disc carries (a title needs a picture).
void check_selected_streams(const InputCatalogue& catalogue);
// "PID 0x0102 (DVB Teletext Stream, stream type 0x06) is not written:
// teletext is not converted", one per stream left out.
std::vector<std::string> left_out_notices(const InputCatalogue& catalogue);

// A title whose selected streams hold no video: kNoPictureText and what
// became of the video there was, or the radio service chosen.
class NoPicture : public Error {
public:
    using Error::Error;
};

// A failure while authoring one title: the text of the failure, with the
// failure itself nested, and which title and input it hit.
class TitleError : public Error {
public:
    TitleError(const std::string& text, int title, std::string input)
        : Error(text), title_index(title), input_path(std::move(input))
    {
    }
    int title_index;
    std::string input_path;
};

// Creates the fifteen folders and writes index.bdmv and MovieObject.bdmv
// with their backups for N titles. Returns -1 for N outside 1..999 (nothing
// is touched), else 0. Raises "create index.bdmv error" or "create
// MovieObject.bdmv error" when a file or its backup cannot be written.
int build_bdmv_tree(TreeOutput& out, int title_count);
// Every folder (true) and file (false) the tree of N titles holds, as
// relative paths, each folder before what it holds.
// `extra_clips` are the clips of joined titles beyond one a title: their
// stream and clip information files follow the titles' own numbers.
std::vector<std::pair<std::string, bool>> bdmv_tree_plan(int title_count, int extra_clips = 0);
// The clips of the jobs beyond one a title (title_parts.h clip_count).
int extra_clip_count(const AuthorJobList& jobs);
int build_bdmv_tree(const std::filesystem::path& out_dir, int title_count);

// A rule that the author jobs' saved choices break.
struct AuthorJobProblem {
    enum class Rule {
        chapters,   // a job's interval below 1 (kChapterIntervalTooSmall)
        streams,    // a job's languages or streams a disc cannot take
        no_picture, // a job whose selected streams hold no picture (NoPicture)
        titles,     // more than 999 jobs (kTooManyTitles)
        parts,      // a joined title whose parts differ (title_parts.h parts_problem)
    };
    Rule rule;
    int title = -1; // the job, for streams, no_picture and parts
    std::string text;
    std::string file = {}; // the part it is about, where not the job's input
};

// The first rule the jobs break, in the order of AuthorJobProblem::Rule
// (check_languages and check_selected_streams say a job's), or nothing.
// Jobs without a catalogue are left to authoring.
std::optional<AuthorJobProblem> check_author_jobs(const AuthorJobList& jobs);

// Authors every job, job k as title k, reporting to `context` (which input
// it is at, too) and stopping at its stop request; a job's kept probe is
// read on from, any other input is probed again. Returns 0; an empty list
// writes nothing. Raises what check_author_jobs finds before anything is
// written (a TitleError for a job's, else an Error with the text); any
// failure of a title is raised as a TitleError. Each stream
// left out is reported as a kStreamNotice; an input that holds no streams
// when its title starts is said through the context's message and authored
// as nothing.
int author_titles(TreeOutput& out, const AuthorJobList& jobs, JobContext& context);
int author_titles(const std::filesystem::path& out_dir, const AuthorJobList& jobs, JobContext& context);

// Authors the selected streams of a probed input as the title.
// `side` and `style` as AuthorJob's side_subtitles and subtitle_style; the
// title's first re-encoded stream is encoded with `video`.
int author_title(TreeOutput& out, Demuxer& input, const InputCatalogue& catalogue, int chapter_minutes, int title_index,
                 const JobContext& context, bool strict = false, const std::vector<SideSubtitleStream>& side = {},
                 const std::string& style = {}, const VideoEncodeSettings& video = {});

} // namespace velmora
