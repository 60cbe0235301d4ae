// A real burn through libburn to a "stdio:" pseudo-drive: the file stands in
// for the disc, and udftools makes the image.

#include "burn/burner.h"
#include "burn/device_list.h"
#include "burn/erase.h"
#include "burn/recorder_choice.h"
#include "common/stop.h"

#include "burn_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace velmora {
namespace {

using test::LogCapture;
using test::RecordingListener;
using test::ScriptedPrompter;
using test::TempFolder;

// Shared setup for burns to a file that acts as the disc. A test first calls make_image(), then
// scans with scan() to get the drive's address, and passes that record to burn() or fills in a job
// itself.
class LibburnDrive : public ::testing::Test {
protected:
    // A UDF image of 8 MiB made by mkudffs, with data in its free space.
    void make_image()
    {
        const std::string make = "mkudffs --blocksize=2048 --media-type=hd --lvid=BURN_TEST --vid=VOLUME '" +
                                 image_path.string() + "' 4096 >/dev/null 2>&1";
        // A skip or a failed ASSERT returns from this function and not from the test, so callers
        // must check IsSkipped() and HasFatalFailure() right after it.
        if (std::system(make.c_str()) != 0)
            GTEST_SKIP() << "mkudffs (udftools) is not installed";
        // Data in the free space, so that a misplaced block shows in the comparison.
        std::fstream image(image_path, std::ios::binary | std::ios::in | std::ios::out);
        // Opening for both reading and writing keeps the existing image, where writing alone would
        // empty it. The data covers blocks 1024 to 3023 of 4096, so the image keeps its size.
        const auto data = test::image_bytes(2000 * 2048);
        image.seekp(1024 * 2048);
        image.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        // Closing flushes the stream; otherwise read_bytes() could miss the last part of the data.
        image.close();
        image_bytes = test::read_bytes(image_path);
        ASSERT_EQ(image_bytes.size(), 4096u * 2048);
    }

    // Scans and returns the pseudo-drive's record, selected.
    DiscInfo scan(DeviceList& devices)
    {
        // ASSERT cannot be used in a function that returns a value, so a missing drive is recorded
        // as a failure and an empty record goes back to the caller.
        const std::optional<DiscInfo> info = drive.scan(devices);
        if (!info)
            ADD_FAILURE() << "the scan did not find " << address;
        return info.value_or(DiscInfo{});
    }

    // Runs one whole burn and returns when it has ended. The job and settings are locals whose
    // addresses are handed over, which works because wait_for_burn() comes before they go out of
    // scope.
    void burn(const DiscInfo& info, const SpeedRecord& speed, RecordingListener& listener)
    {
        Burner burner(test::log_context());
        BurnSettings settings;
        settings.speed = speed;
        settings.eject = 1;
        // The caller sets burning before the start; the burner clears it at the end, successful or
        // not, and the check below reads it back.
        settings.burning = 1;
        burner.set_settings(&settings);
        BurnJob job;
        job.image_path = image_path;
        job.device_address = info.address;
        job.notify_window = &listener;
        burner.start_burn(&job);
        burner.wait_for_burn();
        burner.get_settings(&settings);
        EXPECT_EQ(settings.burning, 0);
    }

