#pragma once
// The access units of a Blu-ray AC-3 or E-AC-3 PES payload, as the muxer
// writes them (one unit per packet) and `check` counts them: each frame's
// length, samples and rate from its header (ATSC A/52).

#include <cstddef>
#include <cstdint>

namespace velmora::ac3_units {

// AC-3 bit rates in kbit/s by frmsizecod / 2 (ATSC A/52 Table 5.18).
inline constexpr int kAc3Kbps[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};

struct Header {
    size_t length = 0;
    int samples = 0;
    int rate = 0;
    bool starts_unit = true; // an AC-3 frame or an independent E-AC-3 substream 0
};

// The frame whose sync word 0B 77 is at d[0], when its header is whole and valid.
inline bool read_header(const uint8_t* d, size_t n, Header& h)
{
    if (n < 6 || d[0] != 0x0B || d[1] != 0x77)
        return false;
    const int bsid = d[5] >> 3;
    if (bsid <= 10) {
        const int fscod = d[4] >> 6, code = d[4] & 0x3F;
        if (fscod == 3 || code >= 38)
            return false;
        const int kbps = kAc3Kbps[code / 2];
        static constexpr int kRates[3] = {48000, 44100, 32000};
        // Words of 16 bits: 1536 samples at the rate; 44.1 kHz pads odd codes by one word.
        const int words = fscod == 0 ? kbps * 2 : fscod == 2 ? kbps * 3 : kbps * 960 / 441 + (code & 1);
        h = Header{size_t(words) * 2, 1536, kRates[fscod], true};
        return true;
    }
    if (bsid > 16)
        return false;
    const int strmtyp = d[2] >> 6, substream = (d[2] >> 3) & 7;
    const size_t length = (size_t((d[2] & 7) << 8 | d[3]) + 1) * 2;
    const int fscod = d[4] >> 6, code2 = (d[4] >> 4) & 3;
    int rate = 0, blocks = 6;
    if (fscod == 3) {
        static constexpr int kHalf[3] = {24000, 22050, 16000};
        if (code2 == 3)
            return false;
        rate = kHalf[code2];
    } else {
        static constexpr int kRates[3] = {48000, 44100, 32000};
        static constexpr int kBlocks[4] = {1, 2, 3, 6};
        rate = kRates[fscod];
        blocks = kBlocks[code2];
    }
    h = Header{length, blocks * 256, rate, strmtyp != 1 && substream == 0};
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

} // namespace velmora::ac3_units
