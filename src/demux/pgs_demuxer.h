#pragma once
// Demultiplexer for presentation-graphics stream files: records of "PG", a
// 32-bit presentation and a 32-bit decoding time stamp (90 kHz), then one
// graphics segment (type, 16-bit length, data). The whole file is one stream
// on PID 0x1200, each segment one PES packet of private stream 1.

#include "common/pids.h"
#include "demux/demuxer.h"

#include <cstdint>

namespace velmora {

inline constexpr uint16_t kPgsPid = kFirstPgsPid;

class PgsDemuxer : public Demuxer {
public:
    PgsDemuxer(InputKind kind, std::unique_ptr<InputReader> input);

    PesBatch read_pes_batch() override;
    void scan() override;
};

} // namespace velmora
