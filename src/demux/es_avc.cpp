// H.264 sequence parameter sets (ITU-T H.264 7.3.2.1).

#include "demux/es_parsers.h"

#include "common/stream_type.h"
#include "demux/es_parser_parts.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace velmora {

namespace {

// Start code and a NAL header with forbidden_zero_bit 0 and nal_unit_type 7,
// any nal_ref_idc; the data starts with profile_idc.
constexpr SyncPattern avc_sps_sync{{0x00, 0x00, 0x01, 0x07}, {0xFF, 0xFF, 0xFF, 0x9F}, 4, 4};

// The RBSP of a NAL unit: everything up to the next start code, without the
// emulation_prevention_three_byte that follows every 00 00 inside it.
std::vector<uint8_t> nal_rbsp(const std::vector<uint8_t>& nal)
{
    std::vector<uint8_t> rbsp;
    rbsp.reserve(nal.size());
    int zeros = 0;
    for (uint8_t b : nal) {
        if (zeros >= 2 && b == 0x03) {
            zeros = 0;
            continue;
        }
        if (zeros >= 2 && b < 0x03) { // 00 00 00/01/02 never occurs inside a NAL unit
            rbsp.resize(rbsp.size() - 2);
            break;
        }
        rbsp.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return rbsp;
}

// Video formats by the coded height of the SPS (map units * 16): the
// interlaced formats count field macroblock rows.
struct HeightFormat {
    int height;
    int format;
};
constexpr HeightFormat avc_height_formats[] = {
    {240, video_format::i480}, {288, video_format::i576}, {480, video_format::p480},   {544, video_format::i1080},
    {576, video_format::p576}, {720, video_format::p720}, {1088, video_format::p1080},
};

// Frame rates of the VUI timing. Blu-ray has no code for exactly 30 or 60 Hz;
// such streams are tagged with the NTSC rates 29.97 and 59.94, the output
// modes a player shows them in.
struct RateCode {
    double hz;
    int code;
};
constexpr RateCode avc_rate_codes[] = {
    {24000.0 / 1001, frame_rate::r23_976}, {24.0, frame_rate::r24},    {25.0, frame_rate::r25},
    {30000.0 / 1001, frame_rate::r29_97},  {30.0, frame_rate::r29_97}, {50.0, frame_rate::r50},
    {60000.0 / 1001, frame_rate::r59_94},  {60.0, frame_rate::r59_94},
};
constexpr double rate_tolerance_hz = 0.05;

int nearest_rate_code(double hz)
{
    int code = 0;
    double best = rate_tolerance_hz;
    for (const RateCode& r : avc_rate_codes) {
        double d = std::fabs(hz - r.hz);
        if (d <= best) {
            best = d;
            code = r.code;
        }
    }
    return code;
}

bool is_high_profile(int profile_idc)
{
    // Profiles whose SPS carries chroma_format_idc, bit depths and scaling
    // matrices (ITU-T H.264 7.3.2.1.1); 144 is the withdrawn High 4:4:4.
    constexpr int profiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135, 144};
    return std::find(std::begin(profiles), std::end(profiles), profile_idc) != std::end(profiles);
}

void skip_scaling_list(EsParser& r, int size)
{
    int last_scale = 8;
    int next_scale = 8;
    for (int j = 0; j < size && !r.overrun(); ++j) {
        if (next_scale != 0) {
            int64_t delta_scale = r.read_se();
            next_scale = int((last_scale + delta_scale + 256) % 256);
        }
        // nextScale 0: the default matrix (at j 0) or the last scale repeated;
        // either way no more delta_scale follows.
        if (next_scale == 0)
            break;
        last_scale = next_scale;
    }
}

} // namespace

AvcParser::AvcParser(const uint8_t* payload, size_t length, size_t start)
    : EsParser(payload, length, start, avc_sps_sync)
{
    if (!found)
        return;
    data = nal_rbsp(data);
    parse_sps();
}

