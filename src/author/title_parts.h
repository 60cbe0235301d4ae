#pragma once
// A title made of several input files (parts) joined in order. Parts of one
// recording whose clocks continue (a segmenter's cut, a receiver's 4 GB
// files) are read as one input into one clip: one stream file, one EP map,
// nothing lost or repeated at the cut. Where the next part's clock does not
// continue, it starts a clip of its own, the next play item of the title's
// playlist. Every part must carry the streams the first one writes, under
// the same PIDs (a Matroska file's are its tracks in order) and of the same
// types. Each part's start is a chapter mark.

#include "author/author.h"
#include "demux/demuxer.h"
#include "demux/probe.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

class TsDemuxer;

// How far (27 MHz) the first clock reference of a part may come after the
// last one of the part before and continue it: MPEG sends one at least every
// 100 ms, and a cut falls between two. It may also come a little before it:
// a Matroska file's clock runs to the end of its last frame.
inline constexpr int64_t kContinuingClockAfter = 27000000 / 1000 * 150;
inline constexpr int64_t kContinuingClockBefore = 27000000 / 10;

// True when `after` starts where `before` ends: both have a clock, and the
// first clock reference of `after` is within the bounds above of the last
// one of `before`.
bool clock_continues(const InputCatalogue& before, const InputCatalogue& after);

// The index of each part that starts a clip of its own (the first always).
std::vector<size_t> clip_starts(const std::vector<const InputCatalogue*>& parts);

// Why the parts cannot be one title, naming the part and the stream: a
// stream the first part writes that a later one lacks, leaves out or has of
// another type, one a later part writes that the first lacks, or a
// language a later part sets otherwise. The catalogues carry each part's
// selection; `languages` are each part's choices, `paths` name the parts.
struct PartsProblem {
    size_t part = 0;
    std::string text;
};
std::optional<PartsProblem> parts_problem(const std::vector<const InputCatalogue*>& parts,
                                          const std::vector<const std::map<uint16_t, std::string>*>& languages,
                                          const std::vector<std::string>& paths);

// The length of a title of these parts: each clip from its first clock
// reference to its last.
double joined_duration(const std::vector<const InputCatalogue*>& parts);

// The clips the job's title is made of (1 without joined parts), from the
// catalogues saved with it; a part without one counts as a clip of its own.
int clip_count(const AuthorJob& job);

// Several parts read as one input, each to its end and then the next. Its
// streams are the first part's; clock references and packets pass on as
// the parts give them.
class JoinedDemuxer : public Demuxer {
public:
    explicit JoinedDemuxer(std::vector<std::unique_ptr<Demuxer>> parts);

    PesBatch read_pes_batch() override;
    // -1 goes back to the first part's start; any other value seeks in it.
    void seek_to_pcr(int64_t pcr) override;

    const std::vector<std::unique_ptr<Demuxer>>& parts() const { return parts_; }
    // The PTS (90 kHz, the input's) of the first packet with one of a PID in
    // a part; none before the part is read or where it has none.
    std::optional<uint64_t> first_pts(size_t part, uint16_t pid) const;
    // The part being read when a read failed.
    size_t current_part() const { return current_; }

private:
    void note_first_times(const PesBatch& batch);
    void pass_clock(uint64_t pcr);

    std::vector<std::unique_ptr<Demuxer>> parts_;
    size_t current_ = 0;
    int64_t last_clock_ = -1;    // the last clock reference passed on
    bool starting_part_ = false; // no reference of the current part passed on yet
    // Per part: the first PTS of each PID (bit 63 set: none yet).
    std::vector<std::array<uint64_t, 0x2000>> first_pts_;
};

// The demultiplexers a title's input is read by: a joined one's parts, else
// the input itself; and those of them that read transport streams.
std::vector<const Demuxer*> demuxer_parts(const Demuxer& input);
std::vector<const TsDemuxer*> transport_stream_parts(const Demuxer& input);

// Authors the job as title `title_index`: each part probed again and given
// the saved choice, the rules checked, each clip remultiplexed (the first is
// clip `title_index`, further ones take `next_clip` and count it on), then
// the title's playlist with its chapter marks. A failure of a part is raised
// as a TitleError naming it. False when the input held no streams after
// all (said through the context's message; nothing is written).
bool author_title_parts(TreeOutput& out, const AuthorJob& job, int title_index, int& next_clip, JobContext& context);

} // namespace velmora
