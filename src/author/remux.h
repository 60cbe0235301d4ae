#pragma once
// Remultiplexing one probed input into the stream file of one title, and the
// per-title state the muxer's loop keeps.

#include "author/bdav_muxer.h"
#include "author/video_encoder.h"
#include "author/clip_writer.h"
#include "author/text_streams.h"
#include "author/text_streams.h"
#include "common/job_context.h"
#include "demux/demuxer.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class RemuxContext {
public:
    // The title's reports and its stop request are the job's.
    explicit RemuxContext(const JobContext& job_context) : job(job_context) {}
    RemuxContext(const RemuxContext&) = delete;
    RemuxContext& operator=(const RemuxContext&) = delete;

    const JobContext& job;
    Demuxer* demuxer = nullptr;
    // The input's clock range, taken before the demultiplexer is read on a
    // thread of its own.
    int64_t first_pcr = -1;
    int64_t last_pcr = -1;
    std::unique_ptr<BdavMuxer> muxer;
    int64_t last_remaining = 0; // seconds last reported as progress
    // The title fails when its disc would fail the player check.
    bool strict = false;
    // The playlist the clip is a play item of (title_playlist.h): the title
    // index names the clip, and the title writes the playlist. Null: the
    // clip is the title's only one, and its playlist is written with it.
    TitlePlaylist* playlist = nullptr;
    // While video is encoded: its stage, whose pace the progress reports say.
    const class EncodedVideo* encoding = nullptr;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// The start of each line that says why a disc fails the player check (and
// of the failure under --strict).
inline constexpr char kFailsPlayerCheckText[] = "the disc fails the player check: ";

// A clock reference of the input: advances the muxer's clock and reports
// the title's progress.
void on_input_pcr(RemuxContext& context, uint64_t pcr);

inline constexpr char kNoPictureText[] = "no picture in the selected streams";

// One title's part of its input: the streams it writes, and its place on
// the disc.
struct TitleStreams {
    std::vector<uint16_t> pids;      // the selected streams
    std::vector<uint16_t> converted; // those of `pids` converted to AC-3
    int chapter_minutes = 5;         // a chapter mark every so many minutes
    int title_index = 0;             // the number of its files ("BDMV/STREAM/%05d.m2ts", ...)
    // Subtitle files that join the title (text_streams.h), the part of the
    // title's time the clip shows, and how SRT and WebVTT text looks.
    std::vector<SideSubtitleStream> side_subtitles = {};
    TitleSpan span = {};
    textsub::SubtitleStyle subtitle_style = {};
    // The video stream of `pids` encoded anew for the disc, and how.
    std::optional<uint16_t> encoded_video = {};
    VideoEncodeSettings video_settings = {};
};

// Writes "BDMV/STREAM/%05d.m2ts" of the title from the selected PIDs, then
// its playlist and clip information file. Raises kNoPictureText when the
// selected streams hold no picture, and Stopped when the job's stop was
// requested.
// A Matroska file's demultiplexer is read ahead on a thread of its own, and
// so is that of a title whose converted streams have no reader of their own;
// other inputs are demultiplexed on the calling thread. The muxer, its clock
// callback and the progress reports stay on the calling thread.
// Streams whose PIDs are in `converted` (among `pids`) are converted to AC-3
// with the installed AudioConverterFactory, each on threads of its own, fed
// by a second reader of demuxer.source_path where it has one. Raises
// kInputChangedText when that reader meets other packets than the
// demultiplexer (the file changed under them).
// The stream of title.encoded_video is encoded anew with the installed
// VideoEncoderFactory, from a reader of demuxer.source_path of its own; its
// pictures take the place of the input's.
void remux_title(RemuxContext& context, TreeOutput& out, Demuxer& demuxer, const TitleStreams& title);
// The same into the folder out_dir.
void remux_title(RemuxContext& context, const std::filesystem::path& out_dir, Demuxer& demuxer,
                 const TitleStreams& title);

} // namespace velmora
