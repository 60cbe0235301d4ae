/*
 * Finds an H.264 SPS among start codes and reads it field by field. The search passes the bytes of
 * the first type 7 unit to the parser, which removes the emulation prevention bytes before reading
 * any bits. Most fields have variable length, so even the unused ones must be read, in stream
 * order, to reach the next. Running out of bytes sets a sticky flag, which the parser tests before
 * it trusts the sizes.
 */
#include "common/avc_sps.h"

#include <algorithm>
#include <vector>

namespace velmora {

namespace {

// Exp-Golomb codes over the RBSP; reads past the end give zeros and set `over`.
class RbspBits {
public:
    // Drops the 03 of each 00 00 03, so 00 00 03 01 is stored as 00 00 01. The zero count restarts
    // there, as the zeros before it no longer count towards the next 03.
    RbspBits(const uint8_t* data, size_t size)
    {
        rbsp_.reserve(size);
        int zeros = 0;
        for (size_t i = 0; i < size; ++i) {
            if (zeros >= 2 && data[i] == 0x03) {
                zeros = 0;
                continue;
            }
            rbsp_.push_back(data[i]);
            zeros = data[i] == 0 ? zeros + 1 : 0;
        }
    }
    uint32_t bits(int n)
    {
        uint32_t v = 0;
        for (int k = 0; k < n; ++k) {
            const size_t byte = at_ >> 3;
            if (byte >= rbsp_.size()) {
                over = true;
                return 0;
            }
            v = (v << 1) | ((rbsp_[byte] >> (7 - (at_ & 7))) & 1);
            ++at_;
        }
        return v;
    }
    // For the bits 00101, two zeros and the 1 give 3, and the last two bits add 1, making 4. A
    // code cut short can still return a nonzero number, so callers must look at `over`.
    uint32_t ue()
    {
        int zeros = 0;
        while (bits(1) == 0 && !over)
            if (++zeros > 31) {
                over = true;
                return 0;
            }
        return zeros == 0 ? 0 : ((1u << zeros) - 1 + bits(zeros));
    }
    // Codes 1, 2, 3, 4 map to 1, -1, 2, -2.
    int32_t se()
    {
        const uint32_t k = ue();
        return (k & 1) ? int32_t((k + 1) / 2) : -int32_t(k / 2);
    }
    bool over = false;

private:
    std::vector<uint8_t> rbsp_;
    size_t at_ = 0;
};

// Only the bit position matters here. A delta that brings `next` to 0 ends the list early: with
// `last` 8, a delta of -8 does, and no more deltas follow.
void skip_scaling_list(RbspBits& r, int size)
{
    int last = 8, next = 8;
    for (int j = 0; j < size && !r.over; ++j) {
        if (next != 0)
            next = (last + r.se() + 256) % 256;
        if (next == 0)
            break;
        last = next;
    }
}

} // namespace

std::optional<AvcSps> read_avc_sps(const uint8_t* nal, size_t size)
{
    if (size < 4 || (nal[0] & 0x1F) != 7)
        return std::nullopt;
    RbspBits r(nal + 1, size - 1);
    AvcSps s;
    s.profile_idc = int(r.bits(8));
    r.bits(8); // constraint flags
    s.level_idc = int(r.bits(8));
    r.ue(); // seq_parameter_set_id
    constexpr int kHigh[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    if (std::find(std::begin(kHigh), std::end(kHigh), s.profile_idc) != std::end(kHigh)) {
        s.chroma_format_idc = int(std::min<uint32_t>(r.ue(), 3));
        if (s.chroma_format_idc == 3)
            r.bits(1);
        s.bit_depth_luma = 8 + int(std::min<uint32_t>(r.ue(), 8));
        r.ue();    // bit_depth_chroma_minus8
        r.bits(1); // qpprime_y_zero_transform_bypass_flag
        if (r.bits(1))
            for (int i = 0; i < (s.chroma_format_idc == 3 ? 12 : 8) && !r.over; ++i)
                if (r.bits(1))
                    skip_scaling_list(r, i < 6 ? 16 : 64);
    }
    r.ue(); // log2_max_frame_num_minus4
    const uint32_t poc_type = r.ue();
    if (poc_type == 0) {
        r.ue();
    } else if (poc_type == 1) {
        r.bits(1);
        r.se();
        r.se();
        const uint32_t cycle = r.ue();
        if (cycle > 255)
            return std::nullopt;
        for (uint32_t i = 0; i < cycle && !r.over; ++i)
            r.se();
    }
    s.max_num_ref_frames = int(std::min<uint32_t>(r.ue(), 255));
    r.bits(1); // gaps_in_frame_num_value_allowed_flag
    const uint32_t width_mbs = r.ue() + 1, height_units = r.ue() + 1;
    s.frame_mbs_only = r.bits(1) != 0;
    if (!s.frame_mbs_only)
        r.bits(1);
    r.bits(1); // direct_8x8_inference_flag
    if (r.over || width_mbs > 1024 || height_units > 1024)
        return std::nullopt;
    // With field coding a height unit covers two macroblock rows: 34 units give 1088 lines, and at
    // 4:2:0 a bottom crop of 2 takes off 2 * 4, leaving 1080.
    int width = int(width_mbs) * 16, height = int(height_units) * 16 * (s.frame_mbs_only ? 1 : 2);
    if (r.bits(1)) { // frame_cropping_flag
        const uint32_t left = r.ue(), right = r.ue(), top = r.ue(), bottom = r.ue();
        const int unit_x = s.chroma_format_idc == 1 || s.chroma_format_idc == 2 ? 2 : 1;
        const int unit_y = (s.chroma_format_idc == 1 ? 2 : 1) * (s.frame_mbs_only ? 1 : 2);
        const int64_t crop_x = int64_t(unit_x) * (int64_t(left) + right);
        const int64_t crop_y = int64_t(unit_y) * (int64_t(top) + bottom);
        // A crop that would leave no picture is ignored and the full size stays.
        if (crop_x < width && crop_y < height) {
            width -= int(crop_x);
            height -= int(crop_y);
        }
    }
    if (r.over)
        return std::nullopt;
    s.width = width;
    s.height = height;
    return s;
}

std::optional<AvcSps> find_avc_sps(const uint8_t* data, size_t size)
{
    for (size_t i = 2; i + 1 < size; ++i) {
        if (data[i] != 1 || data[i - 1] != 0 || data[i - 2] != 0 || (data[i + 1] & 0x1F) != 7)
            continue;
        size_t end = i + 1;
        while (end + 2 < size && !(data[end] == 0 && data[end + 1] == 0 && data[end + 2] <= 1))
            ++end;
        if (end + 2 >= size)
            end = size;
        return read_avc_sps(data + i + 1, end - i - 1);
    }
    return std::nullopt;
}

} // namespace velmora
