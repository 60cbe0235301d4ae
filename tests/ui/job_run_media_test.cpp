// Whole jobs through the window on the ffmpeg fixtures: the BDMV folder, the
// UDF image, and a burn to a libburn "stdio:" pseudo-drive.

#include "burn/recorder.h"
#include "common/stop.h"
#include "ui/drive_entry.h"
#include "support/run_command.h"
#include "ui_support.h"
#include "support/fixtures.h"
#include "support/files.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <thread>

#include <sys/resource.h>

namespace velmora::ui::test {
namespace {

namespace fs = std::filesystem;

const std::string kDemo = velmora::test::fixture("demo.ts");

class JobRunTest : public WindowTest {
protected:
    // The output's folder exists; the job creates the work folder in it.
    void choose(int radio, const fs::path& output)
    {
        fs::create_directories(output.parent_path());
        control<QRadioButton>(radio)->setChecked(true);
        control<QLineEdit>(kOutputPathEdit)->setText(QString::fromStdString(output.string()));
    }
    // Clicks Start and waits for the job to end; false when it does not.
    bool run_job(int ms = 120000)
    {
        bool finished = false;
        auto connection = QObject::connect(window.get(), &JobDialog::job_finished, [&] { finished = true; });
        click(kStartButton);
        const bool ended = wait_until([&] { return finished; }, ms);
        QObject::disconnect(connection);
        return ended;
    }
    // After a failed run: the controls are free again (Start and the drive
    // controls also wait for a device scan that may still be running on a
    // loaded machine), but the service choice stays shut for an input of
    // one service, whenever its track list is filled again.
    void expect_controls_freed()
    {
        for (int id : kBusyControls) {
            if (id == kServiceCombo)
                continue;
            EXPECT_TRUE(wait_until([&] { return control<QWidget>(id)->isEnabled(); }, 30000)) << id;
        }
        EXPECT_FALSE(control<QWidget>(kServiceCombo)->isEnabled());
    }
    std::vector<std::string> stream_names(const fs::path& m2ts)
    {
        std::vector<std::string> names;
        if (const ProbedInput probed = probe_input(m2ts.string()); probed.catalogue)
            for (const StreamInfo& s : probed.catalogue->streams)
                names.push_back(s.name);
        return names;
    }
};

TEST_F(JobRunTest, FolderModeAuthorsTheCheckedTracksWhileTheWindowKeepsServingEvents)
{
    open();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ASSERT_TRUE(window->add_input(kDemo));
    auto* inputs = control<QTreeWidget>(kInputList);
    inputs->setCurrentItem(inputs->topLevelItem(0));
    auto* tracks = control<QTreeWidget>(kTrackList);
    ASSERT_EQ(tracks->topLevelItemCount(), 2);
    // Unchecked in the list, stored when Start takes the focus.
    tracks->setFocus();
    tracks->topLevelItem(1)->setCheckState(0, Qt::Unchecked);

    const fs::path folder = temp.path() / "out" / "disc";
    choose(kFolderRadio, folder.string() + "/");
    // While authoring reports progress, the window's thread keeps serving
    // its timers and repaints: the worker waits here until it has seen both.
    std::atomic<int> ticks_while_busy = 0, paints_while_busy = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ticks_while_busy += window->job_running() ? 1 : 0; });
    ticker.start(5);
    struct PaintCounter : QObject {
        std::function<void()> on_paint;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                on_paint();
            return false;
        }
    } counter;
    counter.on_paint = [&] { paints_while_busy += window->job_running() ? 1 : 0; };
    control<QWidget>(kProgressBar)->installEventFilter(&counter);
    JobDialog* shown = window.get();
    window->set_progress_function([&, shown](int kind, int value, const char* text) {
        shown->author_progress(kind, value, text);
        for (int i = 0; i < 500 && (ticks_while_busy < 5 || paints_while_busy < 1); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return 0;
    });
    ASSERT_TRUE(run_job());
    EXPECT_GE(ticks_while_busy, 5);
    EXPECT_GE(paints_while_busy, 1);

    EXPECT_EQ(prompter.boxes, std::vector<std::string>{"Completed!"});
    EXPECT_FALSE(window->busy());
    EXPECT_TRUE(control<QWidget>(kStartButton)->isEnabled());
    EXPECT_TRUE(fs::exists(folder / "BDMV" / "index.bdmv"));
    EXPECT_EQ(stream_names(folder / "BDMV" / "STREAM" / "00000.m2ts"), std::vector<std::string>{"AVC Video Stream"});
    // A folder run leaves the image members alone.
    EXPECT_TRUE(window->work_folder().empty());
    EXPECT_TRUE(window->image_path().empty());
}

