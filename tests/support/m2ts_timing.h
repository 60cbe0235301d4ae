#pragma once
// A second opinion on the timing of an authored clip, written apart from
// `velmora-cli check`: reads the clip information's TS_recording_rate and
// walks the stream file, putting every source packet on the system clock
// through the clock references (the PCR before it, plus the arrival time
// stamps since), and holds it to what a standalone player's source
// depacketizer and decoder buffers need:
// - TS_recording_rate at most 48 Mbit/s, and no two source packets closer
//   than one 192-byte packet at that rate (nor at 48 Mbit/s);
// - clock references at most 100 ms apart, stepping as the arrival stamps do;
// - every video picture and audio PES wholly arrived (the end of its last
//   transport packet at the recording rate) by its decode time, and none
//   beginning to arrive more than 1 s before it;
// - PTS >= DTS, decode times that advance, and the video's presentation
//   times, in presentation order, a whole number of half frames apart (to
//   within 2 ticks of 90 kHz), and the audio's whole frames apart.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::test {

struct StreamTiming {
    uint16_t pid = 0;
    uint8_t stream_type = 0;
    bool video = false;
    uint64_t units = 0; // PES packets with a time stamp

    uint64_t late = 0;      // not wholly arrived by their decode time
    int64_t worst_late = 0; // 27 MHz
    uint64_t worst_late_packet = 0;
    int64_t worst_late_decode = 0; // its decode time, 27 MHz from the first PCR
    uint64_t first_late_packet = 0;

    uint64_t early = 0;       // begun to arrive more than 1 s ahead
    int64_t longest_lead = 0; // 27 MHz, over every unit
    uint64_t longest_lead_packet = 0;
    int64_t shortest_margin = INT64_MAX; // decode time less the end of arrival, 27 MHz

    uint64_t shown_before_decoded = 0; // PTS < DTS
    uint64_t first_shown_before_packet = 0;
    int64_t worst_shown_before = 0; // 90 kHz
    uint64_t decode_goes_back = 0;

    uint64_t off_grid = 0; // presentation steps off the grid (half frames of video, frames of audio)
    int64_t first_off_grid_step = 0;
    int64_t first_off_grid_at = 0;      // 90 kHz from the first presentation time
    int64_t min_step = 0, max_step = 0; // presentation steps, 90 kHz
    // The most PES bytes that arrived and were not yet decoded, each unit
    // leaving at its decode time (an account of the buffers, not a rule).
    int64_t peak_buffer = 0;
};

struct ClipTiming {
    uint32_t recording_rate = 0; // TS_recording_rate, bytes per second
    double clip_frame_ticks = 0; // the video's frame_rate in the clip information, as 90 kHz ticks
    uint64_t packets = 0;

    int64_t closest_gap = INT64_MAX; // 27 MHz between two source packets
    uint64_t closest_gap_packet = 0; // the later of the two
    uint64_t close_pairs = 0;        // closer than the recording rate allows

    uint16_t pcr_pid = 0;
    uint64_t pcrs = 0;
    int64_t widest_pcr_gap = 0; // 27 MHz
    uint64_t widest_pcr_gap_packet = 0;
    int64_t worst_clock_drift = 0; // |arrival step - PCR step| between two PCRs, 27 MHz

    std::vector<StreamTiming> streams;
    std::vector<std::string> faults; // each rule broken, one line with its numbers

    bool ok() const { return faults.empty(); }
    const StreamTiming* stream(uint16_t pid) const;
    std::string summary() const;
};

// `frame_ticks`: one frame of the video in 90 kHz ticks (3753.75 at 23.976
// Hz), as the input was made (the clip information must say the same); 0
// takes the clip information's. `audio_frame_ticks`: one frame of every
// audio stream (2880 for AC-3, 960 for DTS), as the input was made; 0 leaves
// the audio's steps unchecked.
ClipTiming check_clip_timing(const std::filesystem::path& clpi, const std::filesystem::path& m2ts, double frame_ticks,
                             double audio_frame_ticks = 0);

} // namespace velmora::test
