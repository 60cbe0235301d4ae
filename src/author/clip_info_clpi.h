#pragma once
// BDMV/CLIPINF/%05d.clpi ("HDMV0100"): how a stream file is built — its
// recording rate and size, its one arrival-time and clock sequence with the
// presentation start and end times, the streams with their coding
// attributes, and the entry-point map (EP_map) from presentation times to
// source packets.

#include <cstdint>
#include <vector>

#include "author/clip_writer.h"
#include "common/pids.h"
#include "demux/es_entry.h"

namespace velmora {

// 48 Mbit/s in bytes per second: the format's ceiling, and the
// TS_recording_rate of every stream file that keeps to it.
inline constexpr uint32_t max_ts_recording_rate = 6000000;

// I_end_position_offset of a fine entry: the size class of the bytes from the
// entry's source packet to the end of its random-access picture, which a
// player's fast-forward reads alone.
uint32_t i_end_position_offset(uint64_t bytes);

// The whole file. `start_time` and `end_time` are the presentation start and
// end times (45 kHz), `recording_rate` the TS_recording_rate in bytes per
// second; the ProgramInfo lists the video, audio and presentation-graphics
// streams of `out_streams` in their order. Raises velmora::Error "too many
// entry points" when the map's counts do not fit their fields.
std::vector<uint8_t> build_clip_info_clpi(const std::vector<EntryPoint>& entry_points,
                                          const std::vector<EsEntry>& out_streams, uint32_t packet_count,
                                          uint32_t start_time, uint32_t end_time,
                                          uint32_t recording_rate = max_ts_recording_rate);

} // namespace velmora
