// The burn of an image as the job's burn and verify stages, through libburn
// onto a "stdio:" pseudo-drive: a file in a scratch folder stands in for
// the disc.

#include "burn/burn_test_support.h"
#include "burn/device_list.h"
#include "common/stop.h"
#include "job/burn_job.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace velmora::job {
namespace {

class BurnStage : public ::testing::Test {
protected:
    void SetUp() override
    {
        image = test::image_bytes(2048 * 1024);
        test::write_bytes(folder / "out.iso", image);
        order.image = folder / "out.iso";
        order.speed = {17984, "4.0x (17984 KB/s)"};
        // The pseudo-drive's record, as a scan finds it.
        test::ScriptedPrompter prompter;
        DeviceList devices(prompter, test::log_context());
        if (const std::optional<DiscInfo> info = drive.scan(devices)) {
            order.device = info->address;
            order.device_type = info->media_type;
        }
        ASSERT_EQ(order.device.device, address);
    }
    test::TempFolder folder;
    const test::PseudoDrive drive{folder, "disc.bin"};
    const std::string address = drive.address();
    std::vector<uint8_t> image;
    BurnOrder order;
};

TEST_F(BurnStage, WritesThenVerifiesWithOneBarThatNeverGoesBack)
{
    Burner burner(test::log_context());
    ProgressTracker tracker(JobOutput::burn, 1, Stage::burn);
    std::vector<Progress> seen;
    const StopRequest stop;
    run_burn(
        burner, order, tracker, [&](const Progress& p, const std::string&) { seen.push_back(p); }, stop);
    EXPECT_EQ(test::read_bytes(folder / "disc.bin"), image);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().stage, Stage::burn);
    EXPECT_EQ(seen.back().stage, Stage::verify);
    EXPECT_DOUBLE_EQ(seen.back().job_fraction, 1.0);
    for (size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i].job_fraction, seen[i - 1].job_fraction) << i;
        EXPECT_FALSE(seen[i - 1].stage == Stage::verify && seen[i].stage == Stage::burn) << i;
    }
    // The burner is free again for the next job.
    BurnSettings settings;
    burner.get_settings(&settings);
    EXPECT_EQ(settings.burning, 0);
}

TEST_F(BurnStage, AStopRequestEndsTheWrite)
{
    Burner burner(test::log_context());
    ProgressTracker tracker(JobOutput::burn, 1, Stage::burn);
    std::thread stopper;
    // The stop comes while the write runs, from another thread, as a signal
    // handler or the window's Cancel would send it.
    order.speed = {4496, "1.0x (4496 KB/s)"};
    image = test::image_bytes(16 << 20); // about four seconds at 1x
    test::write_bytes(order.image, image);
    bool asked = false;
    StopRequest stop;
    const auto progress = [&](const Progress& p, const std::string&) {
        if (p.stage == Stage::burn && !asked) {
            asked = true;
            stopper = std::thread([&stop] { stop.request(); });
        }
    };
    EXPECT_THROW(run_burn(burner, order, tracker, progress, stop), Stopped);
    if (stopper.joinable())
        stopper.join();
    EXPECT_TRUE(asked);
    EXPECT_LT(test::read_bytes(folder / "disc.bin").size(), image.size());
    // Asked before it starts, nothing is written.
    std::filesystem::remove(folder / "disc.bin");
    EXPECT_THROW(run_burn(burner, order, tracker, nullptr, stop), Stopped);
    EXPECT_FALSE(std::filesystem::exists(folder / "disc.bin"));
}

} // namespace
} // namespace velmora::job
