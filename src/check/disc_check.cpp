// The check of a whole disc: its BDMV files, each playlist's title through
// the rules of title_checks.h, and which discs it fits.

#include "check/disc_check.h"

#include "check/bd_database.h"
#include "check/check_text.h"
#include "check/title_checks.h"
#include "common/error.h"
#include "common/stream_type.h"
#include "common/video_formats.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <system_error>

namespace velmora::check {

namespace fs = std::filesystem;

namespace {

// Checks a disc from the outside in and gathers what it finds in a DiscCheck. check_disc opens a
// folder or a UDF image as DiscFiles, and check_files looks for the fixed files and sends each
// playlist to check_title. That reads the play items, sorts the chapter marks by item and calls
// check_clip for each one, which reads the clip information first because it tells the stream scan
// which PIDs to follow. Problems are added as lines to the level they belong to, and a level stops
// early only when what follows needs the part that failed. The verdicts are worked out from those
// lines on request.
struct Media {
    const char* name;
    uint64_t bytes;
};
// Capacities of the recordable discs, less room for the file system.
constexpr Media kMedia[] = {
    {"BD-25", 25025314816ull}, {"BD-50", 50050629632ull}, {"DVD-5", 4700372992ull}, {"DVD-9", 8543666176ull}};
// 4 MiB, so the most a DVD-5 may hold here is 4,700,372,992 - 4,194,304 = 4,696,178,688 bytes.
constexpr uint64_t kFileSystemRoom = 4u << 20;

// The name in `folder` that matches `stem` + `extension` without regard to
// case, or that name itself.
std::string find_file(const DiscFiles& disc, const std::string& folder, const std::string& name)
{
    // The sizes must be compared first, as std::equal reads as many characters of `name` as `n`
    // has. The first match wins. With no match the plain path goes back, and the caller finds the
    // file missing when it asks for its size or reads it.
    for (const std::string& n : disc.list(folder))
        if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char x, char y) {
                // The cast is needed because std::tolower is undefined for negative values, which
                // a char above 127 can be.
                return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
            }))
            return folder + "/" + n;
    return folder + "/" + name;
}

