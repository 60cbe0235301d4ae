#pragma once
// The stream types the header-parser target picks from with its first byte.

#include "common/stream_type.h"

#include <cstdint>

namespace velmora::fuzz {

namespace st = stream_type;
inline constexpr uint8_t kStreamTypes[] = {
    st::video_mpeg2, st::video_h264,    st::video_vc1,   st::audio_lpcm,         st::audio_ac3, st::audio_dts,
    st::audio_truhd, st::audio_ac3plus, st::audio_dtshd, st::audio_dtshd_master, st::sub_pg,    st::audio_mpeg2,
};

} // namespace velmora::fuzz
