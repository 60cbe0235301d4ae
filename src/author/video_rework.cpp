#include "author/video_rework.h"

#include "common/disc_timing.h"
#include "common/stream_type.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace velmora {

namespace {

// Start codes by the first video stream's type: the end code a player would
// stop at between clips, and the header that begins a random-access point.
struct VideoCodes {
    uint8_t stream_type;
    uint8_t end_code;
    uint8_t random_access;
    uint8_t mask; // AVC: any nal_ref_idc (bits 6-5) matches
};
constexpr VideoCodes kVideoCodes[] = {
    {stream_type::video_mpeg2, 0xB7, 0xB3, 0xFF}, // MPEG-2: sequence end, sequence header
    {stream_type::video_h264, 0x0B, 0x07, 0x9F},  // AVC: end of stream NAL, sequence parameter set
    {stream_type::video_vc1, 0x0A, 0x0F, 0xFF},   // VC-1: end of sequence, sequence header
};

const VideoCodes* codes_for(uint8_t stream_type)
{
    for (const VideoCodes& c : kVideoCodes)
        if (c.stream_type == stream_type)
            return &c;
    return nullptr;
}

// The longest frame the measurement accepts (10 frames per second).
constexpr int64_t kMaxFrameTicks = 9000;
// A PTS step of more than 4 seconds either way is a jump.
constexpr int64_t kPtsJump = 360000;

} // namespace

size_t find_start_code_portable(const uint8_t* b, size_t i, size_t n)
{
    // Sixteen candidates to a lane vector: lane k is set when a whole start
    // code ends at i + k (zeros at i + k - 2 and i + k - 1, the 01 at i + k),
    // so a hit needs no second look. Four vectors are tested at once: coded
    // video has start codes only some hundred or thousand bytes apart.
    using Lanes = uint8_t __attribute__((vector_size(16)));
    static_assert(std::endian::native == std::endian::little, "lane k is byte k of the halves");
    const auto codes_at = [b](size_t j) {
        Lanes two_before, one_before, here;
        std::memcpy(&two_before, b + j - 2, sizeof two_before);
        std::memcpy(&one_before, b + j - 1, sizeof one_before);
        std::memcpy(&here, b + j, sizeof here);
        return Lanes((two_before | one_before) == 0) & Lanes(here == 1);
    };
    // The first set lane of v, which holds one, from i on.
    const auto first_in = [](const Lanes& v, size_t j) {
        uint64_t half[2];
        std::memcpy(half, &v, sizeof half);
        return half[0] != 0 ? j + size_t(std::countr_zero(half[0]) / 8) : j + 8 + size_t(std::countr_zero(half[1]) / 8);
    };
    const auto any = [](const Lanes& v) {
        uint64_t half[2];
        std::memcpy(half, &v, sizeof half);
        return (half[0] | half[1]) != 0;
    };
    // The code byte after the 01 must be readable: candidates end at n - 2.
    for (; i + 65 <= n; i += 64) {
        const Lanes v0 = codes_at(i), v1 = codes_at(i + 16), v2 = codes_at(i + 32), v3 = codes_at(i + 48);
        if (!any(v0 | v1 | v2 | v3))
            continue;
        if (any(v0))
            return first_in(v0, i);
        if (any(v1))
            return first_in(v1, i + 16);
        if (any(v2))
            return first_in(v2, i + 32);
        return first_in(v3, i + 48);
    }
    for (; i + 17 <= n; i += 16)
        if (const Lanes v = codes_at(i); any(v))
            return first_in(v, i);
    for (; i + 1 < n; ++i)
        if (b[i] == 1 && b[i - 1] == 0 && b[i - 2] == 0)
            return i;
    return n;
}

#if defined(__x86_64__) && defined(__GNUC__)

namespace {

// The same search, 64 candidates to a step, for processors that have the
// wider vectors; the tail goes to the portable one.
__attribute__((target("avx2"))) size_t find_start_code_avx2(const uint8_t* b, size_t i, size_t n)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi8(1);
    const auto codes_at = [&](size_t j) __attribute__((target("avx2")))
    {
        const __m256i two_before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + j - 2));
        const __m256i one_before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + j - 1));
        const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + j));
        return _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(two_before, one_before), zero),
                                _mm256_cmpeq_epi8(here, one));
    };
    for (; i + 65 <= n; i += 64) {
        const __m256i v0 = codes_at(i), v1 = codes_at(i + 32);
        if (_mm256_testz_si256(_mm256_or_si256(v0, v1), _mm256_or_si256(v0, v1)))
            continue;
        const uint64_t lanes =
            uint64_t(uint32_t(_mm256_movemask_epi8(v0))) | uint64_t(uint32_t(_mm256_movemask_epi8(v1))) << 32;
        return i + size_t(std::countr_zero(lanes));
    }
    return find_start_code_portable(b, i, n);
}

__attribute__((target("avx512bw"))) size_t find_start_code_avx512(const uint8_t* b, size_t i, size_t n)
{
    const __m512i one = _mm512_set1_epi8(1);
    for (; i + 65 <= n; i += 64) {
        const __m512i two_before = _mm512_loadu_si512(b + i - 2);
        const __m512i one_before = _mm512_loadu_si512(b + i - 1);
        const __m512i here = _mm512_loadu_si512(b + i);
        const __mmask64 zeros =
            _mm512_testn_epi8_mask(_mm512_or_si512(two_before, one_before), _mm512_or_si512(two_before, one_before));
        if (const uint64_t lanes = _mm512_mask_cmpeq_epi8_mask(zeros, here, one))
            return i + size_t(std::countr_zero(lanes));
    }
    return find_start_code_portable(b, i, n);
}

} // namespace

