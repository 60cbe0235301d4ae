// The image made in one pass against the folder of the same job: 7-Zip
// extracts the same bytes, udfinfo reads the volume, and libbluray opens the
// image with the titles, durations, chapters and streams of the folder.

#include "common/stop.h"
#include "job/disc_job.h"
#include "job/job_run.h"

#include "support/fixtures.h"
#include "support/run_command.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <libbluray/bluray.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <unistd.h>

namespace velmora::job {
namespace {

namespace fs = std::filesystem;
using test::quoted;
using test::run_command;

using test::kFixtures;

struct Scratch : test::TempFolder {
    Scratch() : TempFolder("velmora_disc_job") {}
    const fs::path& root = path();
};

// What a player sees of a disc: per title its duration, chapters and streams.
std::string player_view(const fs::path& disc)
{
    // libbluray takes a disc folder or an image file through the same call, which lets one
    // function describe both outputs.
    BLURAY* bd = bd_open(disc.c_str(), nullptr);
    if (!bd)
        return "not opened";
    std::string view;
    // TITLES_ALL with a minimum length of 0 filters nothing out, so short or duplicate titles
    // count in the comparison too.
    const uint32_t titles = bd_get_titles(bd, TITLES_ALL, 0);
    for (uint32_t t = 0; t < titles; ++t) {
        BLURAY_TITLE_INFO* info = bd_get_title_info(bd, t, 0);
        // A title that cannot be read leaves a gap in the numbering rather than ending the walk,
        // because the text carries t itself.
        if (!info)
            continue;
        // The duration goes in as raw 90 kHz ticks, so a difference too small to show in seconds
        // still makes the two views unequal.
        view += "title " + std::to_string(t) + ": " + std::to_string(info->duration) + " ticks, " +
                std::to_string(info->chapter_count) + " chapters";
        for (uint32_t c = 0; c < info->clip_count; ++c)
            view += ", clip " + std::to_string(info->clips[c].video_stream_count) + " video " +
                    std::to_string(info->clips[c].audio_stream_count) + " audio " +
                    std::to_string(info->clips[c].pg_stream_count) + " pg";
        view += "\n";
        bd_free_title_info(info);
    }
    bd_close(bd);
    return view;
}

void author(const std::vector<fs::path>& inputs, OutputKind kind, const fs::path& output)
{
    std::vector<AuthorJob> titles(inputs.size());
    DiscJob job;
    job.label = "ONE PASS";
    for (size_t k = 0; k < inputs.size(); ++k) {
        titles[k].input_path = inputs[k].string();
        job.titles.jobs.push_back(&titles[k]);
    }
    OutputClaim claim({kind, output, false, inputs});
    JobContext context;
    run_disc_job(claim, job, context);
}

class DiscJobMedia : public ::testing::TestWithParam<std::vector<const char*>> {};

TEST_P(DiscJobMedia, TheImageHoldsTheFolderByteForByte)
{
    Scratch s;
    std::vector<fs::path> inputs;
    for (const char* name : GetParam())
        inputs.push_back(kFixtures / name);
    // Both runs use ASSERT, since the comparisons below mean nothing unless both outputs exist.
    ASSERT_NO_THROW(author(inputs, OutputKind::folder, s.root / "folder"));
    ASSERT_NO_THROW(author(inputs, OutputKind::image, s.root / "disc.iso"));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(s.root))
        names.push_back(e.path().filename().string());
    // A directory iterator promises no order, so the names are sorted before they are compared
    // with a fixed list.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"disc.iso", "folder"})) << "nothing but the two outputs";