// seq_parameter_set_data (ITU-T H.264 7.3.2.1.1) up to the VUI timing.
void AvcParser::parse_sps()
{
    profile_idc = data.empty() ? 0 : data[0];
    level_idc = data.size() < 3 ? 0 : data[2];
    seek_bits(24); // profile_idc, constraint flags, level_idc
    read_ue();     // seq_parameter_set_id
    if (is_high_profile(profile_idc)) {
        const uint32_t chroma = read_ue();
        chroma_format_idc = int(std::min<uint32_t>(chroma, 255));
        if (chroma == 3)
            read_bits(1);                                             // separate_colour_plane_flag
        bit_depth_luma = 8 + int(std::min<uint32_t>(read_ue(), 255)); // bit_depth_luma_minus8
        read_ue();                                                    // bit_depth_chroma_minus8
        read_bits(1);                                                 // qpprime_y_zero_transform_bypass_flag
        if (read_flag()) {                                            // seq_scaling_matrix_present_flag
            int lists = chroma == 3 ? 12 : 8;
            for (int i = 0; i < lists && !overrun(); ++i)
                if (read_flag())
                    skip_scaling_list(*this, i < 6 ? 16 : 64);
        }
    }
    read_ue(); // log2_max_frame_num_minus4
    uint32_t pic_order_cnt_type = read_ue();
    if (pic_order_cnt_type == 0) {
        read_ue(); // log2_max_pic_order_cnt_lsb_minus4
    } else if (pic_order_cnt_type == 1) {
        read_bits(1); // delta_pic_order_always_zero_flag
        read_se();    // offset_for_non_ref_pic
        read_se();    // offset_for_top_to_bottom_field
        uint32_t cycle = read_ue();
        if (cycle > 255) // the standard's limit; anything above is not an SPS
            return;
        for (uint32_t i = 0; i < cycle && !overrun(); ++i)
            read_se(); // offset_for_ref_frame
    }
    max_num_ref_frames = int(std::min<uint32_t>(read_ue(), 255));
    read_bits(1); // gaps_in_frame_num_value_allowed_flag
    const uint32_t pic_width_in_mbs_minus1 = read_ue();
    uint32_t pic_height_in_map_units_minus1 = read_ue();
    if (overrun() || pic_height_in_map_units_minus1 >= 1024 || pic_width_in_mbs_minus1 >= 1024)
        return;
    height = int(pic_height_in_map_units_minus1 + 1) * 16;

    const bool frame_mbs_only = read_flag();
    frame_mbs_only_flag = frame_mbs_only;
    if (!frame_mbs_only)
        read_bits(1); // mb_adaptive_frame_field_flag
    read_bits(1);     // direct_8x8_inference_flag
    // The picture as shown: frame height doubles for field coding, and the
    // cropping is in units of the chroma's samples (two luma samples across
    // for 4:2:0 and 4:2:2, two down for 4:2:0), per field (H.264 7.4.2.1.1).
    int width = int(pic_width_in_mbs_minus1 + 1) * 16;
    int frame_height = height * (frame_mbs_only ? 1 : 2);
    if (read_flag()) { // frame_cropping_flag
        const uint32_t left = read_ue(), right = read_ue(), top = read_ue(), bottom = read_ue();
        const int unit_x = chroma_format_idc == 1 || chroma_format_idc == 2 ? 2 : 1;
        const int unit_y = chroma_format_idc == 1 ? 2 : 1;
        const int64_t crop_x = unit_x * (int64_t(left) + right);
        const int64_t crop_y = unit_y * (frame_mbs_only ? 1 : 2) * (int64_t(top) + bottom);
        if (crop_x < width && crop_y < frame_height) {
            width -= int(crop_x);
            frame_height -= int(crop_y);
        }
    }
    shown_width = width;
    shown_height = frame_height;
    if (!read_flag()) // vui_parameters_present_flag
        return;
    if (read_flag()) { // aspect_ratio_info_present_flag
        // Table E-1: the sample aspect ratios of aspect_ratio_idc 1-16.
        static constexpr uint16_t kSar[17][2] = {{0, 0},   {1, 1},    {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                                 {24, 11}, {20, 11},  {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                                 {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1}};
        const uint32_t idc = read_bits(8);
        if (idc == 255) { // Extended_SAR
            sar_width = read_bits(16);
            sar_height = read_bits(16);
        } else if (idc < 17) {
            sar_width = kSar[idc][0];
            sar_height = kSar[idc][1];
        }
        if (overrun())
            sar_width = sar_height = 0;
    }
    if (read_flag())       // overscan_info_present_flag
        read_bits(1);      // overscan_appropriate_flag
    if (read_flag()) {     // video_signal_type_present_flag
        read_bits(3);      // video_format
        read_bits(1);      // video_full_range_flag
        if (read_flag())   // colour_description_present_flag
            read_bits(24); // colour_primaries, transfer_characteristics, matrix_coefficients
    }
    if (read_flag()) { // chroma_loc_info_present_flag
        read_ue();     // chroma_sample_loc_type_top_field
        read_ue();     // chroma_sample_loc_type_bottom_field
    }
    if (!read_flag()) // timing_info_present_flag
        return;
    uint32_t units = read_bits(32);
    uint32_t scale = read_bits(32);
    if (overrun()) // the SPS ended inside the VUI: its bits are not the timing
        return;
    vui_units_in_tick = units;
    vui_time_scale = scale;
    vui_fixed_frame_rate = read_flag() && !overrun();
}

int AvcParser::video_format_code() const
{
    for (const HeightFormat& h : avc_height_formats)
        if (h.height == height)
            return h.format;
    return 0;
}

int AvcParser::frame_rate_code() const
{
    if (height == 0) // the SPS ended before the picture size
        return 0;
    if (vui_units_in_tick != 0 && vui_time_scale != 0) {
        // A frame is two ticks (ITU-T H.264 E.2.1); for interlaced video the
        // tick is one field. Some encoders write the frame rate itself as
        // time_scale / num_units_in_tick: when the halved rate is no video
        // rate at all (12.5, 11.988 Hz, ...), the undivided one is used.
        double tick_rate = double(vui_time_scale) / double(vui_units_in_tick);
        int code = nearest_rate_code(tick_rate / 2);
        if (code == 0)
            code = nearest_rate_code(tick_rate);
        if (code != 0)
            return code;
    }
    // No usable timing: the usual rate of the format.
    switch (video_format_code()) {
    case video_format::p720: return frame_rate::r59_94;
    case video_format::p1080:
    case video_format::p480: return frame_rate::r23_976;
    case video_format::p576:
    case video_format::i576: return frame_rate::r25;
    default: return frame_rate::r29_97;
    }
}

int AvcParser::aspect_code() const
{
    if (height == 0)
        return 0;
    if (sar_width != 0 && sar_height != 0 && shown_height > 0) {
        // The display aspect is the sample aspect times the picture's; the
        // nearer of 4:3 and 16:9 (their middle is 14:9 in squared terms,
        // compared here without division).
        const uint64_t w = uint64_t(shown_width) * sar_width;
        const uint64_t h = uint64_t(shown_height) * sar_height;
        // w / h above (4/3 + 16/9) / 2 = 28/18 is 16:9.
        return w * 18 > h * 28 ? aspect_ratio::a16_9 : aspect_ratio::a4_3;
    }
    int f = video_format_code();
    return f == video_format::i480 || f == video_format::i576 ? aspect_ratio::a4_3 : aspect_ratio::a16_9;
}

std::vector<uint8_t> AvcParser::make_descriptor() const
{
    if (height == 0)
        return {};
    return es::hdmv_video_descriptor(stream_type::video_h264, video_format_code(), frame_rate_code(), aspect_code());
}

} // namespace velmora