TEST_F(JobRunTest, ALanguageSetInTheTrackListIsTheOneThePlayerReads)
{
    open();
    ASSERT_TRUE(window->add_input(kDemo));
    auto* inputs = control<QTreeWidget>(kInputList);
    inputs->setCurrentItem(inputs->topLevelItem(0));
    auto* tracks = control<QTreeWidget>(kTrackList);
    ASSERT_EQ(tracks->topLevelItemCount(), 2);
    tracks->topLevelItem(1)->setText(kLanguageColumn, "jpn"); // as the cell's editor commits it

    const fs::path folder = temp.path() / "out" / "disc";
    choose(kFolderRadio, folder.string() + "/");
    ASSERT_TRUE(run_job());
    EXPECT_EQ(prompter.boxes, std::vector<std::string>{"Completed!"});
    const velmora::test::Outcome listed = velmora::test::run("bd_list_titles -l " + velmora::test::quoted(folder));
    EXPECT_NE(listed.output.find("AUD: jpn"), std::string::npos) << listed.output;
}

// Log lines that name a stream left out.
std::vector<std::string>& logged_notices()
{
    static std::vector<std::string> lines;
    return lines;
}
void keep_notice(int, const char* text)
{
    if (std::string(text).find(" is not written: ") != std::string::npos)
        logged_notices().push_back(text);
}

