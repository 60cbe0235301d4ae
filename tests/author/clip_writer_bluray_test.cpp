// A hand-built BDMV tree, written with the database writers over a minimal
// stream file, read back by libbluray: the library players build on says
// whether the files describe a disc it can play.

#include <gtest/gtest.h>

#include <libbluray/bluray.h>
#include <libbluray/clpi_data.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "author/clip_writer.h"
#include "author/index_bdmv.h"
#include "author/movie_object_bdmv.h"

#include <unistd.h>

namespace velmora {
namespace {

namespace fs = std::filesystem;

EsEntry stream(uint8_t type, uint16_t pid, int format_or_presentation, int rate_or_frequency)
{
    EsEntry e = EsEntry::made_up(type, pid);
    e.video_format = e.audio_presentation = format_or_presentation;
    e.frame_rate = e.sampling_frequency = rate_or_frequency;
    e.aspect_ratio = aspect_ratio::a16_9;
    return e;
}

// Source packets of null transport packets with rising arrival time stamps:
// enough for libbluray to read the clip through the playlist.
void write_m2ts(const fs::path& path, uint32_t packets)
{
    // Each source packet is 192 bytes: a 4-byte arrival time, a 4-byte transport header with the
    // null PID 0x1FFF, and 184 bytes of filling.
    std::ofstream out(path, std::ios::binary);
    for (uint32_t i = 0; i < packets; ++i) {
        // The arrival time has 30 bits; the mask keeps the two bits above it zero.
        const uint32_t ats = (i * 2000) & 0x3FFFFFFF;
        const char head[8] = {
            char(ats >> 24), char(ats >> 16), char(ats >> 8), char(ats), 0x47, 0x1F, char(0xFF), 0x10};
        out.write(head, sizeof head);
        out.write(std::string(184, char(0xFF)).data(), 184);
    }
}

// Starting far from zero shows whether times are taken relative to the title where they should be.
// Halved to 45 kHz it is 900000000, which still fits a 32-bit field.
constexpr uint64_t clock_start = 20000ull * 90000; // a recording whose clock starts at 20000 s
// 721 GOPs of 2 packets need 1442; 1472 is the next multiple of 32, so the stream is 46 whole
// aligned units of 6144 bytes.
constexpr uint32_t title0_packets = 1472;
// One second past 12 minutes, so the third 5-minute chapter is a short one.
constexpr uint32_t title0_seconds = 721; // 12 min 1 s
constexpr uint32_t title1_seconds = 150;

// Builds a fresh three-title disc for each test and deletes it afterwards. The process id in the
// folder name keeps test processes running side by side out of each other's trees.
struct BlurayTree : ::testing::Test {
    fs::path root = fs::path(::testing::TempDir()) / ("velmora_bluray_tree_" + std::to_string(::getpid()));

