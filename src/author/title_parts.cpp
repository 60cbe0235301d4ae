/*
 * Turns one authoring job, whose title may span several input files, into stream clips plus one
 * playlist. Each input is first probed, given the saved stream choice and compared with the first
 * one, so a mismatch stops the job before output begins. Clock differences then group the inputs
 * into clips, and a group of several is read through a single demultiplexer that moves from one
 * input to the next. While that reader runs it records the first PTS of each PID per part. After
 * each clip is remultiplexed, those times, shifted onto the clip's clock, become chapter marks, so
 * marks can only be placed once the clip has been read.
 */
#include "author/title_parts.h"

#include "author/clock_splice.h"
#include "author/remux.h"
#include "author/title_playlist.h"
#include "textsub/subtitle_style.h"
#include "common/clock.h"
#include "common/error.h"
#include "demux/mkv_demuxer.h"
#include "demux/stream_details.h"
#include "demux/ts_demuxer.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace velmora {

namespace {

// A PTS has 33 bits, so a value with bit 63 set can never be a real one; zero would not do, being
// a valid PTS.
constexpr uint64_t kNoTime = uint64_t(1) << 63;

// The type the stream had in its input is used for the label when it is known; zero there means
// falling back to the output type.
std::string stream_label(const StreamInfo& s)
{
    return velmora::stream_label(s.pid, s.name, s.matroska_codec,
                                 s.input_stream_type ? s.input_stream_type : s.stream_type);
}

// The pointer leads into the catalogue's own vector, so it holds only while that vector is neither
// changed nor destroyed.
const StreamInfo* stream_with_pid(const InputCatalogue& catalogue, uint16_t pid)
{
    for (const StreamInfo& s : catalogue.streams)
        if (s.pid == pid)
            return &s;
    return nullptr;
}

// All three must match: two streams written with the same output type still differ in kind if
// their input types or Matroska codecs differ.
bool same_kind(const StreamInfo& a, const StreamInfo& b)
{
    return a.stream_type == b.stream_type && a.input_stream_type == b.input_stream_type &&
           a.matroska_codec == b.matroska_codec;
}

// What kind of stream it is, for a line that compares two.
std::string kind_text(const StreamInfo& s) { return s.matroska_codec.empty() ? s.name : s.matroska_codec; }

// A path without a slash comes back whole; one that ends in a slash gives an empty name.
std::string file_name(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An input PTS of a clip's demultiplexer on the stream file's clock: the
// muxer puts the input's first clock reference on kClockStart and every
// time stamp by the same offset (bdav_muxer.h). None for an input without
// a clock.
std::optional<uint64_t> clip_pts(const Demuxer& input, uint64_t pts)
{
    if (input.first_pcr < 0)
        return std::nullopt;
    // Clock references run at 27 MHz and PTS at 90 kHz, a ratio of 300. A shift of 27,000,000
    // ticks becomes 90,000. It is rounded to a multiple of 300 before dividing, to move times by
    // the same amount as the muxer does.
    const int64_t offset = round_to_300(clock::pcr_difference(kClockStart, input.first_pcr)) / 300;
    // A negative offset turns into a huge unsigned number, but unsigned addition wraps, so the sum
    // still comes out as a subtraction before it is brought into PTS range.
    return clock::wrap_pts(pts + uint64_t(offset));
}

} // namespace

// A saved choice can only narrow the selection: a row the fresh probe left out stays out even if
// the saved catalogue has it selected, and it keeps its own reason. With nothing saved, or no
// streams in it, the probe's selection stands.
void apply_saved_choice(InputCatalogue& choice, const InputCatalogue* saved)
{
    if (!saved || saved->streams.empty())
        return;
    for (StreamInfo& row : choice.streams) {
        // Rows are matched by PID alone, so a stream the saved catalogue does not list counts as
        // unchecked and is dropped.
        const bool checked = std::any_of(saved->streams.begin(), saved->streams.end(),
                                         [&](const StreamInfo& s) { return s.pid == row.pid && s.selected > 0; });
        if (!checked && row.selected > 0) {
            row.selected = 0;
            row.reason = "left out by choice";
        }
    }
}

bool clock_continues(const InputCatalogue& before, const InputCatalogue& after)
{
    if (before.last_clock < 0 || after.first_clock < 0)
        return false;
    // Positive means a gap, negative an overlap. The bounds are 4,050,000 ticks (150 ms) after and
    // 2,700,000 (100 ms) before: a step of 80 ms, 2,160,000 ticks, continues the clock, one of 200
    // ms, 5,400,000, does not.
    const int64_t step = clock::pcr_difference(after.first_clock, before.last_clock);
    return step >= -kContinuingClockBefore && step <= kContinuingClockAfter;
}

// Adds up the clips that clip_starts finds, so gaps between clips do not count. A clip whose first
// part has no catalogue adds nothing.
double joined_duration(const std::vector<const InputCatalogue*>& parts)
{
    double seconds = 0;
    const std::vector<size_t> starts = clip_starts(parts);
    for (size_t g = 0; g < starts.size(); ++g) {
        // The last part of a clip is the one before the next start: with five parts and starts 0
        // and 2, the clips are parts 0 to 1 and 2 to 4.
        const size_t last = (g + 1 < starts.size() ? starts[g + 1] : parts.size()) - 1;
        const InputCatalogue* first = parts[starts[g]];
        if (!first)
            continue;
        // A clip of one part takes the length its catalogue gives; the clock span is for clips
        // that run over several parts.
        if (last == starts[g] || first->first_clock < 0 || !parts[last]) {
            seconds += double(first->duration_seconds);
            continue;
        }
        seconds += double(clock::pcr_difference(parts[last]->last_clock, first->first_clock)) / 27000000.0;
    }
    return seconds;
}

// Only neighbours are compared. If part 1 continues part 0 but part 2 does not continue part 1,
// the result is 0 and 2. The indices ascend and begin with 0, and no parts give an empty list.
std::vector<size_t> clip_starts(const std::vector<const InputCatalogue*>& parts)
{
    std::vector<size_t> starts;
    // The test for the first index must come first, as it keeps parts[i - 1] from being read at 0.
    // The null tests likewise stand before the dereferences.
    for (size_t i = 0; i < parts.size(); ++i)
        if (i == 0 || !parts[i - 1] || !parts[i] || !clock_continues(*parts[i - 1], *parts[i]))
            starts.push_back(i);
    return starts;
}

// The parts are listed in the order author_title_parts uses: the job's own input, then the joined
// ones. With saved catalogues both therefore split the title alike, and the title takes one number
// fewer than this count from next_clip.
int clip_count(const AuthorJob& job)
{
    std::vector<const InputCatalogue*> parts{job.catalogue};
    for (const AuthorPart& p : job.joined)
        parts.push_back(p.catalogue);
    return int(clip_starts(parts).size());
}

// Each later part is held against the first, not against its neighbour, and the first difference
// found is returned. The catalogues must not be null. A single part has nothing to differ from.
std::optional<PartsProblem> parts_problem(const std::vector<const InputCatalogue*>& parts,
                                          const std::vector<const std::map<uint16_t, std::string>*>& languages,
                                          const std::vector<std::string>& paths)
{
    if (parts.size() < 2)
        return std::nullopt;
    const InputCatalogue& first = *parts.front();
    for (size_t i = 1; i < parts.size(); ++i) {
        const InputCatalogue& part = *parts[i];
        // The text counts parts from 1 for the reader, while the index returned counts from 0.
        const std::string differs = "part " + std::to_string(i + 1) + " of the joined title differs from part 1 (" +
                                    file_name(paths.front()) + "): ";
        const auto problem = [&](const std::string& text) { return PartsProblem{i, differs + text}; };
        for (const StreamInfo& s : first.streams) {
            if (s.selected <= 0)
                continue;
            const StreamInfo* other = stream_with_pid(part, s.pid);
            if (!other)
                return problem("it has no " + stream_label(s));
            if (!same_kind(s, *other))
                return problem("its " + stream_label(*other) + " is of another kind than part 1's (" + kind_text(s) +
                               ")");
            if (other->selected <= 0)
                return problem("its " + stream_label(*other) + " is not written (" +
                               (other->reason.empty() ? std::string("left out by choice") : other->reason) + ")");
        }
        // The other direction: streams this part writes that the first does not. Kinds need no
        // second look, since the loop above compared each PID the first part writes.
        for (const StreamInfo& s : part.streams)
            if (s.selected > 0) {
                const StreamInfo* in_first = stream_with_pid(first, s.pid);
                if (!in_first || in_first->selected <= 0)
                    return problem("it has " + stream_label(s) +
                                   (in_first ? ", which part 1 leaves out" : ", which part 1 has not"));
            }
        // The title's streams take the first part's languages.
        if (i < languages.size() && languages[i] && languages.front())
            for (const auto& [pid, code] : *languages[i]) {
                // Only languages this part sets are compared; one set for part 1 alone is no
                // conflict, because the title takes part 1's languages anyway.
                const auto own = languages.front()->find(pid);
                if (own == languages.front()->end() || own->second != code) {
                    char text[160];
                    std::snprintf(text, sizeof text, "it sets the language of PID 0x%04X to %s, part 1 %s%s", pid,
                                  code.c_str(), own == languages.front()->end() ? "does not" : "to ",
                                  own == languages.front()->end() ? "" : own->second.c_str());
                    return problem(text);
                }
            }
    }
    return std::nullopt;
}

// --- one input of parts --------------------------------------------------------

JoinedDemuxer::JoinedDemuxer(std::vector<std::unique_ptr<Demuxer>> parts)
    : Demuxer(parts.at(0)->kind, memory_reader(std::vector<uint8_t>{})), parts_(std::move(parts)),
      first_pts_(parts_.size())
{
    // There is at least one part here: at(0) in the initialiser list throws on an empty vector.
    // The base is also initialised before parts_, so it reads the kind before the vector is moved
    // away.
    streams = parts_.front()->streams;
    services = parts_.front()->services;
    // The first reference of the first part and the last of the last one frame the whole input.
    // clip_pts later shifts the times of each part by this one first_pcr.
    first_pcr = parts_.front()->first_pcr;
    last_pcr = parts_.back()->last_pcr;
    file_size = 0;
    for (const auto& part : parts_) {
        file_size += part->file_size;
        // The callbacks hold this object's address, so it must stay where it is while its parts
        // are read. The pts handler is looked up at each call and may be set after construction.
        part->set_pcr_callback([this](uint64_t pcr) { pass_clock(pcr); });
        part->set_pts_callback([this](uint64_t pts, int pid) {
            if (on_pts)
                on_pts(pts, pid);
        });
    }
    for (auto& times : first_pts_)
        times.fill(kNoTime);
}

// An empty batch from a part is taken as its end, so the loop moves on until a part delivers
// something. An empty batch from here therefore means that all parts are done.
PesBatch JoinedDemuxer::read_pes_batch()
{
    while (current_ < parts_.size()) {
        PesBatch batch = parts_[current_]->read_pes_batch();
        if (!batch.empty()) {
            note_first_times(batch);
            return batch;
        }
        // What the part's damage made its reader do, as a single input says it.
        const std::vector<std::string>& said = parts_[current_]->notices;
        // A part's notices are taken over only once it has been read to its end.
        notices.insert(notices.end(), said.begin(), said.end());
        if (++current_ < parts_.size()) {
            // Each part is rewound when its turn comes, so whatever reading was done on it earlier
            // does not matter.
            parts_[current_]->seek_to_pcr(-1);
            starting_part_ = true;
        }
    }
    return {};
}

// Only the start of a part is filtered. If the last reference passed on was 1000 and the next part
// gives 990, 1000 and 1010, just 1010 goes through; after that the filter is off, and later
// backward jumps within the part are passed on.
void JoinedDemuxer::pass_clock(uint64_t pcr)
{
    // A Matroska part's arrival clock starts at its first cluster, which
    // may be a little before the last reference of the part before: a
    // clock that went back would be taken for damage.
    if (starting_part_ && last_clock_ >= 0 && clock::pcr_difference(int64_t(pcr), last_clock_) <= 0)
        return;
    starting_part_ = false;
    last_clock_ = int64_t(pcr);
    if (on_pcr)
        on_pcr(pcr);
}

void JoinedDemuxer::seek_to_pcr(int64_t pcr)
{
    // A second pass must begin as the first did: old times would hide the new first PTS, and kept
    // notices would appear twice. Only the first part is sought here; the others are rewound as
    // reading reaches them.
    current_ = 0;
    last_clock_ = -1;
    starting_part_ = false;
    notices.clear();
    for (auto& times : first_pts_)
        times.fill(kNoTime);
    parts_.front()->seek_to_pcr(pcr);
}

// Records the first PTS in reading order, which with reordered video need not be the smallest.
// Packets without a PTS leave the entry open for a later one.
void JoinedDemuxer::note_first_times(const PesBatch& batch)
{
    std::array<uint64_t, 0x2000>& times = first_pts_[current_];
    for (const PesPacket& p : batch) {
        // The mask keeps the index within the 8192 entries, one for each 13-bit PID.
        uint64_t& first = times[p.pid & 0x1FFF];
        if (first != kNoTime)
            continue;
        const PesTimes t = read_pes_times(p.bytes.data(), p.bytes.size());
        if (t.has_pts)
            first = t.pts;
    }
}

std::optional<uint64_t> JoinedDemuxer::first_pts(size_t part, uint16_t pid) const
{
    if (part >= first_pts_.size() || first_pts_[part][pid & 0x1FFF] == kNoTime)
        return std::nullopt;
    return first_pts_[part][pid & 0x1FFF];
}

// The pointers are borrowed from the input, which must outlive the list.
std::vector<const Demuxer*> demuxer_parts(const Demuxer& input)
{
    std::vector<const Demuxer*> parts;
    if (const auto* joined = dynamic_cast<const JoinedDemuxer*>(&input))
        for (const auto& part : joined->parts())
            parts.push_back(part.get());
    else
        parts.push_back(&input);
    return parts;
}

// Parts of other kinds are skipped, so an index in this list need not be the part's index in the
// title.
std::vector<const TsDemuxer*> transport_stream_parts(const Demuxer& input)
{
    std::vector<const TsDemuxer*> parts;
    for (const Demuxer* part : demuxer_parts(input))
        if (const auto* ts = dynamic_cast<const TsDemuxer*>(part))
            parts.push_back(ts);
    return parts;
}

// --- authoring -------------------------------------------------------------------

bool author_title_parts(TreeOutput& out, const AuthorJob& job, int title_index, int& next_clip, JobContext& context,
                        const VideoEncodeSettings& encoding)
{
    // One entry per part, the job's own input at 0; the same index serves for parts, paths and
    // languages. The members point into the job, so nothing here may outlive it.
    struct Choice {
        const std::string* path;
        const InputCatalogue* saved;
        int program_number;
        const std::map<uint16_t, std::string>* languages;
        KeptProbe* probe; // the front end's, when it kept it
    };
    std::vector<Choice> choices{{&job.input_path, job.catalogue, job.program_number, &job.languages, job.probe.get()}};
    for (const AuthorPart& p : job.joined)
        choices.push_back({&p.input_path, p.catalogue, p.program_number, &p.languages, p.probe.get()});
    const auto path_of = [&](size_t part) { return *choices[part].path; };

    // Every part is opened and held to the rules before the first byte.
    std::vector<ProbedInput> parts;
    std::set<std::string> said;
    for (size_t i = 0; i < choices.size(); ++i) {
        const Choice& c = choices[i];
        context.set_current_input(title_index, *c.path);
        try {
            // The front end's probe, when it kept it, saves a second scan.
            std::optional<ProbedInput> kept = c.probe ? c.probe->take(c.program_number) : std::nullopt;
            ProbedInput fresh =
                kept ? std::move(*kept) : probe_input(*c.path, c.program_number, context.open_progress());
            if (!fresh.catalogue) {
                // A lone input without streams is reported and ends the job quietly, while a
                // joined title cannot do without one of its parts, so there it is an error, which
                // the handler below raises again with the part's path.
                if (choices.size() == 1) {
                    context.say(fresh.no_streams);
                    return false;
                }
                throw Error(fresh.no_streams);
            }
            InputCatalogue& choice = *fresh.catalogue;
            // The saved choice goes first and the check last, so that the check sees the selection
            // after all adjustments.
            apply_saved_choice(choice, c.saved);
            apply_audio_choice(choice, job.keep_audio_as_is);
            apply_video_choice(choice, job.video.keep_as_is);
            apply_text_choice(choice);
            check_selected_streams(choice);
            // The user's languages replace the recording's before the
            // muxer and the database writers read the entries.
            check_languages(*c.languages, choice);
            // The entries are changed in the part's own demultiplexer; a joined one copies the
            // first part's streams when it is built, so this has to happen before. A PID the input
            // lacks is passed over.
            for (const auto& [pid, code] : *c.languages)
                if (EsEntry* entry = fresh.demuxer->find_stream(pid))
                    set_stream_language(*entry, code);
            // (A stream each part leaves out is said once.)
            for (const std::string& notice : left_out_notices(choice))
                if (said.insert(notice).second)
                    context.report(ProgressKind::stream_notice, title_index, notice.c_str());
            parts.push_back(std::move(fresh));
        } catch (const std::exception& e) {
            std::throw_with_nested(TitleError(e.what(), title_index, *c.path));
        }
    }
    // Two sets of catalogues: the fresh ones decide whether the parts fit together, the others
    // where the clips split.
    std::vector<const InputCatalogue*> fresh_catalogues, clocks;
    std::vector<std::string> paths;
    for (size_t i = 0; i < parts.size(); ++i) {
        fresh_catalogues.push_back(parts[i].catalogue.get());
        // The clips are those the output was planned with.
        clocks.push_back(choices[i].saved ? choices[i].saved : parts[i].catalogue.get());
        paths.push_back(path_of(i));
    }
    std::vector<const std::map<uint16_t, std::string>*> languages;
    for (const Choice& c : choices)
        languages.push_back(c.languages);
    if (const std::optional<PartsProblem> problem = parts_problem(fresh_catalogues, languages, paths))
        throw TitleError(problem->text, title_index, path_of(problem->part));
    // The encoder reads its video from one file of its own.
    if (parts.size() > 1 && encoded_pid(*parts.front().catalogue))
        throw TitleError(kJoinedVideoNotEncoded, title_index, path_of(0));

    TitlePlaylist playlist(title_index, {job.chapter_minutes, job.chapters_at_90k});
    const std::vector<size_t> starts = clip_starts(clocks);
    const textsub::SubtitleStyle style = textsub::parse_subtitle_style(job.subtitle_style);
    // The title's percent goes once over all its clips, each its share.
    const ProgressCallback title_progress = context.progress;
    // Puts the caller's progress callback back on every way out, exceptions included. It is
    // declared after title_progress, so it is destroyed first, while the callback it refers to
    // still exists.
    struct Restore {
        JobContext& context;
        const ProgressCallback& progress;
        ~Restore() { context.progress = progress; }
    } restore{context, title_progress};
    for (size_t g = 0; g < starts.size(); ++g) {
        if (starts.size() > 1 && title_progress)
            context.progress = [&title_progress, g, clips = int(starts.size())](int kind, int value, const char* text) {
                if (kind == int(ProgressKind::authoring))
                    value = (int(g) * 100 + value) / clips;
                return title_progress(kind, value, text);
            };
        const size_t begin = starts[g], end = g + 1 < starts.size() ? starts[g + 1] : parts.size();
        // The first clip is numbered as the title; each further one uses up a number from the
        // counter the caller shares between titles.
        const int clip = g == 0 ? title_index : next_clip++;
        context.throw_if_stopped();
        context.set_current_input(title_index, path_of(begin));
        // The streams are the first part's (the others carry the same).
        const InputCatalogue& catalogue = *parts[begin].catalogue;
        TitleStreams streams = title_streams(catalogue, encoding);
        streams.chapter_minutes = job.chapter_minutes;
        streams.title_index = clip;
        // Declared outside the branch because input points into it, and the error path and the
        // chapter marks below still ask it about its parts.
        std::unique_ptr<JoinedDemuxer> joined;
        Demuxer* input = parts[begin].demuxer.get();
        if (end - begin > 1) {
            std::vector<std::unique_ptr<Demuxer>> demuxers;
            // Only the demultiplexers move out; the catalogues stay in parts, as their chapters
            // are read after the remultiplexing.
            for (size_t i = begin; i < end; ++i)
                demuxers.push_back(std::move(parts[i].demuxer));
            joined = std::make_unique<JoinedDemuxer>(std::move(demuxers));
            input = joined.get();
        }
        // The subtitle files' cues of the clip's part of the title: from where
        // the play items before it end, to where the next one starts (as its
        // clocks tell; the last clip takes the rest).
        TitleSpan span;
        for (const PlayItemClip& item : playlist.items())
            span.from_ms += int64_t(uint32_t(item.out_time - item.in_time)) / 45;
        if (g + 1 < starts.size()) {
            const std::vector<const InputCatalogue*> clip_parts(clocks.begin() + std::ptrdiff_t(begin),
                                                                clocks.begin() + std::ptrdiff_t(end));
            span.until_ms = span.from_ms + int64_t(joined_duration(clip_parts) * 1000);
        }
        RemuxContext remux(context);
        remux.strict = job.strict;
        remux.playlist = &playlist;
        try {
            streams.side_subtitles = job.side_subtitles;
            streams.span = span;
            streams.subtitle_style = style;
            remux_title(remux, out, *input, streams);
        } catch (const std::exception& e) {
            // The joined reader counts its parts from 0 within the clip, so adding begin gives the
            // index in the title, and the error names the file that was being read.
            std::throw_with_nested(
                TitleError(e.what(), title_index, path_of(joined ? begin + joined->current_part() : begin)));
        }

        // Where its parts start, and the chapters their files mark.
        const size_t item = playlist.items().size() - 1;
        const uint64_t in_pts = uint64_t(playlist.items().back().in_time) * 2;
        const std::optional<uint16_t> video = remux.muxer ? remux.muxer->first_video_pid() : std::nullopt;
        const std::vector<const Demuxer*> readers = demuxer_parts(*input);
        for (size_t i = begin; i < end; ++i) {
            // (A plain pair: GCC 12 takes an optional here for unset.)
            uint64_t start = in_pts;
            bool has_start = true;
            if (i > begin) {
                // A later part starts at its first video PTS. Without a video stream or a PTS for
                // it the start is unknown, and the part gets no mark. The joined reader exists
                // here, since a second part in the clip means it was built.
                const std::optional<uint64_t> first = video ? joined->first_pts(i - begin, *video) : std::nullopt;
                const std::optional<uint64_t> on_clip = first ? clip_pts(*input, *first) : std::nullopt;
                has_start = on_clip.has_value();
                start = on_clip.value_or(0);
                if (has_start)
                    playlist.add_mark({item, start, true});
            }
            const bool matroska = readers[i - begin]->kind == InputKind::Matroska;
            for (const ChapterMark& m : parts[i].catalogue->chapters) {
                // A Matroska file's times are its frames' (which the
                // demultiplexer shows kShownLater on); other files' count
                // from the part's first picture.
                std::optional<uint64_t> at;
                // These times are already on the input's clock, so they need no part start and are
                // placed even where has_start is false.
                if (matroska)
                    at = clip_pts(*input, uint64_t(m.start_90k) + MkvDemuxer::kShownLater);
                else if (has_start)
                    at = clock::wrap_pts(start + uint64_t(m.start_90k));
                if (at)
                    playlist.add_mark({item, *at, false});
            }
        }
    }
    std::vector<std::string> notices;
    // Written last, once the items and marks of all clips have been collected; a failure in any
    // clip leaves before this point, and no playlist is written.
    playlist.write(out, &notices);
    for (const std::string& notice : notices)
        context.report(ProgressKind::stream_notice, -1, notice.c_str());
    return true;
}

} // namespace velmora
