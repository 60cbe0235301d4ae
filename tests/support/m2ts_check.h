#pragma once
// Walks an authored BDAV stream file and checks that it runs on one clock:
// every video PES with a PTS is due 0 to 3 s after the last PCR before it,
// the arrival time stamps between two PCR packets advance by the PCR's step,
// the stamps never go back, and no continuity counter skips.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::test {

struct M2tsCheck {
    uint64_t packets = 0;
    uint64_t pcr_packets = 0;
    uint64_t video_pes = 0;    // video PES starts with a PTS
    double min_pts_lead = 1e9; // seconds of PTS - PCR over the video PES
    double max_pts_lead = -1e9;
    std::vector<std::string> faults; // the first few, each naming its packet

    bool ok() const { return faults.empty(); }
    std::string summary() const;
};

// `video_pid`: the PID whose PES are checked against the PCR (PID 0x1001).
M2tsCheck check_m2ts(const std::filesystem::path& file, uint16_t video_pid = 0x1011);

} // namespace velmora::test