    const std::string extracted = run_command("7zz x -y -o" + quoted(s.root / "x") + " " + quoted(s.root / "disc.iso"));
    ASSERT_NE(extracted.find("exit=0"), std::string::npos) << extracted;
    // diff -r exits with 0 only if the trees match both ways: a file missing from either side
    // fails as surely as one with different bytes.
    const std::string diff = run_command("diff -r " + quoted(s.root / "folder") + " " + quoted(s.root / "x"));
    EXPECT_NE(diff.find("exit=0"), std::string::npos) << diff;
    const std::string udfinfo = run_command("udfinfo " + quoted(s.root / "disc.iso"));
    EXPECT_NE(udfinfo.find("label=ONE PASS"), std::string::npos) << udfinfo;
    EXPECT_NE(udfinfo.find("exit=0"), std::string::npos) << udfinfo;
    const std::string folder_view = player_view(s.root / "folder");
    EXPECT_EQ(player_view(s.root / "disc.iso"), folder_view);
    // Two discs that both fail to open would give equal views, so the folder's view must also name
    // its last title. Titles count from 0: three inputs need "title 2".
    EXPECT_NE(folder_view.find("title " + std::to_string(inputs.size() - 1)), std::string::npos) << folder_view;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, DiscJobMedia,
    ::testing::Values(
        std::vector<const char*>{"demo.ts"}, std::vector<const char*>{"h264_1080i2997_ac3_51.ts"},
        std::vector<const char*>{"h264_1080i2997_lpcm_20.m2ts"},
        std::vector<const char*>{"h264_1080p23976_eac3_51.m2ts"},
        std::vector<const char*>{"h264_1080p23976_truehd_96k.m2ts"}, std::vector<const char*>{"h264_576i25_dts_51.ts"},
        std::vector<const char*>{"h264_720p5994_ac3_20.ts"}, std::vector<const char*>{"mpeg2_480i2997_ac3_20.m2ts"},
        std::vector<const char*>{"mpeg2_576i25_ac3_10.ts"}, std::vector<const char*>{"mkv_h264_ac3_51.mkv"},
        std::vector<const char*>{"mkv_laced_ac3.mkv"}, std::vector<const char*>{"mkv_mpeg2_ac3_20.mkv"},
        std::vector<const char*>{"vob_mpeg2_ac3.vob"}, std::vector<const char*>{"evob_mpeg2_dts.evob"},
        std::vector<const char*>{"demo.ts", "vob_mpeg2_ac3.vob", "mkv_h264_ac3_51.mkv"}),
    [](const ::testing::TestParamInfo<std::vector<const char*>>& info) {
        // GoogleTest wants unique test names without dots, so each character that is not a letter
        // or digit becomes an underscore: "demo.ts" gives "demo_ts". Several inputs are joined
        // with nothing between them. The cast matters because isalnum is undefined for negative
        // char values.
        std::string name;
        for (const char* file : info.param)
            for (const char* c = file; *c; ++c)
                name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

// A request made by probe_choice (velmora-cli's) authors each input from the
// probe it was made with: no input is opened and scanned a second time (a
// Matroska file's scan reads its whole cluster index). The probe is taken by
// the run: the same request run again scans each input afresh, and makes the
// same bytes.
TEST(DiscJob, EachInputOfAProbedRequestIsScannedOnce)
{
    Scratch s;
    JobRequest request;
    for (const char* name : {"mkv_h264_ac3_51.mkv", "demo.ts"}) {
        auto probed = probe_choice((kFixtures / name).string());
        ASSERT_TRUE(std::holds_alternative<InputChoice>(probed)) << name;
        add_title(request, std::get<InputChoice>(std::move(probed)), 5);
    }
    const auto run = [&](const fs::path& output) {
        JobRequest copy = request; // as the window and velmora-cli hand it over
        copy.output = output;
        int opened = 0;
        JobContext context;
        context.progress = [&opened](int kind, int, const char*) {
            opened += kind == int(ProgressKind::open_file);
            return 0;
        };
        const std::optional<JobFailure> failure = run_job(copy, context);
        EXPECT_FALSE(failure) << failure->text();
        return opened;
    };
    EXPECT_EQ(run(s.root / "first"), 0) << "an input was scanned again";
    EXPECT_GT(run(s.root / "second"), 0) << "the second run found the probes the first had taken";
    const std::string diff = run_command("diff -r " + quoted(s.root / "first") + " " + quoted(s.root / "second"));
    EXPECT_NE(diff.find("exit=0"), std::string::npos) << diff;
}

// A stop request while the image is written leaves nothing under the image's name.
TEST(DiscJob, AStopLeavesNoImage)
{
    Scratch s;
    std::vector<AuthorJob> titles(1);
    titles[0].input_path = (kFixtures / "demo.ts").string();
    DiscJob job;
    job.titles.jobs.push_back(&titles[0]);
    JobContext context;
    context.progress = [&context](int, int value, const char*) {
        if (value >= 50)
            context.stop.request();
        return 0;
    };
    {
        OutputClaim claim({OutputKind::image, s.root / "disc.iso", false, {}});
        EXPECT_ANY_THROW(run_disc_job(claim, job, context));
    }
    EXPECT_TRUE(fs::is_empty(s.root));
}

} // namespace
} // namespace velmora::job
