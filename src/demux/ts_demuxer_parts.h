#pragma once
// What the files of the transport stream demultiplexer share: how far its
// scans read, the PIDs of the tables it reads besides the PAT and PMT, and
// the start of a PES packet.

#include <cstddef>
#include <cstdint>

namespace velmora::ts {

// The scans give up after about two read blocks without a clock reference
// or a complete stream list: the file position moves a block at a time.
inline constexpr int64_t kScanLimit = 0x2340000;

inline constexpr uint16_t kSdtPid = 0x0011;
inline constexpr uint16_t kPsipPid = 0x1FFB; // ATSC's base PID: MGT, VCT, STT, ...

inline bool starts_with_prefix(const uint8_t* p, size_t size)
{
    return size >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1;
}

} // namespace velmora::ts
