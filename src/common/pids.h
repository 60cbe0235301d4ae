#pragma once
// The PIDs of a Blu-ray stream file.

#include <cstdint>

namespace velmora {

inline constexpr uint16_t kPatPid = 0x0000;
inline constexpr uint16_t kSitPid = 0x001F; // selection information table
inline constexpr uint16_t kPmtPid = 0x0100; // the one program's PMT
inline constexpr uint16_t kPcrPid = 0x1001;
inline constexpr uint16_t kFirstVideoPid = 0x1011;
inline constexpr uint16_t kFirstAudioPid = 0x1100;
inline constexpr uint16_t kFirstPgsPid = 0x1200; // presentation graphics
inline constexpr uint16_t kNullPid = 0x1FFF;

} // namespace velmora