// A recording of two services: the window offers the choice, the track list
// follows it, and what is left out is said in the status line and the log.
TEST_F(JobRunTest, TheServiceOfARecordingIsChosenPerFile)
{
    open();
    ASSERT_TRUE(window->add_input(velmora::test::fixture("bc_radio_first.ts")));
    auto* inputs = control<QTreeWidget>(kInputList);
    inputs->setCurrentItem(inputs->topLevelItem(0));
    auto* services = control<QComboBox>(kServiceCombo);
    auto* tracks = control<QTreeWidget>(kTrackList);
    ASSERT_EQ(services->count(), 2);
    EXPECT_TRUE(services->isEnabled());
    EXPECT_EQ(services->itemText(0), "4006  Radio  (no video)");
    EXPECT_EQ(services->currentIndex(), 1); // the TV service, the first with video
    ASSERT_EQ(tracks->topLevelItemCount(), 3);
    auto checked = [&] {
        std::vector<bool> states;
        for (int i = 0; i < tracks->topLevelItemCount(); ++i)
            states.push_back(tracks->topLevelItem(i)->checkState(0) == Qt::Checked);
        return states;
    };
    EXPECT_EQ(checked(), (std::vector<bool>{false, true, true}));
    EXPECT_TRUE(tracks->topLevelItem(0)->text(2).contains("belongs to service 4006"));
    EXPECT_TRUE(tracks->topLevelItem(1)->text(3).contains("1280x720, 50 fps, 16:9"));

    window->on_service_chosen(0);
    EXPECT_EQ(checked(), (std::vector<bool>{true, false, false}));
    EXPECT_TRUE(tracks->topLevelItem(0)->text(2).contains("converted to AC-3"));
    window->on_service_chosen(1);
    EXPECT_EQ(checked(), (std::vector<bool>{false, true, true}));

    logged_notices().clear();
    add_log_receiver(keep_notice, 0);
    std::vector<std::string> notices;
    JobDialog* shown = window.get();
    window->set_progress_function([&, shown](int kind, int value, const char* text) {
        if (kind == kStreamNotice)
            notices.push_back(text);
        return shown->author_progress(kind, value, text);
    });
    const fs::path folder = temp.path() / "out" / "tv";
    choose(kFolderRadio, folder.string() + "/");
    ASSERT_TRUE(run_job());
    clear_log_receivers();
    EXPECT_EQ(prompter.boxes, std::vector<std::string>{"Completed!"});
    EXPECT_TRUE(services->isEnabled()); // two services: the choice is open again
    const std::string said =
        "PID 0x0101 (MPEG1 Audio Stream, stream type 0x03) is not written: belongs to service 4006, not the chosen one";
    EXPECT_EQ(notices, std::vector<std::string>{said});
    EXPECT_EQ(logged_notices(), std::vector<std::string>{said});
    EXPECT_EQ(stream_names(folder / "BDMV" / "STREAM" / "00000.m2ts"),
              (std::vector<std::string>{"AVC Video Stream", "Dolby Digital Audio Stream"}));
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(JobRunTest, ImageModeWritesOnlyTheImageAndLeavesTheFolderNamedAfterItAlone)
{
    open();
    ASSERT_TRUE(window->add_input(kDemo));
    // The folder named after the image holds a file of the user's.
    const fs::path image = temp.path() / "out" / "movie.iso";
    const fs::path named = temp.path() / "out" / "movie";
    temp.write("out/movie/notes.txt", "mine");
    std::vector<std::string> at_box;
    prompter.on_box = [&](const std::string&) { at_box = names_in(image.parent_path()); };
    choose(kImageRadio, image);
    control<QLineEdit>(kLabelEdit)->setText("MY LABEL");
    ASSERT_TRUE(run_job());

    EXPECT_EQ(prompter.boxes, std::vector<std::string>{"Completed!"});
    // When the user is told, the image is there under its name and nothing else is new.
    EXPECT_EQ(at_box, (std::vector<std::string>{"movie", "movie.iso"}));
    EXPECT_FALSE(window->busy());
    EXPECT_EQ(window->image_path(), image.string());
    ASSERT_TRUE(fs::exists(image));
    EXPECT_GT(fs::file_size(image), fs::file_size(kDemo));
    EXPECT_EQ(names_in(named), std::vector<std::string>{"notes.txt"});
}

// What is already there is replaced only when the user says so, and an
// input is never an output.
TEST_F(JobRunTest, AnExistingOutputIsReplacedOnlyWhenTheUserSaysSo)
{
    open();
    ASSERT_TRUE(window->add_input(kDemo));
    const fs::path image = temp.path() / "out" / "budget.iso";
    temp.write("out/budget.iso", "a spreadsheet");
    choose(kImageRadio, image);
    prompter.answers = {BoxAnswer::no};
    click(kStartButton);
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_NE(prompter.boxes[0].find(image.string() + " already exists"), std::string::npos) << prompter.boxes[0];
    EXPECT_FALSE(window->busy());
    EXPECT_EQ(velmora::test::read_text(image), "a spreadsheet");
    EXPECT_EQ(names_in(image.parent_path()), std::vector<std::string>{"budget.iso"});

    prompter.boxes.clear();
    prompter.answers = {BoxAnswer::yes};
    ASSERT_TRUE(run_job());
    EXPECT_EQ(prompter.boxes.back(), "Completed!");
    EXPECT_GT(fs::file_size(image), fs::file_size(kDemo));

    // A folder that holds a disc: asked about, left alone on "no".
    const fs::path folder = temp.path() / "held";
    temp.write("held/BDMV/index.bdmv", "old disc");
    temp.write("held/IMG_0001.jpg", "photo");
    choose(kFolderRadio, folder.string() + "/");
    prompter.boxes.clear();
    prompter.answers = {BoxAnswer::no};
    click(kStartButton);
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_NE(prompter.boxes[0].find("already holds a disc"), std::string::npos) << prompter.boxes[0];
    EXPECT_EQ(velmora::test::read_text(folder / "BDMV" / "index.bdmv"), "old disc");
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"BDMV", "IMG_0001.jpg"}));

    // The input named as the image: refused whatever the answer.
    const fs::path input = temp.path() / "same.ts";
    fs::copy_file(kDemo, input);
    ASSERT_TRUE(window->add_input(input.string()));
    choose(kImageRadio, input);
    prompter.boxes.clear();
    prompter.answers = {BoxAnswer::yes};
    click(kStartButton);
    ASSERT_FALSE(prompter.boxes.empty());
    EXPECT_NE(prompter.boxes.back().find("is one of the inputs"), std::string::npos) << prompter.boxes.back();
    EXPECT_EQ(fs::file_size(input), fs::file_size(kDemo));
}

