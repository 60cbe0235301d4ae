// Matroska files made by ffmpeg (and remuxed by mkvmerge, which laces the
// audio), read by the demuxer:
// - 23.976 frames a second with B-frames and DTS audio, both timed to the
//   millisecond: every picture on the exact frame grid, never shown before it
//   is decoded, the audio frames 960 ticks apart, each time within the file's
//   precision of the file's own;
// - 1 MiB of zeros inside: the frames after it are read to the end, and a
//   notice names where the damage begins and where reading goes on.

#include "demux/mkv_demuxer.h"
#include "support/scratch_folder.h"
#include "support/run_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace velmora {
namespace {

// The times ffprobe reads (ms, Matroska's time base) of each stream's
// packets in file order: stream index to times.
std::map<int, std::vector<int64_t>> file_times(const std::string& path)
{
    const auto [status, out] =
        test::run("ffprobe -v error -show_entries packet=stream_index,pts -of csv=p=0 '" + path + "'");
    std::map<int, std::vector<int64_t>> times;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const size_t comma = line.find(',');
        if (status == 0 && comma != std::string::npos)
            times[std::stoi(line.substr(0, comma))].push_back(std::stoll(line.substr(comma + 1)));
    }
    return times;
}

std::unique_ptr<MkvDemuxer> open_file(const std::string& path)
{
    auto d = std::make_unique<MkvDemuxer>(InputKind::Matroska, open_file_reader(path));
    d->scan();
    return d;
}

struct Timed {
    int64_t pts, dts; // before kShownLater
};

TEST(MkvDemuxerMedia, FfmpegAndMkvmergeFilesComeOnTheFrameGrid)
{
    test::ScratchFolder dir("mkv_demuxer", "grid");
    const std::string made = (dir.path / "ffmpeg.mkv").string(), remuxed = (dir.path / "mkvmerge.mkv").string();
    const auto [ffmpeg_status, ffmpeg_out] = test::run(
        "ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i testsrc2=size=320x240:rate=24000/1001:duration=6"
        " -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=6 -map 0:v -c:v libx264 -preset veryfast"
        " -pix_fmt yuv420p -bf 3 -g 48 -x264-params threads=1 -map 1:a -c:a dca -strict -2 -ac 2 -b:a 768k"
        " -threads 1 -fflags +bitexact '" +
        made + "'");
    ASSERT_EQ(ffmpeg_status, 0) << ffmpeg_out;
    const auto [mkvmerge_status, mkvmerge_out] = test::run("mkvmerge -q -o '" + remuxed + "' '" + made + "'");
    ASSERT_EQ(mkvmerge_status, 0) << mkvmerge_out;

    for (const std::string& path : {made, remuxed}) {
        SCOPED_TRACE(path);
        const auto file = file_times(path);
        ASSERT_EQ(file.size(), 2u);
        const auto d = open_file(path);
        ASSERT_TRUE(d);
        std::map<uint16_t, std::vector<Timed>> times;
        for (PesBatch b = d->read_pes_batch(); !b.empty(); b = d->read_pes_batch())
            for (const PesPacket& p : b) {
                const auto h = parse_pes_header(p);
                ASSERT_TRUE(h && h->has_pts());
                const int64_t pts = int64_t(h->pts() - MkvDemuxer::kShownLater);
                times[p.pid].push_back({pts, h->has_dts() ? int64_t(h->dts() - MkvDemuxer::kShownLater) : pts});
            }
        const std::vector<Timed>& video = times[1];
        const std::vector<Timed>& audio = times[2];
        ASSERT_EQ(video.size(), file.at(0).size());
        ASSERT_EQ(audio.size(), file.at(1).size());
        ASSERT_GT(video.size(), 140u);

        // Every time within the file's millisecond of its own (and a tick of
        // rounding); the offset of audio to video the file's. mkvmerge laces
        // 8 DTS frames to a block, and ffprobe times the frames after a
        // block's first itself, to the millisecond: another one off.
        for (size_t i = 0; i < video.size(); ++i)
            EXPECT_LE(std::abs(video[i].pts - file.at(0)[i] * 90), 91) << i;
        for (size_t i = 0; i < audio.size(); ++i)
            EXPECT_LE(std::abs(audio[i].pts - file.at(1)[i] * 90), 181) << i;
        EXPECT_EQ(audio[0].pts - video[0].pts, (file.at(1)[0] - file.at(0)[0]) * 90);

        std::vector<int64_t> shown;
        int reordered = 0;
        for (size_t i = 0; i < video.size(); ++i) {
            EXPECT_GE(video[i].pts, video[i].dts) << i;
            reordered += video[i].pts != video[i].dts;
            if (i > 0) {
                const int64_t step = video[i].dts - video[i - 1].dts;
                EXPECT_TRUE(step == 3753 || step == 3754) << i << ": " << step;
            }
            shown.push_back(video[i].pts);
        }
        EXPECT_GT(reordered, 100); // B-frames: most pictures are decoded ahead
        std::sort(shown.begin(), shown.end());
        for (size_t i = 1; i < shown.size(); ++i) {
            const int64_t step = shown[i] - shown[i - 1];
            EXPECT_TRUE(step == 3753 || step == 3754) << i << ": " << step;
        }
        for (size_t i = 1; i < audio.size(); ++i)
            EXPECT_EQ(audio[i].pts - audio[i - 1].pts, 960) << i;
    }
}

