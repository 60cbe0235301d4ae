// Video a disc cannot hold, encoded anew while its title is authored: each
// disc passes `velmora-cli check`, and ffmpeg reads its video as the disc's
// H.264 (level 4.1 at most, 8-bit 4:2:0, few references, a disc format) as
// long as the input, without a decoding error, looking like the input. The
// encoder runs on one thread, so every run makes the same bytes.

#include "author/audio_converter.h"
#include "author/author.h"
#include "author/video_encoder.h"
#include "common/stop.h"
#include "convert/ffmpeg_audio_converter.h"
#include "demux/probe.h"
#include "encode/ffmpeg_video_encoder.h"
#include "support/run_command.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::Outcome;
using test::quoted;
using test::run;

const fs::path kFixtures = VELMORA_FIXTURES;
const std::string kCli = std::string(VELMORA_BINARY_DIR) + "/src/cli/velmora-cli";

struct Folder : test::ScratchFolder {
    explicit Folder(const std::string& name) : ScratchFolder("encoded", name, false) {}
    fs::path m2ts() const { return path / "BDMV/STREAM/00000.m2ts"; }
};

void install_encoders()
{
    set_audio_converter_factory(make_ffmpeg_audio_converter);
    set_video_encoder_factory(make_ffmpeg_video_encoder);
}

// Authors the file as the one title of a disc, as the job does, with the
// encoder on one thread; the job's context may be stopped from elsewhere.
void author(const fs::path& input, const fs::path& out, VideoChoice video, JobContext& context)
{
    install_encoders();
    video.threads = 1;
    ProbedInput probed = probe_input(input.string());
    ASSERT_TRUE(probed.catalogue);
    AuthorJob job;
    job.input_path = input.string();
    job.catalogue = probed.catalogue.get();
    job.video = video;
    AuthorJobList list;
    list.jobs.push_back(&job);
    author_titles(out, list, context);
}

void author(const fs::path& input, const fs::path& out, VideoChoice video = {})
{
    JobContext context;
    author(input, out, video, context);
}

// ffprobe's key=value lines of the first video stream and the format.
std::map<std::string, std::string> probe_video(const fs::path& file)
{
    const Outcome r =
        run("ffprobe -v error -select_streams v:0 -show_entries "
            "stream=codec_name,profile,pix_fmt,level,width,height,field_order,r_frame_rate:format=duration "
            "-of default=nw=1 " +
            quoted(file));
    std::map<std::string, std::string> values;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);)
        if (const size_t eq = line.find('='); eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    return values;
}

// The largest max_num_ref_frames of the stream's sequence parameter sets.
int most_references(const fs::path& m2ts)
{
    const Outcome r = run("ffmpeg -nostdin -hide_banner -i " + quoted(m2ts) +
                          " -map 0:v -c copy -bsf:v trace_headers -f null - 2>&1 | grep max_num_ref_frames");
    int most = -1;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);)
        if (const size_t eq = line.rfind("= "); eq != std::string::npos)
            most = std::max(most, std::stoi(line.substr(eq + 2)));
    return most;
}

// SSIM (all planes) of picture `out_picture` of the disc against picture
// `in_picture` of the input, the disc's scaled to the input's size; with
// `fields`, the top fields of both.
double ssim(const fs::path& input, int in_picture, const fs::path& m2ts, int out_picture, int width, int height,
            bool fields)
{
    const std::string field = fields ? ",field=top" : "";
    const int h = fields ? height / 2 : height;
    const std::string graph = "[0:v]select=eq(n\\," + std::to_string(in_picture) + ")" + field +
                              ",scale=" + std::to_string(width) + ":" + std::to_string(h) +
                              ",setsar=1,format=yuv420p[a];" + "[1:v]select=eq(n\\," + std::to_string(out_picture) +
                              ")" + field + ",scale=" + std::to_string(width) + ":" + std::to_string(h) +
                              ",setsar=1,format=yuv420p[b];" + "[a][b]ssim";
    const Outcome r = run("ffmpeg -nostdin -hide_banner -threads 1 -i " + quoted(input) + " -i " + quoted(m2ts) +
                          " -filter_complex \"" + graph + "\" -frames:v 1 -f null - 2>&1 | grep -o 'All:[0-9.]*'");
    return r.output.size() > 4 ? std::stod(r.output.substr(4)) : 0;
}

struct Case {
    const char* fixture;
    int width, height; // the disc's picture
    const char* rate;  // frames per second, as ffprobe gives it
    const char* field; // field_order
    int in_width, in_height;
    int in_per_out; // input pictures per disc picture (2: a field from each)
    int most_refs;
};