TEST_F(JobRunTest, AFailureWhileAuthoringNamesTheFileAndFreesTheControls)
{
    open();
    const fs::path copy = temp.path() / "gone.ts";
    fs::copy_file(kDemo, copy);
    ASSERT_TRUE(window->add_input(copy.string()));
    fs::remove(copy);
    choose(kFolderRadio, temp.path() / "out" / "disc/");
    ASSERT_TRUE(run_job());
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].rfind(copy.string() + ": ", 0), 0u) << prompter.boxes[0];
    EXPECT_FALSE(window->busy());
    expect_controls_freed();
}

// A full disk, played by a file-size limit: the run fails with the reason,
// never "Completed!", and what the user had in the work folder stays.
TEST_F(JobRunTest, AFullDiskFailsTheImageRunWithTheReason)
{
    open();
    ASSERT_TRUE(window->add_input(kDemo));
    const fs::path image = temp.path() / "out" / "movie.iso";
    const fs::path work = temp.path() / "out" / "movie";
    temp.write("out/movie/notes.txt", "mine");
    choose(kImageRadio, image);
    const std::vector<std::string> before = names_in(image.parent_path());

    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 1500 * 1024; // the stream file does not fit
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool ended = run_job();
    setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_TRUE(ended);

    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_NE(prompter.boxes[0], "Completed!");
    EXPECT_NE(prompter.boxes[0].find("write error"), std::string::npos) << prompter.boxes[0];
    EXPECT_FALSE(window->busy());
    expect_controls_freed();
    EXPECT_FALSE(fs::exists(image));
    EXPECT_TRUE(fs::exists(work / "notes.txt"));
    EXPECT_EQ(names_in(image.parent_path()), before) << "nothing of the failed run is left";
}

