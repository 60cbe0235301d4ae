// The size a job's disc will take, told before the job, against what
// velmora-cli makes of the same input: from above for every kind of input
// (converted audio too), and not far above it.

#include "common/disc_capacity.h"
#include "job/disc_size.h"
#include "job/job_request.h"
#include "job/job_run.h"

#include "support/files.h"
#include "support/fixtures.h"
#include "support/run_command.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace velmora::job {
namespace {

namespace fs = std::filesystem;

int64_t tree_bytes(const fs::path& folder)
{
    int64_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            bytes += int64_t(entry.file_size());
    return bytes;
}

TEST(DiscSize, TheEstimateIsFromAboveForEveryKindOfInput)
{
    test::TempFolder temp("velmora_disc_size");
    const char* inputs[] = {
        "demo.ts",                     // 188-byte packets, AC-3 copied
        "h264_576i25_mp2_aac.ts",      // two audio streams converted
        "h264_1080i2997_lpcm_20.m2ts", // 192-byte packets
        "bc_aac_44k.m2ts",             // AAC at 44.1 kHz converted
        "mkv_vorbis_44k.mkv",          // Matroska, Vorbis converted
        "mkv_h264_ac3_51.mkv",         // Matroska, copied
        "vob_mpeg2_ac3.vob",           // a program stream
        "evob_mpeg2_dts.evob",         // an enhanced one with DTS
        "h264_1080i2997_ac3_51.ts",
    };
    for (const char* name : inputs) {
        SCOPED_TRACE(name);
        const std::string file = test::fixture(name);
        auto probed = probe_choice(file);
        ASSERT_TRUE(std::holds_alternative<InputChoice>(probed));
        JobRequest request;
        add_title(request, std::get<InputChoice>(std::move(probed)), 5);
        const DiscSize estimate = estimated_disc_size(request);
        EXPECT_FALSE(estimate.may_be_far_above);

        const fs::path image = temp.path() / (std::string(name) + ".iso");
        const fs::path folder = temp.path() / (std::string(name) + ".folder");
        const test::Outcome made = test::run(test::kCli + " make " + test::quoted(file) + " -o " + test::quoted(image));
        ASSERT_EQ(made.status, 0) << made.output;
        const test::Outcome authored =
            test::run(test::kCli + " author " + test::quoted(file) + " -o " + test::quoted(folder));
        ASSERT_EQ(authored.status, 0) << authored.output;

        const int64_t real_image = int64_t(fs::file_size(image));
        const int64_t real_tree = tree_bytes(folder);
        EXPECT_GE(estimate.image_bytes, real_image);
        EXPECT_GE(estimate.tree_bytes, real_tree);
        // Above, but a guess worth showing: these inputs last seconds, so
        // the per-second margins weigh most here. (Video encoded anew, as
        // this 720p25 Matroska file's is, takes a typical rate of film: the
        // fixture's plain pictures take far less.)
        const InputCatalogue& catalogue = *request.inputs.front().catalogue;
        if (std::any_of(catalogue.streams.begin(), catalogue.streams.end(),
                        [](const StreamInfo& s) { return s.selected > 0 && s.reencoded; }))
            continue;
        EXPECT_LE(estimate.tree_bytes, real_tree * 2 + 262144) << real_tree;
        EXPECT_LE(estimate.image_bytes, real_image * 2) << real_image;
    }
}

// A multiplex at a constant rate is mostly stuffing, which the disc leaves
// out: counted, it puts the estimate far above the disc (four times, here),
// so it holds no rule (a recording that fits is not refused at Start).
TEST(DiscSize, StuffingMakesTheEstimateNoRule)
{
    // The fixture four times over: 30 MB, more than half of it stuffing.
    test::TempFolder temp("velmora_disc_size_stuffing");
    const std::vector<uint8_t> once = test::read_bytes(test::fixture("h264_1080p23976_ac3_mux20m.ts"));
    std::vector<uint8_t> four;
    for (int i = 0; i < 4; ++i)
        four.insert(four.end(), once.begin(), once.end());
    const fs::path file = temp.path() / "stuffed.ts";
    test::write_bytes(file, four);
    auto probed = probe_choice(file.string());
    ASSERT_TRUE(std::holds_alternative<InputChoice>(probed));
    EXPECT_GT(std::get<InputChoice>(probed).catalogue->stuffing_share, 0.5);
    JobRequest request;
    add_title(request, std::get<InputChoice>(std::move(probed)), 5);
    EXPECT_TRUE(estimated_disc_size(request).may_be_far_above);
}

// A recording of several services counts the packets of all: the estimate
// says so, and the rules do not hold it against the disc or the file system.
TEST(DiscSize, OtherServicesMakeTheEstimateNoRule)
{
    auto probed = probe_choice(test::fixture("bc_radio_first.ts"));
    ASSERT_TRUE(std::holds_alternative<InputChoice>(probed));
    JobRequest request;
    add_title(request, std::get<InputChoice>(std::move(probed)), 5);
    const DiscSize estimate = estimated_disc_size(request);
    ASSERT_TRUE(estimate.may_be_far_above);
    request.burn.emplace();
    request.output = "/tmp/velmora-not-written.iso";
    request.kind = OutputKind::image;
    DiscInfo small;
    small.media_type = 15; // BD-R
    small.blank = true;
    small.free_bytes = 65536;
    EXPECT_FALSE(check_request(request, &small));
}

// Video encoded anew counts what the chosen quality makes of it, kept as it
// is what the file holds, and encoded to fill a disc the share of the disc
// the encoder aims at.
TEST(DiscSize, TheVideoChoiceSetsTheEstimateOfVideoEncodedAnew)
{
    auto probed = probe_choice(test::fixture("enc_hevc_720p23976.mkv"));
    ASSERT_TRUE(std::holds_alternative<InputChoice>(probed));
    JobRequest request;
    add_title(request, std::get<InputChoice>(std::move(probed)), 5);
    const auto image_at = [&](VideoChoice video) {
        request.video = std::move(video);
        return estimated_disc_size(request).image_bytes;
    };
    const int64_t at_20 = image_at({});
    const int64_t at_14 = image_at({.quality = 14});
    const int64_t at_26 = image_at({.quality = 26});
    EXPECT_GT(at_14, at_20);
    EXPECT_LT(at_26, at_20);
    EXPECT_NE(image_at({.keep_as_is = true}), at_20);
    const int64_t bd25 = *disc_capacity("BD-25");
    const int64_t filled = image_at({.fit_bytes = uint64_t(bd25), .fit_name = "BD-25"});
    EXPECT_LE(filled, bd25);
    EXPECT_GT(filled, bd25 * 98 / 100);
}

} // namespace
} // namespace velmora::job