// HEVC, VP9 (with Opus, converted) and AV1 become the disc format of their
// size and rate; 1080p50 is coded as 1080i25 from successive frames, 1080p25
// as progressive frames in 1080i25; High 10 becomes 8-bit 720p50; level 5.1
// with 8 references becomes level 4.1 with 4.
const Case kCases[] = {
    {"enc_hevc_720p23976.mkv", 1280, 720, "24000/1001", "progressive", 1280, 720, 1, 6},
    {"enc_vp9_360p30.webm", 720, 480, "30000/1001", "progressive", 640, 360, 1, 4},
    {"enc_av1_360p25.mkv", 720, 576, "25/1", "progressive", 640, 360, 1, 4},
    {"enc_h264_1080p50.ts", 1920, 1080, "25/1", "tt", 1920, 1080, 2, 4},
    {"enc_h264_1080p25.ts", 1920, 1080, "25/1", "progressive", 1920, 1080, 1, 4},
    {"enc_h264_high10_720p50.ts", 1280, 720, "50/1", "progressive", 1280, 720, 1, 6},
    {"enc_h264_l51_ref8.ts", 1920, 1080, "24000/1001", "progressive", 1920, 1080, 1, 4},
};

TEST(EncodedTitle, EveryInputBecomesTheDiscsH264)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.fixture);
        const fs::path input = kFixtures / c.fixture;
        Folder out(c.fixture);
        author(input, out.path);
        ASSERT_TRUE(fs::exists(out.m2ts()));

        const Outcome checked = run(kCli + " check " + quoted(out.path));
        EXPECT_EQ(checked.status, 0) << checked.output;

        std::map<std::string, std::string> v = probe_video(out.m2ts());
        EXPECT_EQ(v["codec_name"], "h264");
        EXPECT_EQ(v["profile"], "High");
        EXPECT_EQ(v["pix_fmt"], "yuv420p");
        EXPECT_LE(std::stoi(v["level"]), 41);
        EXPECT_EQ(v["width"], std::to_string(c.width));
        EXPECT_EQ(v["height"], std::to_string(c.height));
        EXPECT_EQ(v["r_frame_rate"], c.rate);
        EXPECT_EQ(v["field_order"], c.field);
        const std::map<std::string, std::string> in = probe_video(input);
        EXPECT_NEAR(std::stod(v["duration"]), std::stod(in.at("duration")), 0.1);
        const int refs = most_references(out.m2ts());
        EXPECT_GE(refs, 1);
        EXPECT_LE(refs, c.most_refs);

        const Outcome decoded = run("ffmpeg -nostdin -v error -threads 1 -i " + quoted(out.m2ts()) + " -f null -");
        EXPECT_EQ(decoded.output, "");
        // A picture a second in.
        const double s = ssim(input, 25 * c.in_per_out, out.m2ts(), 25, c.in_width, c.in_height, c.in_per_out == 2);
        EXPECT_GE(s, 0.95);
    }
}

// The same choices give the same disc.
TEST(EncodedTitle, OneThreadMakesTheSameBytes)
{
    const fs::path input = kFixtures / "enc_hevc_720p23976.mkv";
    Folder a("same_a"), b("same_b");
    author(input, a.path);
    author(input, b.path);
    const Outcome cmp = run("cmp " + quoted(a.m2ts()) + " " + quoted(b.m2ts()));
    EXPECT_EQ(cmp.status, 0) << cmp.output;
}

// Kept as it is at the user's word, 1080p50 goes on the disc with the run's
// warning, and check fails the disc, naming its format; HEVC, which no disc
// carries, is left out, so its title has no picture.
TEST(EncodedTitle, KeptAsItIsTheDiscFailsTheCheck)
{
    VideoChoice keep;
    keep.keep_as_is = true;
    Folder out("kept");
    author(kFixtures / "enc_h264_1080p50.ts", out.path, keep);
    const Outcome checked = run(kCli + " check " + quoted(out.path));
    EXPECT_EQ(checked.status, 1) << checked.output;
    EXPECT_NE(checked.output.find("video 0x1011 is 1080p (1920x1080) at 50 frames/s, which is not a Blu-ray video "
                                  "format"),
              std::string::npos)
        << checked.output;

    Folder hevc("kept_hevc");
    try {
        author(kFixtures / "enc_hevc_720p23976.mkv", hevc.path, keep);
        ADD_FAILURE() << "HEVC kept as it is authored";
    } catch (const std::exception& e) {
        std::string text = e.what();
        try {
            std::rethrow_if_nested(e);
        } catch (const std::exception& inner) {
            text = inner.what();
        }
        EXPECT_NE(text.find("no picture in the selected streams"), std::string::npos) << text;
    }
}

