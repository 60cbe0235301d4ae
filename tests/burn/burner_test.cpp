/*
 * Checks that burning an image to a simulated recorder leaves the right bytes on the disc, the
 * right lines in the log and a single closing message with the listener. Most tests give a Burn
 * some INI lines that change the recorder, call run(), which starts the burn and waits for its
 * end, and then read what is left behind. The log is one global list that a new LogCapture clears,
 * and the recorder is found through an environment variable, so a second Burn takes both over from
 * the first. The remaining tests drive burn_events() or burn_thread() directly, or hold a burn
 * inside its callback.
 */
#include "burn/burner.h"

#include "burn_test_support.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::LogCapture;
using test::RecordingListener;
using test::SimulatedRecorders;
using test::TempFolder;

// Log lines are compared whole, so the trailing blank is part of the expected text.
constexpr const char* kFirstLine =
    "TrackAtOnceFromFile:main(): Probing SCSI address 0:0:0:0 for CD/DVD burner device... ";
// Marks a burn that succeeded: the failure test checks that it is absent, the warning test that it
// is present even though a step failed.
constexpr const char* kLastLine = "TrackAtOnceFromFile:main(): EXITing with success";

// One burn of an image to a simulated recorder, with what it left behind.
struct Burn {
    // The test's own recorder lines follow the defaults, and tests count on the later line
    // winning: "blank=0" has to override the "blank=1" given here. The settings come by value
    // because the body completes them before handing them to the burner.
    Burn(const std::string& recorder, size_t image_size = 600 * 1024, BurnSettings settings = {})
        : sim(folder, {"media_type=13\nblank=1\nfree=4706074624\nmax_write_speed=22160\nburn_file=" +
                       (folder / "disc.bin").string() + "\n" + recorder})
    {
        image = test::image_bytes(image_size);
        image_path = folder / "output.iso";
        // A size of 0 writes no file at all, so image_path then names a missing image; a test that
        // wants an empty file creates it itself.
        if (image_size > 0)
            test::write_bytes(image_path, image);
        // The callback captures this and takes the mutex, since progress is filled while a burn
        // runs. Each entry reads "code value text", for example "8 100 Burning to disc, please
        // wait...".
        burner.set_message_callback([this](int code, int value, const std::string& text) {
            std::lock_guard lock(mutex);
            progress.push_back(std::to_string(code) + " " + std::to_string(value) + " " + text);
        });
        // Speed and burning are set here whatever the test passed; its other settings, such as
        // eject, opc and verify, stay as given. burning starts at 1 so that a later 0 shows that
        // the burn itself cleared it.
        settings.speed = {5540, "4.0x (5540 KB/s)"};
        settings.burning = 1;
        burner.set_settings(&settings);
        // Counted last, when the image file is written and closed again, so that a higher count
        // after run() means the burn left a descriptor open.
        fds_before = test::open_fd_count();
    }
    // The mutex and progress are declared after burner and so are destroyed before it; dropping
    // the callback first keeps it from reaching them.
    ~Burn() { burner.set_message_callback(nullptr); }

    // Hands the job over through set_job() and starts with a null job, which makes the burner use
    // the stored one. Waiting before the return keeps the local job alive for the whole burn and
    // lets the caller read final results.
    void run()
    {
        BurnJob job;
        job.image_path = image_path;
        job.device_address.device = "sim:0";
        job.notify_window = &listener;
        burner.set_job(&job);
        burner.start_burn(nullptr);
        burner.wait_for_burn();
    }
    std::vector<uint8_t> disc() const { return test::read_bytes(folder / "disc.bin"); }
    bool burning() const
    {
        BurnSettings s;
        burner.get_settings(&s);
        return s.burning != 0;
    }

    // The order of the members matters: sim writes its INI file into folder, so folder must be
    // constructed first and destroyed after it.
    TempFolder folder;
    SimulatedRecorders sim;
    LogCapture log;
    RecordingListener listener;
    Burner burner{test::log_context()};
    std::vector<uint8_t> image;
    std::filesystem::path image_path;
    std::mutex mutex;
    std::vector<std::string> progress;
    int fds_before = 0;
};

