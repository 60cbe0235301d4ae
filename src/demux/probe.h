#pragma once
// The one entry point for an input file: detect its kind, build and scan its
// demultiplexer, fill the stream attributes and publish a catalogue.

#include "demux/demuxer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

struct StreamInfo {
    uint16_t pid = 0;
    std::string name;    // from the stream-type table (at most 49 bytes)
    int stream_type = 0; // 0 for a type not in the table
    int selected = 0;    // 1 to author the stream
};

struct InputCatalogue {
    int stream_count = 0;
    float duration_seconds = 0;
    int packet_format = 0; // 1 for 188-byte, 2 for 192-byte packets, else 0
    std::vector<StreamInfo> streams;
};

// The catalogue name of a stream_type, and whether it is in the table.
const char* stream_type_name(int stream_type);
bool is_known_stream_type(int stream_type);

// Raises "The specified file is too short" or "The specified file is not a
// valid TS/M2TS/EVOB/MKV file".
InputKind detect_input_kind(std::FILE* file);
InputKind detect_input_kind(const uint8_t* head, size_t size);

// Opens, detects, builds and scans a demultiplexer and runs the attribute
// pass. Any failure closes the file and is passed on.
std::unique_ptr<Demuxer> open_input(const std::string& path);

// Reads up to 300 PES packets to fill in the streams' coded attributes.
void fill_stream_attributes(Demuxer& demuxer);

// Thrown by probe_input when the input holds no streams; the GUI shows
// kNoStreamsMessage for it.
inline constexpr const char* kNoStreamsMessage = "The specified file does not contain a valid PAT/PMT combo.";

// Returns 0 and the new catalogue, or -1 when the input has no streams (after
// showing kNoStreamsMessage through the message hook). Any failure while
// opening raises Error("error") with the inner failure nested in it.
int probe_input(const std::string& path, InputCatalogue*& out);
// Destroys the current input's demultiplexer and the catalogue; always 0.
int release_input(InputCatalogue* catalogue);

// The process-wide current input, set by probe_input.
Demuxer* current_input();

// How the probe shows its one message box; the job window installs its
// prompter, the command line prints to stderr. Null shows nothing.
using MessageHook = void (*)(const char* text);
void set_message_hook(MessageHook hook);

} // namespace velmora

namespace velmora {
// The job list's length column: hours, minutes and seconds of the duration.
std::string length_text(float duration_seconds);
} // namespace velmora
