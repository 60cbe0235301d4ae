/*
 * Turns a list of jobs into a Blu-ray folder tree. check_author_jobs first tries the choices on
 * copies of the saved catalogues; then FitPlan runs the first encoding passes where a job asks to
 * fill a disc; then build_bdmv_tree writes the disc-level files, and the titles follow in list
 * order. The choices work by rewriting the `selected`, `converted` and `reencoded` marks of a
 * catalogue in place, and the checks, title_streams and encoded_pid read those marks, so the
 * choices have to be applied before any of them runs. Problems in the jobs are returned as values
 * and become exceptions in author_titles.
 */
#include "author/author.h"
#include "common/iso639.h"

#include "demux/stream_details.h"

#include "author/byte_writer.h"
#include "author/index_bdmv.h"
#include "author/movie_object_bdmv.h"
#include "author/remux.h"
#include "author/title_parts.h"
#include "author/audio_converter.h"
#include "author/video_encoder.h"
#include "author/disc_fit.h"
#include "author/video_encoding.h"
#include "common/stream_type.h"
#include "textsub/subtitle_style.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <system_error>

namespace velmora {

namespace {

// The folders of the tree, in the order they are created.
constexpr const char* kTreeFolders[] = {
    "",
    "BDMV",
    "BDMV/AUXDATA",
    "BDMV/BACKUP",
    "BDMV/BACKUP/BDJO",
    "BDMV/BACKUP/CLIPINF",
    "BDMV/BACKUP/PLAYLIST",
    "BDMV/BDJO",
    "BDMV/CLIPINF",
    "BDMV/JAR",
    "BDMV/META",
    "BDMV/PLAYLIST",
    "BDMV/STREAM",
    "CERTIFICATE",
    "CERTIFICATE/BACKUP",
};

// Prefers the type the stream had in the input, so that a message names what the user's file
// holds; stream_type stands in when the input type is 0.
std::string stream_label(const StreamInfo& s)
{
    return velmora::stream_label(s.pid, s.name, s.matroska_codec,
                                 s.input_stream_type ? s.input_stream_type : s.stream_type);
}

constexpr uint8_t kLanguageDescriptorTag = 0x0A; // ISO_639_language_descriptor
// The fixed part of a program map entry: one byte of stream type, two with the PID, two with the
// length of the descriptors that follow.
constexpr size_t kEsHeaderBytes = 5;

} // namespace

// Tests the shape alone: "eng" and "zzz" pass, "en" and "ENG" do not. Whether the code is a listed
// one is asked separately in check_languages.
bool is_language_code(std::string_view code)
{
    return code.size() == 3 && std::all_of(code.begin(), code.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Works on two copies of the language, the `language` field and the raw descriptor bytes, which
// have to agree. The bytes are patched in place when a language descriptor exists; otherwise one
// is appended and the length field in bytes 3 and 4 is rewritten.
void set_stream_language(EsEntry& entry, std::string_view code)
{
    if (!is_language_code(code))
        throw Error("not an ISO 639-2 language code");
    entry.language = std::string(code);
    std::vector<uint8_t>& b = entry.es_bytes;
    // An entry without a full header has no descriptors to patch, so the field alone carries the
    // language.
    if (b.size() < kEsHeaderBytes)
        return;
    // Bounded by the buffer as well, since the length field may claim more bytes than are there.
    const size_t end = std::min(b.size(), kEsHeaderBytes + size_t(entry.es_info_length()));
    // Each descriptor is a tag, a length and that many bytes. The condition keeps both leading
    // bytes readable, and a descriptor that would run past `end` stops the walk.
    for (size_t i = kEsHeaderBytes; i + 2 <= end;) {
        const size_t length = b[i + 1];
        if (i + 2 + length > end)
            break;
        // The length test makes sure the three letters fit inside this descriptor. What follows
        // them, the audio type and any further languages, stays as it was.
        if (b[i] == kLanguageDescriptorTag && length >= 3) {
            std::copy(code.begin(), code.end(), b.begin() + std::ptrdiff_t(i + 2));
            return;
        }
        i += 2 + length;
    }
    // No descriptor names it: one after the others (audio_type 0, undefined).
    const size_t info_length = size_t(entry.es_info_length()) + 6;
    // The new descriptor takes 6 bytes: tag, length and 4 of content, so 10 bytes of descriptors
    // become 16. The length field has 12 bits, of which the standard keeps the top two at zero,
    // hence the limit of 1023.
    if (info_length > 0x3FF)
        throw Error("descriptors data too long");
    // Cuts off whatever lies behind the descriptors, so that the new one follows them directly.
    b.resize(end);
    for (uint8_t byte :
         {kLanguageDescriptorTag, uint8_t(4), uint8_t(code[0]), uint8_t(code[1]), uint8_t(code[2]), uint8_t(0)})
        b.push_back(byte);
    // The upper four bits of this byte are reserved and are kept; the lower four take the top of
    // the length. A length of 0x106 puts 1 here and 0x06 in the next byte.
    b[3] = uint8_t((b[3] & 0xF0) | (info_length >> 8));
    b[4] = uint8_t(info_length & 0xFF);
}

void check_languages(const AuthorJob& job, const InputCatalogue& catalogue)
{
    check_languages(job.languages, catalogue);
}

// Goes through the map in ascending PID order and stops at the first fault. For one PID a bad code
// is reported before a missing stream.
void check_languages(const std::map<uint16_t, std::string>& languages, const InputCatalogue& catalogue)
{
    for (const auto& [pid, code] : languages) {
        char text[96];
        if (!is_language_code(code) || !is_iso639_2_code(code)) {
            std::snprintf(text, sizeof text, "PID 0x%04X: \"%.8s\" is not an ISO 639-2 language code", pid,
                          code.c_str());
            throw Error(text);
        }
        const bool present = std::any_of(catalogue.streams.begin(), catalogue.streams.end(),
                                         [pid = pid](const StreamInfo& s) { return s.pid == pid; });
        if (!present) {
            std::snprintf(text, sizeof text, "PID 0x%04X: the file has no stream with this PID", pid);
            throw Error(text);
        }
    }
}

// A second call changes nothing more, because a stream handled once is no longer marked as
// converted or no longer selected. With no converter and no wish to keep the audio, a stream
// without an as-is concern stays marked, and disc_refusal then turns it down.
void apply_audio_choice(InputCatalogue& catalogue, bool keep_audio_as_is)
{
    for (StreamInfo& s : catalogue.streams) {
        if (!s.converted || s.selected <= 0)
            continue;
        // Audio a disc can hold, converted for strict players only, is
        // kept as it is when asked, or when there is no converter.
        if (!s.as_is_concern.empty() && (keep_audio_as_is || !audio_converter_factory())) {
            // Both fields have to be cleared: with `converted` at 0, a disc_reason left behind
            // could be taken by disc_refusal as a reason to reject the stream.
            s.converted = 0;
            s.disc_reason.clear();
            s.reason = "kept as it is: " + s.as_is_concern + ", which a standalone player may not play";
        } else if (keep_audio_as_is) {
            s.selected = 0;
            s.reason = kLeftOutAsIs;
        }
    }
}

void apply_video_choice(InputCatalogue& catalogue, bool keep_video_as_is)
{
    // A missing encoder has the same effect as the user's wish to keep the video; only the wording
    // of a refusal further down tells the two apart.
    const bool keep = keep_video_as_is || !video_encoder_factory();
    bool encoded = false;
    for (StreamInfo& s : catalogue.streams) {
        if (!s.reencoded || s.selected <= 0)
            continue;
        // Catalogue order decides which stream is encoded. Its marks are left alone, so
        // encoded_pid finds it later.
        if (!keep && !encoded) {
            encoded = true;
            continue;
        }
        if (!keep) {
            s.selected = 0;
            s.reason = kSecondVideoLeftOut;
            continue;
        }
        // Kept: what the encoder would have mended, as a warning, where a
        // disc carries the codec at all.
        s.reencoded = 0;
        // Takes the explanation behind the first colon and space, so "x: y" gives "y". It relies
        // on disc_reason having that form, and has to run before disc_reason is overwritten below.
        const std::string why = s.disc_reason.substr(s.disc_reason.find(": ") + 2);
        if (s.kept_refusal.empty()) {
            s.disc_reason.clear();
            s.reason = "kept as it is: " + why;
        } else {
            // Copied to `reason` too, because that is the text left_out_notices and the
            // missing-picture message show for a stream that is not selected.
            s.disc_reason = s.kept_refusal + (keep_video_as_is ? "" : " (and no video encoder is installed)");
            s.reason = s.disc_reason;
            s.selected = 0;
        }
    }
}

// Does not look at `selected`; the caller does. A disc_reason counts as a refusal by itself only
// when the stream is neither converted, encoded anew nor marked as graphics; for the first two the
// question becomes whether the tool is installed.
std::string disc_refusal(const StreamInfo& s)
{
    if (!s.converted && !s.graphics && !s.reencoded && !s.disc_reason.empty())
        return s.disc_reason;
    if (s.reencoded && !video_encoder_factory())
        return "a Blu-ray disc cannot hold it as it is, and no video encoder is installed";
    if (s.converted && !audio_converter_factory())
        return "a Blu-ray disc cannot hold it, and no audio converter is installed";
    return {};
}

// Looks for an unfit stream first and for a picture second, so a selected stream that cannot be
// written is named even when the title also lacks video.
void check_selected_streams(const InputCatalogue& catalogue)
{
    bool video = false;
    for (const StreamInfo& s : catalogue.streams) {
        if (s.selected <= 0)
            continue;
        if (const std::string refusal = disc_refusal(s); !refusal.empty())
            throw Error(stream_label(s) + ": " + refusal);
        // (The catalogue's stream_type is 0 for MPEG-1 and HEVC video.)
        video = video || stream_type::is_bd_video(uint8_t(s.stream_type)) || s.reencoded;
    }
    // Applies to the chosen service alone, and only when no video was selected either.
    for (const ProgramInfo& p : catalogue.programs)
        if (p.program_number == catalogue.program_number && !p.has_video && !video)
            throw NoPicture("service " + std::to_string(p.program_number) + " has no video (a radio service)");
    // Said before the file is read in vain, with what became of its video.
    if (!video) {
        // Names the first video stream that was left out, so the user learns why there is no
        // picture. Video is recognised by either stream type or by a Matroska codec name starting
        // with "V_".
        for (const StreamInfo& s : catalogue.streams)
            if (s.selected <= 0 &&
                (stream_type::is_video(uint8_t(s.stream_type)) || stream_type::is_video(uint8_t(s.input_stream_type)) ||
                 s.matroska_codec.rfind("V_", 0) == 0))
                throw NoPicture(std::string(kNoPictureText) + " (" + stream_label(s) + ": " +
                                (s.reason.empty() ? std::string("left out by choice") : s.reason) + ")");
        throw NoPicture(kNoPictureText);
    }
}

std::vector<std::string> left_out_notices(const InputCatalogue& catalogue)
{
    std::vector<std::string> notices;
    for (const StreamInfo& s : catalogue.streams)
        if (s.selected <= 0)
            notices.push_back(stream_label(s) +
                              " is not written: " + (s.reason.empty() ? std::string("left out by choice") : s.reason));
    return notices;
}

// Has to list what authoring writes. Two titles and one extra clip give 15 folders, 4 disc-level
// files, 5 files for each title and 3 for the clip: 32 entries.
std::vector<std::pair<std::string, bool>> bdmv_tree_plan(int title_count, int extra_clips)
{
    std::vector<std::pair<std::string, bool>> plan;
    for (const char* folder : kTreeFolders)
        plan.emplace_back(folder, true);
    for (const char* file :
         {"BDMV/index.bdmv", "BDMV/MovieObject.bdmv", "BDMV/BACKUP/index.bdmv", "BDMV/BACKUP/MovieObject.bdmv"})
        plan.emplace_back(file, false);
    for (int k = 0; k < title_count; ++k) {
        const std::string n = five_digits(k);
        for (const std::string& file :
             {"BDMV/STREAM/" + n + ".m2ts", "BDMV/CLIPINF/" + n + ".clpi", "BDMV/PLAYLIST/" + n + ".mpls",
              "BDMV/BACKUP/CLIPINF/" + n + ".clpi", "BDMV/BACKUP/PLAYLIST/" + n + ".mpls"})
            plan.emplace_back(file, false);
    }
    // Extra clips continue the numbering behind the titles, as next_clip does in author_titles.
    // They get no playlist, since the playlist belongs to the title they are joined to.
    for (int k = title_count; k < title_count + extra_clips; ++k) {
        const std::string n = five_digits(k);
        for (const std::string& file :
             {"BDMV/STREAM/" + n + ".m2ts", "BDMV/CLIPINF/" + n + ".clpi", "BDMV/BACKUP/CLIPINF/" + n + ".clpi"})
            plan.emplace_back(file, false);
    }
    return plan;
}

// A job of three clips adds 2, a job of one clip adds 0, and an empty slot in the list adds
// nothing.
int extra_clip_count(const AuthorJobList& list)
{
    int extra = 0;
    for (const AuthorJob* job : list.jobs)
        if (job)
            extra += clip_count(*job) - 1;
    return extra;
}

int build_bdmv_tree(TreeOutput& out, int title_count)
{
    if (title_count < 1 || title_count > max_title_count)
        return -1;
    // The table names parents before children, so each folder is created inside one that already
    // exists.
    for (const char* folder : kTreeFolders)
        out.create_folder(folder);
    // A backup that cannot be written fails like the file itself.
    const std::vector<uint8_t> index = build_index_bdmv(title_count);
    out.write_file("BDMV/index.bdmv", index, "create index.bdmv error");
    out.write_file("BDMV/BACKUP/index.bdmv", index, "create index.bdmv error");
    const std::vector<uint8_t> movie_objects = build_movie_object_bdmv(title_count);
    out.write_file("BDMV/MovieObject.bdmv", movie_objects, "create MovieObject.bdmv error");
    out.write_file("BDMV/BACKUP/MovieObject.bdmv", movie_objects, "create MovieObject.bdmv error");
    return 0;
}

int build_bdmv_tree(const std::filesystem::path& out_dir, int title_count)
{
    FolderOutput out(out_dir);
    return build_bdmv_tree(out, title_count);
}

// Returns the first match. After apply_video_choice there is at most one, because later candidates
// have been deselected.
std::optional<uint16_t> encoded_pid(const InputCatalogue& choice)
{
    for (const StreamInfo& s : choice.streams)
        if (s.selected > 0 && s.reencoded)
            return s.pid;
    return std::nullopt;
}

// A converted stream is listed twice, in `pids` because it is written and in `converted` because
// its audio is made anew.
TitleStreams title_streams(const InputCatalogue& catalogue, const VideoEncodeSettings& video)
{
    TitleStreams title;
    for (const StreamInfo& s : catalogue.streams)
        if (s.selected > 0) {
            title.pids.push_back(s.pid);
            if (s.converted)
                title.converted.push_back(s.pid);
        }
    title.encoded_video = encoded_pid(catalogue);
    title.video_settings = video;
    return title;
}

// Takes the catalogue's marks as they stand and applies no audio or video choice itself, so the
// caller has to have done that.
int author_title(TreeOutput& out, Demuxer& input, const InputCatalogue& catalogue, int chapter_minutes, int title_index,
                 const JobContext& context, bool strict, const std::vector<SideSubtitleStream>& side,
                 const std::string& style, const VideoEncodeSettings& video)
{
    TitleStreams title = title_streams(catalogue, video);
    title.chapter_minutes = chapter_minutes;
    title.title_index = title_index;
    RemuxContext remux(context);
    remux.strict = strict;
    title.side_subtitles = side;
    title.subtitle_style = textsub::parse_subtitle_style(style);
    remux_title(remux, out, input, title);
    return 0;
}

int author_titles(const std::filesystem::path& out_dir, const AuthorJobList& list, JobContext& context)
{
    FolderOutput out(out_dir);
    return author_titles(out, list, context);
}

// Runs in three sweeps: the chapters of all jobs, then the streams and parts job by job, then the
// number of titles. The caller's catalogues stay unchanged, because the choices are applied to
// copies.
std::optional<AuthorJobProblem> check_author_jobs(const AuthorJobList& list)
{
    using Rule = AuthorJobProblem::Rule;
    for (const AuthorJob* job : list.jobs)
        if (job && (job->chapter_minutes < 1 || std::any_of(job->chapters_at_90k.begin(), job->chapters_at_90k.end(),
                                                            [](int64_t t) { return t < 0; })))
            return AuthorJobProblem{Rule::chapters, -1, kChapterIntervalTooSmall};
    // A stream that cannot go on the disc stops the run before anything is
    // written; so do the parts of a joined title that differ.
    for (int k = 0; k < list.job_count(); ++k) {
        const AuthorJob* job = list.jobs[size_t(k)];
        if (!job)
            continue;
        struct Part {
            const std::string* path;
            const InputCatalogue* catalogue;
            const std::map<uint16_t, std::string>* languages;
        };
        // Part 0 is the job's own input and the joined files follow. The entries point into the
        // job, so they are good only while the list is left alone.
        std::vector<Part> parts{{&job->input_path, job->catalogue, &job->languages}};
        for (const AuthorPart& p : job->joined)
            parts.push_back({&p.input_path, p.catalogue, &p.languages});
        std::vector<InputCatalogue> choices;
        for (size_t i = 0; i < parts.size(); ++i) {
            if (!parts[i].catalogue)
                continue;
            // A later emplace_back may move the vector's elements, so this reference is used
            // within one round only, and the pointers to the copies are collected after the loop.
            InputCatalogue& choice = choices.emplace_back(*parts[i].catalogue);
            apply_audio_choice(choice, job->keep_audio_as_is);
            apply_video_choice(choice, job->video.keep_as_is);
            apply_text_choice(choice);
            // Left empty for the job's own input; author_titles then puts the job's input path in
            // its place.
            const std::string file = i == 0 ? std::string() : *parts[i].path;
            try {
                check_languages(*parts[i].languages, choice);
                check_selected_streams(choice);
            } catch (const NoPicture& e) {
                // The first handler that matches wins, so this one has to stand before the general
                // one for the missing picture to keep its own rule.
                return AuthorJobProblem{Rule::no_picture, k, e.what(), file};
            } catch (const std::exception& e) {
                return AuthorJobProblem{Rule::streams, k, e.what(), file};
            }
        }
        // Compares the parts only when each had a catalogue. If one of three were missing,
        // `choices` would hold two entries and its indices would no longer match those of `parts`.
        if (parts.size() > 1 && choices.size() == parts.size()) {
            std::vector<const InputCatalogue*> catalogues;
            std::vector<const std::map<uint16_t, std::string>*> languages;
            std::vector<std::string> paths;
            for (size_t i = 0; i < parts.size(); ++i) {
                catalogues.push_back(&choices[i]);
                languages.push_back(parts[i].languages);
                paths.push_back(*parts[i].path);
            }
            if (const std::optional<PartsProblem> problem = parts_problem(catalogues, languages, paths))
                return AuthorJobProblem{Rule::parts, k, problem->text, paths[problem->part]};
            // The encoder reads its video from one file of its own.
            if (encoded_pid(choices.front()))
                return AuthorJobProblem{Rule::parts, k, kJoinedVideoNotEncoded, paths.front()};
        }
    }
    if (list.job_count() > max_title_count)
        return AuthorJobProblem{Rule::titles, -1, kTooManyTitles};
    return std::nullopt;
}

namespace {

// A fresh probe's catalogue with the job's choices: the saved one, then
// the audio and video choices.
void apply_job_choices(const AuthorJob& job, InputCatalogue& choice)
{
    // Comes first because the audio and video steps skip streams that are not selected, so the
    // user's selection has to be in place before them.
    apply_saved_choice(choice, job.catalogue);
    apply_audio_choice(choice, job.keep_audio_as_is);
    apply_video_choice(choice, job.video.keep_as_is);
    apply_text_choice(choice);
}

// --fit-disc: the first passes of the titles' encoded video, at the one
// rate that fills the disc, and their statistics, which the second passes
// read (a folder of its own, removed with the plan, however the job ends).
class FitPlan {
public:
    // Measures what each title needs besides encoded video, derives one rate for them all and runs
    // the first passes. Each early return leaves the settings at their defaults, which settings()
    // answers with encoding by quality.
    FitPlan(const AuthorJobList& list, JobContext& context) : settings_(size_t(list.job_count()))
    {
        uint64_t capacity = 0;
        std::string medium;
        // There is one disc, so one capacity serves the whole list; if several jobs name one, the
        // last counts.
        for (const AuthorJob* job : list.jobs)
            if (job && job->video.fit_bytes > 0) {
                capacity = job->video.fit_bytes;
                medium = job->video.fit_name;
            }
        if (capacity == 0)
            return;
        // What each title takes besides its encoded video, read once.
        std::vector<TitleSize> sizes(settings_.size());
        std::vector<std::optional<uint16_t>> encoded(settings_.size());
        for (size_t k = 0; k < settings_.size(); ++k) {
            const AuthorJob* job = list.jobs[k];
            if (!job)
                continue;
            context.set_current_input(int(k), job->input_path);
            // Probes anew and leaves the job's kept probe untouched, since measuring reads this
            // input through and the title is still to be authored.
            ProbedInput fresh = probe_input(job->input_path, job->program_number, context.open_progress());
            if (!fresh.catalogue)
                continue;
            apply_job_choices(*job, *fresh.catalogue);
            encoded[k] = encoded_pid(*fresh.catalogue);
            sizes[k] = measure(*fresh.demuxer, *fresh.catalogue, encoded[k], context);
        }
        // With no video to encode there is no rate to choose, so the measured sizes go unused.
        if (std::none_of(encoded.begin(), encoded.end(), [](const auto& e) { return e.has_value(); }))
            return;
        const int64_t rate = fit_video_rate(capacity, sizes);
        if (rate < kMinFitRate)
            throw Error("the titles do not fit on " + medium + ": their audio and subtitles leave the video too " +
                        "little room");
        // A folder no other run has: created here, or another name tried.
        std::random_device random;
        // create_directory returns false when the name is already taken, which leads to another
        // try; a real failure throws and ends the loop.
        std::filesystem::path folder;
        do
            folder = std::filesystem::temp_directory_path() /
                     ("velmora-passes-" + std::to_string(random()) + std::to_string(random()));
        while (!std::filesystem::create_directory(folder));
        // Handed over before any pass runs. If one throws, this member is already constructed and
        // its destructor still removes the folder.
        folder_.path = folder;
        for (size_t k = 0; k < settings_.size(); ++k) {
            if (!encoded[k])
                continue;
            const AuthorJob& job = *list.jobs[k];
            VideoEncodeSettings& s = settings_[k];
            s.threads = job.video.threads;
            s.bit_rate = rate;
            s.stats_path = (folder_.path / ("title-" + std::to_string(k) + ".log")).string();
            // The same settings serve both passes, so rate and statistics path agree. The number
            // moves to 2 only once the first pass has finished, which is what settings() gives
            // out.
            s.pass = 1;
            first_pass(job, int(k), *encoded[k], s, sizes[k].seconds, context);
            s.pass = 2;
        }
    }
    FitPlan(const FitPlan&) = delete;
    FitPlan& operator=(const FitPlan&) = delete;

    // The title's encoding: the second pass of the plan, or by quality.
    VideoEncodeSettings settings(const AuthorJob& job, int k) const
    {
        // Pass 0 means that the plan did not take up this title, so the job's own quality and
        // threads apply.
        VideoEncodeSettings s = settings_[size_t(k)];
        if (s.pass == 0) {
            s.quality = job.video.quality;
            s.threads = job.video.threads;
        }
        return s;
    }

private:
    // The PES bytes and packets of the streams the title writes besides the
    // encoded video; audio converted to AC-3 at the rate it is encoded at.
    static TitleSize measure(Demuxer& d, const InputCatalogue& choice, std::optional<uint16_t> encoded,
                             const JobContext& context)
    {
        TitleSize t;
        t.seconds = choice.duration_seconds;
        t.encoded = encoded.has_value();
        // An estimate at 30 pictures a second: an hour counts as 108000.
        t.pictures = t.seconds * 30;
        std::vector<uint16_t> read;
        for (const StreamInfo& s : choice.streams) {
            // The encoded video is left out because its size follows from the rate still to be
            // found.
            if (s.selected <= 0 || (encoded && s.pid == *encoded))
                continue;
            if (s.converted) {
                // This audio does not exist yet, so its size is computed. An AC-3 frame holds 1536
                // samples, which at 48 kHz makes 31.25 packets a second, or 3125 for 100 seconds.
                t.other_bytes += uint64_t(converted_bit_rate(s.channels) / 8 * t.seconds);
                t.other_packets += uint64_t(t.seconds * 48000 / 1536);
            } else {
                read.push_back(s.pid);
            }
        }
        // Without copied streams the file need not be read at all. Otherwise it is read to the
        // end, where an empty batch ends the loop.
        if (!read.empty()) {
            d.keep_only(read);
            d.seek_to_pcr(-1);
            for (PesBatch batch = d.read_pes_batch(); !batch.empty(); batch = d.read_pes_batch()) {
                context.throw_if_stopped();
                for (const PesPacket& p : batch) {
                    t.other_bytes += p.bytes.size();
                    ++t.other_packets;
                }
            }
        }
        // Only for titles whose streams are all copied or converted audio. The addition is 60
        // packets of 192 bytes a second, 11520 bytes, on top of the stream data.
        if (!t.encoded)
            t.copied_bytes =
                stream_file_bytes(double(t.other_bytes), double(t.other_packets)) + uint64_t(t.seconds * 60 * 192);
        return t;
    }

    // Opens the input just to look up the stream's entry for the encoder; the video itself is read
    // by EncodedVideo from the path it is given.
    static void first_pass(const AuthorJob& job, int k, uint16_t pid, const VideoEncodeSettings& s, double seconds,
                           JobContext& context)
    {
        const VideoEncoderFactory& factory = video_encoder_factory();
        if (!factory)
            throw Error("no video encoder is installed");
        std::unique_ptr<Demuxer> input = open_input(job.input_path);
        const EsEntry* entry = input->find_stream(pid);
        if (!entry)
            throw Error(kNoPictureText);
        EncodedVideo video(factory(*entry, s), job.input_path, pid, context);
        context.set_current_input(k, job.input_path);
        video.run_through([&] {
            // The picture rate may not be known at first, and the progress then stays at 0. For
            // 100 seconds at 25 pictures a second, 500 decoded pictures give 20 percent; the cap
            // covers a duration that was too short.
            const std::optional<DiscVideoTarget> t = video.target_if_known();
            const double expected = t ? seconds * t->input_rate() : 0;
            const int percent =
                expected > 0 ? std::min(100, int(double(video.pictures_decoded()) * 100 / expected)) : 0;
            char text[128];
            std::snprintf(text, sizeof text, "Measure the video (the first of two passes)... (%.1f frames/s)",
                          video.pictures_per_second());
            context.report(ProgressKind::authoring, percent, text);
        });
    }

    // Removed with the plan, also when its constructor gives up half way.
    struct PassFolder {
        std::filesystem::path path;
        PassFolder() = default;
        PassFolder(const PassFolder&) = delete;
        PassFolder& operator=(const PassFolder&) = delete;
        ~PassFolder()
        {
            // With an error code the removal reports failure without throwing, which matters when
            // the destructor runs while another exception is on its way. An empty path means that
            // no folder was created.
            std::error_code ec;
            if (!path.empty())
                std::filesystem::remove_all(path, ec);
        }
    };

    // One entry per job, empty slots included, so that a title's index finds its settings.
    std::vector<VideoEncodeSettings> settings_;
    PassFolder folder_;
};

} // namespace

int author_titles(TreeOutput& out, const AuthorJobList& list, JobContext& context)
{
    if (const std::optional<AuthorJobProblem> problem = check_author_jobs(list)) {
        // A problem with a title number belongs to one job and is raised with the file it
        // concerns; -1 marks a problem of the list as a whole.
        if (problem->title >= 0)
            throw TitleError(problem->text, problem->title,
                             problem->file.empty() ? list.jobs[size_t(problem->title)]->input_path : problem->file);
        throw Error(problem->text);
    }
    if (list.job_count() == 0)
        return 0;
    // Built before the tree, so titles that cannot fit raise an error while nothing has been
    // written. It has to live until the loop ends, because its destructor removes the statistics
    // that the second passes read.
    const FitPlan plan(list, context);
    if (build_bdmv_tree(out, list.job_count()) != 0)
        throw Error(kTooManyTitles);

    // Joined titles' further clips are numbered after the titles' own.
    int next_clip = list.job_count();
    for (int k = 0; k < list.job_count(); ++k) {
        const AuthorJob* job = list.jobs[size_t(k)];
        if (!job)
            continue;
        // Stands outside the try block, so a stop noticed here goes on as it was raised and is not
        // wrapped as a failure of the title.
        context.throw_if_stopped();
        context.set_current_input(k, job->input_path);
        char text[256];
        std::snprintf(text, sizeof text, "Start author index %d file.", k);
        context.report(ProgressKind::title_started, k, text);

        try {
            // A false result means that nothing was authored for this job, so no completion is
            // reported and the run goes on with the next.
            if (author_title_parts(out, *job, k, next_clip, context, plan.settings(*job, k))) {
                std::snprintf(text, sizeof text, "Author index %d file completed.", k);
                context.report(ProgressKind::title_finished, k, text);
            }
        } catch (const TitleError&) {
            // Already names its title and input, so wrapping it again would only nest it in a
            // second error of the same kind.
            throw;
        } catch (const std::exception& e) {
            // (The input is closed before the failure goes on.)
            std::throw_with_nested(TitleError(e.what(), k, job->input_path));
        }
    }
    return 0;
}

} // namespace velmora