    void SetUp() override
    {
        // A run that was cut short may have left a tree under the same name.
        fs::remove_all(root);
        for (const char* d :
             {"BDMV/AUXDATA", "BDMV/BACKUP/BDJO", "BDMV/BACKUP/CLIPINF", "BDMV/BACKUP/PLAYLIST", "BDMV/BDJO",
              "BDMV/CLIPINF", "BDMV/JAR", "BDMV/META", "BDMV/PLAYLIST", "BDMV/STREAM", "CERTIFICATE/BACKUP"})
            fs::create_directories(root / d);
        // The 3 here and in the movie objects has to match the number of titles written below.
        write_index_bdmv(root / "BDMV/index.bdmv", 3);
        write_movie_object_bdmv(root / "BDMV/MovieObject.bdmv", 3);

        // Title 0: AVC 1080i and two AC-3 streams, a GOP a second, 5-minute chapters.
        std::vector<EntryPoint> eps;
        // GOP s starts at packet 2 * s, which lets the seek test work out the expected position
        // from the second alone.
        for (uint32_t s = 0; s < title0_seconds; ++s)
            eps.push_back({clock_start + uint64_t(s) * 90000, 2 * s});
        const std::vector<EsEntry> streams = {
            stream(0x1B, 0x1011, video_format::i1080, frame_rate::r29_97),
            stream(0x81, 0x1100, audio_presentation::multi_channel, sampling_frequency::f48k),
            stream(0x81, 0x1101, audio_presentation::stereo, sampling_frequency::f48k),
        };
        // The arguments after the root are the chapter length in minutes and the title number,
        // which also names the files. Only the end time is given, so the start comes from the
        // first entry point.
        ClipWriter(root, 5, 0)
            .write_clip_and_playlist(eps, streams, title0_packets,
                                     {.end_pts = clock_start + uint64_t(title0_seconds) * 90000});
        // The packet count must equal the one given to the clip information, which the read test
        // compares with the bytes delivered.
        write_m2ts(root / "BDMV/STREAM/00000.m2ts", title0_packets);

        // Title 1: audio only, its range from the audio, 1-minute chapters.
        ClipWriter(root, 1, 1)
            .write_clip_and_playlist({}, {stream(0x81, 0x1100, audio_presentation::stereo, sampling_frequency::f48k)},
                                     32, {.start_pts = 90000, .end_pts = 90000 + uint64_t(title1_seconds) * 90000});
        write_m2ts(root / "BDMV/STREAM/00001.m2ts", 32);

        // Title 2: a GOP every 12 s, longer than the 11.65 s the fine time spans.
        std::vector<EntryPoint> long_gops;
        // 12 s is 1080000 ticks, more than the 2^20 = 1048576 a fine time can tell apart, so each
        // GOP needs a coarse entry of its own.
        for (uint32_t g = 0; g < 10; ++g)
            long_gops.push_back({clock_start + uint64_t(g) * 12 * 90000, 3 * g});
        ClipWriter(root, 5, 2)
            .write_clip_and_playlist(long_gops, {streams[0]}, 32, {.end_pts = clock_start + 120 * 90000});
        write_m2ts(root / "BDMV/STREAM/00002.m2ts", 32);
    }
    void TearDown() override { fs::remove_all(root); }
};

using Bluray = std::unique_ptr<BLURAY, decltype(&bd_close)>;
using TitleInfo = std::unique_ptr<BLURAY_TITLE_INFO, decltype(&bd_free_title_info)>;

// Checks the index and movie objects: libbluray has to recognise the disc, find First Play and the
// top menu, and list three HDMV titles.
TEST_F(BlurayTree, LibblurayOpensTheDiscWithEveryTitle)
{
    Bluray bd(bd_open(root.c_str(), nullptr), &bd_close);
    ASSERT_TRUE(bd);
    const BLURAY_DISC_INFO* disc = bd_get_disc_info(bd.get());
    ASSERT_TRUE(disc);
    EXPECT_TRUE(disc->bluray_detected);
    EXPECT_TRUE(disc->first_play_supported);
    EXPECT_TRUE(disc->top_menu_supported);
    ASSERT_EQ(disc->num_titles, 3u);
    EXPECT_EQ(disc->num_hdmv_titles, 3u);
    // Entry 0 of libbluray's title array is the top menu, so title i is at i + 1 and must refer to
    // movie object i.
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(disc->titles[i + 1]->id_ref, i);
    EXPECT_EQ(bd_get_titles(bd.get(), TITLES_ALL, 0), 3u);
}

TEST_F(BlurayTree, PlaylistsCarryDurationChaptersAndStreams)
{
    Bluray bd(bd_open(root.c_str(), nullptr), &bd_close);
    ASSERT_TRUE(bd);
    ASSERT_EQ(bd_get_titles(bd.get(), TITLES_ALL, 0), 3u);

    TitleInfo t0(bd_get_playlist_info(bd.get(), 0, 0), &bd_free_title_info);
    ASSERT_TRUE(t0);
    EXPECT_EQ(t0->duration, uint64_t(title0_seconds) * 90000);
    EXPECT_EQ(t0->chapter_count, 3u); // ceil(721 s / 300 s)
    ASSERT_EQ(t0->clip_count, 1u);
    const BLURAY_CLIP_INFO& clip = t0->clips[0];
    // The clip keeps the clock of the stream, while the chapter starts below count from the
    // beginning of the title.
    EXPECT_EQ(clip.in_time, clock_start);
    ASSERT_EQ(clip.video_stream_count, 1);
    EXPECT_EQ(clip.video_streams[0].coding_type, BLURAY_STREAM_TYPE_VIDEO_H264);
    EXPECT_EQ(clip.video_streams[0].format, BLURAY_VIDEO_FORMAT_1080I);
    EXPECT_EQ(clip.video_streams[0].rate, BLURAY_VIDEO_RATE_30000_1001);
    EXPECT_EQ(clip.video_streams[0].pid, 0x1011);
    ASSERT_EQ(clip.audio_stream_count, 2);
    const uint8_t formats[] = {BLURAY_AUDIO_FORMAT_MULTI_CHAN, BLURAY_AUDIO_FORMAT_STEREO};
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(clip.audio_streams[k].coding_type, BLURAY_STREAM_TYPE_AUDIO_AC3);
        EXPECT_EQ(clip.audio_streams[k].format, formats[k]);
        EXPECT_EQ(clip.audio_streams[k].rate, BLURAY_AUDIO_RATE_48);
        // The streams were made without a language, so the written default must come back.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(clip.audio_streams[k].lang)), "eng");
    }
    EXPECT_EQ(t0->chapters[1].start, 300u * 90000);
    EXPECT_EQ(t0->chapters[2].start, 600u * 90000);