// The full path of a good burn, with the numbers following from the defaults: 600 * 1024 is 614400
// bytes, or 300 blocks of 2048, and 4706074624 free bytes make 2297888 free blocks.
TEST(Burner, WritesTheImageAndLogsEveryStep)
{
    Burn burn("");
    burn.run();
    EXPECT_EQ(burn.disc(), burn.image);
    EXPECT_EQ(burn.listener.messages(), std::vector<std::string>{"burn_done"});
    EXPECT_FALSE(burn.burning());
    EXPECT_EQ(recorder_backend().open_handle_count(), 0);
    // Equal counts show that the image and the disc file were both closed by the end of the burn.
    EXPECT_EQ(test::open_fd_count(), burn.fds_before);

    const std::vector<std::string> in_order = {
        "OK! TrackAtOnceFromFile:main(): Getting file size... ",
        "OK! TrackAtOnceFromFile:main(): Burning 614400 UCHARs of data image '" + burn.image_path.string() + "'",
        "TrackAtOnceFromFile:main(): 160 MBs of cache will be used during burn process",
        kFirstLine,
        "TrackAtOnceFromFile:main(): Probing supported write modes... ",
        "OK! TrackAtOnceFromFile:main(): Track-At-Once: Yes, Session-At-Once: Yes, Disc-At-Once PQ: No, Disc-At-Once raw P-W: No",
        "TrackAtOnceFromFile:main(): Getting media and door/tray status... ",
        "OK! TrackAtOnceFromFile:main(): Media is present, door/tray is closed",
        "TrackAtOnceFromFile:main(): Testing unit ready... ",
        "OK! TrackAtOnceFromFile:main(): Getting BUP (Buffer Underrun Protection) support... ",
        "OK! DiscBurnerThread:: BUP (Buffer Underrun Protection) Enabled: No, Supported: Yes",
        "DiscSVCDBurnerThread: Enabling BUP (Buffer Underrun Protection)... ",
        "OK!",
        "DiscDVSDBurnerThread: Setting choosed CD/DVD speeds... ",
        "OK! DiscDVDBurnerThread: Getting current CD/DVD speeds... ",
        "OK! DiscDVDBurnerThread: Current read speed 22160 KBps (22160 maximum)",
        "DiscDVDBurnerThread: Current write speed 5540 KBps (22160 maximum)",
        "TrackAtOnceFromFile:main(): Getting track information... ",
        "OK! TrackAtOnceFromFile:main(): Track blank: Yes, NWA valid: Yes, free LBs 2297888, NWA 0, track number 1",
        "TrackAtOnceFromFile:main(): Getting disc information... ",
        "OK! TrackAtOnceFromFile:main(): Disc erasable: No, Disc status: 0x00, Last session status: 0x00, Disc type: 13\n",
        "TrackAtOnceFromFile:main(): Sending OPC (Optimum Power Calibration)... ",
        "OK! TrackAtOnceFromFile:main(): Writing the stuff to the CD/DVD disc >>>",
        "TrackAtOnceFromFile:Callback(): Target file size in UCHARs 614400, LBs 300",
        "TrackAtOnceFromFile:Callback(): TARGET_FILE_ANALYZE_END",
        "100% ",
        "TrackAtOnceFromFile:main(): Closing session... ",
        "OK! TrackAtOnceFromFile:main(): Verifying data >>>",
        "OK! TrackAtOnceFromFile:main(): Verified 614400 bytes of data",
        kLastLine,
    };
    // Each search starts one past the previous match, so the lines must come in this order while
    // others may stand between them. It also keeps a short text such as "OK!" from matching an
    // earlier line again.
    int at = 0;
    for (const std::string& line : in_order) {
        const int found = burn.log.find(line, at);
        ASSERT_GE(found, 0) << "missing or out of order: " << line;
        at = found + 1;
    }

    // Each write percentage is reported once, rising; 39 follows with the whole track.
    std::lock_guard lock(burn.mutex);
    ASSERT_FALSE(burn.progress.empty());
    // The first report is already above 0, because a write percentage of 0 is not reported, as the
    // BurnEvents test shows.
    EXPECT_EQ(burn.progress.front(), "8 42 Burning to disc, please wait...");
    EXPECT_NE(std::find(burn.progress.begin(), burn.progress.end(), "8 100 Burning to disc, please wait..."),
              burn.progress.end());
    EXPECT_NE(std::find(burn.progress.begin(), burn.progress.end(), "7 100 Burning to disc, please wait..."),
              burn.progress.end());
    // Verification reports under its own code, 9, and comes after the writing, so its 100 is the
    // last entry.
    EXPECT_EQ(burn.progress.back(), "9 100 Verifying data, please wait...");
}

