/*
 * Drives the erasing of a disc on a simulated recorder whose contents are a file, so an erase
 * shows as that file becoming empty. Erasing has two steps: prepare_erase() checks the selected
 * device and asks the user, and if it returns 0, start_erase() runs a worker that sets the speed,
 * announces the expected seconds, blanks the disc and reports the end. The tests compare the
 * return codes, boxes, messages and log lines, and look at the file to see whether the disc was
 * touched.
 */
#include "burn/erase.h"

#include "burn_test_support.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::LogCapture;
using test::RecordingListener;
using test::ScriptedPrompter;
using test::SimulatedRecorders;
using test::TempFolder;

// The answers steer the eraser: yes gives erase mode 0, no gives mode 1, cancel ends with -4.
constexpr const char* kQuickOrFull =
    "yes/no/cancel: Quick erase please click 'Yes',\r\nFull erase please click 'No',\r\nCancel please click 'Cancel'.";

// A scanned simulated recorder, selected, and an eraser over it.
struct Erase {
    // An empty recorder text means no recorder at all. The answers are used up in the order the
    // boxes appear, so their order belongs to the test.
    Erase(const std::string& recorder, std::deque<BoxAnswer> answers, bool select = true)
        : sim(folder, recorder.empty()
                          ? std::vector<std::string>{}
                          : std::vector<std::string>{recorder + "\nburn_file=" + (folder / "disc.bin").string()}),
          prompter(std::move(answers))
    {
        test::write_bytes(folder / "disc.bin", test::image_bytes(8192));
        // Scans without a listener, so that listener later holds nothing but messages of the
        // erase.
        devices.start_device_scan(nullptr, 0);
        devices.wait_for_scan();
        if (select)
            devices.select_device(0);
    }
    // Returns prepare_erase()'s code. A nonzero code must not start the worker; after 0 the wait
    // is needed before messages, boxes or the file are compared.
    int run()
    {
        const int result = eraser.prepare_erase();
        if (result == 0) {
            eraser.start_erase(&listener);
            eraser.wait_for_erase();
        }
        return result;
    }

    // folder comes before sim, which is built from it, and devices and prompter before eraser,
    // which keeps using both.
    TempFolder folder;
    SimulatedRecorders sim;
    LogCapture log;
    ScriptedPrompter prompter;
    DeviceList devices{prompter, test::log_context()};
    Eraser eraser{devices, prompter};
    RecordingListener listener;
};

TEST(Erase, QuickEraseAnnouncesItsDurationAndEmptiesTheDisc)
{
    struct Case {
        int media_type;
        BoxAnswer mode;
        unsigned seconds;
    };
    // Seconds are size in KB over twice the speed, rounded down: 40960 / 7200 gives 5 and 716800 /
    // 11080 gives 64. In the full erase the disc adds 4595784 KB, so 5312584 / 11080 gives 479;
    // with the size cut to 32 bits it would be 100.
    const Case cases[] = {
        {3, BoxAnswer::yes, 5},  // 40960 / (2 * 3600)
        {9, BoxAnswer::yes, 64}, // 716800 / (2 * 5540)
        {7, BoxAnswer::yes, 64},
        {16, BoxAnswer::yes, 39}, // BD-RE at 2x: 716800 / (2 * 8992)
        // A full erase adds the whole disc, (free + used) / 1024, without wrapping at 4 GiB.
        {9, BoxAnswer::no, static_cast<unsigned>((716800 + ((4706074624 + 8192) >> 10)) / 11080)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.media_type);
        // nwa=0: the track information gives the free space.
        Erase erase("blank=0\nused=8192\nnwa=0\nfree=4706074624\nmedia_type=" + std::to_string(c.media_type), {c.mode});
        ASSERT_EQ(erase.run(), 0);
        EXPECT_EQ(erase.eraser.record().erase_mode, c.mode == BoxAnswer::yes ? 0 : 1);
        EXPECT_EQ(erase.listener.messages(),
                  (std::vector<std::string>{"erase_started " + std::to_string(c.seconds), "erase_done"}));
        EXPECT_EQ(erase.prompter.boxes(), std::vector<std::string>{kQuickOrFull});
        EXPECT_TRUE(test::read_bytes(erase.folder / "disc.bin").empty());
        // The worker must have closed its recorder by the time wait_for_erase() returns.
        EXPECT_EQ(recorder_backend().open_handle_count(), 0);
    }
}

TEST(Erase, DiscsThatCannotBeErasedStartNothing)
{
    // Type 0 is what a recorder that could not be opened gets. The refusal comes before the
    // question about the mode, so the prepared answer stays unused.
    for (int type : {5, 13, 15, 2, 14, 0}) {
        SCOPED_TRACE(type);
        Erase erase("blank=0\nused=8192\nmedia_type=" + std::to_string(type), {BoxAnswer::yes});
        EXPECT_EQ(erase.run(), -2);
        EXPECT_EQ(erase.prompter.boxes(), std::vector<std::string>{"box: The disc can't be erased !"});
        EXPECT_TRUE(erase.listener.messages().empty());
        EXPECT_EQ(test::read_bytes(erase.folder / "disc.bin").size(), 8192u);
    }
}

