// The scan of a stream file fed packet by packet: what it holds of the
// audio packets it takes apart, however long a damaged stream makes them.

#include "check/stream_scan.h"

#include "common/stream_type.h"
#include "support/ts_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace velmora {
namespace {

using testing::Bytes;

constexpr uint16_t kAc3 = 0x1100, kTrueHd = 0x1101;

// An AC-3 frame at 48 kHz of 1536 bytes.
Bytes ac3_frame()
{
    Bytes f(1536, 0x00);
    f[0] = 0x0B;
    f[1] = 0x77;
    f[4] = 28;
    f[5] = 8 << 3;
    return f;
}

Bytes frames(int n)
{
    Bytes b;
    for (int i = 0; i < n; ++i) {
        const Bytes f = ac3_frame();
        b.insert(b.end(), f.begin(), f.end());
    }
    return b;
}

class Feed {
public:
    explicit Feed(check::StreamScanner& scanner) : scanner_(scanner) {}

    void packet(const Bytes& p)
    {
        const uint32_t ats = clock_ & 0x3FFFFFFF;
        Bytes sp = {uint8_t(ats >> 24), uint8_t(ats >> 16), uint8_t(ats >> 8), uint8_t(ats)};
        sp.insert(sp.end(), p.begin(), p.end());
        scanner_.add_bytes(sp.data(), sp.size());
        clock_ += 864;
        most_held = std::max(most_held, scanner_.held_bytes());
    }
    // All of a PES packet, or its first transport packet only.
    void pes(uint16_t pid, const Bytes& pes, bool first_only = false)
    {
        for (const Bytes& p : testing::packetize_pes(pid, pes, cc_[pid == kAc3])) {
            packet(p);
            if (first_only)
                return;
        }
    }

    size_t most_held = 0;

private:
    check::StreamScanner& scanner_;
    uint32_t clock_ = 0;
    uint8_t cc_[2] = {};
};

check::ScanTargets audio_targets()
{
    check::ScanTargets targets;
    targets.audio = {{kAc3, stream_type::audio_ac3}, {kTrueHd, stream_type::audio_truhd}};
    return targets;
}

TEST(StreamScan, AudioThatLosesItsStartFlagsHoldsNoMoreThanAPacketsStart)
{
    check::StreamScanner scanner(audio_targets());
    Feed feed(scanner);
    // Each PID's PES begins, and then 16 MiB of packets of each come with
    // no start flag: as far as the scan can tell, two endless packets.
    feed.pes(kAc3, testing::make_pes(0xBD, 90000, frames(1), 0), true);
    feed.pes(kTrueHd, testing::make_pes(0xBD, 90000, frames(1), 0), true);
    for (int i = 0; i < (16 << 20) / 184; ++i)
        for (const uint16_t pid : {kAc3, kTrueHd}) {
            testing::PacketSpec s;
            s.pid = pid;
            s.continuity = uint8_t(i + 1);
            s.payload = Bytes(184, 0x5A);
            feed.packet(testing::make_packet(s));
        }
    // Then one whole frame on each.
    feed.pes(kAc3, testing::make_pes(0xBD, 93000, frames(1)));
    Bytes major_sync(100, 0x00);
    major_sync[4] = 0xF8;
    major_sync[5] = 0x72;
    feed.pes(kTrueHd, testing::make_pes(0xBD, 93000, major_sync));
    EXPECT_LE(feed.most_held, size_t(70000));

    const check::StreamScan s = scanner.finish();
    ASSERT_EQ(s.audio.size(), 2u);
    const check::AudioCheck& ac3 = s.audio[0];
    EXPECT_EQ(ac3.packets, 2u);
    EXPECT_EQ(ac3.packets_not_one_unit, 1u);
    EXPECT_EQ(ac3.first_not_one_unit, 0u);
    EXPECT_EQ(ac3.frames, 1u);
    const check::AudioCheck& truehd = s.audio[1];
    EXPECT_EQ(truehd.packets, 2u);
    EXPECT_EQ(truehd.ac3_packets, 1u);
}

TEST(StreamScan, AnAc3PacketBeyondWhatIsGatheredHoldsNoOneFrame)
{
    // 40 frames (60 KiB) are counted; 50 (75 KiB) are more than the scan
    // gathers: not one frame, whatever they hold, and no length that the
    // next packet's time is held to.
    check::StreamScanner scanner(audio_targets());
    Feed feed(scanner);
    feed.pes(kAc3, testing::make_pes(0xBD, 90000, frames(40), 0));
    feed.pes(kAc3, testing::make_pes(0xBD, 90000 + 40 * 2880, frames(50), 0));
    feed.pes(kAc3, testing::make_pes(0xBD, 90000 + 90 * 2880, frames(1)));
    const check::StreamScan s = scanner.finish();
    const check::AudioCheck& ac3 = s.audio[0];
    EXPECT_EQ(ac3.packets, 3u);
    EXPECT_EQ(ac3.frames, 41u);
    EXPECT_EQ(ac3.most_units, 40u);
    EXPECT_EQ(ac3.packets_not_one_unit, 2u);
    EXPECT_EQ(ac3.steps_off, 0u);
}

} // namespace
} // namespace velmora