// Two pseudo-drives, the first holding a written disc: the second, chosen in
// the list, is the one written, and the first keeps every byte.
TEST_F(JobRunTest, TheChosenOfTwoPseudoDrivesIsTheOneWritten)
{
    ::unsetenv("VELMORA_SIMULATED_RECORDERS");
    ASSERT_EQ(StarBurn_UpStart(), 0);
    const fs::path first = temp.path() / "first-disc.iso";
    const fs::path second = temp.path() / "second-disc.iso";
    const std::string written(3 * 2048, 'w');
    temp.write("first-disc.iso", written);
    ::setenv("VELMORA_EXTRA_DRIVES", ("stdio:" + first.string() + "\nstdio:" + second.string()).c_str(), 1);
    open();
    auto* devices = control<QComboBox>(kDeviceCombo);
    ASSERT_TRUE(wait_until([&] { return devices->count() >= 2; }, 10000));
    int chosen = -1;
    for (int i = 0; i < devices->count(); ++i) {
        const std::string entry = devices->itemText(i).toStdString();
        if (entry.rfind("stdio:" + second.string() + " ", 0) == 0)
            chosen = i;
        if (entry.rfind("stdio:" + first.string() + " ", 0) == 0) {
            EXPECT_NE(entry.find("used"), std::string::npos) << entry;
        }
    }
    ASSERT_GE(chosen, 0);
    devices->setCurrentIndex(chosen);
    EXPECT_NE(devices->itemText(chosen).toStdString().find("blank"), std::string::npos);

    ASSERT_TRUE(window->add_input(kDemo));
    choose(kBurnRadio, temp.path() / "job" / "out.iso");
    ASSERT_TRUE(run_job(180000)) << (prompter.boxes.empty() ? "" : prompter.boxes.back());
    EXPECT_EQ(prompter.boxes, std::vector<std::string>{"Burn successfully !"});
    ASSERT_TRUE(fs::exists(second));
    std::ifstream in(second, std::ios::binary);
    in.seekg(16 * 2048 + 1);
    char id[5] = {};
    in.read(id, 5);
    EXPECT_EQ(std::string(id, 5), "BEA01");
    std::ifstream old(first, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), written);
    // The final state names the disc; the list reads the discs again.
    EXPECT_EQ(control<QLabel>(kStatusLine)->text().toStdString(), "Completed: the disc in stdio:" + second.string());
    ASSERT_TRUE(wait_until([&] { return !window->scanning(); }, 10000));
    EXPECT_NE(devices->itemText(devices->currentIndex()).toStdString().find("used"), std::string::npos);
    EXPECT_EQ(devices->currentIndex(), chosen);
    window.reset();
    StarBurn_DownShut();
}

TEST_F(JobRunTest, AnImageLargerThanTheDiscIsRefusedBeforeAnythingIsWritten)
{
    const fs::path disc = temp.path() / "disc.bin";
    set_recorders("[Recorders]\ncount=1\n[Recorder0]\nmedia_type=15\nblank=1\nfree=1048576\nmax_write_speed=8992\n"
                  "burn_file=" +
                  disc.string() + "\n");
    open();
    ASSERT_TRUE(window->add_input(kDemo));
    // The gauge says so before the job.
    EXPECT_FALSE(control<QWidget>(kSizeGauge)->property("fits").toBool());
    const fs::path image = temp.path() / "job" / "out.iso";
    choose(kBurnRadio, image);
    ASSERT_TRUE(run_job());
    ASSERT_EQ(prompter.boxes.size(), 1u);
    const std::string expected = "The image does not fit on the disc: " + image.string() + " (" +
                                 byte_size_text(int64_t(fs::file_size(image))) +
                                 "), sim:0 (VELMORA SIMULATED) (1.00 MB free). Nothing was written to the disc.";
    EXPECT_EQ(prompter.boxes[0], expected);
    EXPECT_FALSE(fs::exists(disc));
    EXPECT_FALSE(window->busy());
    BurnSettings settings;
    window->burner()->get_settings(&settings);
    EXPECT_EQ(settings.burning, 0);
}