// 12 s of lossless 720p (21 MB, clusters of a second) with a hole of 1 MiB
// at 20, 40 and 80 %.
TEST(MkvDemuxerMedia, AHoleOfZerosIsSkippedToTheNextCluster)
{
    test::ScratchFolder dir("mkv_demuxer", "hole");
    const std::string made = (dir.path / "in.mkv").string();
    const auto [status, out] = test::run(
        "ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25:duration=12"
        " -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=12 -map 0:v -c:v libx264 -preset ultrafast"
        " -qp 0 -pix_fmt yuv420p -g 25 -x264-params threads=1 -map 1:a -c:a ac3 -threads 1 -fflags +bitexact " +
        test::quoted(made));
    ASSERT_EQ(status, 0) << out;
    std::ifstream in(made, std::ios::binary);
    const std::vector<char> good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr size_t kHole = size_t(1) << 20;
    ASSERT_GT(good.size(), 10 * kHole);
    constexpr double kSeconds = 12;

    for (const int percent : {20, 40, 80}) {
        SCOPED_TRACE(percent);
        const size_t from = good.size() * size_t(percent) / 100;
        std::vector<char> bytes = good;
        std::fill(bytes.begin() + long(from), bytes.begin() + long(from + kHole), 0);
        const std::string path = (dir.path / ("hole" + std::to_string(percent) + ".mkv")).string();
        std::ofstream(path, std::ios::binary).write(bytes.data(), long(bytes.size()));

        const auto d = open_file(path);
        ASSERT_TRUE(d);
        uint64_t first = 0, last = 0;
        bool any = false;
        for (PesBatch b = d->read_pes_batch(); !b.empty(); b = d->read_pes_batch())
            for (const PesPacket& p : b)
                if (p.pid == 1) {
                    const uint64_t pts = parse_pes_header(p)->pts();
                    first = any ? std::min(first, pts) : pts;
                    last = std::max(last, pts);
                    any = true;
                }
        ASSERT_TRUE(any);
        // The last picture is shown within 10 % of the input's end.
        EXPECT_GE(double(last - first) / 90000, kSeconds * 0.9);
        // One notice: where the damage begins (inside the hole) and the
        // cluster after it.
        ASSERT_EQ(d->notices.size(), 1u);
        const std::string& notice = d->notices[0];
        size_t damage = 0, resumed = 0;
        ASSERT_EQ(
            std::sscanf(notice.c_str(), "Matroska file damaged at byte %zu: skipped to byte %zu", &damage, &resumed), 2)
            << notice;
        EXPECT_GE(damage, from) << notice;
        EXPECT_LT(damage, from + kHole) << notice;
        EXPECT_GE(resumed, from + kHole) << notice;
        EXPECT_EQ(std::string(&bytes[resumed], 4), std::string("\x1F\x43\xB6\x75")) << notice;
    }
}

} // namespace
} // namespace velmora