    // drive is built from folder and address from drive, so this order must stay.
    TempFolder folder;
    const test::PseudoDrive drive{folder, "disc.iso"};
    const std::string address = drive.address();
    const std::filesystem::path image_path = folder / "output.iso";
    std::vector<uint8_t> image_bytes;
};

TEST_F(LibburnDrive, BurnsVerifiesRefusesASecondBurnAndErases)
{
    make_image();
    if (IsSkipped() || HasFatalFailure())
        return;
    // The single answer is for the question about the erase mode near the end: yes picks the quick
    // erase.
    ScriptedPrompter prompter({BoxAnswer::yes});
    DeviceList devices(prompter, test::log_context());
    const DiscInfo blank = scan(devices);
    EXPECT_EQ(blank.media_type, 16);
    EXPECT_EQ(blank.media_name, "File");
    EXPECT_EQ(blank.size_text, "Blank");
    EXPECT_GT(blank.space_free, 0);

    SpeedList speeds;
    ASSERT_EQ(devices.write_speeds(speeds, nullptr, 1), 1);
    // The drive reports 71936 = 16 * 4496 as its maximum, so no row is cut off.
    ASSERT_EQ(speeds.size(), 9u); // every row of the BD table
    EXPECT_EQ(speeds.back().text, "16.0x (71936 KB/s)");

    {
        LogCapture log;
        RecordingListener listener;
        // speeds[2] is the third row, 17984 KB/s, which is the current speed expected in the log
        // below.
        burn(blank, speeds[2], listener);
        EXPECT_EQ(listener.messages(), std::vector<std::string>{"burn_done"});
        EXPECT_EQ(test::read_bytes(folder / "disc.iso"), image_bytes);

        const auto& a = blank.address.bytes;
        const std::string probing = "TrackAtOnceFromFile:main(): Probing SCSI address " + std::to_string(a[1]) + ":" +
                                    std::to_string(a[2]) + ":" + std::to_string(a[3]) + ":" + std::to_string(a[4]) +
                                    " for CD/DVD burner device... ";
        // A selection of the log, not the whole of it: other lines may come between these. The
        // failed power calibration belongs to a successful burn, since a drive without it must
        // still go on to write. The target size is 8388608 / 2048 = 4096 blocks.
        const std::vector<std::string> in_order = {
            probing,
            "TrackAtOnceFromFile:main(): Probing supported write modes... ",
            "TrackAtOnceFromFile:main(): Testing unit ready... ",
            "DiscDVDBurnerThread: Current write speed 17984 KBps (71936 maximum)",
            "OK! TrackAtOnceFromFile:main(): Track blank: Yes, NWA valid: Yes, free LBs ", // the free space of /tmp

            "OK! TrackAtOnceFromFile:main(): Disc erasable: Yes, Disc status: 0x00, Last session status: 0x00, Disc type: 16\n",
            "TrackAtOnceFromFile:main(): Sending OPC (Optimum Power Calibration)... ",
            "Failed!StarBurn_CdvdBurnerGrabber_SendOPC",
            "TrackAtOnceFromFile:main(): Writing the stuff to the CD/DVD disc >>>",
            "TrackAtOnceFromFile:Callback(): Target file size in UCHARs 8388608, LBs 4096",
            "100% ",
            "TrackAtOnceFromFile:main(): Closing session... ",
            "OK! TrackAtOnceFromFile:main(): Verifying data >>>",
            "OK! TrackAtOnceFromFile:main(): Verified 8388608 bytes of data",
            "TrackAtOnceFromFile:main(): Ejecting the disc... ",
            "OK! Eject!",
            "TrackAtOnceFromFile:main(): EXITing with success",
        };
        int at = 0;
        // Each search starts after the previous hit, so a line that appears too early counts as
        // missing. The "free LBs " line is matched by its beginning, because the number after it
        // differs between machines.
        for (const std::string& line : in_order) {
            const int found = line.ends_with("free LBs ") ? log.find_prefix(line, at) : log.find(line, at);
            ASSERT_GE(found, 0) << "missing or out of order: " << line;
            at = found + 1;
        }
        EXPECT_EQ(recorder_backend().open_handle_count(), 0);
    }

    // The written disc: its size and the UDF label read back through the drive.
    const DiscInfo written = scan(devices);
    // The list is a snapshot, so the scan above was needed to see the burn's result.
    EXPECT_EQ(written.size_text, "8.00 MB");
    EXPECT_EQ(written.volume_label, "BURN_TEST");
    EXPECT_EQ(written.space_used, 8388608);
    // Emptied so that rows from the blank disc cannot be taken for the result of the refused
    // request.
    speeds.clear();
    EXPECT_EQ(devices.write_speeds(speeds, nullptr, 1), 0);

    {
        LogCapture log;
        RecordingListener listener;
        // The refused request left the list empty, so the burn gets the fixed 1.0x entry. It has
        // to get past the choice of speed for the burner's own check of the disc to be reached.
        burn(written, speeds.empty() ? SpeedRecord{4496, "1.0x (4496 KB/s)"} : speeds[0], listener);
        // 4096 is the number of blocks the first burn wrote. The refusal must come before any
        // write, so the file still equals the image.
        const std::string line = "TrackAtOnceFromFile:main(): WARNING! NWA is >0 ( 4096 ), disc is not blank!";
        EXPECT_EQ(listener.messages(), std::vector<std::string>{"burn_failed " + line});
        EXPECT_EQ(test::read_bytes(folder / "disc.iso"), image_bytes);
    }

    {
        Eraser eraser(devices, prompter);
        ASSERT_EQ(eraser.prepare_erase(), 0);
        RecordingListener listener;
        eraser.start_erase(&listener);
        eraser.wait_for_erase();
        // The same quick erase time as for a BD-RE: 716800 / (2 * 8992) gives 39.
        EXPECT_EQ(listener.messages(), (std::vector<std::string>{"erase_started 39", "erase_done"}));
        EXPECT_TRUE(test::read_bytes(folder / "disc.iso").empty());
    }
    EXPECT_EQ(scan(devices).size_text, "Blank");
}

// A stop request (the window's Cancel) while libburn writes cancels the
// write; the burn ends as failed, with the reason.
TEST_F(LibburnDrive, AStopRequestCancelsTheWrite)
{
    make_image();
    if (IsSkipped() || HasFatalFailure())
        return;
    ScriptedPrompter prompter;
    DeviceList devices(prompter, test::log_context());
    const DiscInfo blank = scan(devices);
    ASSERT_EQ(blank.size_text, "Blank");
    LogCapture log;
    RecordingListener listener;
    Burner burner(test::log_context());
    // Asked before the write begins, the stop meets it at its first look at
    // the drive, before a pseudo-drive can finish the image.
    StopRequest stop;
    // Requested before start_burn(), so the outcome does not depend on how fast the file can be
    // written.
    stop.request();
    BurnSettings settings;
    settings.speed = {4496, "1.0x (4496 KB/s)"};
    settings.burning = 1;
    burner.set_settings(&settings);
    BurnJob job;
    job.image_path = image_path;
    job.device_address = blank.address;
    job.notify_window = &listener;
    job.stop = &stop;
    burner.start_burn(&job);
    burner.wait_for_burn();
    // A cancelled burn ends with exactly one message, a failure that carries the reason; no
    // "burn_done" may come with it.
    const auto messages = listener.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("burn_failed "), std::string::npos);
    EXPECT_NE(messages[0].find(std::string("text '") + kWriteCancelled + "'"), std::string::npos) << messages[0];
    // A file as long as the image would mean that the write had run to its end before the stop was
    // noticed.
    EXPECT_LT(test::read_bytes(folder / "disc.iso").size(), image_bytes.size());
    EXPECT_EQ(recorder_backend().open_handle_count(), 0);
}