    // Without video there are no entry points, and the duration can only come from the start and
    // end times that were passed in.
    TitleInfo t1(bd_get_playlist_info(bd.get(), 1, 0), &bd_free_title_info);
    ASSERT_TRUE(t1);
    EXPECT_EQ(t1->duration, uint64_t(title1_seconds) * 90000);
    EXPECT_EQ(t1->chapter_count, 3u); // ceil(150 s / 60 s)
    EXPECT_EQ(t1->clips[0].video_stream_count, 0);
    EXPECT_EQ(t1->clips[0].audio_stream_count, 1);
}

TEST_F(BlurayTree, ClipInformationAndTheStreamReadThroughThePlaylist)
{
    // Parses the file on its own, so an error in the clip information shows up apart from one in
    // the playlist.
    std::unique_ptr<CLPI_CL, decltype(&bd_free_clpi)> cl(bd_read_clpi((root / "BDMV/CLIPINF/00000.clpi").c_str()),
                                                         &bd_free_clpi);
    ASSERT_TRUE(cl);
    EXPECT_EQ(cl->clip.num_source_packets, title0_packets);
    ASSERT_EQ(cl->sequence.num_atc_seq, 1);
    const CLPI_STC_SEQ& stc = cl->sequence.atc_seq[0].stc_seq[0];
    EXPECT_EQ(stc.pcr_pid, 0x1001);
    // The file stores 45 kHz times, half the 90 kHz values used for the input.
    EXPECT_EQ(stc.presentation_start_time, uint32_t(clock_start / 2));
    EXPECT_EQ(stc.presentation_end_time, uint32_t(clock_start / 2) + title0_seconds * 45000);
    ASSERT_EQ(cl->program.num_prog, 1);
    EXPECT_EQ(cl->program.progs[0].num_streams, 3);
    // Only the video stream gets an entry-point map, although the program lists three streams.
    ASSERT_EQ(cl->cpi.num_stream_pid, 1);
    const CLPI_EP_MAP_ENTRY& ep = cl->cpi.entry[0];
    EXPECT_EQ(ep.pid, 0x1011);
    EXPECT_EQ(ep.num_ep_fine, int(title0_seconds));
    // A coarse entry wherever the PTS bits above the fine time change (every 11.65 s).
    const auto last_pts = clock_start + uint64_t(title0_seconds - 1) * 90000;
    // Packet numbers stay below 2^17, so only the time forces new coarse entries: 1778 - 1716 + 1
    // = 63.
    EXPECT_EQ(ep.num_ep_coarse, int((last_pts >> 20) - (clock_start >> 20) + 1));

    Bluray bd(bd_open(root.c_str(), nullptr), &bd_close);
    ASSERT_TRUE(bd);
    ASSERT_EQ(bd_get_titles(bd.get(), TITLES_ALL, 0), 3u);
    ASSERT_EQ(bd_select_playlist(bd.get(), 0), 1);
    std::vector<unsigned char> buf(6144 * 4);
    uint64_t total = 0;
    // bd_read returns 0 at the end and a negative number on failure. Both end the loop, so it is
    // the total below that reveals an early stop.
    for (int n; (n = bd_read(bd.get(), buf.data(), int(buf.size()))) > 0;)
        total += uint64_t(n);
    EXPECT_EQ(total, uint64_t(title0_packets) * 192);

    // Seeking goes through the entry-point map: second s starts at packet 2 s.
    for (uint32_t s : {0u, 1u, 299u, 300u, 613u, 720u}) {
        SCOPED_TRACE(s);
        EXPECT_EQ(bd_seek_time(bd.get(), uint64_t(s) * 90000), int64_t(2 * s) * 192);
    }

    // GOPs further apart than the fine time spans still seek to their own packet.
    ASSERT_EQ(bd_select_playlist(bd.get(), 2), 1);
    // GOP 9 lies at 108 s and packet 27. If the coarse entries were wrong, times 2^20 ticks apart
    // would be confused and the seek would land on another GOP.
    for (uint32_t g : {1u, 4u, 9u}) {
        SCOPED_TRACE(g);
        EXPECT_EQ(bd_seek_time(bd.get(), uint64_t(g) * 12 * 90000), int64_t(3 * g) * 192);
    }
}

} // namespace
} // namespace velmora