// The clip of one play item through the rules every clip is held to, then
// the item's times and its chapter marks on that clip.
ClipCheck check_clip(const DiscFiles& disc, const PlayItem& item, const std::vector<ItemMark>& marks)
{
    ClipCheck t;
    t.clip = item.clip;
    // Set before anything can fail, so the title's total still counts a clip that cannot be read.
    // The 32-bit difference stays right across a wrap of the counter: IN 4,294,944,796 and OUT
    // 22,500 give 45,000 ticks, or 1 second.
    t.duration = double(uint32_t(item.out_time - item.in_time)) / 45000;
    t.chapters = marks.size();
    ClipInfo clip;
    const std::string clpi_file = find_file(disc, "BDMV/CLIPINF", t.clip + ".clpi");
    try {
        clip = read_clpi(disc.read_all(clpi_file));
    } catch (const std::exception& e) {
        // Names the file as the disc spells it, without its folder. Without the clip information
        // there are no PIDs to scan for, so the clip's check ends here.
        t.failures.push_back(clpi_file.substr(clpi_file.rfind('/') + 1) + ": " + e.what());
        return t;
    }
    t.ts_recording_rate = clip.ts_recording_rate;
    t.entry_points = clip.entries.size();
    ScanTargets targets;
    targets.video_pid = clip.ep_pid;
    targets.recording_rate = clip.ts_recording_rate;
    int frame_rate_code = 0;
    for (const BdStream& s : clip.streams) {
        // The video is the stream the EP map is made for. With no EP map the PID is 0, which
        // belongs to the PAT in a transport stream, so a well-formed clip has no stream that
        // matches.
        if (s.pid == clip.ep_pid) {
            targets.video_type = s.stream_type;
            frame_rate_code = s.frame_rate;
            if (s.video_format == 0)
                t.failures.push_back(
                    format("video 0x%04X: the clip information gives no video format (video_format 0)", s.pid));
            else if (const auto problem = not_blu_ray_video(s.video_format, s.frame_rate, 0, 0))
                t.warnings.push_back(format("video 0x%04X is %s, which is not a Blu-ray video format: a standalone "
                                            "player may refuse it",
                                            s.pid, problem->c_str()));
        }
        if (stream_type::is_bd_audio(s.stream_type) || s.stream_type == stream_type::audio_ac3plus_secondary ||
            s.stream_type == stream_type::audio_dtshd_secondary)
            targets.audio.emplace_back(s.pid, s.stream_type);
        else if (s.stream_type == stream_type::sub_pg)
            targets.graphics.push_back(s.pid);
        // A disc's Dolby and DTS (core) audio is at 48 kHz.
        const bool at_48k_only = s.stream_type == stream_type::audio_ac3 ||
                                 s.stream_type == stream_type::audio_ac3plus || s.stream_type == stream_type::audio_dts;
        // A code of 0, the default when none was read, is warned about as well. Being a warning,
        // it does not change the verdict.
        if (at_48k_only && s.sampling_frequency != 1)
            t.warnings.push_back(format("audio 0x%04X %s: the clip information gives sampling frequency %d, not 48 kHz "
                                        "(1): a standalone player may play no sound from it",
                                        s.pid, codec_name(s.stream_type), s.sampling_frequency));
    }
    const std::string m2ts = find_file(disc, "BDMV/STREAM", t.clip + ".m2ts");
    const int64_t size_or_none = disc.size(m2ts);
    // The size is tested while still signed, since -1 stands for a missing file and would become a
    // huge number as uint64_t.
    if (size_or_none < 0) {
        t.failures.push_back(format("stream file %s.m2ts is missing", t.clip.c_str()));
        return t;
    }
    const uint64_t size = uint64_t(size_or_none);
    try {
        t.stream = scan_stream(disc, m2ts, targets);
    } catch (const std::exception& e) {
        // When the scan raises, t.stream keeps its defaults, so the rules below would judge zeros;
        // the check stops instead.
        t.failures.push_back(e.what());
        return t;
    }
    const StreamScan& s = t.stream;
    // An aligned unit is 32 source packets of 192 bytes. A file of 6,144,192 bytes is 1000 units
    // and one packet over, and fails. From here on failures add up and do not end the check.
    if (size % 6144 != 0)
        t.failures.push_back(format("the stream file is %" PRIu64 " bytes, not whole aligned units of 6144", size));
    if (s.packets != clip.packet_count)
        t.failures.push_back(
            format("the clip counts %u source packets, the stream file has %" PRIu64, clip.packet_count, s.packets));
    if (s.bad_sync)
        t.failures.push_back(format("%" PRIu64 " packets without a sync byte (first: packet %" PRIu64 ")", s.bad_sync,
                                    s.first_bad_sync));
    if (s.stamps_back)
        t.failures.push_back(format("%" PRIu64 " arrival time stamps go back", s.stamps_back));

    // These rules need the finished scan in t.stream.
    check_tables(t);
    check_clock(t);
    check_rate(t);
    check_audio(t);
    check_graphics(t);
    // Must come before check_times, which takes the entry points' PTS found here.
    const std::vector<uint64_t> entry_pts = check_entry_points(t, clip);
    check_decode_times(t);
    check_frame_grid(t, frame_rate_code);
    check_times(t, item, clip, marks, entry_pts);
    return t;
}