std::vector<StartCodeFinder> start_code_finders()
{
    std::vector<StartCodeFinder> finders{{"portable", find_start_code_portable}};
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        finders.push_back({"avx2", find_start_code_avx2});
    if (__builtin_cpu_supports("avx512bw"))
        finders.push_back({"avx512bw", find_start_code_avx512});
    return finders;
}

#else

std::vector<StartCodeFinder> start_code_finders() { return {{"portable", find_start_code_portable}}; }

#endif

size_t find_start_code(const uint8_t* b, size_t i, size_t n)
{
    // The widest this processor has, chosen on the first call.
    static const StartCodeFinder::Find find = start_code_finders().back().find;
    return find(b, i, n);
}

int64_t frame_ticks_for_code(int code)
{
    // Whole ticks: 23.976 and 59.94 rounded up.
    return int64_t(std::ceil(disc_timing::frame_ticks(code)));
}

VideoRework::VideoRework(uint8_t first_video_type, int frame_rate_code)
    : first_video_type_(first_video_type), code_frame_ticks_(frame_ticks_for_code(frame_rate_code))
{
}

int64_t VideoRework::frame_ticks() const
{
    if (code_frame_ticks_ > 0)
        return code_frame_ticks_;
    return measured_frame_ticks_ > 0 ? measured_frame_ticks_ : 3003;
}

std::optional<uint64_t> VideoRework::video_end() const
{
    if (!latest_pts_)
        return std::nullopt;
    return (*latest_pts_ + uint64_t(frame_ticks())) & (kPtsWrap - 1);
}

std::optional<StartCodeScan> scan_start_codes(const PesPacket& p, uint8_t video_type)
{
    const PesTimes t = read_pes_times(p.bytes.data(), p.bytes.size());
    const VideoCodes* c = codes_for(video_type);
    if (!t.header_length || !c)
        return std::nullopt;
    // One pass over the payload for the first end code and any random-access
    // code, before or after it.
    const uint8_t* b = p.bytes.data();
    const size_t n = p.bytes.size();
    StartCodeScan scan{n, false};
    for (size_t i = find_start_code(b, t.header_length + 2, n); i < n; i = find_start_code(b, i + 1, n)) {
        const uint8_t code = b[i + 1] & c->mask;
        if (code == c->end_code && scan.end_at == n)
            scan.end_at = i - 2;
        if (code == c->random_access && disc_timing::in_random_access_window(i + 1))
            scan.random_access = true;
        if (scan.end_at < n && scan.random_access)
            break;
    }
    return scan;
}

void VideoRework::rework(PesPacket& p, bool first_video, int64_t clock_offset, uint32_t spn,
                         const std::optional<StartCodeScan>& ahead)
{
    PesTimes t = read_pes_times(p.bytes.data(), p.bytes.size());
    bool random_access = false;

    if (first_video && t.header_length) {
        if (const std::optional<StartCodeScan> scan = ahead ? ahead : scan_start_codes(p, first_video_type_)) {
            random_access = scan->random_access;
            if (const size_t end_at = scan->end_at; end_at < p.bytes.size()) {
                p.bytes.erase(p.bytes.begin() + std::ptrdiff_t(end_at), p.bytes.begin() + std::ptrdiff_t(end_at + 4));
                const int length = (p.bytes[4] << 8) | p.bytes[5];
                if (length != 0) {
                    p.bytes[4] = uint8_t((length - 4) >> 8);
                    p.bytes[5] = uint8_t(length - 4);
                }
                p.priority = 0;
            }
        }
    }

    if (first_video && t.has_pts) {
        // Jumps are looked for on the output clock, so that a jump of the
        // input clock, already taken up by clock_offset, is not repaired twice.
        const int64_t seen = int64_t((t.pts + uint64_t(clock_offset)) & (kPtsWrap - 1));
        prev_video_pts_ = last_video_pts_;
        prev_video_pts_delta_ = video_pts_delta_;
        last_video_pts_ = seen;
        const int64_t clock_before = clock_at_last_pts_;
        clock_at_last_pts_ = clock_;
        if (prev_video_pts_ != -1) {
            video_pts_delta_ = pts_difference(uint64_t(seen), uint64_t(prev_video_pts_));
            const bool clock_along =
                clock_ >= 0 && clock_before >= 0 &&
                std::abs(video_pts_delta_ - clock::pcr_difference(clock_, clock_before) / 300) <= kPtsJump;
            if ((video_pts_delta_ < -kPtsJump || video_pts_delta_ > kPtsJump) && !clock_along)
                pts_offset_ += (prev_video_pts_ + prev_video_pts_delta_) - (prev_video_pts_ + video_pts_delta_);
        }
    }

    const int64_t offset = clock_offset + pts_offset_;
    if (offset != 0 && t.has_pts) {
        clock::replace_pes_time(p.bytes.data() + 9, t.pts + uint64_t(offset));
        if (t.has_dts)
            clock::replace_pes_time(p.bytes.data() + 14, t.dts + uint64_t(offset));
    }

    if (first_video && t.has_pts) {
        const uint64_t out_pts = (t.pts + uint64_t(offset)) & (kPtsWrap - 1);
        if (random_access)
            entry_points_.push_back(EntryPoint{out_pts, spn});
        if (!latest_pts_ || pts_difference(out_pts, *latest_pts_) > 0)
            latest_pts_ = out_pts;
        const int64_t decode = int64_t((t.has_dts ? t.dts : t.pts) + uint64_t(offset)) & int64_t(kPtsWrap - 1);
        if (last_decode_time_ >= 0) {
            const int64_t step = pts_difference(uint64_t(decode), uint64_t(last_decode_time_));
            if (step > 0 && step <= kMaxFrameTicks)
                measured_frame_ticks_ = step;
        }
        last_decode_time_ = decode;
    }
}

} // namespace velmora
