#include "author/audio_reframe.h"

#include "common/ac3_units.h"
#include "common/audio_frame.h"
#include "common/bytes.h"
#include "common/clock.h"
#include "common/stream_type.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace velmora {

namespace {

// The largest AC-3 frame (640 kbit/s at 32 kHz).
constexpr size_t kMaxAc3Frame = 3840;

constexpr uint8_t kBaseSubstream = 0x71;
constexpr uint8_t kExtensionSubstream = 0x72;
constexpr uint8_t kTrueHdAc3Substream = 0x76;

// Whether the bytes start, at their first sync word, with a core frame of
// exactly their own length.
bool is_single_dts_frame(const uint8_t* d, size_t size)
{
    const size_t s = find_dts_sync(d, size, 0);
    return s < size && size_t(dts_core_length_at(d, size, s)) == size;
}

} // namespace

int ac3_frame_length_at(const uint8_t* d, size_t size, size_t sync)
{
    if (sync + 2 + 4 > size)
        return 0;
    // Blu-ray carries AC-3 of bsid 6 or 8 and E-AC-3 of bsid 16.
    const int bsid = d[sync + 5] >> 3;
    if (bsid != 6 && bsid != 8 && bsid != 16)
        return 0;
    const auto frame = ac3_frame(d + sync, size - sync);
    return frame ? int(frame->length) : 0;
}

int ac3_frame_at(const uint8_t* d, size_t size, size_t i)
{
    const size_t s = find_ac3_sync(d, size, i);
    return s < size ? ac3_frame_length_at(d, size, s) : 0;
}

int dts_core_length_at(const uint8_t* d, size_t size, size_t sync)
{
    // FTYPE(1) SHORT(5) CPF(1) NBLKS(7) FSIZE(14): FSIZE starts at bit 14
    // of the bytes after the sync word.
    if (sync + 4 + 4 > size)
        return 0;
    const uint8_t* h = d + sync + 4;
    const uint32_t bits = bytes::be32(h);
    return int((bits >> 4) & 0x3FFF) + 1;
}

void build_audio_pes(std::vector<uint8_t>& out, const uint8_t* payload, size_t size, uint64_t pts,
                     uint8_t stream_id_extension)
{
    constexpr size_t kHeader = 17;
    out.resize(kHeader + size);
    uint8_t* b = out.data();
    const size_t total = kHeader + size;
    const size_t length = total > 65529 ? 0 : total - 6;
    const uint8_t head[9] = {0x00, 0x00, 0x01, 0xFD, uint8_t(length >> 8), uint8_t(length), 0x84, 0x81, 0x08};
    std::memcpy(b, head, 9);
    clock::put_pes_time(b + 9, clock::wrap_pts(pts), 0x2);
    b[14] = 0x01; // PES_extension_flag_2 only
    b[15] = 0x81; // marker, PES_extension_field_length 1
    b[16] = stream_id_extension;
    if (size)
        std::memcpy(b + kHeader, payload, size);
}

AudioReframer::PidState& AudioReframer::state(uint16_t pid)
{
    for (PidState& s : states_)
        if (s.pid == pid)
            return s;
    states_.push_back(PidState{});
    states_.back().pid = pid;
    return states_.back();
}

size_t AudioReframer::leftover_size(uint16_t pid) const
{
    for (const PidState& s : states_)
        if (s.pid == pid)
            return s.leftover.size();
    return 0;
}

uint64_t AudioReframer::take_time(const PesPacket& p, PidState& s, size_t& payload_at, bool* has_pts)
{
    if (has_pts)
        *has_pts = false;
    const uint8_t* b = p.bytes.data();
    const size_t n = p.bytes.size();
    payload_at = n;
    if (n >= 9 && b[0] == 0 && b[1] == 0 && b[2] == 1)
        payload_at = std::min(n, size_t(9) + b[8]);
    else
        payload_at = 0; // not a PES header: everything is payload
    if (payload_at >= 14 && n >= 14 && (b[7] & 0x80)) {
        s.pts = clock::read_pes_time(b + 9);
        s.has_pts = true;
        if (has_pts)
            *has_pts = true;
    }
    return s.has_pts ? s.pts : 0;
}

