#pragma once
// What a standalone player needs of a Blu-ray folder, title by title and
// each title's clips one by one: the tables repeated, a recording rate no stretch of the stream exceeds, one
// audio frame per packet, entry points on random-access pictures with their
// size classes, chapter marks on entry points, playlist, clip and stream
// times that agree, and the format's limits; and which discs the whole fits.

#include "check/stream_scan.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::check {

// One play item of a title: its clip's information and stream file, held to
// the rules every clip is, and the item's IN, OUT and chapter marks on them.
struct ClipCheck {
    std::string clip;               // "00000"
    double duration = 0;            // seconds from the play item's IN to its OUT
    size_t chapters = 0;            // the title's chapter marks on this play item
    uint32_t ts_recording_rate = 0; // bytes per second
    size_t entry_points = 0;
    StreamScan stream;
    std::vector<std::string> failures; // one line each
    std::vector<std::string> notes;    // what was found, one line each
    // What some players refuse though the disc is sound (a video format
    // outside the format's list): said, not failed.
    std::vector<std::string> warnings;
};

struct TitleCheck {
    std::string playlist;         // "00000.mpls"
    std::vector<ClipCheck> clips; // one for each play item, in the playlist's order
    double duration = 0;          // seconds: the play items' together
    size_t chapters = 0;
    // The playlist's own lines (it cannot be read, a mark points at no play
    // item, a connection condition the format does not have); the clips
    // keep theirs.
    std::vector<std::string> failures;
    std::vector<std::string> notes;
    std::vector<std::string> warnings;

    // Neither the playlist nor any of its clips fails.
    bool passes() const;
};

struct DiscCheck {
    std::filesystem::path path;
    std::vector<TitleCheck> titles;
    std::vector<std::string> failures; // of the disc as a whole
    uint64_t bytes = 0;                // all files of the folder
    std::vector<std::string> fits;     // "BD-25", "BD-50", "DVD-5", "DVD-9"

    bool ok() const;
};

// Checks the disc: a folder that holds BDMV (or BDMV itself), or a UDF
// image. Never raises: what cannot be read is a failure of the check.
DiscCheck check_disc(const std::filesystem::path& folder_or_image);
DiscCheck check_files(const DiscFiles& disc, const std::filesystem::path& shown_as);

// The report as text lines and as one JSON object.
std::string report_text(const DiscCheck& c);
std::string report_json(const DiscCheck& c);

} // namespace velmora::check