// A title: its playlist, the rules over all its play items, and each item's
// clip. A mark on no play item of the playlist, or a later item joined by a
// connection the format does not have, fails the title itself.
TitleCheck check_title(const DiscFiles& disc, const std::string& playlist_file)
{
    TitleCheck t;
    t.playlist = playlist_file.substr(playlist_file.rfind('/') + 1);
    Playlist playlist;
    try {
        playlist = read_mpls(disc.read_all(playlist_file));
        // Raised inside the try so that it ends like an unreadable playlist. It also ensures at
        // least one item below, where items - 1 would otherwise wrap.
        if (playlist.items.empty())
            throw Error("the playlist has no play item");
    } catch (const std::exception& e) {
        t.failures.push_back(e.what());
        return t;
    }
    const size_t items = playlist.items.size();
    // The chapters (entry marks) of each item, numbered as the title's.
    std::vector<std::vector<ItemMark>> marks(items);
    size_t missing = 0;
    std::string first_missing;
    for (size_t i = 0; i < playlist.marks.size(); ++i) {
        const PlaylistMark& m = playlist.marks[i];
        // Marks of any type are held to this, but only the first bad one is described. With 2
        // items and marks at items 0, 1, 2 and 5, the count is 2 and the text is "mark 3 points at
        // play item 2": marks count from 1, items from 0.
        if (m.play_item >= items) {
            if (missing++ == 0)
                first_missing = format("mark %zu points at play item %u", i + 1, unsigned(m.play_item));
            continue;
        }
        // Chapter numbers run through the whole title: entry marks on items 0, 0 and 1 become 1, 2
        // and 3, and item 1 gets only number 3. Marks skipped above use up no number.
        if (m.type == 1)
            marks[m.play_item].push_back({++t.chapters, m.time});
    }
    if (missing)
        t.failures.push_back(format("%zu playlist marks point at a play item the playlist does not have (first: %s; "
                                    "its play items are 0 to %zu)",
                                    missing, first_missing.c_str(), items - 1));
    if (items > 1) {
        std::string conditions; // each once, in the order they come
        std::vector<unsigned> seen;
        // Starts at 1 because the first item has none before it to connect to. Conditions 5, 5, 1,
        // 5 are noted as "5, 1".
        for (size_t i = 1; i < items; ++i) {
            const PlayItem& item = playlist.items[i];
            const unsigned cc = item.connection_condition;
            if (std::find(seen.begin(), seen.end(), cc) == seen.end()) {
                conditions += format("%s%u", seen.empty() ? "" : ", ", cc);
                seen.push_back(cc);
            }
            if (cc != 1 && cc != 5 && cc != 6)
                t.failures.push_back(format("play item %zu (clip %s) has connection condition %u: after the first, "
                                            "a play item's is 1, 5 or 6",
                                            i, item.clip.c_str(), cc));
        }
        t.notes.push_back(
            format("play items: %zu; connection conditions after the first: %s", items, conditions.c_str()));
    }
    for (size_t i = 0; i < items; ++i) {
        // A clip that fails does not stop the next, and `clips` keeps one entry for each play
        // item, as the report relies on.
        t.clips.push_back(check_clip(disc, playlist.items[i], marks[i]));
        t.duration += t.clips.back().duration;
    }
    return t;
}

} // namespace

bool TitleCheck::passes() const
{
    // Warnings do not count. An unreadable playlist has no clips, for which all_of is true, so the
    // title's own failures must be tested too.
    return failures.empty() &&
           std::all_of(clips.begin(), clips.end(), [](const ClipCheck& c) { return c.failures.empty(); });
}

bool DiscCheck::ok() const
{
    return failures.empty() &&
           std::all_of(titles.begin(), titles.end(), [](const TitleCheck& t) { return t.passes(); });
}

DiscCheck check_files(const DiscFiles& disc, const fs::path& shown_as)
{
    DiscCheck c;
    c.path = shown_as;
    if (!disc.is_folder("BDMV")) {
        // Nothing else is looked at, so the size stays 0 and no disc is listed as fitting.
        c.failures.push_back("no BDMV folder");
        return c;
    }
    for (const char* name : {"index.bdmv", "MovieObject.bdmv"})
        if (disc.size(find_file(disc, "BDMV", name)) < 0)
            c.failures.push_back(format("BDMV/%s is missing", name));

    std::vector<std::string> playlists;
    for (const std::string& name : disc.list("BDMV/PLAYLIST")) {
        // A name must be longer than the extension, which also keeps size() - 5 from wrapping.
        // "00001.MPLS" gives ".MPLS", lowered for the comparison.
        std::string ext = name.size() > 5 ? name.substr(name.size() - 5) : "";
        for (char& ch : ext)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
        if (ext == ".mpls")
            playlists.push_back("BDMV/PLAYLIST/" + name);
    }
    if (playlists.empty())
        c.failures.push_back("no playlist in BDMV/PLAYLIST");
    for (const std::string& p : playlists)
        c.titles.push_back(check_title(disc, p));

    c.bytes = disc.total_bytes();
    for (const Media& m : kMedia)
        if (c.bytes + kFileSystemRoom <= m.bytes)
            c.fits.push_back(m.name);
    return c;
}

DiscCheck check_disc(const fs::path& folder_or_image)
{
    std::error_code ec;
    // With an error code, is_directory returns false instead of raising, so a path that does not
    // exist goes on to the image branch and is reported there. The opened disc lives until
    // check_files returns.
    if (fs::is_directory(folder_or_image, ec))
        return check_files(*open_folder(folder_or_image), folder_or_image);
    try {
        return check_files(*open_udf_image(folder_or_image), folder_or_image);
    } catch (const std::exception& e) {
        DiscCheck c;
        c.path = folder_or_image;
        c.failures.push_back(std::string("the image cannot be read: ") + e.what());
        return c;
    }
}

} // namespace velmora::check