void AudioReframer::emit(const uint8_t* data, size_t size, uint64_t t, uint8_t stream_type, uint16_t pid,
                         bool hd_core_only)
{
    uint8_t extension = kExtensionSubstream;
    switch (stream_type) {
    case stream_type::audio_ac3:
    case stream_type::audio_ac3plus: {
        bool core = hd_core_only;
        const size_t s = find_ac3_sync(data, size, 0);
        if (!core && s < size && ac3_frame_length_at(data, size, s) > 0) {
            const uint8_t* h = data + s + 2;
            core = (h[3] >> 3) != 16 || h[0] < 0x40; // AC-3, or an independent E-AC-3 substream
        }
        if (core)
            extension = kBaseSubstream;
        break;
    }
    case stream_type::audio_truhd:
        if (size >= 2 && is_ac3_sync(data))
            extension = kTrueHdAc3Substream;
        break;
    default: // DTS family
        if (hd_core_only || is_single_dts_frame(data, size))
            extension = kBaseSubstream;
        break;
    }
    build_audio_pes(scratch_, data, size, t, extension);
    sink_(scratch_, pid, extension != kExtensionSubstream);
}

void AudioReframer::emit_ac3_units(const uint8_t* b, size_t e, size_t fresh, std::optional<uint64_t> pts,
                                   uint8_t stream_type, uint16_t pid, bool hd_core_only, PidState& s)
{
    bool anchored = false;
    bool clock_started_here = false;
    size_t unit = 0; // bytes before the first frame go with it
    size_t pos = find_ac3_sync(b, e, 0);
    while (pos < e && ac3_frame_length_at(b, e, pos) == 0)
        pos = find_ac3_sync(b, e, pos + 1);
    while (unit < e) {
        const std::optional<AudioFrame> first =
            pos < e && ac3_frame_length_at(b, e, pos) > 0 ? ac3_frame(b + pos, e - pos) : std::nullopt;
        const int64_t half_frame_ticks =
            first && first->sample_rate > 0 ? int64_t(first->samples) * 45000 / first->sample_rate : 0;
        size_t end = e;
        if (first && pos + first->length <= e) {
            // The dependent and further independent substreams of an E-AC-3
            // frame belong to its access unit.
            end = pos + first->length;
            while (end < e && ac3_frame_length_at(b, e, end) > 0) {
                const size_t m = size_t(ac3_frame_length_at(b, e, end));
                if (ac3_units::starts_unit(b + end) || end + m > e)
                    break;
                end += m;
            }
        }
        // The packet's PTS is the time of the first unit that begins in it;
        // every other unit follows the one before by its samples. A PTS
        // within half a frame of that clock (a splice of two recordings, a
        // rounded time stamp) leaves the clock running: the steps stay one
        // frame.
        if (pts && !anchored && pos >= fresh) {
            anchored = true;
            const int64_t half_frame = half_frame_ticks;
            const uint64_t running =
                s.clock_base + (s.clock_rate > 0 ? s.clock_samples * 90000 / uint64_t(s.clock_rate) : 0);
            int64_t off = clock::pts_difference(*pts, running);
            // Where a spliced recording's audio starts before the last one's
            // ended, its units that fall into time already played are left
            // out and the clock runs on (the steps stay one frame, sync stays
            // within half a frame).
            constexpr int64_t kMaxOverlap = 90000;
            if (s.has_clock && !clock_started_here && off < -half_frame && off >= -kMaxOverlap) {
                s.overlap = -off;
            } else if (!s.has_clock || off > half_frame || off < -half_frame) {
                s.has_clock = true;
                s.clock_base = *pts;
                s.clock_samples = 0;
                s.overlap = 0;
            }
        } else if (!s.has_clock) {
            // Units carried over from the last packet, before any time was
            // anchored: on this packet's time until its own PTS comes.
            s.has_clock = true;
            clock_started_here = true;
            s.clock_base = s.has_pts ? s.pts : 0;
            s.clock_samples = 0;
        }
        if (first && first->sample_rate > 0 && first->sample_rate != s.clock_rate) {
            if (s.clock_rate > 0)
                s.clock_base += s.clock_samples * 90000 / uint64_t(s.clock_rate);
            s.clock_samples = 0;
            s.clock_rate = first->sample_rate;
        }
        const uint64_t t = s.clock_base + (s.clock_rate > 0 ? s.clock_samples * 90000 / uint64_t(s.clock_rate) : 0);
        if (s.overlap > 0 && half_frame_ticks > 0) {
            const int64_t frame = 2 * half_frame_ticks;
            if (s.overlap > frame / 2) {
                s.overlap -= frame;
                unit = pos = end;
                continue;
            }
            s.overlap = 0;
        }
        emit(b + unit, end - unit, t, stream_type, pid, hd_core_only);
        if (first)
            s.clock_samples += uint64_t(first->samples);
        unit = pos = end;
    }
}