// A folder job over two titles: one bar that never goes back, the stage and
// title in words, and a final state that says what was made and where.
TEST_F(JobRunTest, OneBarOverTheWholeJobAndAFinalStateThatSaysWhatWasMade)
{
    open();
    ASSERT_TRUE(window->add_input(kDemo));
    ASSERT_TRUE(window->add_input(kDemo));
    const fs::path folder = temp.path() / "out" / "disc";
    choose(kFolderRadio, folder.string() + "/");
    std::vector<int> values;
    std::vector<std::string> lines;
    QObject::connect(window.get(), &JobDialog::progress_shown, [&](int value) {
        values.push_back(value);
        lines.push_back(control<QLabel>(kStatusLine)->text().toStdString());
    });
    ASSERT_TRUE(run_job());
    ASSERT_FALSE(values.empty());
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("Authoring title 2 of 2 (", 0) == 0; }));
    EXPECT_NE(lines.back().find(" elapsed"), std::string::npos) << lines.back();
    EXPECT_EQ(control<QLabel>(kStatusLine)->text().toStdString(),
              "Completed: the BDMV folder " + folder.string() + "/");
    EXPECT_EQ(control<QProgressBar>(kProgressBar)->value(), 100);
    // The start-up timer that adds the command line's files, firing after a
    // quick job, leaves the final state as it is.
    window->open_timer().start(0);
    QTest::qWait(50);
    EXPECT_EQ(control<QLabel>(kStatusLine)->text().toStdString(),
              "Completed: the BDMV folder " + folder.string() + "/");
    EXPECT_EQ(control<QProgressBar>(kProgressBar)->value(), 100);
}

// A disc a strict player would refuse (a first second of noise, far more
// than 48 Mbit/s and the buffers take) is completed, and the final state
// says it fails the player check.
TEST_F(JobRunTest, TheFinalStateSaysWhenTheDiscFailsThePlayerCheck)
{
    const fs::path input = temp.path() / "burst.ts";
    const velmora::test::Outcome made = velmora::test::run(
        "ffmpeg -nostdin -v error -y -f lavfi -i \"testsrc2=size=1920x1080:rate=24000/1001:duration=3,noise=alls=10:"
        "allf=t:enable='lt(t,1)'\" -c:v libx264 -preset ultrafast -crf 23 -g 24 -threads 1 -x264-params "
        "threads=1:zones=0,23,q=20 -pix_fmt yuv420p -f mpegts " +
        velmora::test::quoted(input));
    ASSERT_EQ(made.status, 0) << made.output;
    open();
    ASSERT_TRUE(window->add_input(input.string()));
    const fs::path folder = temp.path() / "out" / "thirty";
    choose(kFolderRadio, folder.string() + "/");
    ASSERT_TRUE(run_job());
    const std::string status = control<QLabel>(kStatusLine)->text().toStdString();
    EXPECT_EQ(status.rfind("Completed: the BDMV folder " + folder.string() + "/; the disc fails the player check: ", 0),
              0u)
        << status;
    EXPECT_NE(status.find("arrive after their decode time"), std::string::npos) << status;
}

// Cancel: the job's loop ends at its next progress report, and the window
// says the job was cancelled instead of "Completed!".
TEST_F(JobRunTest, CancelDuringAuthoringOrImagingEndsTheJob)
{
    for (const bool while_imaging : {false, true}) {
        SCOPED_TRACE(while_imaging ? "imaging" : "authoring");
        prompter.boxes.clear();
        open();
        ASSERT_TRUE(window->add_input(kDemo));
        const fs::path image = temp.path() / (while_imaging ? "b" : "a") / "out.iso";
        choose(kImageRadio, image);
        JobDialog* shown = window.get();
        bool cancel_was_enabled = false;
        window->set_progress_function([&, shown](int kind, int value, const char* text) {
            const bool last = std::string(text).rfind("Author index", 0) == 0;
            if (!while_imaging || last) {
                // The user clicks Cancel; the window's thread serves it.
                QMetaObject::invokeMethod(
                    shown,
                    [&, shown] {
                        cancel_was_enabled = shown->control<QWidget>(kCancelButton)->isEnabled();
                        shown->on_cancel();
                    },
                    Qt::BlockingQueuedConnection);
            }
            if (while_imaging)
                return 0; // authoring goes on to its end; the image sees the request
            return shown->author_progress(kind, value, text);
        });
        ASSERT_TRUE(run_job());
        EXPECT_TRUE(cancel_was_enabled);
        EXPECT_EQ(prompter.boxes, std::vector<std::string>{"The job was cancelled."});
        EXPECT_FALSE(window->busy());
        EXPECT_FALSE(control<QWidget>(kCancelButton)->isEnabled());
        // No image under its final name.
        EXPECT_FALSE(fs::exists(image));
        window.reset();
    }
}

