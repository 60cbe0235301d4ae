#include "author/arrival/arrival_scheduler.h"
#include "author/arrival/presentation_check.h"

#include "author/ts_tables.h"
#include "common/bytes.h"
#include "common/stream_type.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace velmora;
using namespace velmora::arrival;

namespace {

constexpr int64_t kSecond = kClockRate;
constexpr int64_t kMs = kClockRate / 1000;

// Keeps every placed packet: its arrival (unwrapped) and its PID.
struct Sink : PacketSink {
    std::vector<uint8_t> bytes;
    uint8_t* add_packets(size_t count) override
    {
        const size_t at = bytes.size();
        bytes.resize(at + count * 192);
        return bytes.data() + at;
    }
    size_t size() const { return bytes.size() / 192; }
    uint16_t pid(size_t k) const { return uint16_t(((bytes[k * 192 + 5] & 0x1F) << 8) | bytes[k * 192 + 6]); }
    std::vector<int64_t> arrivals() const
    {
        std::vector<int64_t> out;
        int64_t base = 0;
        uint32_t last = 0;
        for (size_t k = 0; k < size(); ++k) {
            const uint32_t ats = bytes::be32(&bytes[k * 192]) & 0x3FFFFFFF;
            if (k > 0 && ats < last)
                base += int64_t(1) << 30;
            last = ats;
            out.push_back(base + ats);
        }
        return out;
    }
};

struct AccessUnit {
    int stream;
    size_t bytes;
    int64_t decode;
};

struct Placed {
    uint32_t first = 0, last = 0;
};

struct Schedule {
    Sink sink;
    std::vector<Placed> placed;
    Verdict verdict;
    std::vector<int64_t> arrivals;
};

// Schedules the access units in the order given (video on 0x1011, audio
// on 0x1100, graphics on 0x1200), each a PES packet of its size, and finishes.
Schedule schedule(const std::vector<AccessUnit>& units)
{
    Schedule r;
    TransportPacket table{};
    table[0] = 0x47;
    Scheduler s(r.sink, table, table, table);
    s.add_stream(0x1011, Scheduler::Kind::video, buffer_model_for(stream_type::video_h264));
    s.add_stream(0x1100, Scheduler::Kind::audio, buffer_model_for(stream_type::audio_ac3));
    s.add_stream(0x1200, Scheduler::Kind::graphics, buffer_model_for(stream_type::sub_pg));
    r.placed.resize(units.size());
    s.on_placed = [&](int32_t tag, uint32_t first, uint32_t last) { r.placed[size_t(tag)] = Placed{first, last}; };
    for (size_t i = 0; i < units.size(); ++i)
        s.push(units[i].stream, std::vector<uint8_t>(units[i].bytes, 0x5A), units[i].decode, false, int32_t(i));
    s.finish();
    r.verdict = s.verdict();
    r.arrivals = r.sink.arrivals();
    EXPECT_EQ(s.packets(), r.sink.size());
    return r;
}

// What holds for every schedule: the channel's rate, the clock references
// and tables, whole 32-packet units.
void expect_the_channels_rules(const Schedule& r)
{
    const Sink& sink = r.sink;
    ASSERT_GT(sink.size(), 0u);
    EXPECT_EQ(sink.size() % 32, 0u);
    int64_t last_pcr = -1, last_pat = -1;
    for (size_t k = 0; k < sink.size(); ++k) {
        if (k > 0) {
            ASSERT_GE(r.arrivals[k] - r.arrivals[k - 1], kSlot) << "packet " << k;
        }
        if (sink.pid(k) == 0x1001) {
            if (last_pcr >= 0) {
                EXPECT_LE(r.arrivals[k] - last_pcr, 40 * kMs + kSlot) << "packet " << k;
            }
            last_pcr = r.arrivals[k];
        }
        if (sink.pid(k) == 0x0000) {
            if (last_pat >= 0) {
                EXPECT_LE(r.arrivals[k] - last_pat, 100 * kMs) << "packet " << k;
            }
            last_pat = r.arrivals[k];
        }
    }
    EXPECT_LE(r.arrivals.back() - last_pat, 100 * kMs) << "the tables reach the end";
}

// Every unit wholly in by its decode time, none of it a second early.
void expect_in_time(const Schedule& r, const std::vector<AccessUnit>& units)
{
    for (size_t i = 0; i < units.size(); ++i) {
        const Placed& p = r.placed[i];
        EXPECT_LE(r.arrivals[p.last], units[i].decode) << "unit " << i << " late";
        EXPECT_GE(r.arrivals[p.first], units[i].decode - kSecond) << "unit " << i << " early";
    }
    EXPECT_EQ(r.verdict.late_video.count + r.verdict.late_audio.count, 0u);
    EXPECT_EQ(r.verdict.early.count, 0u);
    EXPECT_TRUE(r.verdict.stretches.empty());
}

// No buffer of the decoder holds more than its model's size: each unit's
// bytes come in with its packets and leave at its decode time.
void expect_buffers_kept(const Schedule& r, const std::vector<AccessUnit>& units)
{
    const uint16_t pids[] = {0x1011, 0x1100};
    const int64_t sizes[] = {buffer_model_for(stream_type::video_h264).size,
                             buffer_model_for(stream_type::audio_ac3).size};
    for (int stream = 0; stream < 2; ++stream) {
        std::vector<std::pair<int64_t, int64_t>> changes; // time, bytes (removals sort first)
        for (size_t i = 0; i < units.size(); ++i) {
            if (units[i].stream != stream)
                continue;
            int64_t left = int64_t(units[i].bytes);
            for (uint32_t k = r.placed[i].first; k <= r.placed[i].last; ++k)
                if (r.sink.pid(k) == pids[stream]) {
                    changes.emplace_back(r.arrivals[k], std::min<int64_t>(184, left));
                    left -= 184;
                }
            changes.emplace_back(units[i].decode, -int64_t(units[i].bytes));
        }
        std::sort(changes.begin(), changes.end());
        int64_t held = 0, most = 0;
        for (const auto& [at, bytes] : changes) {
            held += bytes;
            most = std::max(most, held);
        }
        EXPECT_LE(most, sizes[stream]) << "stream " << stream;
    }
}

// Video at `fps` with `frame` bytes a picture (an I picture of `first` bytes
// every `gop`), AC-3 frames of 1792 bytes every 32 ms beside it, from `start`;
// the audio of a time is handed over `audio_later` after the video of it.
std::vector<AccessUnit> title(double seconds, int64_t start, size_t first, size_t frame, int gop = 25,
                              int64_t audio_later = 0)
{
    std::vector<AccessUnit> units;
    const int64_t picture = kSecond / 25;
    const int64_t audio = 32 * kMs;
    int64_t next_audio = start;
    const auto pictures = int(seconds * 25);
    for (int i = 0; i < pictures; ++i) {
        const int64_t t = start + i * picture;
        units.push_back({0, i % gop == 0 ? first : frame, t});
        while (next_audio + audio_later <= t) {
            units.push_back({1, 1792, next_audio});
            next_audio += audio;
        }
    }
    return units;
}

} // namespace

