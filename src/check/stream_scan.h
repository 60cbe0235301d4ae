#pragma once
// One pass over a BDAV stream file (192-byte source packets) gathering what
// a strict player depends on: where the PAT, PMT, SIT (those whose CRC is
// right) and clock references are on the arrival clock, the stream types of
// the PMT, the packet spacing and the busiest second and tenth of a second,
// every picture of the video stream the EP map describes, the access units
// of each AC-3 / E-AC-3 packet, and when each audio and presentation-graphics
// packet arrives against its decode time.

#include "check/disc_files.h"
#include "common/disc_timing.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace velmora::check {

inline constexpr int64_t kAtsRate = 27000000; // arrival time stamps: 27 MHz

// The repetition of one table: how often it came and its longest absence on
// the arrival clock, counted from the start of the file and to its end.
struct TableTimes {
    uint64_t count = 0;
    int64_t longest_gap = 0; // 27 MHz
    uint64_t gap_at = 0;     // the packet that ended that gap
};

// One PES packet of the video stream.
struct Picture {
    uint32_t spn = 0;     // its first source packet
    uint32_t end_spn = 0; // its last one
    bool has_pts = false;
    uint64_t pts = 0;
    uint64_t dts = 0; // its PTS when it carries none
    bool random_access = false;
    // The system clock (27 MHz, by the last PCR before it) when its first
    // and its last packet arrive; -1 before the first PCR. A decoder takes
    // the picture from its buffer at its DTS: the whole of it must be there
    // by then, and none of it there longer than disc_timing::kMaxLead.
    int64_t start_arrival = -1;
    int64_t end_arrival = -1;
};

// When the access units of one stream arrive against their decode times, on
// the system clock. Units that begin before the first PCR have no such time
// and are not counted.
struct UnitTimes {
    uint64_t units = 0;
    uint64_t late = 0;       // whole only after their decode time
    uint64_t first_late = 0; // the unit's first source packet
    uint64_t early = 0;      // begun more than disc_timing::kMaxLead before it
    uint64_t first_early = 0;
    // 27 MHz from the last packet to the decode time, the least of all units
    // (below 0: late), and from the first packet, the most.
    int64_t least_lead = 0;
    int64_t most_lead = 0;

    // `decode`: 90 kHz; `first` and `last`: the system clock at the unit's
    // first and last packet.
    void add(uint64_t spn, uint64_t decode, int64_t first, int64_t last);
};

struct AudioCheck {
    uint16_t pid = 0;
    uint8_t stream_type = 0;
    uint64_t packets = 0;
    uint64_t frames = 0;
    uint64_t packets_not_one_unit = 0; // packets holding no or several access units
    uint64_t first_not_one_unit = 0;   // its source packet
    uint64_t most_units = 0;
    uint64_t steps_off = 0; // PTS steps other than the frame before
    uint64_t first_step_off = 0;
    int64_t worst_step = 0;   // the step minus the frame's duration, 90 kHz
    int first_bsid = -1;      // of the first unit: above 10 for E-AC-3 without an AC-3 core
    uint64_t ac3_packets = 0; // TrueHD: the packets of AC-3 frames among its own
    // Each PES packet with a PTS (its decode time) and those without one
    // after it, which continue it.
    UnitTimes times;
};

// A presentation-graphics stream: each segment's PES is due at its DTS, or
// its PTS where it carries none.
struct GraphicsCheck {
    uint16_t pid = 0;
    uint64_t segments = 0;
    uint64_t display_sets = 0; // presentation composition segments, one a display set
    UnitTimes times;
};

// The clock references (PCR), on the arrival clock from the first to the last.
struct ClockTimes {
    uint64_t count = 0;
    int64_t longest_gap = 0; // 27 MHz
    uint64_t gap_at = 0;     // the packet that ended that gap
    uint64_t gaps_over = 0;  // longer than disc_timing::kMaxPcrGap
    uint64_t first_gap_over = 0;
};

struct StreamScan {
    uint64_t packets = 0;
    uint64_t bad_sync = 0;
    uint64_t first_bad_sync = 0;
    uint64_t stamps_back = 0; // arrival time stamps that go back
    int64_t duration = 0;     // 27 MHz from the first to the last stamp

    // Of the sections whose CRC_32 is right.
    TableTimes pat, pmt, sit;
    uint16_t pmt_pid = 0;
    std::vector<std::pair<uint16_t, uint8_t>> pmt_streams; // PID, stream_type of the first PMT
    uint64_t bad_crc_sections = 0;                         // PAT, PMT and SIT sections whose CRC_32 is wrong
    uint64_t first_bad_crc = 0;                            // the packet that ended the first

    int64_t shortest_gap = -1; // 27 MHz between two source packets
    uint64_t shortest_gap_at = 0;
    // Source packets closer to the one before than ScanTargets::recording_rate
    // (or the format's) allows.
    uint64_t too_close = 0;
    uint64_t first_too_close = 0;
    ClockTimes pcr;
    double peak_second = 0; // bits per second
    double peak_tenth = 0;
    int64_t peak_second_at = 0; // 27 MHz from the start

    std::vector<Picture> pictures;
    // The first sequence parameter set of H.264 video (from its start code
    // on, with what follows it in the picture's first bytes), whose profile,
    // level and references a player depends on.
    std::vector<uint8_t> first_sps;
    std::vector<AudioCheck> audio;
    std::vector<GraphicsCheck> graphics;
};

struct ScanTargets {
    // The pictures to follow.
    uint16_t video_pid = 0;
    uint8_t video_type = 0;
    // PID and stream_type of every audio stream: each is timed, and the
    // packets of AC-3 (0x81) and E-AC-3 (0x84) are taken apart.
    std::vector<std::pair<uint16_t, uint8_t>> audio;
    std::vector<uint16_t> graphics; // presentation graphics
    // The clip's TS_recording_rate (bytes per second): no two packets closer
    // than it, nor than the format's, allows.
    uint32_t recording_rate = disc_timing::kMaxRecordingRate;
};

class ScanPass;

// The scan of one stream file, fed its bytes in pieces of any size.
class StreamScanner {
public:
    explicit StreamScanner(const ScanTargets& targets);
    ~StreamScanner();
    void add_bytes(const uint8_t* d, size_t n);
    // What the scan found, once the whole file is fed.
    StreamScan finish();
    // The bytes it holds of the packets still open: the start of a picture
    // and of each audio PES, at most some KiB each, however long the packet.
    size_t held_bytes() const;

private:
    std::unique_ptr<ScanPass> pass_;
};

// Raises velmora::Error when the file cannot be read.
StreamScan scan_stream(const DiscFiles& disc, const std::string& file, const ScanTargets& targets);

} // namespace velmora::check
