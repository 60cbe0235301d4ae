// The readers of the check against the project's writers and hand-made bytes.

#include "check/bd_database.h"

#include "author/clip_info_clpi.h"
#include "author/playlist_mpls.h"
#include "common/error.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmora {
namespace {

using Bytes = std::vector<uint8_t>;

// Round trips of playlists and clip information: stream() makes entries that differ just in type
// and PID, the two build functions turn them into bytes, and check::read_mpls and check::read_clpi
// must give the same values back. The last test hands each reader the other kind of file, then a
// file cut short, and expects Error.
EsEntry stream(uint8_t type, uint16_t pid)
{
    EsEntry e = EsEntry::made_up(type, pid);
    e.video_format = 4;
    e.frame_rate = 4;
    return e;
}

TEST(CheckDatabase, ReadsThePlaylistAndClipItWasGiven)
{
    const std::vector<EsEntry> streams = {stream(0x1B, 0x1011), stream(0x81, 0x1100), stream(0x84, 0x1101),
                                          stream(0x90, 0x1200)};
    // The clip number 7 must come back as the five-digit name "00007". The IN time is not 0, which
    // shows that marks are kept on the same clock as IN: the second reads back with its 45000
    // still in it, not as a distance from IN.
    const Bytes mpls = build_playlist_mpls(streams, 7, 45000, 45000 + 3 * ticks_per_minute + 45000, 1,
                                           {45000, 45000 + ticks_per_minute - 500});
    const check::Playlist p = check::read_mpls(mpls);
    ASSERT_EQ(p.items.size(), 1u);
    EXPECT_EQ(p.items[0].clip, "00007");
    EXPECT_EQ(p.items[0].in_time, 45000u);
    ASSERT_EQ(p.items[0].streams.size(), 4u);
    EXPECT_EQ(p.items[0].streams[2].pid, 0x1101);
    EXPECT_EQ(p.items[0].streams[2].stream_type, 0x84);
    ASSERT_EQ(p.marks.size(), 2u);
    EXPECT_EQ(p.marks[1].time, 45000u + ticks_per_minute - 500);
    EXPECT_EQ(p.marks[1].type, 1);

    // Entry points across a coarse entry: the fine PTS and packet numbers wrap.
    const std::vector<EntryPoint> eps = {{(1u << 20) - 512, 131070, 131070 + 700},
                                         {(1u << 20) + 512, 131072 + 3, 131072 + 3},
                                         {uint64_t(1) << 32, 400000, 400000 + 7000}};
    const Bytes clpi = build_clip_info_clpi(eps, streams, 500000, 1000, 2000, 6000000);
    const check::ClipInfo c = check::read_clpi(clpi);
    EXPECT_EQ(c.ts_recording_rate, 6000000u);
    EXPECT_EQ(c.packet_count, 500000u);
    EXPECT_EQ(c.presentation_start, 1000u);
    EXPECT_EQ(c.presentation_end, 2000u);
    // No argument of the writer names this PID: it comes out as that of the first stream.
    EXPECT_EQ(c.ep_pid, 0x1011);
    ASSERT_EQ(c.streams.size(), 4u);
    EXPECT_EQ(c.streams[1].stream_type, 0x81);
    ASSERT_EQ(c.entries.size(), 3u);
    for (size_t i = 0; i < eps.size(); ++i) {
        // The low 9 bits of a PTS are not kept. These three are multiples of 512, so the mask
        // leaves them whole. In steps of 512 the first two are 2047 and 2049, on either side of
        // the wrap at 2048.
        EXPECT_EQ(c.entries[i].pts, eps[i].pts & ~uint64_t(0x1FF)) << i;
        // The first two packet numbers, 131070 and 131075, lie on either side of 2^17 = 131072, so
        // their low 17 bits fall from 131070 to 3 while the full number must still grow.
        EXPECT_EQ(c.entries[i].spn, eps[i].spn) << i;
    }
    // The third value of each entry point lies 700, 0 and 7000 packets past its packet number.
    // These give 2, 1 and 7: a class of size, not a count of packets, and a span of 0 still has
    // one.
    EXPECT_EQ(c.entries[0].i_end_position_offset, 2u);
    EXPECT_EQ(c.entries[1].i_end_position_offset, 1u);
    EXPECT_EQ(c.entries[2].i_end_position_offset, 7u);
}

// Each play item of several, read past the one before by its length, with
// its connection condition, and the marks with the items they are on.
TEST(CheckDatabase, ReadsEveryPlayItemOfAPlaylist)
{
    // Two streams against four make the play items differ in length, so the third is found only by
    // the second's own length.
    const std::vector<EsEntry> two = {stream(0x1B, 0x1011), stream(0x81, 0x1100)};
    const std::vector<EsEntry> four = {stream(0x1B, 0x1011), stream(0x81, 0x1100), stream(0x84, 0x1101),
                                       stream(0x90, 0x1200)};
    const Bytes mpls =
        build_playlist_mpls({{0, four, 1000, 91000, 1}, {3, two, 2000, 47000, 1}, {4, four, 500, 900, 5}},
                            {{0, 1000}, {1, 2000}, {2, 500}, {2, 700}});
    const check::Playlist p = check::read_mpls(mpls);
    ASSERT_EQ(p.items.size(), 3u);
    const struct {
        const char* clip;
        uint32_t in, out;
        uint8_t condition;
        size_t streams;
    } want[] = {{"00000", 1000, 91000, 1, 4}, {"00003", 2000, 47000, 1, 2}, {"00004", 500, 900, 5, 4}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(p.items[i].clip, want[i].clip);
        EXPECT_EQ(p.items[i].in_time, want[i].in);
        EXPECT_EQ(p.items[i].out_time, want[i].out);
        EXPECT_EQ(p.items[i].connection_condition, want[i].condition);
        EXPECT_EQ(p.items[i].streams.size(), want[i].streams);
    }
    ASSERT_EQ(p.marks.size(), 4u);
    // The items' times overlap: 2000 lies within both the first and the second. A mark's item must
    // therefore come from the mark itself, not from its time.
    EXPECT_EQ(p.marks[1].play_item, 1);
    EXPECT_EQ(p.marks[3].play_item, 2);
    EXPECT_EQ(p.marks[3].time, 700u);
}

TEST(CheckDatabase, RefusesWhatIsNotTheFileOrEndsEarly)
{
    const Bytes mpls = build_playlist_mpls({stream(0x1B, 0x1011)}, 0, 0, 45000, 1);
    EXPECT_THROW(check::read_clpi(mpls), Error);
    // The cut copies keep their beginning, so here the refusal must come from the missing bytes,
    // not from the kind of file.
    EXPECT_THROW(check::read_mpls(Bytes(mpls.begin(), mpls.begin() + 70)), Error);
    const Bytes clpi = build_clip_info_clpi({{0, 0}}, {stream(0x1B, 0x1011)}, 32, 0, 0);
    EXPECT_THROW(check::read_mpls(clpi), Error);
    EXPECT_THROW(check::read_clpi(Bytes(clpi.begin(), clpi.end() - 6)), Error);
}

} // namespace
} // namespace velmora
