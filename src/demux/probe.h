#pragma once
// The one entry point for an input file: detect its kind, build and scan its
// demultiplexer, fill the stream attributes and publish a catalogue.

#include "demux/demuxer.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

struct StreamInfo {
    uint16_t pid = 0;
    std::string name;    // from the stream-type table (at most 49 bytes)
    int stream_type = 0; // 0 for a type not in the table
    int selected = 0;    // 1 to author the stream

    int input_stream_type = 0;  // the type number of the input's table
    std::string matroska_codec; // a Matroska track's CodecID, "" for other inputs
    int program_number = 0;     // the service it belongs to (0: no services)
    std::string language;       // ISO 639-2, "" where the input names none
    int width = 0, height = 0;
    int channels = 0, sample_rate = 0;
    std::string details; // size and rate, or layout and sampling rate
    int converted = 0;   // 1: decoded and encoded to AC-3 while authoring
    int graphics = 0;    // 1: DVB subtitles made presentation graphics while authoring
    int reencoded = 0;   // 1: video a disc cannot hold as it is, encoded anew to H.264 while authoring
    int text_cues = -1;  // a text subtitle track's cues (rendered into graphics), -1 for other streams
    // Such video, kept as it is at the user's word: why it cannot go on a
    // disc even so (a codec a disc does not carry); empty when it can.
    std::string kept_refusal;
    // Why the stream is not written (or is converted); empty otherwise.
    std::string reason;
    // The stream's own reason, whichever service is chosen.
    std::string disc_reason;
    // Audio a disc can hold that is converted all the same: what a
    // standalone player may not play in it (see as_is_concern).
    std::string as_is_concern;
};

// One service of the input (a program of its PAT).
struct ProgramInfo {
    int program_number = 0;
    uint16_t pmt_pid = 0;
    std::string service_name; // from the SDT, "" when none is sent
    bool has_video = false;
};

// A chapter the input file marks: where it starts on the file's own
// timeline (90 kHz; Matroska: from the segment's time 0) and its name, ""
// where the file gives none.
struct ChapterMark {
    int64_t start_90k = 0;
    std::string name;
};

struct InputCatalogue {
    int stream_count = 0;
    float duration_seconds = 0;
    int packet_format = 0; // 1 for 188-byte, 2 for 192-byte packets, else 0
    // The share of null packets (stuffing) in what the probe read of a
    // transport stream, which the disc leaves out.
    double stuffing_share = 0;
    std::vector<StreamInfo> streams;
    std::vector<ProgramInfo> programs; // empty for inputs without a PAT
    int program_number = 0;            // the chosen service (0 without services)
    std::vector<ChapterMark> chapters; // the file's own, in time order
    // The chosen service's first and last clock reference (27 MHz, -1: none),
    // which tell whether a file joined after another continues its clock.
    int64_t first_clock = -1;
    int64_t last_clock = -1;
};

// Text of the refusal of a --program that the input does not carry.
inline constexpr const char* kNoSuchService = "the file has no service with this program number";

// Makes `program_number` the chosen service: its streams are selected as the
// probe selects them (what a disc holds, or holds converted), every other
// stream is left out with its reason. 0 chooses the first service with
// video (else the first). Raises kNoSuchService for a number not in the file.
void choose_service(InputCatalogue& catalogue, int program_number);

// The catalogue name of a stream_type, and whether it is in the table.
const char* stream_type_name(int stream_type);
bool is_known_stream_type(int stream_type);

// Raises "The specified file is too short" or "The specified file is not a
// valid TS/M2TS/EVOB/MKV file".
InputKind detect_input_kind(InputReader& input);
InputKind detect_input_kind(const uint8_t* head, size_t size);

// Opens, detects, builds and scans a demultiplexer and runs the attribute
// pass, reporting the percentages to `progress`. Any failure closes the file
// and is passed on.
std::unique_ptr<Demuxer> open_input(const std::string& path, const OpenProgress& progress = {});

// The demultiplexer of a kind over an input, which it then owns; null for a
// kind it does not know. block_size is the transport-stream reader's block:
// tests and fuzzing pass small ones.
std::unique_ptr<Demuxer> make_demuxer(InputKind kind, std::unique_ptr<InputReader> input,
                                      int block_size = kDefaultBlockSize);

// Reads up to 300 PES packets to fill in the streams' coded attributes.
void fill_stream_attributes(Demuxer& demuxer);

// What a probe of an input without streams says (ProbedInput::no_streams);
// the window shows it in a box, the command line after the file's name.
inline constexpr const char* kNoStreamsMessage = "The specified file does not contain a valid PAT/PMT combo.";
// The same for a transport stream whose PAT lists services that send no
// stream at all (an EPG or table-only capture).
inline constexpr const char* kTablesOnlyMessage =
    "The specified file holds tables only: no service of its PAT sends audio or video.";
// The same for a Matroska file in which no track is read (one cut short
// before its track list ends, say).
inline constexpr const char* kNoTracksMessage = "The specified file is a Matroska file without a track that can be "
                                                "read: its track list (Tracks) is missing, damaged or cut short.";

// The same for an MP4 or MOV file without a track.
inline constexpr const char* kNoMp4TracksMessage = "The specified file is an MP4 file without a track.";

// One probed input: its demultiplexer, left open after the probe (the
// attribute pass's details and the title's authoring read it), and its
// catalogue.
struct ProbedInput {
    std::unique_ptr<Demuxer> demuxer;
    // Null when the input holds no streams; no_streams then says which of
    // the messages above applies.
    std::unique_ptr<InputCatalogue> catalogue;
    const char* no_streams = nullptr;
};

// Opens the input and fills its catalogue. Any failure while opening raises
// Error("error") with the inner failure nested in it. `program_number`
// chooses the service as choose_service does.
ProbedInput probe_input(const std::string& path, int program_number = 0, const OpenProgress& progress = {});

// A probe kept for the title that authors its input, so that the input is
// scanned once (a Matroska file's scan reads its whole cluster index): the
// first take gets the demultiplexer where the probe left it, with the
// catalogue as the probe made it; every later one, or one for another
// service, gets nothing and probes again. The copies of a job request share it.
class KeptProbe {
public:
    KeptProbe(ProbedInput probed, int program_number) : probed_(std::move(probed)), program_number_(program_number) {}
    std::optional<ProbedInput> take(int program_number)
    {
        std::lock_guard lock(mutex_);
        if (!probed_ || program_number != program_number_)
            return std::nullopt;
        std::optional<ProbedInput> taken = std::move(probed_);
        probed_.reset();
        return taken;
    }

private:
    std::mutex mutex_;
    std::optional<ProbedInput> probed_;
    const int program_number_;
};

} // namespace velmora

namespace velmora {
// The job list's length column: hours, minutes and seconds of the duration.
std::string length_text(float duration_seconds);
} // namespace velmora