// Authoring that raises (a damaged file, a title without picture) ends with
// its reason naming the file, never "Completed!".
TEST_F(JobRunTest, AnAuthoringErrorIsShownNotCompleted)
{
    open();
    const fs::path damaged = temp.path() / "damaged.ts";
    fs::copy_file(kDemo, damaged);
    ASSERT_TRUE(window->add_input(damaged.string()));
    choose(kFolderRadio, temp.path() / "out" / "disc/");
    window->set_progress_function([](int, int, const char* text) {
        if (std::string(text).rfind("Create blu-ray folder", 0) == 0)
            throw Error("the title has no picture");
        return 0;
    });
    ASSERT_TRUE(run_job());
    EXPECT_EQ(prompter.boxes, std::vector<std::string>{damaged.string() + ": the title has no picture"});
    EXPECT_EQ(control<QLabel>(kStatusLine)->text().toStdString(), prompter.boxes[0]);
    EXPECT_FALSE(window->busy());
}

// Matroska and VOB files, given with /file and dropped, are listed with
// their tracks and what tells the tracks apart.
TEST_F(JobRunTest, MatroskaAndVobInputsAreListedWithTheirTracks)
{
    const std::string mkv = velmora::test::fixture("mkv_h264_ac3_51.mkv");
    const std::string vob = velmora::test::fixture("vob_mpeg2_ac3.vob");
    open({mkv});
    auto* inputs = control<QTreeWidget>(kInputList);
    auto* tracks = control<QTreeWidget>(kTrackList);
    ASSERT_TRUE(wait_until([&] { return inputs->topLevelItemCount() == 1; }, 3000));
    // The file given with /file is selected, its tracks shown.
    EXPECT_EQ(inputs->currentItem(), inputs->topLevelItem(0));
    ASSERT_EQ(tracks->topLevelItemCount(), 2);
    EXPECT_EQ(tracks->topLevelItem(0)->text(2).toStdString(), "AVC Video Stream");
    EXPECT_NE(tracks->topLevelItem(0)->text(3).toStdString(), "");
    EXPECT_NE(tracks->topLevelItem(1)->text(3).toStdString().find("5.1, 48 kHz"), std::string::npos)
        << tracks->topLevelItem(1)->text(3).toStdString();

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(vob))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    ASSERT_EQ(inputs->topLevelItemCount(), 2) << (prompter.boxes.empty() ? "" : prompter.boxes.front());
    EXPECT_EQ(inputs->topLevelItem(1)->text(0).toStdString(), vob);
    ASSERT_GE(tracks->topLevelItemCount(), 2);
    EXPECT_NE(tracks->topLevelItem(0)->text(2).toStdString().find("MPEG2 Video"), std::string::npos)
        << tracks->topLevelItem(0)->text(2).toStdString();
    EXPECT_TRUE(prompter.boxes.empty()) << prompter.boxes.front();
}

// Cancel while the disc is written: the write stops at its next block and
// the window says the job was cancelled.
TEST_F(JobRunTest, CancelDuringTheBurnStopsTheWrite)
{
    const fs::path disc = temp.path() / "disc.bin";
    set_recorders("[Recorders]\ncount=1\n[Recorder0]\nmedia_type=15\nblank=1\nfree=25025314816\n"
                  "max_write_speed=8992\nburn_file=" +
                  disc.string() + "\n");
    open();
    ASSERT_TRUE(window->add_input(kDemo));
    const fs::path image = temp.path() / "job" / "out.iso";
    choose(kBurnRadio, image);
    JobDialog* shown = window.get();
    std::atomic<bool> cancelled = false;
    window->burner()->set_message_callback([shown, &cancelled](int code, int value, const std::string& text) {
        if (code == kMessageWriteProgress && !cancelled.exchange(true))
            QMetaObject::invokeMethod(
                shown, [shown] { shown->on_cancel(); }, Qt::BlockingQueuedConnection);
        shown->burn_progress(code, value, text);
    });
    ASSERT_TRUE(run_job());
    EXPECT_EQ(prompter.boxes, std::vector<std::string>{"The job was cancelled."});
    EXPECT_FALSE(window->busy());
    ASSERT_TRUE(fs::exists(image));
    EXPECT_LT(fs::file_size(disc), fs::file_size(image));
    BurnSettings settings;
    window->burner()->get_settings(&settings);
    EXPECT_EQ(settings.burning, 0);
}

