#pragma once
// The access units of a Blu-ray AC-3 or E-AC-3 PES payload, as the muxer
// writes them (one unit per packet) and `check` counts them: each frame's
// length, samples and rate from its header (ATSC A/52); and the rule that
// each packet's time follows the one before by what that one carried.

#include "common/audio_frame.h"
#include "common/clock.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace velmora::ac3_units {

struct Header {
    size_t length = 0;
    int samples = 0;
    int rate = 0;
    bool starts_unit = true; // an AC-3 frame or an independent E-AC-3 substream 0
};

// Whether the Dolby frame whose header is at d[0] (6 bytes) begins an access
// unit: every AC-3 frame does; of E-AC-3 (bsid above 10) the independent
// substream 0 does, and its dependent substreams (strmtyp 1) and the other
// independent ones (substreamid 1-7) go with it.
inline bool starts_unit(const uint8_t* d)
{
    const int strmtyp = d[2] >> 6, substreamid = (d[2] >> 3) & 7;
    return (d[5] >> 3) <= 10 || (strmtyp != 1 && substreamid == 0);
}

// The frame whose sync word 0B 77 is at d[0], when its header is whole and valid.
inline bool read_header(const uint8_t* d, size_t n, Header& h)
{
    if (n < 6 || !is_ac3_sync(d))
        return false;
    const std::optional<AudioFrame> frame = ac3_frame(d, n);
    if (!frame)
        return false;
    h = Header{frame->length, frame->samples, frame->sample_rate, starts_unit(d)};
    return true;
}

// The units that begin in a payload: 0 for dependent E-AC-3 frames alone
// (an extension packet beside its core's), -1 when the bytes are not whole
// frames; `samples`, `rate` and `bsid` of the first unit.
inline int count(const uint8_t* d, size_t n, int& samples, int& rate, int* bsid = nullptr)
{
    int units = 0;
    size_t at = 0;
    bool extension_only = false;
    samples = rate = 0;
    while (at < n) {
        Header h;
        if (!read_header(d + at, n - at, h) || h.length == 0 || h.length > n - at)
            return -1;
        if (h.starts_unit) {
            if (units == 0) {
                samples = h.samples;
                rate = h.rate;
                if (bsid)
                    *bsid = d[at + 5] >> 3;
            }
            ++units;
        } else if (units == 0 && at == 0) {
            extension_only = true;
        }
        at += h.length;
    }
    // Dependent frames before any independent one: an extension packet
    // beside its core's (0x72 beside 0x71) when it holds nothing else.
    return extension_only && units == 0 ? 0 : units == 0 ? -1 : units;
}

// Each packet's PTS comes the length of what the packet before carried after
// that one's, to within a tick of 90 kHz (the rounding of the times): the
// muxer counts the steps that do not, and `check` fails a disc for them. Fed
// the packets of one PID that carry a PTS and units of their own (not the
// extension packets that `count` gives 0), in order.
class FrameFollower {
public:
    // A packet at `pts` whose bytes `count` gave `units` (below 0: not whole
    // frames) and the `samples` and `rate` of the first: how far its PTS is
    // off the end of the packet before (90 kHz), when that is more than a
    // tick; nothing when it is on time or there is no length to follow.
    std::optional<int64_t> step_off(uint64_t pts, int units, int samples, int rate)
    {
        std::optional<int64_t> off;
        if (has_last_ && last_rate_ > 0) {
            const auto step = int64_t((pts - last_pts_) & clock::kPtsMask);
            if (const int64_t o = step - last_ticks_ / last_rate_; o > 1 || o < -1)
                off = o;
        }
        has_last_ = true;
        last_pts_ = pts;
        last_rate_ = rate;
        last_ticks_ = units > 0 ? int64_t(units) * samples * 90000 : 0;
        return off;
    }

private:
    bool has_last_ = false;
    uint64_t last_pts_ = 0;
    int64_t last_ticks_ = 0; // of the packet before: 90 kHz ticks times its rate
    int last_rate_ = 0;
};

} // namespace velmora::ac3_units
