#pragma once
// What a job's disc will take, told before anything is written, and the two
// rules over it that stop a job at its start: the titles must fit the disc
// they are burnt to, and the output's file system must have room for what
// the job writes there. The estimate is from above: the remultiplexer adds
// the disc's own packets (tables, clock references, a converted stream's
// AC-3) to what the input holds, and drops only what was not chosen, which
// the estimate does not count off.

#include "job/job_request.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velmora::job {

// The BDAV stream file an input becomes, from above: its packets as 192-byte
// source packets (the 16 parity bytes of a 204-byte packet dropped; a
// program stream, Matroska or MP4 file packed into transport packets with
// PES headers), plus, for every second, the tables and clock references of
// the disc and the AC-3 of each stream that is converted.
int64_t estimated_stream_bytes(int64_t file_bytes, const InputCatalogue* catalogue);

// The stream file of an input of that length whose video is encoded anew
// at x264's constant rate factor `quality`: a rate of film by the class of
// its picture (1080, 720, standard definition), about half for each 6 more,
// with room for its audio, in source packets. A typical rate, not one from
// above: how much a picture takes is known only once it is encoded.
int64_t estimated_encoded_stream_bytes(double seconds, int width, int height, int quality);

struct DiscSize {
    int64_t tree_bytes = 0;  // the BDMV folder: the stream files and the disc's small files
    int64_t image_bytes = 0; // the UDF image of it, which a disc takes
    // True when an input holds other services than the one chosen, or much
    // stuffing (null packets): their packets are counted too, so the
    // estimate may be far above the disc, and no rule holds it against one.
    bool may_be_far_above = false;
};

// The request's titles as the folder and the image they make; where video
// is encoded anew to fill a disc (request.video.fit_bytes), what the
// encoder aims at: that disc less its margin.
DiscSize estimated_disc_size(const JobRequest& request);

// Where the job writes: not enough room there for what it writes.
struct RoomProblem {
    std::filesystem::path folder; // the nearest existing folder of the output
    int64_t needed = 0;           // bytes the job writes there, from above
    int64_t available = 0;        // bytes its file system has free for the user
};

// "812.40 MiB", "23.31 GiB": sizes in powers of 1024, named as such.
std::string byte_size_text(int64_t bytes);

// The output's file system against what the job writes to it: the folder
// (folder output) or the image (image output, and the image a burn writes);
// nothing when it has room, or when it cannot be told.
std::optional<RoomProblem> room_problem(const JobRequest& request, const DiscSize& size);

} // namespace velmora::job