// Makes one operation fail per round. The burn must stop there, log the failure as its last line,
// send that same line to the listener and give back its handles and descriptors.
TEST(Burner, AFailureAtAnyStepEndsTheBurnAndReleasesEverything)
{
    struct Case {
        const char* operation;
        const char* last_line;
    };
    // The texts carry the injected values: fail_number=7 appears as exception 7 and
    // fail_status=0x1234 as its decimal form, 4660. ReadData is reached only by verification, so
    // its line names a byte offset on the disc.
    const Case cases[] = {
        {"Create",
         "TrackAtOnceFromFile:main(): StarBurn_CdvdBurnerGrabber_Create() failed, exception 7, status 4660, text 'injected'"},
        {"ProbeSupportedWriteModes",
         "TrackAtOnceFromFile:main(): StarBurn_CdvdBurnerGrabber_ProbeSupportedWriteModes() failed, exception 7, status 4660, text 'injected'"},
        {"TestUnitReady",
         "TrackAtOnceFromFile:main(): StarBurn_CdvdBurnerGrabber_TestUnitReady() failed, exception 7, status 4660, text 'injected'"},
        {"GetBUP",
         "DiscSVCDBurnerThread: StarBurn_CdvdBurnerGrabber_GetBUP() failed, exception 7, status 4660, text 'injected'"},
        {"SetSpeeds",
         "DiscDVDBurnerThread: WARNING! StarBurn_CdvdBurnerGrabber_SetSpeeds() failed, exception 7, status 4660, text 'injected'"},
        {"GetSpeeds",
         "DiscDVDBurnerThread: StarBurn_CdvdBurnerGrabber_GetSpeeds() failed, exception 7, status 4660, text 'injected'"},
        {"GetTrackInformation",
         "TrackAtOnceFromFile:main(): StarBurn_CdvdBurnerGrabber_GetTrackInformation() failed, exception 7, status 4660, text 'injected'"},
        {"GetDiscInformation",
         "TrackAtOnceFromFile:main(): StarBurn_CdvdBurnerGrabber_GetDiscInformation() failed, exception 7, status 4660, text 'injected'"},
        {"TrackAtOnceFromFile",
         "TrackAtOnceFromFile:main(): StarBurn_CdvdBurnerGrabber_TrackAtOnceFromFile() failed, exception 7, status 4660, text 'injected'"},
        {"ReadData",
         "TrackAtOnceFromFile:main(): Verifying data failed, reading the disc at byte 0 failed, exception 7, status 4660, text 'injected'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        // A fresh Burn per case brings a new folder and an emptied log, so no line of the previous
        // case can satisfy the checks.
        Burn burn(std::string("fail=") + c.operation + "\nfail_number=7\nfail_status=0x1234\nfail_text=injected");
        burn.run();
        const auto lines = burn.log.lines();
        // back() on an empty vector is undefined, so the test must leave here if nothing was
        // logged.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.last_line);
        EXPECT_FALSE(burn.log.has(kLastLine));
        EXPECT_EQ(burn.listener.messages(), std::vector<std::string>{std::string("burn_failed ") + c.last_line});
        EXPECT_FALSE(burn.burning());
        EXPECT_EQ(recorder_backend().open_handle_count(), 0);
        EXPECT_EQ(test::open_fd_count(), burn.fds_before);
    }
}

// The counterpart of the failure test: when one of these operations fails, the burn still reaches
// its last line, reports burn_done and leaves the complete image on the disc.
TEST(Burner, StepsThatOnlyWarnLetTheBurnGoOn)
{
    struct Case {
        const char* operation;
        const char* warning;
    };
    // No fail_status is given in these cases, so the lines show status 0.
    const Case cases[] = {
        {"GetMediaTrayStatus",
         "TrackAtOnceFromFile:main(): WARNING! StarBurn_CdvdBurnerGrabber_GetMediaTrayStatus() failed, exception 7, status 0, text 'x'"},
        {"SetBUP",
         "Failed! DiscSVCDBurnerThread: WARNING! StarBurn_CdvdBurnerGrabber_SetBUP() failed, exception 7, status 0, text 'x'"},
        {"SendOPC",
         "TrackAtOnceFromFile:main(): WARNING! StarBurn_CdvdBurnerGrabber_SendOPC() failed, exception 7, status 0, text 'x'"},
        {"CloseSession",
         "TrackAtOnceFromFile:main(): StarBurn_CdvdBurnerGrabber_CloseSession() failed, exception 7, status 0, text 'x'"},
        {"Eject", "OK! Eject!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        BurnSettings settings;
        // Ejecting is switched on for all cases, so that the one for Eject gets as far as that
        // step.
        settings.eject = 1;
        Burn burn(std::string("fail=") + c.operation + "\nfail_number=7\nfail_text=x", 300 * 1024, settings);
        burn.run();
        EXPECT_TRUE(burn.log.has(c.warning));
        EXPECT_TRUE(burn.log.has(kLastLine));
        EXPECT_EQ(burn.listener.messages(), std::vector<std::string>{"burn_done"});
        EXPECT_EQ(burn.disc(), burn.image);
    }
}

// Here the recorder lacks the abilities, through its INI lines, while the settings still ask for
// OPC. Both shortcomings are logged and the burn completes all the same.
TEST(Burner, OpcThatTheRecorderCannotDoAndTrackAtOnceUnsupported)
{
    Burn burn("opc=0\ntrack_at_once=0");
    burn.run();
    EXPECT_TRUE(burn.log.has("TrackAtOnceFromFile:main(): Track-At-Once is unsupported!"));
    const int failed = burn.log.find("Failed!StarBurn_CdvdBurnerGrabber_SendOPC");
    ASSERT_GE(failed, 0);
    // Searching from the failed calibration onwards proves that writing began after it, not merely
    // that both lines exist.
    EXPECT_GE(burn.log.find("TrackAtOnceFromFile:main(): Writing the stuff to the CD/DVD disc >>>", failed), 0);
    EXPECT_EQ(burn.listener.messages(), std::vector<std::string>{"burn_done"});
}

// Turns OPC off in the settings, unlike the test above, where the step is tried and fails. No line
// about calibration may then appear between the disc information and the closing of the session.
TEST(Burner, WithOpcOffOnlyTheWriteIsLoggedBeforeClosing)
{
    BurnSettings settings;
    settings.opc = 0;
    Burn burn("", 300 * 1024, settings);
    burn.run();
    const auto lines = burn.log.lines();
    const int disc_line = burn.log.find(
        "OK! TrackAtOnceFromFile:main(): Disc erasable: No, Disc status: 0x00, Last session status: 0x00, Disc type: 13\n");
    const int closing = burn.log.find("TrackAtOnceFromFile:main(): Closing session... ");
    ASSERT_GE(disc_line, 0);
    ASSERT_GT(closing, disc_line);
    for (int i = disc_line + 1; i < closing; ++i) {
        const std::string& line = lines[static_cast<size_t>(i)];
        // Percentages are logged in two forms, "50% " with a trailing blank for written bytes and
        // "75%" without one for the track, so both endings are accepted.
        EXPECT_TRUE(line.rfind("TrackAtOnceFromFile:Callback(): ", 0) == 0 || line.back() == '%' ||
                    line.ends_with("% "))
            << line;
    }
}

TEST(Burner, ADiscWithDataStopsBeforeAnyWrite)
{
    // The numbers agree with each other: 4096 used bytes are two blocks of 2048, so the next
    // writable address is 2.
    Burn burn("blank=0\nused=4096\nnwa=2");
    burn.run();
    const std::string line = "TrackAtOnceFromFile:main(): WARNING! NWA is >0 ( 2 ), disc is not blank!";
    EXPECT_EQ(burn.log.lines().back(), line);
    EXPECT_EQ(burn.listener.messages(), std::vector<std::string>{"burn_failed " + line});
    // The recorder's output file is missing, which shows that the refusal came before the first
    // write.
    EXPECT_FALSE(std::filesystem::exists(burn.folder / "disc.bin"));
}

// Burns to a recorder that returns altered data, first with verification and then without. The
// difference is reported at byte 307200, half of the 614400 bytes of the image.
TEST(Burner, VerificationCatchesADiscThatReadsBackWrong)
{
    Burn corrupt("corrupt_read_back=1");
    corrupt.run();
    const std::string line =
        "TrackAtOnceFromFile:main(): Verifying data failed, the disc differs from the image at byte 307200";
    EXPECT_EQ(corrupt.log.lines().back(), line);
    EXPECT_EQ(corrupt.listener.messages(), std::vector<std::string>{"burn_failed " + line});
    EXPECT_FALSE(corrupt.burning());

    BurnSettings settings;
    settings.verify = 0;
    // Constructing this Burn clears the shared log and points the environment variable at its own
    // INI file, so the checks on the first burn must stand above it.
    Burn unchecked("corrupt_read_back=1", 600 * 1024, settings);
    unchecked.run();
    EXPECT_TRUE(unchecked.log.has("OK! TrackAtOnceFromFile:main(): Verifying data >>>"));
    // With verify at 0 the line announcing verification is still logged, so only the missing
    // "Verified" line tells that nothing was compared.
    EXPECT_FALSE(unchecked.log.has_prefix("OK! TrackAtOnceFromFile:main(): Verified"));
    EXPECT_EQ(unchecked.listener.messages(), std::vector<std::string>{"burn_done"});
}

// Tries a missing image first and then one that exists with no bytes. They fail at different
// steps, opening the file and getting its size, and so end with different lines.
TEST(Burner, AnImageThatCannotBeReadEndsTheBurn)
{
    Burn missing("", 0);
    missing.run();
    const auto lines = missing.log.lines();
    // Guards the two index accesses below, and proves that nothing was logged about a recorder.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Failed! TrackAtOnceFromFile:main(): EXITing with failure!");
    EXPECT_EQ(lines[1],
              "TrackAtOnceFromFile:main(): CreateFile( '" + missing.image_path.string() + "' ) failed, status 2");
    EXPECT_EQ(missing.listener.messages(), std::vector<std::string>{"burn_failed " + lines[1]});

    Burn empty("", 0);
    test::write_bytes(empty.image_path, {});
    empty.run();
    EXPECT_EQ(empty.log.lines().back(), "TrackAtOnceFromFile:main(): GetFileSize() failed, status 0!");
    // The empty image could be opened before its size was rejected, so the count checks that it
    // was closed again.
    EXPECT_EQ(test::open_fd_count(), empty.fds_before);
}

// Feeds burn_events() by hand. Event 12 carries bytes done and reports under code 8 only when the
// percentage changes; event 39 carries what remains and reports under code 7 each time.
TEST(BurnEvents, EachWritePercentageIsReportedOnce)
{
    LogCapture log;
    std::vector<std::string> calls;
    const BurnContext context = test::log_context();
    BurnEvents events;
    // Only a pointer is stored, so context is declared before events and outlives it.
    events.context = &context;
    events.messages = [&](int code, int value, const std::string&) {
        calls.push_back(std::to_string(code) + ":" + std::to_string(value));
    };
    // The two events read their numbers through pointers to different types, 64-bit for 12 and
    // 32-bit for 39, so the parameter types of these lambdas must stay as they are.
    auto write = [&](int64_t total, int64_t done) { burn_events(12, &events, &total, &done); };
    auto other = [&](uint32_t total, uint32_t remaining) { burn_events(39, &events, &total, &remaining); };
    write(1000, 0);
    write(1000, 10);
    write(1000, 19); // still 1
    write(1000, 20);
    write(1000, 20);
    write(0, 0); // no percentage of nothing
    // With 50 of 200 remaining, 150 are done, which gives 75 percent.
    other(200, 50);
    other(200, 50); // reported each time
    other(0, 0);
    other(3000000000u, 0); // 300 000 000 000 does not fit 32 bits
    // 50 GiB and 25 GiB need 64-bit values; shifting a plain int this far would overflow.
    write(int64_t{50} << 30, int64_t{25} << 30);
    // Nothing is expected for 0 percent, for the repeated 1 and 2, or for totals of 0, which would
    // otherwise mean a division by zero.
    EXPECT_EQ(calls, (std::vector<std::string>{"8:1", "8:2", "7:75", "7:75", "7:100", "8:50"}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"1% ", "2% ", "75%", "75%", "100%", "50% "}));
}

} // namespace
} // namespace velmora

