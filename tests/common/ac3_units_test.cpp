// The access units of a Blu-ray AC-3 / E-AC-3 payload, as the muxer's verdict and `check` count them.

#include "common/ac3_units.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace velmora {
namespace {

using Bytes = std::vector<uint8_t>;

// An AC-3 frame at 48 kHz of frmsizecod 28 (1536 bytes) or at 44.1 kHz of
// frmsizecod 26 or 27 (1392 or 1394 bytes), or an E-AC-3 frame at 48 kHz.
Bytes ac3(bool eac3 = false, bool dependent = false, int fscod = 0, int frmsizecod = 28, int bsid = 8)
{
    const size_t length = eac3 ? 1400 : fscod == 1 ? 2 * (frmsizecod == 27 ? 697 : 696) : 1536;
    Bytes f(length, 0x00);
    f[0] = 0x0B;
    f[1] = 0x77;
    if (eac3) {
        const int frmsiz = 1400 / 2 - 1;
        f[2] = uint8_t((dependent ? 0x40 : 0x00) | (frmsiz >> 8));
        f[3] = uint8_t(frmsiz);
        f[4] = 0x30; // 48 kHz, six blocks
        f[5] = 16 << 3;
    } else {
        f[4] = uint8_t(fscod << 6 | frmsizecod);
        f[5] = uint8_t(bsid << 3);
    }
    return f;
}

TEST(Ac3Units, CountsAccessUnitsNotFrames)
{
    struct Case {
        const char* what;
        std::vector<Bytes> frames;
        int units;
        int rate = 48000;
    };
    const Bytes frame = ac3();
    const Case cases[] = {
        {"one AC-3 frame", {ac3()}, 1},
        {"two AC-3 frames", {ac3(), ac3()}, 2},
        {"E-AC-3 with its dependent frame", {ac3(true), ac3(true, true)}, 1},
        {"two E-AC-3 units", {ac3(true), ac3(true, true), ac3(true), ac3(true, true)}, 2},
        {"an extension packet: a dependent frame alone", {ac3(true, true)}, 0},
        {"nothing", {}, -1},
        {"a frame and a part", {frame, Bytes(frame.begin(), frame.begin() + 100)}, -1},
        // At 44.1 kHz an odd frmsizecod adds a word: the lengths come from the table.
        {"44.1 kHz frames of both lengths", {ac3(false, false, 1, 26), ac3(false, false, 1, 27)}, 2, 44100},
        {"a frame one word short", {Bytes(frame.begin(), frame.end() - 2)}, -1},
        // bsid 9 and 10 are no AC-3 that ATSC A/52 defines.
        {"AC-3 of bsid 9", {ac3(false, false, 0, 28, 9)}, -1},
    };
    for (const Case& c : cases) {
        Bytes b;
        for (const Bytes& f : c.frames)
            b.insert(b.end(), f.begin(), f.end());
        int samples = 0, rate = 0;
        EXPECT_EQ(ac3_units::count(b.data(), b.size(), samples, rate), c.units) << c.what;
        if (c.units > 0) {
            EXPECT_EQ(samples, 1536) << c.what;
            EXPECT_EQ(rate, c.rate) << c.what;
        }
    }
}

TEST(Ac3Units, EachPacketFollowsWhatThePacketBeforeCarried)
{
    // 1536 samples at 48 kHz last 2880 ticks of 90 kHz; at 44.1 kHz, 3134.69.
    struct Packet {
        uint64_t pts;
        int units;
        int rate;
        std::optional<int64_t> off;
    };
    struct Case {
        const char* what;
        std::vector<Packet> packets;
    };
    const Case cases[] = {
        {"frames in step, within a tick", {{1000, 1, 48000, {}}, {3880, 1, 48000, {}}, {6761, 1, 48000, {}}}},
        {"two ticks late", {{1000, 1, 48000, {}}, {3882, 1, 48000, 2}}},
        {"a frame early", {{1000, 1, 48000, {}}, {1000, 1, 48000, -2880}}},
        {"after two frames, two frames on", {{1000, 2, 48000, {}}, {6760, 1, 48000, {}}}},
        {"44.1 kHz, rounded down", {{1000, 1, 44100, {}}, {4134, 1, 44100, {}}, {7271, 1, 44100, 3}}},
        {"across the wrap of the clock", {{(uint64_t(1) << 33) - 1000, 1, 48000, {}}, {1880, 1, 48000, {}}}},
        // Bytes that are not whole frames give no length: the next step is off by all of it.
        {"after bytes that are not whole frames", {{1000, -1, 48000, {}}, {3880, 1, 48000, 2880}}},
        {"after a packet of no known rate", {{1000, -1, 0, {}}, {9000, 1, 48000, {}}}},
    };
    for (const Case& c : cases) {
        ac3_units::FrameFollower follower;
        for (size_t i = 0; i < c.packets.size(); ++i) {
            const Packet& p = c.packets[i];
            EXPECT_EQ(follower.step_off(p.pts, p.units, 1536, p.rate), p.off) << c.what << ", packet " << i;
        }
    }
}

} // namespace
} // namespace velmora
