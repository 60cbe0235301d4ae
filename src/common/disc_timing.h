#pragma once
// The timing rules of a disc's stream file that a standalone player relies
// on: the muxer's arrival scheduler keeps them and `check` holds every disc
// to them, so that the two always agree.

#include <cstddef>
#include <cstdint>

namespace velmora::disc_timing {

// 27 MHz: the arrival clock and the system clock of a stream file.
inline constexpr int64_t kClockRate = 27000000;
// TS_recording_rate: at most 48 Mbit/s, in bytes per second.
inline constexpr uint32_t kMaxRecordingRate = 48000000 / 8;
// The closest two 192-byte source packets may be at that rate (27 MHz ticks).
inline constexpr int64_t kMinPacketGap = kClockRate * 192 / kMaxRecordingRate;
// No access unit may start arriving longer than this before it is decoded.
inline constexpr int64_t kMaxLead = kClockRate;
// Clock references at most this far apart.
inline constexpr int64_t kMaxPcrGap = kClockRate / 10;

// A picture is a random-access point when its sequence header (or SPS)
// begins within this many bytes of its PES packet's start: where a player
// that starts there finds it, not somewhere among its slices.
inline constexpr size_t kRandomAccessWindow = 4096;
// Whether the code byte of a start code (the one after its 00 00 01), `at`
// bytes from the first of its PES packet, lies in that window.
inline constexpr bool in_random_access_window(size_t at) { return at < kRandomAccessWindow; }

// One frame in 90 kHz ticks, num / den exactly, by MPEG-2's frame_rate_code
// (ISO/IEC 13818-2 Table 6-4): 23.976, 24, 25, 29.97, 30, 50, 59.94 and 60
// frames/s, every rate a disc's video has. A clip information's frame_rate
// has the same codes, less 5 and 8 (30 and 60), which it cannot name.
struct FrameTicks {
    int64_t num = 0, den = 1;
    constexpr double ticks() const { return double(num) / double(den); }
};
inline constexpr FrameTicks kFrameRateTicks[9] = {{0, 1},    {15015, 4}, {3750, 1}, {3600, 1}, {3003, 1},
                                                  {3000, 1}, {1800, 1},  {3003, 2}, {1500, 1}};

// One frame of a clip information frame_rate code in 90 kHz ticks (exact:
// 3753.75 at 23.976 Hz), 0 for a code without one.
inline constexpr double frame_ticks(int frame_rate_code)
{
    if (frame_rate_code < 1 || frame_rate_code > 7 || frame_rate_code == 5)
        return 0;
    return kFrameRateTicks[frame_rate_code].ticks();
}

// The frame of the whole-numbered rate a clip cannot name beside its own:
// 30 and 60 frames/s, which a clip calls 29.97 and 59.94; 0 for others.
// Video at such a rate is outside the disc's formats (a warning), and on
// its own grid its steps are not damage.
inline constexpr double unnamed_frame_ticks(int frame_rate_code)
{
    return frame_rate_code == 4 ? kFrameRateTicks[5].ticks() : frame_rate_code == 7 ? kFrameRateTicks[8].ticks() : 0;
}

// Whether a step between two presentation times (90 kHz) lies on the grid of
// fields of that frame (pulldown and field pictures show for 1.5 frames or
// a field): a whole number of half frames, to within the rounding of the
// times to whole ticks.
inline bool on_frame_grid(int64_t step, double frame)
{
    if (frame <= 0)
        return true;
    const double half = frame / 2;
    const double k = double(int64_t(double(step) / half + 0.5));
    const double off = double(step) - k * half;
    return k >= 1 && off <= 2 && off >= -2;
}

} // namespace velmora::disc_timing