TEST(Erase, TheUserCanStopBeforeAnythingStarts)
{
    // -4 stands for cancelling the choice of mode; -3 covers the other ways to stop below:
    // declining a blank disc, no device and no selection.
    Erase cancelled("blank=0\nused=8192\nmedia_type=9", {BoxAnswer::cancel});
    EXPECT_EQ(cancelled.run(), -4);
    EXPECT_TRUE(cancelled.listener.messages().empty());

    // A blank rewritable disc asks first whether to erase it anyway.
    Erase declined("blank=1\nmedia_type=9", {BoxAnswer::no});
    EXPECT_EQ(declined.run(), -3);
    EXPECT_EQ(declined.prompter.boxes(),
              std::vector<std::string>{"yes/no: Disc is already blank . Do you still want to continue?"});

    // The same answer means different things in the two boxes: here yes goes on with the blank
    // disc and no then picks the full erase, while no to the first box ends it.
    Erase accepted("blank=1\nmedia_type=9", {BoxAnswer::yes, BoxAnswer::no});
    EXPECT_EQ(accepted.run(), 0);
    EXPECT_EQ(
        accepted.prompter.boxes(),
        (std::vector<std::string>{"yes/no: Disc is already blank . Do you still want to continue?", kQuickOrFull}));
    EXPECT_EQ(accepted.eraser.record().erase_mode, 1);

    Erase none("", {});
    EXPECT_EQ(none.run(), -3);
    EXPECT_EQ(none.prompter.boxes(), std::vector<std::string>{"box: There is no device !"});

    // There is a recorder, but it was not selected, which gives a different box from having none.
    Erase unselected("media_type=9", {}, false);
    EXPECT_EQ(unselected.run(), -3);
    EXPECT_EQ(unselected.prompter.boxes(), std::vector<std::string>{"box: There is no selected device ! "});
}

TEST(Erase, AFailureEndsTheWorkerWithItsBoxAndLine)
{
    struct Case {
        const char* operation;
        const char* box;
        bool started;
    };
    // open_recorder and test_unit_ready fail in the scan as well; the next test runs the worker alone for them.
    const Case cases[] = {
        {"SetSpeeds", "Warning! Set speeds Failed!", false},
        {"Blank", "Disc Erased Failed!", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        Erase erase(std::string("blank=0\nused=8192\nmedia_type=3\nfail_number=5\nfail_text=bad\nfail=") + c.operation,
                    {BoxAnswer::yes});
        // Preparation succeeds: both failures happen inside the worker, so they reach the test
        // through the log, the box and the message.
        ASSERT_EQ(erase.run(), 0);
        const std::string line = std::string("EraseThread: StarBurn_CdvdBurnerGrabber_") + c.operation +
                                 "() failed, exception 5, status 0, text 'bad'";
        EXPECT_EQ(erase.log.lines().back(), line);
        // Takes the last box, since the question about the mode came first.
        EXPECT_EQ(erase.prompter.boxes().back(), std::string("box: ") + c.box);
        std::vector<std::string> expected;
        if (c.started)
            expected.push_back("erase_started 5");
        expected.push_back("erase_failed " + line);
        EXPECT_EQ(erase.listener.messages(), expected);
        EXPECT_EQ(recorder_backend().open_handle_count(), 0);
        // Even a failed Blank leaves the contents as they were.
        EXPECT_EQ(test::read_bytes(erase.folder / "disc.bin").size(), 8192u);
    }
}

TEST(Erase, WorkerFailuresOnARecorderThatScannedWell)
{
    struct Case {
        const char* operation;
        const char* box;
    };
    for (const Case& c : {Case{"Create", "Object_Create failed !"}, Case{"TestUnitReady", "TestUnitReady failed !"}}) {
        const char* operation = c.operation;
        SCOPED_TRACE(operation);
        TempFolder folder;
        SimulatedRecorders sim(folder, {std::string("media_type=3\nfail_number=5\nfail_text=bad\nfail=") + operation});
        LogCapture log;
        ScriptedPrompter prompter;
        RecordingListener listener;
        // Filled in by hand, because these failures would already spoil the scan and
        // prepare_erase() would have nothing to offer. "sim:0" is the first simulated recorder.
        EraseRecord record;
        record.erase_address.device = "sim:0";
        record.erase_media_type = 3;
        record.erase_speed = 3600;
        record.erase_window = &listener;
        std::string error_line;
        // Called directly, so it runs on this thread and needs no wait. It returns 0 on failure
        // too; the error is found in error_line, which repeats the log line.
        EXPECT_EQ(erase_thread(record, prompter, test::log_context(), &error_line), 0);
        EXPECT_EQ(error_line, std::string("EraseThread: StarBurn_CdvdBurnerGrabber_") + operation +
                                  "() failed, exception 5, status 0, text 'bad'");
        EXPECT_EQ(log.lines().back(), error_line);
        EXPECT_EQ(prompter.boxes(), std::vector<std::string>{std::string("box: ") + c.box});
        EXPECT_TRUE(listener.messages().empty()); // neither 1032 nor 1030
        EXPECT_EQ(recorder_backend().open_handle_count(), 0);
    }
}

} // namespace
} // namespace velmora