namespace velmora {
namespace {

TEST(Burner, ASecondBurnIsRefusedWhileOneRuns)
{
    Burn burn("");
    std::mutex gate;
    std::condition_variable opened;
    bool in_progress = false, release = false;
    // Replaces the recording callback with one that blocks the burn at its first message until
    // release is set. Later messages find release already true and pass straight through.
    burn.burner.set_message_callback([&](int, int, const std::string&) {
        std::unique_lock lock(gate);
        in_progress = true;
        opened.notify_all();
        opened.wait(lock, [&] { return release; });
    });
    BurnJob job;
    job.image_path = burn.image_path;
    job.device_address.device = "sim:0";
    job.notify_window = &burn.listener;
    ASSERT_EQ(burn.burner.start_burn(&job), 0);
    {
        std::unique_lock lock(gate);
        // Without this wait the second start could come before the burn has reached its callback,
        // and the test would depend on timing.
        opened.wait(lock, [&] { return in_progress; });
    }
    EXPECT_EQ(burn.burner.start_burn(&job), -1); // returns at once instead of waiting
    {
        std::lock_guard lock(gate);
        // Set under the mutex, so the callback cannot check the flag, miss the change and then
        // sleep through the notification.
        release = true;
    }
    opened.notify_all();
    burn.burner.wait_for_burn();
    // One message only: the refused start reported nothing to the listener.
    EXPECT_EQ(burn.listener.messages(), std::vector<std::string>{"burn_done"});
    // Once the first burn has ended the same burner accepts another; only its acceptance is
    // checked, not its result.
    EXPECT_EQ(burn.burner.start_burn(&job), 0);
    burn.burner.wait_for_burn();
}

} // namespace
} // namespace velmora

