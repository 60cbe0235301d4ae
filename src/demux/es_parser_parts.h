#pragma once
// What the codec files of the header parsers share: the registration
// descriptors they build, and the VC-1 pass, which has no parser class.

#include "demux/es_entry.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::es {

// Blu-ray video registration descriptor ("HDMV") with the coded format,
// frame rate and aspect ratio.
inline std::vector<uint8_t> hdmv_video_descriptor(uint8_t stream_type, int format, int rate, int aspect)
{
    return {0x05,
            0x08,
            0x48,
            0x44,
            0x4D,
            0x56,
            0xFF,
            stream_type,
            uint8_t(format * 16 + rate),
            uint8_t(aspect * 16 + 0x0F)};
}

// Registration descriptor "AC-3", then the AC-3 audio descriptor:
// sample_rate_code|bsid, bit_rate_code, surround_mode|bsmod|num_channels|full_svc.
inline std::vector<uint8_t> ac3_descriptor(uint8_t sample_rate_and_bsid, uint8_t bsmod_and_acmod)
{
    return {0x05, 0x04, 0x41, 0x43, 0x2D, 0x33, 0x81, 0x03, sample_rate_and_bsid, 0xC8, bsmod_and_acmod};
}

// VC-1 advanced-profile sequence header (SMPTE 421M 6.1): writes only what it
// decides, field by field.
void apply_vc1_sequence_header(EsEntry& entry, const uint8_t* payload, size_t length);

} // namespace velmora::es