// A title larger than the disc at the default quality is encoded in two
// passes at the rate that fills the disc: its image fits, within 2 %.
TEST(EncodedTitle, FitDiscFillsTheDisc)
{
    const fs::path input = kFixtures / "enc_noise_360p25.ts";
    Folder by_quality("fit_quality");
    author(input, by_quality.path);
    const uint64_t at_quality = fs::file_size(by_quality.m2ts());
    // A medium of 60 % of that, as BD-25 is to a long film.
    const uint64_t medium = at_quality * 6 / 10;
    ASSERT_GT(medium, uint64_t(2) << 20);

    test::ScratchFolder work("encoded", "fit_image");
    const fs::path image = work.path / "disc.iso";
    const Outcome made = run("VELMORA_ENCODE_THREADS=1 " + kCli + " make " + quoted(input) + " -o " + quoted(image) +
                             " --fit-disc " + std::to_string(medium));
    ASSERT_EQ(made.status, 0) << made.output;
    const uint64_t bytes = fs::file_size(image);
    EXPECT_LE(bytes, medium);
    EXPECT_GE(double(bytes), 0.98 * double(medium));
    const Outcome checked = run(kCli + " check " + quoted(image));
    EXPECT_EQ(checked.status, 0) << checked.output;

    // A disc smaller than the title's audio and tables cannot be filled.
    const Outcome refused = run("VELMORA_ENCODE_THREADS=1 " + kCli + " make " + quoted(input) + " -o " +
                                quoted(work.path / "small.iso") + " --fit-disc 1100000");
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find("do not fit on 1100000 bytes"), std::string::npos) << refused.output;
    EXPECT_FALSE(fs::exists(work.path / "small.iso"));
}

// A picture the container says to show turned (a phone's upright video)
// is turned: 1280x720 turned by 90 degrees is 720x1280, pillarboxed in
// 1080 lines; every picture comes through.
TEST(EncodedTitle, TurnedPicturesAreShownUpright)
{
    std::unique_ptr<Demuxer> input = open_input((kFixtures / "enc_hevc_720p23976.mkv").string());
    EsEntry video = *input->find_stream(1);
    video.rotation = 90;
    VideoEncodeSettings settings;
    settings.threads = 1;
    std::unique_ptr<VideoEncoder> encoder = make_ffmpeg_video_encoder(video, settings);
    std::vector<EncodedPicture> pictures;
    input->seek_to_pcr(-1);
    size_t fed = 0;
    for (PesBatch batch = input->read_pes_batch(); !batch.empty(); batch = input->read_pes_batch())
        for (const PesPacket& p : batch) {
            if (p.pid != 1)
                continue;
            const std::optional<PesHeader> h = parse_pes_header(p);
            ASSERT_TRUE(h);
            encoder->encode(p.bytes.data() + h->length(), p.bytes.size() - h->length(), h->pts(), std::nullopt,
                            pictures);
            ++fed;
        }
    encoder->finish(pictures);
    ASSERT_TRUE(encoder->target());
    const DiscVideoTarget t = *encoder->target();
    EXPECT_EQ(t.width, 1920);
    EXPECT_EQ(t.height, 1080);
    EXPECT_EQ(t.active_height, 1080);
    EXPECT_EQ(t.active_width, 608);
    EXPECT_EQ(pictures.size(), fed);
    const std::vector<std::string> notices = encoder->notices();
    EXPECT_TRUE(std::any_of(notices.begin(), notices.end(),
                            [](const std::string& n) { return n.find("turned by 90 degrees") != std::string::npos; }));
}

// A stop while the first of two passes runs ends the job with Stopped, and
// the passes' statistics go with it.
TEST(EncodedTitle, AStopLeavesNothing)
{
    const auto passes = [] {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
            n += e.path().filename().string().rfind("velmora-passes-", 0) == 0;
        return n;
    };
    const size_t before = passes();
    JobContext context;
    std::atomic<bool> encoding{false};
    context.progress = [&](int kind, int, const char* text) {
        if (kind == int(ProgressKind::authoring) && std::string(text).find("first of two passes") != std::string::npos)
            encoding = true;
        return 0;
    };
    std::thread stopper([&] {
        while (!encoding)
            std::this_thread::yield();
        context.stop.request();
    });
    VideoChoice fit;
    fit.fit_bytes = 4 << 20;
    fit.fit_name = "a small disc";
    Folder out("stopped");
    EXPECT_THROW(author(kFixtures / "enc_h264_1080p50.ts", out.path, fit, context), Stopped);
    stopper.join();
    EXPECT_EQ(passes(), before);
}

} // namespace
} // namespace velmora
