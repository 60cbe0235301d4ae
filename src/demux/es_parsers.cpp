#include "demux/es_parsers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "common/error.h"
#include "common/stream_type.h"

namespace velmora {

namespace {

constexpr SyncPattern ac3_sync{{0x0B, 0x77}, {0xFF, 0xFF}, 2, 2};
constexpr SyncPattern dts_sync{{0x7F, 0xFE, 0x80, 0x01}, {0xFF, 0xFF, 0xFF, 0xFF}, 4, 4};
constexpr SyncPattern truehd_sync{{0xF8, 0x72, 0x6F, 0xBA}, {0xFF, 0xFF, 0xFF, 0xFF}, 4, 4};
// Start code and a NAL header with forbidden_zero_bit 0 and nal_unit_type 7,
// any nal_ref_idc; the data starts with profile_idc.
constexpr SyncPattern avc_sps_sync{{0x00, 0x00, 0x01, 0x07}, {0xFF, 0xFF, 0xFF, 0x9F}, 4, 4};
constexpr SyncPattern mpeg2_sequence_sync{{0x00, 0x00, 0x01, 0xB3}, {0xFF, 0xFF, 0xFF, 0xFF}, 4, 4};
// extension_start_code followed by extension_start_code_identifier 1; the
// data starts with the identifier byte.
constexpr SyncPattern mpeg2_extension_sync{{0x00, 0x00, 0x01, 0xB5, 0x10}, {0xFF, 0xFF, 0xFF, 0xFF, 0xF0}, 5, 4};
constexpr SyncPattern vc1_sequence_sync{{0x00, 0x00, 0x01, 0x0F}, {0xFF, 0xFF, 0xFF, 0xFF}, 4, 4};

constexpr size_t max_descriptors_length = 180;

constexpr uint8_t vc1_registration[] = {0x05, 0x05, 0x56, 0x43, 0x2D, 0x31, 0xFF}; // "VC-1"

// Blu-ray video registration descriptor ("HDMV") with the coded format,
// frame rate and aspect ratio.
std::vector<uint8_t> hdmv_video_descriptor(uint8_t stream_type, int format, int rate, int aspect)
{
    return {0x05, 0x08, 0x48, 0x44, 0x4D, 0x56, 0xFF, stream_type, uint8_t(format * 16 + rate),
            uint8_t(aspect * 16 + 0x0F)};
}

// Registration descriptor "AC-3", then the AC-3 audio descriptor:
// sample_rate_code|bsid, bit_rate_code, surround_mode|bsmod|num_channels|full_svc.
std::vector<uint8_t> ac3_descriptor(uint8_t sample_rate_and_bsid, uint8_t bsmod_and_acmod)
{
    return {0x05, 0x04, 0x41, 0x43, 0x2D, 0x33, 0x81, 0x03, sample_rate_and_bsid, 0xC8, bsmod_and_acmod};
}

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
    {240, video_format::i480}, {288, video_format::i576}, {480, video_format::p480}, {544, video_format::i1080},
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
    {24000.0 / 1001, frame_rate::r23_976}, {24.0, frame_rate::r24},          {25.0, frame_rate::r25},
    {30000.0 / 1001, frame_rate::r29_97},  {30.0, frame_rate::r29_97},       {50.0, frame_rate::r50},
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

void set_code(int& field, int code)
{
    if (code != 0)
        field = code;
}

void apply_video(EsEntry& entry, const EsParser& parser)
{
    if (!parser.is_valid())
        return;
    bool described = entry.has_descriptors();
    set_code(entry.video_format, parser.video_format_code());
    set_code(entry.frame_rate, parser.frame_rate_code());
    set_code(entry.aspect_ratio, parser.aspect_code());
    if (!described)
        set_descriptors(entry, parser.make_descriptor());
}

void apply_audio(EsEntry& entry, const EsParser& parser)
{
    if (!parser.is_valid())
        return;
    bool described = entry.has_descriptors();
    set_code(entry.audio_presentation, parser.presentation_code());
    set_code(entry.sampling_frequency, parser.sampling_code());
    if (!described)
        set_descriptors(entry, parser.make_descriptor());
}

// VC-1 advanced-profile sequence header (SMPTE 421M 6.1): writes only what it
// decides, field by field.
void apply_vc1_sequence_header(EsEntry& entry, const uint8_t* payload, size_t length)
{
    EsParser r(payload, length, 0, vc1_sequence_sync);
    if (!r.is_valid() || !r.has_bits(0, 47))
        return;
    int coded_width = int(r.bits_at(16, 12) + 1) * 2;  // MAX_CODED_WIDTH
    int coded_height = int(r.bits_at(28, 12) + 1) * 2; // MAX_CODED_HEIGHT
    bool interlace = r.bits_at(41, 1) != 0;
    bool display_ext = r.bits_at(46, 1) != 0;

    if (!entry.has_descriptors())
        set_descriptors(entry, vc1_registration, sizeof vc1_registration);

    switch (coded_height) {
    case 480: entry.video_format = interlace ? video_format::i480 : video_format::p480; break;
    case 576: entry.video_format = interlace ? video_format::i576 : video_format::p576; break;
    case 720:
        if (!interlace)
            entry.video_format = video_format::p720;
        break;
    case 1080: entry.video_format = interlace ? video_format::i1080 : video_format::p1080; break;
    default: break;
    }

    if (!display_ext)
        return;
    // DISP_HORIZ_SIZE and DISP_VERT_SIZE (14 bits each) end at bit 75.
    r.seek_bits(75);
    bool aspect_flag = r.read_flag();
    if (aspect_flag) {
        uint32_t ar = r.read_bits(4);
        if (ar == 15)
            r.read_bits(16); // ASPECT_HORIZ_SIZE, ASPECT_VERT_SIZE
        if (r.overrun())
            return;
        if (ar == 1) {
            // Square samples: the coded size tells the picture shape.
            if ((coded_width == 1920 && coded_height == 1080) || (coded_width == 1280 && coded_height == 720))
                entry.aspect_ratio = aspect_ratio::a16_9;
            else if (coded_width == 640 && coded_height == 480)
                entry.aspect_ratio = aspect_ratio::a4_3;
        } else if ((ar >= 2 && ar <= 5) || ar == 10 || ar == 11) {
            entry.aspect_ratio = aspect_ratio::a4_3;
        } else if ((ar >= 6 && ar <= 9) || ar == 12 || ar == 13) {
            entry.aspect_ratio = aspect_ratio::a16_9;
        }
    }
    bool frame_rate_flag = r.read_flag();
    bool frame_rate_ind = r.read_flag();
    if (r.overrun() || !frame_rate_flag || frame_rate_ind)
        return;
    uint32_t nr = r.read_bits(8); // FRAMERATENR: 24, 25, 30, 50, 60 thousand
    uint32_t dr = r.read_bits(4); // FRAMERATEDR: 1000 or 1001
    if (r.overrun() || nr < 1 || nr > 5)
        return;
    struct Pair {
        uint32_t nr, dr;
        int code;
    };
    constexpr Pair pairs[] = {{1, 2, frame_rate::r23_976}, {1, 1, frame_rate::r24}, {2, 1, frame_rate::r25},
                              {3, 2, frame_rate::r29_97},  {4, 1, frame_rate::r50}, {5, 2, frame_rate::r59_94}};
    entry.frame_rate = 0;
    for (const Pair& p : pairs)
        if (p.nr == nr && p.dr == dr)
            entry.frame_rate = p.code;
}

} // namespace

// ---- EsParser ----

EsParser::EsParser(const uint8_t* payload, size_t length, size_t start, const SyncPattern& sync)
{
    if (payload == nullptr || start > length)
        return;
    // Candidates are found with memchr on the last byte compared in full
    // (B3, 01, 77, ...): payloads of video frames run to hundreds of kilobytes.
    size_t anchor = sync.length;
    for (size_t k = 0; k < sync.length; ++k)
        if (sync.mask[k] == 0xFF)
            anchor = k;
    size_t i = start;
    while (length - i >= sync.length) {
        if (anchor < sync.length) {
            const void* hit = std::memchr(payload + i + anchor, sync.bytes[anchor], length - i - anchor);
            if (hit == nullptr)
                return;
            i = size_t(static_cast<const uint8_t*>(hit) - payload) - anchor;
            if (length - i < sync.length)
                return;
        }
        bool match = true;
        for (size_t k = 0; k < sync.length && match; ++k)
            match = (payload[i + k] & sync.mask[k]) == (sync.bytes[k] & sync.mask[k]);
        if (match) {
            data.assign(payload + i + sync.data_offset, payload + length);
            found = true;
            return;
        }
        ++i;
    }
}

uint32_t EsParser::read_bits(int count)
{
    uint32_t v = bits_at(bit_position, count);
    if (!has_bits(bit_position, std::clamp(count, 0, 32)))
        past_end = true;
    bit_position += size_t(std::clamp(count, 0, 32));
    return v;
}

uint32_t EsParser::bits_at(size_t bit, int count) const
{
    count = std::clamp(count, 0, 32);
    uint32_t v = 0;
    size_t total = data.size() * 8;
    for (int i = 0; i < count; ++i, ++bit) {
        uint32_t b = bit < total ? (data[bit / 8] >> (7 - bit % 8)) & 1 : 0;
        v = (v << 1) | b;
    }
    return v;
}

uint32_t EsParser::read_ue()
{
    int leading_zeros = 0;
    while (read_bits(1) == 0) {
        // Past the end every bit is 0; a code of more than 32 bits is not a
        // valid value either.
        if (past_end || ++leading_zeros > 31) {
            past_end = true;
            return 0;
        }
    }
    return uint32_t((uint64_t(1) << leading_zeros) - 1 + read_bits(leading_zeros));
}

int32_t EsParser::read_se()
{
    uint32_t k = read_ue();
    return (k & 1) ? int32_t((uint64_t(k) + 1) / 2) : -int32_t(k / 2);
}

// ---- Ac3Parser ----

Ac3Parser::Ac3Parser(const uint8_t* payload, size_t length, size_t start)
    : EsParser(payload, length, start, ac3_sync)
{
}

bool Ac3Parser::is_valid() const
{
    int b = bsid();
    return found && (b == 6 || b == 8 || b == 16);
}

int Ac3Parser::acmod() const
{
    int b = bsid();
    if (b == 6 || b == 8)
        return data.size() > 4 ? data[4] >> 5 : -1;
    if (b == 16)
        return (data[2] >> 1) & 7; // E-AC-3: fscod, numblkscod, acmod, lfeon
    return 7;
}

int Ac3Parser::sampling_code() const
{
    return data.size() >= 3 && fscod() == 0 ? sampling_frequency::f48k : 0;
}

int Ac3Parser::presentation_code() const
{
    switch (acmod()) {
    case -1: return 0; // the frame header ends before acmod
    case 1: return audio_presentation::mono;
    case 0: // dual mono 1+1
    case 2: return audio_presentation::stereo;
    default: return audio_presentation::multi_channel;
    }
}

std::vector<uint8_t> Ac3Parser::make_descriptor() const
{
    int a = acmod();
    if (a < 0)
        return {};
    int b = data.size() >= 4 ? bsid() : 0;
    int bsmod = (b == 6 || b == 8) ? data[3] & 7 : 0;
    return ac3_descriptor(uint8_t(fscod() * 32 + b), uint8_t((bsmod * 16 + a) * 2 + 1));
}

// ---- DtsParser ----

DtsParser::DtsParser(const uint8_t* payload, size_t length, size_t start)
    : EsParser(payload, length, start, dts_sync)
{
}

int DtsParser::sampling_code() const
{
    // SFREQ after FTYPE, SHORT, CPF, NBLKS, FSIZE and AMODE; 13 is 48 kHz.
    return has_bits(34, 4) && bits_at(34, 4) == 13 ? sampling_frequency::f48k : 0;
}

int DtsParser::presentation_code() const
{
    if (!has_bits(28, 6))
        return 0;
    uint32_t amode = bits_at(28, 6);
    if (amode == 0)
        return audio_presentation::mono;
    if (amode <= 4) // dual mono, stereo, sum/difference, Lt/Rt
        return audio_presentation::stereo;
    return audio_presentation::multi_channel;
}

// ---- TrueHdParser ----

TrueHdParser::TrueHdParser(const uint8_t* payload, size_t length, size_t start)
    : EsParser(payload, length, start, truehd_sync)
{
}

int TrueHdParser::sampling_code() const
{
    if (data.empty())
        return 0;
    switch (data[0] >> 4) { // audio_sampling_frequency of the major sync
    case 0: return sampling_frequency::f48k;
    case 1: return sampling_frequency::f96k;
    case 2: return sampling_frequency::f192k;
    default: return 0;
    }
}

int TrueHdParser::presentation_code() const
{
    return audio_presentation::multi_channel;
}

std::vector<uint8_t> TrueHdParser::make_descriptor() const
{
    if (data.empty())
        return {};
    return ac3_descriptor(uint8_t((data[0] >> 4) * 32 + 8), 0x0F);
}

// ---- AvcParser ----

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
    int profile_idc = data.empty() ? 0 : data[0];
    seek_bits(24); // profile_idc, constraint flags, level_idc
    read_ue();     // seq_parameter_set_id
    if (is_high_profile(profile_idc)) {
        uint32_t chroma_format_idc = read_ue();
        if (chroma_format_idc == 3)
            read_bits(1); // separate_colour_plane_flag
        read_ue();        // bit_depth_luma_minus8
        read_ue();        // bit_depth_chroma_minus8
        read_bits(1);     // qpprime_y_zero_transform_bypass_flag
        if (read_flag()) { // seq_scaling_matrix_present_flag
            int lists = chroma_format_idc == 3 ? 12 : 8;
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
    read_ue();    // max_num_ref_frames
    read_bits(1); // gaps_in_frame_num_value_allowed_flag
    const uint32_t pic_width_in_mbs_minus1 = read_ue();
    uint32_t pic_height_in_map_units_minus1 = read_ue();
    if (overrun() || pic_height_in_map_units_minus1 >= 1024 || pic_width_in_mbs_minus1 >= 1024)
        return;
    height = int(pic_height_in_map_units_minus1 + 1) * 16;

    const bool frame_mbs_only = read_flag();
    if (!frame_mbs_only)
        read_bits(1);     // mb_adaptive_frame_field_flag
    read_bits(1);         // direct_8x8_inference_flag
    // The picture as shown: frame height doubles for field coding, and the
    // cropping is in units of 2 luma samples (4:2:0) vertically per field.
    int width = int(pic_width_in_mbs_minus1 + 1) * 16;
    int frame_height = height * (frame_mbs_only ? 1 : 2);
    if (read_flag()) {    // frame_cropping_flag
        const uint32_t left = read_ue(), right = read_ue(), top = read_ue(), bottom = read_ue();
        const int64_t crop_x = 2 * (int64_t(left) + right);
        const int64_t crop_y = 2 * (frame_mbs_only ? 1 : 2) * (int64_t(top) + bottom);
        if (crop_x < width && crop_y < frame_height) {
            width -= int(crop_x);
            frame_height -= int(crop_y);
        }
    }
    shown_width = width;
    shown_height = frame_height;
    if (!read_flag())     // vui_parameters_present_flag
        return;
    if (read_flag()) {    // aspect_ratio_info_present_flag
        // Table E-1: the sample aspect ratios of aspect_ratio_idc 1-16.
        static constexpr uint16_t kSar[17][2] = {{0, 0},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                                 {24, 11}, {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                                 {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};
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
    if (read_flag())      // overscan_info_present_flag
        read_bits(1);     // overscan_appropriate_flag
    if (read_flag()) {    // video_signal_type_present_flag
        read_bits(3);     // video_format
        read_bits(1);     // video_full_range_flag
        if (read_flag())  // colour_description_present_flag
            read_bits(24); // colour_primaries, transfer_characteristics, matrix_coefficients
    }
    if (read_flag()) {    // chroma_loc_info_present_flag
        read_ue();        // chroma_sample_loc_type_top_field
        read_ue();        // chroma_sample_loc_type_bottom_field
    }
    if (!read_flag())     // timing_info_present_flag
        return;
    uint32_t units = read_bits(32);
    uint32_t scale = read_bits(32);
    if (overrun())        // the SPS ended inside the VUI: its bits are not the timing
        return;
    vui_units_in_tick = units;
    vui_time_scale = scale;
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
    return hdmv_video_descriptor(stream_type::video_h264, video_format_code(), frame_rate_code(), aspect_code());
}

// ---- ExtensionBlock ----

namespace {
[[noreturn]] void not_implemented()
{
    throw Error("The method or operation is not implemented.");
}
} // namespace

ExtensionBlock::ExtensionBlock(const uint8_t* payload, size_t length, size_t start)
    : EsParser(payload, length, start, mpeg2_extension_sync)
{
}

int ExtensionBlock::video_format_code() const { not_implemented(); }
int ExtensionBlock::frame_rate_code() const { not_implemented(); }
int ExtensionBlock::aspect_code() const { not_implemented(); }
int ExtensionBlock::sampling_code() const { not_implemented(); }
int ExtensionBlock::presentation_code() const { not_implemented(); }
std::vector<uint8_t> ExtensionBlock::make_descriptor() const { not_implemented(); }

// ---- Mpeg2VideoParser ----

Mpeg2VideoParser::Mpeg2VideoParser(const uint8_t* payload, size_t length, size_t start)
    : EsParser(payload, length, start, mpeg2_sequence_sync), extension(payload, length, start)
{
}

bool Mpeg2VideoParser::progressive() const
{
    // progressive_sequence of the sequence extension
    return extension.is_valid() && extension.bits_at(12, 1) != 0;
}

int Mpeg2VideoParser::video_format_code() const
{
    if (!has_bits(0, 32))
        return 0;
    switch (vertical_size()) {
    case 1080:
    case 1088: return progressive() ? video_format::p1080 : video_format::i1080;
    case 576: return progressive() ? video_format::p576 : video_format::i576;
    case 720: return video_format::p720;
    case 480: return progressive() ? video_format::p480 : video_format::i480;
    default: return 0;
    }
}

int Mpeg2VideoParser::frame_rate_code() const
{
    if (!has_bits(0, 32))
        return 0;
    uint32_t f = bits_at(28, 4); // frame_rate_code: same numbering as the clip files
    return f == 1 || f == 2 || f == 3 || f == 4 || f == 6 || f == 7 ? int(f) : 0;
}

int Mpeg2VideoParser::aspect_code() const
{
    if (!has_bits(0, 32))
        return 0;
    switch (bits_at(24, 4)) { // aspect_ratio_information
    case 1: {
        int v = vertical_size();
        return v == 1080 || v == 1088 || v == 720 ? aspect_ratio::a16_9 : aspect_ratio::a4_3;
    }
    case 2: return aspect_ratio::a4_3;
    case 3: return aspect_ratio::a16_9;
    default: return 0;
    }
}

std::vector<uint8_t> Mpeg2VideoParser::make_descriptor() const
{
    if (!has_bits(0, 32))
        return {};
    return hdmv_video_descriptor(0x02, video_format_code(), frame_rate_code(), aspect_code());
}

// ---- attribute pass ----

void set_descriptors(EsEntry& entry, const uint8_t* bytes, size_t length)
{
    if (length > max_descriptors_length)
        throw Error("descriptors data too long");
    std::vector<uint8_t>& es = entry.es_bytes;
    if (length == 0) {
        if (es.size() > 5) {
            es.resize(5);
            es[3] = 0xF0;
            es[4] = 0x00;
        }
        return;
    }
    if (es.size() < 3)
        es.resize(3, 0);
    es.resize(3);
    es.push_back(uint8_t(0xF0 | (length >> 8)));
    es.push_back(uint8_t(length & 0xFF));
    es.insert(es.end(), bytes, bytes + length);
}

namespace {

// Blu-ray LPCM: every PES payload starts with a 4-byte header whose third
// byte holds channel_assignment (high nibble) and sampling_frequency (low
// nibble, already in the clip file's numbering). Without these codes in the
// clip information a player does not know how to decode the stream.
void apply_lpcm_header(EsEntry& entry, const uint8_t* payload, size_t length)
{
    if (!payload || length < 4)
        return;
    const int channel_assignment = payload[2] >> 4;
    const int sampling = payload[2] & 0x0F;
    int presentation = 0;
    if (channel_assignment == 1)
        presentation = audio_presentation::mono;
    else if (channel_assignment == 3)
        presentation = audio_presentation::stereo;
    else if (channel_assignment >= 4 && channel_assignment <= 11)
        presentation = audio_presentation::multi_channel;
    if (sampling != sampling_frequency::f48k && sampling != sampling_frequency::f96k &&
        sampling != sampling_frequency::f192k)
        return;
    if (presentation == 0)
        return;
    entry.audio_presentation = presentation;
    entry.sampling_frequency = sampling;
}

} // namespace

void parse_es_attributes(EsEntry& entry, const uint8_t* payload, size_t length)
{
    bool video_known = entry.video_format != 0 && entry.aspect_ratio != 0 && entry.frame_rate != 0;
    bool audio_known = entry.audio_presentation != 0 && entry.sampling_frequency != 0;
    bool described = entry.has_descriptors();

    switch (entry.stream_type()) {
    case stream_type::video_mpeg2:
        if (!(described && video_known))
            apply_video(entry, Mpeg2VideoParser(payload, length));
        break;
    case stream_type::video_h264:
        if (!(described && video_known))
            apply_video(entry, AvcParser(payload, length));
        break;
    case stream_type::video_vc1:
        if (!(described && video_known))
            apply_vc1_sequence_header(entry, payload, length);
        break;
    case stream_type::audio_ac3: {
        if (described && audio_known)
            break;
        Ac3Parser ac3(payload, length);
        apply_audio(entry, ac3);
        if (ac3.is_valid() && ac3.bsid() == 16)
            entry.es_bytes[0] = stream_type::audio_ac3plus; // E-AC-3 frames in a stream listed as AC-3
        break;
    }
    case stream_type::audio_ac3plus:
        if (!audio_known)
            apply_audio(entry, Ac3Parser(payload, length));
        break;
    case stream_type::audio_dts:
    case stream_type::audio_dtshd:
    case stream_type::audio_dtshd_master:
        if (!audio_known)
            apply_audio(entry, DtsParser(payload, length));
        break;
    case stream_type::audio_truhd:
        if (!audio_known)
            apply_audio(entry, TrueHdParser(payload, length));
        break;
    case stream_type::audio_lpcm:
        if (!audio_known)
            apply_lpcm_header(entry, payload, length);
        break;
    default: break;
    }
}

} // namespace velmora