TEST(ArrivalScheduler, AnOrdinaryTitleArrivesInTimeAt48Mbit)
{
    // 8 Mbit/s video and 448 kbit/s audio, the audio handed over up to 0.8 s
    // after the video of its time (as some multiplexers interleave).
    for (int64_t later : {int64_t(0), 800 * kMs}) {
        SCOPED_TRACE(later);
        const auto units = title(6, 10 * kSecond, 150000, 36000, 25, later);
        const Schedule r = schedule(units);
        expect_the_channels_rules(r);
        expect_in_time(r, units);
        expect_buffers_kept(r, units);
        // The clock starts the default half second before the first decode time.
        EXPECT_NEAR(double(r.arrivals[0]), double(10 * kSecond - kDefaultLead), double(10 * kMs));
    }
}

TEST(ArrivalScheduler, AFirstGopLargerThanTheDefaultLeadStartsTheClockEarlier)
{
    // 3.4 MB of I picture and 60 kB pictures after it: 0.6 s at 48 Mbit/s.
    const auto units = title(4, 10 * kSecond, 3400000, 60000, 100);
    const Schedule r = schedule(units);
    expect_the_channels_rules(r);
    expect_in_time(r, units);
    EXPECT_LT(r.arrivals[0], 10 * kSecond - kDefaultLead - 50 * kMs);
    EXPECT_GE(r.arrivals[0], 10 * kSecond - kReleaseLead);
}

TEST(ArrivalScheduler, ABurstLongerThanTheBuffersHoldIsOneStretch)
{
    // Three seconds of 80 Mbit/s in a title of 5 Mbit/s: packets keep the
    // channel's rate, the pictures come late, and one line says where.
    auto units = title(10, 10 * kSecond, 100000, 25000);
    for (AccessUnit& u : units)
        if (u.stream == 0 && u.decode >= 13 * kSecond && u.decode < 16 * kSecond)
            u.bytes = 400000;
    const Schedule r = schedule(units);
    expect_the_channels_rules(r);
    expect_buffers_kept(r, units);
    EXPECT_GT(r.verdict.late_video.count, 10u);
    EXPECT_EQ(r.verdict.late_audio.count, 0u) << "the audio, in time, goes before late pictures";
    EXPECT_GE(r.verdict.late_video.first_at, 13 * kSecond);
    ASSERT_EQ(r.verdict.stretches.size(), 1u);
    EXPECT_EQ(r.verdict.stretches[0].rfind("from ", 0), 0u) << r.verdict.stretches[0];
    EXPECT_NE(r.verdict.stretches[0].find("a standalone player may stutter or refuse the title"), std::string::npos);
    EXPECT_EQ(r.verdict.early.count, 0u);
    // Past the burst the title catches up: its last pictures are in time.
    const Placed& last = r.placed.back();
    EXPECT_LE(r.arrivals[last.last], units.back().decode);
}

