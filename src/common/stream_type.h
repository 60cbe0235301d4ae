#pragma once
// The stream_type values of a PMT (ISO/IEC 13818-1 Table 2-34, the Blu-ray
// additions, ATSC A/53 and A/52), named as libbluray names the Blu-ray ones
// (BLURAY_STREAM_TYPE_VIDEO_MPEG2 is video_mpeg2 here).

#include <cstdint>

namespace velmora::stream_type {

inline constexpr uint8_t video_mpeg1 = 0x01;
inline constexpr uint8_t video_mpeg2 = 0x02;
inline constexpr uint8_t audio_mpeg1 = 0x03;
inline constexpr uint8_t audio_mpeg2 = 0x04;
inline constexpr uint8_t private_sections = 0x05;
inline constexpr uint8_t private_data = 0x06; // PES private data (DVB's AC-3, subtitles, teletext)
inline constexpr uint8_t dsmcc_multiprotocol = 0x0A;
inline constexpr uint8_t dsmcc_u_n = 0x0B;
inline constexpr uint8_t dsmcc_descriptors = 0x0C;
inline constexpr uint8_t dsmcc_sections = 0x0D;
inline constexpr uint8_t audio_aac_adts = 0x0F;
inline constexpr uint8_t video_mpeg4 = 0x10;
inline constexpr uint8_t audio_aac_latm = 0x11;
inline constexpr uint8_t metadata_pes = 0x15;
inline constexpr uint8_t video_h264 = 0x1B;
inline constexpr uint8_t video_h264_mvc = 0x20; // the dependent view of a 3D disc
inline constexpr uint8_t video_hevc = 0x24;
inline constexpr uint8_t audio_lpcm = 0x80;
inline constexpr uint8_t audio_ac3 = 0x81;
inline constexpr uint8_t audio_dts = 0x82;
inline constexpr uint8_t audio_truhd = 0x83;
inline constexpr uint8_t audio_ac3plus = 0x84;
inline constexpr uint8_t audio_dtshd = 0x85;
inline constexpr uint8_t audio_dtshd_master = 0x86;
inline constexpr uint8_t audio_atsc_eac3 = 0x87; // ATSC's E-AC-3, 0x84 on a disc
inline constexpr uint8_t sub_pg = 0x90;
inline constexpr uint8_t sub_ig = 0x91;
inline constexpr uint8_t sub_text = 0x92;
inline constexpr uint8_t audio_ac3plus_secondary = 0xA1;
inline constexpr uint8_t audio_dtshd_secondary = 0xA2;
inline constexpr uint8_t video_vc1 = 0xEA;

// The video types a Blu-ray stream file carries.
inline constexpr bool is_bd_video(uint8_t t)
{
    return t == video_mpeg1 || t == video_mpeg2 || t == video_h264 || t == video_vc1;
}
// The audio types a Blu-ray stream file carries as they are (primary audio).
inline constexpr bool is_bd_audio(uint8_t t) { return t >= audio_lpcm && t <= audio_dtshd_master; }
// The same and HEVC, which a probe reports as video.
inline constexpr bool is_video(uint8_t t) { return is_bd_video(t) || t == video_hevc; }

} // namespace velmora::stream_type
