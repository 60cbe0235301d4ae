#pragma once
// The timing rules of a disc's stream file that a standalone player relies
// on: the muxer's arrival scheduler keeps them and `check` holds every disc
// to them, so that the two always agree.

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

} // namespace velmora::disc_timing
