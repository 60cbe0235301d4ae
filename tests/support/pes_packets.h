#pragma once
// Every PES packet a demultiplexer gives from where it stands to its end.

#include "demux/demuxer.h"

#include <utility>
#include <vector>

namespace velmora::test {

inline std::vector<PesPacket> read_all(Demuxer& d)
{
    std::vector<PesPacket> all;
    for (PesBatch b = d.read_pes_batch(); !b.empty(); b = d.read_pes_batch())
        for (PesPacket& p : b)
            all.push_back(std::move(p));
    return all;
}

} // namespace velmora::test