namespace velmora {
namespace {

// Calls burn_thread() directly, without a Burner or a listener, so its return value and error text
// can be checked on their own.
TEST(Burner, ASoundImageThatCannotBeSizedEndsTheBurn)
{
    TempFolder folder;
    {
        // Written by hand because sound_image belongs in the [Recorders] section, where
        // SimulatedRecorders puts only the count. The inner block closes the file before anything
        // reads it.
        std::ofstream out(folder / "recorders.ini");
        out << "[Recorders]\ncount=1\nsound_image=1\n[Recorder0]\nmedia_type=13\n";
    }
    ::setenv("VELMORA_SIMULATED_RECORDERS", (folder / "recorders.ini").c_str(), 1);
    LogCapture log;
    BurnJob job;
    job.image_path = folder / "track.wav";
    job.device_address.device = "sim:0";
    std::string error_line;
    EXPECT_EQ(burn_thread(job, test::log_context(), &error_line), 0);
    EXPECT_EQ(log.lines().size(), 1u);
    // Only the start is compared, as the text after "0x" is not fixed by this test.
    EXPECT_TRUE(error_line.starts_with("Failed! TrackAtOnceFromFile:main(): EXITing with failure, "
                                       "StarBurn_GetAudioFileStreamSizeInUCHARs( '" +
                                       job.image_path.string() + "', 0x"))
        << error_line;
    EXPECT_EQ(recorder_backend().open_handle_count(), 0);
    ::unsetenv("VELMORA_SIMULATED_RECORDERS");
}

} // namespace
} // namespace velmora