// A real burn through libburn onto a file that acts as the disc.
TEST_F(JobRunTest, BurnToAPseudoDriveRunsTheEndOfJobOptions)
{
    ::unsetenv("VELMORA_SIMULATED_RECORDERS");
    ASSERT_EQ(StarBurn_UpStart(), 0);
    struct Case {
        const char* name;
        bool close;
        bool shut_down;
        bool stays_open;
    } cases[] = {
        {"delete and close", true, false, false},
        {"delete and shut down", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path disc = temp.path() / (std::string(c.shut_down ? "b" : "a") + "-disc.iso");
        ::setenv("VELMORA_EXTRA_DRIVES", ("stdio:" + disc.string()).c_str(), 1);
        prompter.boxes.clear();
        power.calls.clear();
        open();
        auto* devices = control<QComboBox>(kDeviceCombo);
        ASSERT_TRUE(wait_until([&] { return devices->count() >= 1; }, 10000));
        ASSERT_TRUE(window->add_input(kDemo));
        const fs::path image = temp.path() / "job" / "out.iso";
        const fs::path work = temp.path() / "job" / "out";
        // The user's files next to the image, and in the second case in the
        // work folder too, must survive the delete option.
        temp.write("job/beside.txt", "mine");
        if (c.shut_down)
            temp.write("job/out/notes.txt", "mine");
        choose(kBurnRadio, image);
        control<QCheckBox>(kDeleteCheck)->setChecked(true);
        control<QCheckBox>(kCloseCheck)->setChecked(c.close);
        control<QCheckBox>(kShutDownCheck)->setChecked(c.shut_down);
        ASSERT_TRUE(run_job(180000)) << (prompter.boxes.empty() ? "" : prompter.boxes.back());

        EXPECT_TRUE(prompter.boxes.empty()) << prompter.boxes.front();
        EXPECT_FALSE(window->busy());
        // The disc holds a UDF volume; the work folder and the image are gone.
        ASSERT_TRUE(fs::exists(disc));
        std::ifstream in(disc, std::ios::binary);
        in.seekg(16 * 2048 + 1);
        char id[5] = {};
        in.read(id, 5);
        EXPECT_EQ(std::string(id, 5), "BEA01");
        EXPECT_FALSE(fs::exists(image));
        EXPECT_TRUE(fs::exists(temp.path() / "job" / "beside.txt"));
        EXPECT_FALSE(fs::exists(work / "BDMV"));
        EXPECT_EQ(fs::exists(work), c.shut_down);
        EXPECT_EQ(fs::exists(work / "notes.txt"), c.shut_down);
        using Names = std::vector<std::string>;
        EXPECT_EQ(names_in(temp.path() / "job"), c.shut_down ? Names({"beside.txt", "out"}) : Names({"beside.txt"}));
        QTest::qWait(50);
        EXPECT_EQ(window->isVisible(), c.stays_open);
        using Calls = std::vector<std::string>;
        EXPECT_EQ(power.calls, c.shut_down ? Calls({"open", "enable", "schedule", "disable"}) : Calls());
        window.reset();
    }
    StarBurn_DownShut();
}

} // namespace
} // namespace velmora::ui::test