void AudioReframer::handle_ac3_pes(const PesPacket& p, uint8_t stream_type, bool hd_core_only)
{
    PidState& s = state(p.pid);
    size_t at = 0;
    bool has_pts = false;
    const uint64_t t = take_time(p, s, at, &has_pts);
    const std::optional<uint64_t> pts = has_pts ? std::optional<uint64_t>(t) : std::nullopt;
    const uint8_t* P = p.bytes.data() + at;
    const size_t n = p.bytes.size() - at;

    if (size_t(ac3_frame_at(P, n, 0)) == n && n > 0) {
        emit_ac3_units(P, n, 0, pts, stream_type, p.pid, hd_core_only, s);
        return;
    }
    std::vector<uint8_t>& B = s.leftover;
    size_t fresh = 0;
    if (!B.empty()) {
        fresh = B.size();
        B.insert(B.end(), P, P + n);
    } else {
        const size_t first = find_ac3_sync(P, n, 0);
        if (first >= n) {
            emit(P, n, t, stream_type, p.pid, hd_core_only);
            return;
        }
        B.assign(P + first, P + n);
    }

    const size_t L = B.size();
    const uint8_t* b = B.data();
    size_t e = 0;
    auto run_frames = [&](size_t from) {
        size_t pos = from;
        for (;;) {
            const size_t m = size_t(ac3_frame_at(b, L, pos));
            if (m == 0 || pos + m > L)
                break;
            pos += m;
        }
        return pos;
    };
    if (L > kMaxAc3Frame) {
        // More than any one frame: the start is not a frame, so resynchronise
        // on the first real header after it.
        size_t start = L;
        for (size_t i = 2; i + 1 < L; ++i) {
            i = find_ac3_sync(b, L, i);
            if (i >= L)
                break;
            if (ac3_frame_length_at(b, L, i) > 0) {
                start = i;
                break;
            }
        }
        e = start == L ? L : run_frames(start);
    } else {
        if (ac3_frame_at(b, L, 0) == 0)
            return;
        e = run_frames(0);
    }
    if (e > 0) {
        emit_ac3_units(b, e, fresh, pts, stream_type, p.pid, hd_core_only, s);
        B.erase(B.begin(), B.begin() + std::ptrdiff_t(e));
    }
}

void AudioReframer::handle_truehd_pes(const PesPacket& p, uint8_t stream_type)
{
    PidState& s = state(p.pid);
    size_t at = 0;
    const uint64_t t = take_time(p, s, at);
    emit(p.bytes.data() + at, p.bytes.size() - at, t, stream_type, p.pid, false);
}

void AudioReframer::handle_dts_pes(const PesPacket& p, uint8_t stream_type, bool hd_core_only)
{
    PidState& s = state(p.pid);
    size_t at = 0;
    const uint64_t t = take_time(p, s, at);
    const uint8_t* P = p.bytes.data() + at;
    const size_t n = p.bytes.size() - at;
    std::vector<uint8_t>& B = s.leftover;

    if (B.empty()) {
        if (n > 0 && is_single_dts_frame(P, n)) {
            emit(P, n, t, stream_type, p.pid, hd_core_only);
            return;
        }
        const size_t first = find_dts_sync(P, n, 0);
        if (!s.buffering && first >= n) {
            emit(P, n, t, stream_type, p.pid, hd_core_only);
            return;
        }
        if (first >= n)
            return; // no frame start: nothing a player could decode
        s.buffering = true;
        B.assign(P + first, P + n);
    } else {
        B.insert(B.end(), P, P + n);
    }

    // Whole frames from the buffer: a frame runs from a core sync word to the
    // next core sync word at or after its core length (an extension substream
    // may follow the core), or ends exactly with the buffer.
    const uint8_t* b = B.data();
    const size_t L = B.size();
    size_t e = 0;
    while (e < L) {
        const size_t m = size_t(dts_core_length_at(b, L, e));
        if (m < 8 || e + m > L)
            break;
        if (e + m == L) {
            e = L;
            break;
        }
        const size_t next = find_dts_sync(b, L, e + m);
        if (next >= L)
            break;
        e = next;
    }
    if (e > 0) {
        // Whole core frames starting with the sync word: the base substream.
        build_audio_pes(scratch_, b, e, t, kBaseSubstream);
        sink_(scratch_, p.pid, true);
        B.erase(B.begin(), B.begin() + std::ptrdiff_t(e));
    }
}

} // namespace velmora
