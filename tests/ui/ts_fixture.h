/*
 * Writes the stream tables first, then three rounds of video and audio packets, then null packets,
 * all gathered in memory and saved in one go. The clock travels with the video, or with the audio
 * when there is no video, and the program table has to name the same PID.
 */
#pragma once
// A small hand-made transport stream (H.264 video with its clock, AC-3
// audio, the audio's language when one is given) whose clock references span
// a chosen number of seconds. Without video it holds the audio only.

#include "support/ts_builder.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velmora::ui::test {

inline void write_ts(const std::filesystem::path& path, double seconds, const std::string& language = {},
                     bool video = true)
{
    using namespace velmora::testing;
    const Bytes sps = {0x00, 0x00, 0x00, 0x01, 0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9, 0x40, 0x78, 0x04, 0x4F, 0xDE,
                       0x02, 0x20, 0x00, 0x00, 0x7D, 0x20, 0x00, 0x1D, 0x4C, 0x03, 0xE2, 0xC5, 0xB2, 0xC0};
    const Bytes ac3 = {0x0B, 0x77, 0x00, 0x00, 0x14, 0x40, 0xE0, 0x00, 0x00, 0x00};
    TsFile ts;
    // Continuity is counted per PID, so video and audio keep their own counters across the rounds.
    uint8_t cc = 0, cc_v = 0, cc_a = 0;
    ts.add(packetize_section(0, make_pat({{1, 0x100}}), cc));
    Bytes audio_descriptors;
    // A language of any other length leaves the audio without a descriptor.
    if (language.size() == 3)
        audio_descriptors = {0x0A, 4, uint8_t(language[0]), uint8_t(language[1]), uint8_t(language[2]), 0};
    std::vector<PmtStream> streams = {{0x81, 0x1100, audio_descriptors}};
    if (video)
        streams.insert(streams.begin(), {0x1B, 0x1011, {}});
    ts.add(packetize_section(0x100, make_pmt(video ? 0x1011 : 0x1100, {}, streams), cc));
    // Times are in 90 kHz ticks and start at 90000, so 2 seconds end at 270000; the 0.5 rounds to
    // the nearest tick.
    const uint64_t last = 90000 + uint64_t(seconds * 90000.0 + 0.5);
    for (uint64_t pts : {uint64_t(90000), uint64_t(93003), last}) {
        Bytes es = sps;
        // At 300 bytes the video no longer fits in one packet's 184 bytes of payload.
        es.resize(300, 0xAA);
        Bytes audio = ac3;
        audio.resize(120, 0);
        if (video) {
            ts.add(packetize_pes(0x1011, make_pes(0xE0, pts, es, 0), cc_v, pcr_of(pts)));
            ts.add(packetize_pes(0x1100, make_pes(0xBD, pts, audio), cc_a));
        } else {
            ts.add(packetize_pes(0x1100, make_pes(0xBD, pts, audio), cc_a, pcr_of(pts)));
        }
    }
    uint8_t cc_n = 0;
    for (int i = 0; i < 8; ++i)
        ts.add(make_packet({.pid = 0x1FFF, .continuity = cc_n++, .payload = Bytes(184, 0xFF)}));
    const Bytes bytes = ts.bytes();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace velmora::ui::test