TEST(ArrivalScheduler, DecodeTimesThatJumpAreFollowed)
{
    struct Case {
        const char* what;
        int64_t jump;
    };
    for (const Case& c : {Case{"a pause of 20 s", 20 * kSecond}, Case{"a second", kSecond}}) {
        SCOPED_TRACE(c.what);
        auto units = title(3, 10 * kSecond, 120000, 30000);
        auto after = title(3, units.back().decode + c.jump, 120000, 30000);
        units.insert(units.end(), after.begin(), after.end());
        const Schedule r = schedule(units);
        expect_the_channels_rules(r); // clock references and tables go on through the pause
        expect_in_time(r, units);
    }
}

TEST(ArrivalScheduler, ADamagedDecodeTimeMovesNoOtherPicture)
{
    // One picture's time 3 hours on (a flipped bit): the pictures around it
    // keep their times, it goes out in its place, and only it is off.
    auto units = title(4, 10 * kSecond, 120000, 30000);
    size_t damaged = 0;
    for (size_t i = 0; i < units.size(); ++i)
        if (units[i].stream == 0 && units[i].decode == 12 * kSecond)
            damaged = i;
    units[damaged].decode += 3 * 3600 * kSecond;
    const Schedule r = schedule(units);
    expect_the_channels_rules(r);
    EXPECT_LT(r.arrivals.back(), 16 * kSecond) << "no hours of clock references for one time";
    size_t before = damaged - 1;
    while (units[before].stream != 0)
        --before;
    EXPECT_GT(r.placed[damaged].first, r.placed[before].last) << "in its place among the pictures";
    EXPECT_EQ(r.verdict.early.count, 1u);
    for (size_t i = 0; i < units.size(); ++i)
        if (i != damaged) {
            EXPECT_LE(r.arrivals[r.placed[i].last], units[i].decode) << i;
        }
}

TEST(ArrivalScheduler, ADisplaySetSentAheadOfAnEarlierOneIsNotAFault)
{
    // A subtitle file's segments out of order (the second due first): the
    // first goes out with the second, seconds ahead of its own time, which a
    // player's graphics buffer holds (check allows it too).
    auto units = title(8, 5 * kSecond, 120000, 30000);
    units.insert(units.begin() + 40, AccessUnit{2, 3000, 9 * kSecond});
    units.insert(units.begin() + 41, AccessUnit{2, 3000, 6 * kSecond});
    const Schedule r = schedule(units);
    expect_the_channels_rules(r);
    EXPECT_EQ(r.verdict.early.count, 0u);
    EXPECT_EQ(r.verdict.late_graphics.count, 0u);
    EXPECT_LT(r.arrivals[r.placed[40].first], 9 * kSecond - kSecond) << "the first set really went ahead";
}

TEST(ArrivalScheduler, TheEndOfInputIsPlacedInTime)
{
    // Few pictures, fewer than the look-ahead: all are placed at the end,
    // in time, and the file is padded to whole units.
    for (double seconds : {0.04, 0.5, 1.0}) {
        SCOPED_TRACE(seconds);
        const auto units = title(seconds, 5 * kSecond, 200000, 40000);
        const Schedule r = schedule(units);
        expect_the_channels_rules(r);
        expect_in_time(r, units);
    }
}

TEST(PresentationCheck, StepsOnTheGridOfTheRateTheClipCannotNameAreNotOff)
{
    struct Case {
        const char* what;
        int64_t step;   // 90 kHz between pictures
        double unnamed; // the clip's unnamed rate's frame, 0 for none
        uint64_t off;
    };
    const Case cases[] = {
        {"29.97 on its grid", 3003, 3000, 0},
        {"30.000 in a clip called 29.97", 3000, 3000, 0},
        {"30.000 where the clip names a rate of its own", 3000, 0, 59},
        {"23.976 at millisecond precision", 3780, 0, 59},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PresentationCheck check;
        check.set_frame(c.unnamed > 0 ? 3003 : (c.step == 3780 ? 90000.0 * 1001 / 24000 : 3003), c.unnamed);
        for (int i = 0; i < 60; ++i)
            check.add(uint64_t(90000 + i * c.step), uint64_t(90000 + i * c.step - 3003));
        check.finish();
        EXPECT_EQ(check.off_grid().count, c.off);
        EXPECT_EQ(check.before_decode().count, 0u);
        EXPECT_EQ(check.decode_back().count, 0u);
    }
}