// A pseudo-drive that cannot be opened keeps its address and the reason in
// its record, and is never the one a burn selects; a folder is no
// pseudo-drive (libburn would take it for a blank disc of a terabyte).
TEST_F(LibburnDrive, AnAddressThatCannotBeOpenedIsListedWithTheReason)
{
    const std::filesystem::path drive_folder = folder / "a folder";
    std::filesystem::create_directory(drive_folder);
    // For the first case the wording belongs to libburn, so the test asks merely for some reason;
    // the folder is refused with a text of our own, which is compared in full.
    struct Case {
        std::string device;
        std::string reason; // empty: libburn's own words
    } cases[] = {
        {"stdio:/proc/velmora-no-such-dir/disc.iso", ""},
        {"stdio:" + drive_folder.string(),
         "'" + drive_folder.string() + "' is a folder, not a file for the disc image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        ::setenv("VELMORA_EXTRA_DRIVES", c.device.c_str(), 1);
        LogCapture log;
        ScriptedPrompter prompter;
        DeviceList devices(prompter, test::log_context());
        std::string failure;
        // -1 means nothing was selected, although the drive is in the list.
        EXPECT_EQ(scan_and_select(devices, c.device, &failure), -1);
        ASSERT_GE(devices.device_count(), 1);
        DiscInfo info;
        // Looks at the last entry, because the machine may have drives of its own and the count is
        // known only to be at least 1.
        devices.disc_info(devices.device_count() - 1, &info);
        EXPECT_EQ(info.address.device, c.device);
        EXPECT_EQ(info.media_type, 0);
        EXPECT_FALSE(info.open_failure.empty());
        if (!c.reason.empty()) {
            EXPECT_EQ(info.open_failure, c.reason);
        }
        // The caller gets the same reason that the record keeps, so it can be shown without a
        // search through the list.
        EXPECT_EQ(failure, info.open_failure);
        EXPECT_TRUE(log.has_prefix("DeviceInfoThread: StarBurn_CdvdBurnerGrabber_Create() failed"));
    }
    // The refused folder must not have had a disc file created in it.
    EXPECT_TRUE(std::filesystem::is_empty(drive_folder));
}

} // namespace
} // namespace velmora
