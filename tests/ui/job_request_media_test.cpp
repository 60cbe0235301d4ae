// The window and velmora-cli ask for the same job for the same choices, and
// the two requests make the same disc.

#include "cli/disc_run.h"
#include "job/job_run.h"
#include "ui_support.h"
#include "support/fixtures.h"
#include "support/files.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace velmora::ui::test {
namespace {

namespace fs = std::filesystem;

using velmora::test::fixture;

// What velmora-cli makes of `author ...` or `make ...`: its words parsed, its
// files probed.
job::JobRequest cli_request(std::vector<std::string> words)
{
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    cli::DiscRun run;
    const int argc = int(argv.size()) - 1;
    const std::optional<int> status = words.front() == "author" ? cli::parse_author(argc, argv.data() + 1, run)
                                                                : cli::parse_make(argc, argv.data() + 1, run);
    EXPECT_FALSE(status.has_value());
    JobContext context;
    std::optional<job::JobRequest> request = cli::disc_request(run, context);
    EXPECT_TRUE(request.has_value());
    return request.value_or(job::JobRequest{});
}

class JobRequestTest : public WindowTest {
protected:
    void select(int row)
    {
        auto* inputs = control<QTreeWidget>(kInputList);
        inputs->setCurrentItem(inputs->topLevelItem(row));
    }
    // The track of the PID in the selected input's list, or null.
    QTreeWidgetItem* track(uint16_t pid)
    {
        auto* tracks = control<QTreeWidget>(kTrackList);
        for (int i = 0; i < tracks->topLevelItemCount(); ++i)
            if (tracks->topLevelItem(i)->text(1).toInt() == pid)
                return tracks->topLevelItem(i);
        return nullptr;
    }
    void untick(int row, uint16_t pid)
    {
        select(row);
        ASSERT_NE(track(pid), nullptr);
        track(pid)->setCheckState(0, Qt::Unchecked);
        window->on_tracks_left();
    }
    void set_language(int row, uint16_t pid, const char* code)
    {
        select(row);
        ASSERT_NE(track(pid), nullptr);
        track(pid)->setText(kLanguageColumn, code); // as the cell's editor commits it
    }
    void set_chapters(int row, int minutes)
    {
        select(row);
        control<QSpinBox>(kChapterEdit)->setValue(minutes);
        window->on_chapter_left();
    }
    void output(int radio, const std::string& path)
    {
        control<QRadioButton>(radio)->setChecked(true);
        control<QLineEdit>(kOutputPathEdit)->setText(QString::fromStdString(path));
    }
};

// Two files, a track left out of one, a language set on the other, chapters
// every 3 minutes, into a folder: one request, and the same disc from both.
TEST_F(JobRequestTest, AFolderOfTwoTitlesIsOneRequestAndOneDisc)
{
    const std::string demo = fixture("demo.ts"), vob = fixture("vob_mpeg2_ac3.vob");
    open();
    ASSERT_TRUE(window->add_input(demo));
    ASSERT_TRUE(window->add_input(vob));
    untick(1, 0x80);
    set_language(0, 0x101, "jpn");
    set_chapters(0, 3);
    set_chapters(1, 3);
    const fs::path out = temp.path() / "out";
    fs::create_directories(out);
    output(kFolderRadio, (out / "window").string() + "/");

    const job::JobRequest asked = window->job_request();
    job::JobRequest said = cli_request({"author", demo, vob, "-o", (out / "window").string(), "--chapters", "3",
                                        "--language", "0x101=jpn", "--exclude", "0x80"});
    EXPECT_EQ(said, asked);
    ASSERT_EQ(asked.inputs.size(), 2u);
    EXPECT_EQ(asked.inputs[1].tracks, (std::set<uint16_t>{0xE0}));
    EXPECT_EQ(asked.inputs[0].languages, (std::map<uint16_t, std::string>{{0x101, "jpn"}}));
    EXPECT_EQ(asked.titles[1], (job::TitleChoice{{1}, 3}));

    // The window's Start runs its request; the command line's goes beside it.
    bool finished = false;
    QObject::connect(window.get(), &JobDialog::job_finished, [&] { finished = true; });
    click(kStartButton);
    ASSERT_TRUE(wait_until([&] { return finished; }, 120000));
    EXPECT_EQ(prompter.boxes, std::vector<std::string>{"Completed"});
    said.output = out / "cli";
    JobContext context;
    const std::optional<job::JobFailure> failure = job::run_job(said, context);
    ASSERT_FALSE(failure) << failure->text();
    const auto made = velmora::test::tree_bytes(out / "window");
    EXPECT_EQ(made.size(), 14u); // the index and movie objects with backups, and 5 files per title
    EXPECT_TRUE(made == velmora::test::tree_bytes(out / "cli"));
}

// Files joined into one title with "Join with the previous file", and the
// title's chapter list: the request of `author A + B + C --chapters-at`, and
// the same disc.
TEST_F(JobRequestTest, AJoinedTitleIsOneRequestAndOneDisc)
{
    const std::string join = std::string(VELMORA_FIXTURES) + "/join/";
    const std::string a = join + "rec_part0.ts", b = join + "rec_part1.ts", c = join + "other.ts";
    open();
    for (const std::string& file : {a, b, c})
        ASSERT_TRUE(window->add_input(file));
    window->on_join_toggled(1, true);
    window->on_join_toggled(2, true);
    // The joined file's row shows the title's chapter fields, and sets them.
    select(2);
    control<QLineEdit>(kChapterListEdit)->setText("0:00, 0:02.5");
    window->on_chapter_list_left();
    select(0);
    EXPECT_EQ(control<QLineEdit>(kChapterListEdit)->text(), "0:00, 0:02.5");
    auto* inputs = control<QTreeWidget>(kInputList);
    EXPECT_EQ(inputs->topLevelItem(1)->text(0), QString::fromStdString("+ " + b));
    EXPECT_EQ(inputs->topLevelItem(0)->text(1), "00:00:10"); // the title's length: 7.9 s and 3 s
    EXPECT_TRUE(inputs->topLevelItem(0)->font(1).bold());
    const fs::path out = temp.path() / "out";
    fs::create_directories(out);
    output(kFolderRadio, (out / "window").string() + "/");

    const job::JobRequest asked = window->job_request();
    job::JobRequest said =
        cli_request({"author", a, "+", b, "+", c, "-o", (out / "window").string(), "--chapters-at", "0:00,0:02.5"});
    EXPECT_EQ(said, asked);
    ASSERT_EQ(asked.titles.size(), 1u);
    EXPECT_EQ(asked.titles[0].inputs, (std::vector<size_t>{0, 1, 2}));
    EXPECT_EQ(asked.titles[0].chapters_at_90k, (std::vector<int64_t>{0, 225000}));

    bool finished = false;
    QObject::connect(window.get(), &JobDialog::job_finished, [&] { finished = true; });
    click(kStartButton);
    ASSERT_TRUE(wait_until([&] { return finished; }, 120000));
    EXPECT_EQ(prompter.boxes, std::vector<std::string>{"Completed"});
    said.output = out / "cli";
    JobContext context;
    const std::optional<job::JobFailure> failure = job::run_job(said, context);
    ASSERT_FALSE(failure) << failure->text();
    const auto made = velmora::test::tree_bytes(out / "window");
    // One playlist over two clips: the parts of one recording, and the other file.
    EXPECT_EQ(made.size(), 4u + 5u + 3u);
    EXPECT_TRUE(made.count("BDMV/STREAM/00001.m2ts"));
    EXPECT_TRUE(made == velmora::test::tree_bytes(out / "cli"));

    // A list that is no list keeps Start from starting, naming the item.
    select(0);
    control<QLineEdit>(kChapterListEdit)->setText("0:00, 9:7");
    window->on_chapter_list_left();
    prompter.boxes.clear();
    click(kStartButton);
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_NE(prompter.boxes[0].find("\"9:7\" is not a time"), std::string::npos) << prompter.boxes[0];
    EXPECT_FALSE(window->busy());

    // Without its first file, the title is the files that were joined to
    // it, with its chapters.
    window->on_remove();
    EXPECT_EQ(inputs->topLevelItem(0)->text(0), QString::fromStdString(b));
    EXPECT_EQ(window->job_request().titles.size(), 1u);
    select(1);
    EXPECT_EQ(control<QLineEdit>(kChapterListEdit)->text(), "0:00, 9:7");
}

// A Matroska file's chapters are shown with their names, in its row's
// tooltip and as what the empty chapter list stands for.
TEST_F(JobRequestTest, TheFilesOwnChaptersAreShown)
{
    open();
    ASSERT_TRUE(window->add_input(std::string(VELMORA_FIXTURES) + "/join/chapters.mkv"));
    select(0);
    const QString chapters = "0:00 Start, 0:02.5 Inside, 0:05 Later";
    EXPECT_EQ(control<QLineEdit>(kChapterListEdit)->placeholderText(), "the file's chapters: " + chapters);
    EXPECT_TRUE(control<QTreeWidget>(kInputList)->topLevelItem(0)->toolTip(0).endsWith("Chapters: " + chapters));
    EXPECT_TRUE(window->job_request().titles[0].chapters_at_90k.empty());
}

// A broadcast recording's service chosen, its audio kept as it is, into an
// image with a label of its own.
TEST_F(JobRequestTest, AnImageOfAChosenServiceIsOneRequest)
{
    const std::string recording = fixture("bc_radio_first.ts");
    const ProbedInput probed = probe_input(recording);
    ASSERT_NE(probed.catalogue, nullptr);
    ASSERT_EQ(probed.catalogue->programs.size(), 2u);
    const int radio = probed.catalogue->programs[0].program_number;
    open();
    ASSERT_TRUE(window->add_input(recording));
    select(0);
    window->on_service_chosen(0);
    control<QCheckBox>(kKeepAudioCheck)->setChecked(true);
    const std::string image = (temp.path() / "disc.iso").string();
    output(kImageRadio, image);
    control<QLineEdit>(kLabelEdit)->setText("HOLIDAY");

    const job::JobRequest asked = window->job_request();
    EXPECT_EQ(cli_request({"make", recording, "-o", image, "--program", std::to_string(radio), "--keep-audio-as-is",
                           "--label", "HOLIDAY"}),
              asked);
    EXPECT_EQ(asked.inputs[0].program_number, radio);
    EXPECT_TRUE(asked.inputs[0].keep_audio_as_is);
    EXPECT_EQ(asked.output_stage(), job::JobOutput::image);
    // Both are refused alike: the radio service has no picture.
    const std::optional<job::JobFailure> refused = job::check_request(asked);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->problem, job::JobFailure::Problem::no_picture);
    EXPECT_EQ(refused->file, recording);
}

// Subtitle files added while a title is selected, or dropped on a title,
// join it and are listed as its tracks, on the PIDs the command line names
// them by: the same request as `author TS SRT ASS --language ...`.
TEST_F(JobRequestTest, SubtitleFilesJoinTheSelectedOrDroppedOnTitle)
{
    const std::string video = fixture("text/side.ts"), srt = fixture("text/side.fra.srt"),
                      ass = fixture("text/side.ass"), other = fixture("demo.ts");
    open();
    ASSERT_TRUE(window->add_input(video));
    ASSERT_TRUE(window->add_input(other));
    select(0);
    ASSERT_TRUE(window->add_input(srt));
    // Dropped on the first title while the second is selected.
    select(1);
    window->on_drop_files({ass}, 0);
    EXPECT_EQ(control<QTreeWidget>(kInputList)->topLevelItemCount(), 2);
    select(0);
    ASSERT_NE(track(0x1F00), nullptr);
    ASSERT_NE(track(0x1F01), nullptr);
    EXPECT_EQ(track(0x1F00)->text(kLanguageColumn), "fra"); // from its name
    EXPECT_EQ(track(0x1F01)->text(kLanguageColumn), "und");
    EXPECT_NE(track(0x1F00)->text(3).indexOf("SRT, 2 cues"), -1) << track(0x1F00)->text(3).toStdString();
    set_language(0, 0x1F01, "deu");
    const fs::path out = temp.path() / "out";
    output(kFolderRadio, out.string() + "/");

    const job::JobRequest asked = window->job_request();
    EXPECT_EQ(cli_request({"author", video, srt, ass, other, "-o", out.string(), "--language", "0x1F01=deu"}), asked);
    ASSERT_EQ(asked.titles.size(), 2u);
    ASSERT_EQ(asked.titles[0].subtitles.size(), 2u);
    EXPECT_EQ(asked.titles[0].subtitles[1].language, "deu");
    EXPECT_TRUE(asked.titles[1].subtitles.empty());
    // An unticked subtitle file is left out.
    untick(0, 0x1F00);
    ASSERT_EQ(window->job_request().titles[0].subtitles.size(), 1u);
    EXPECT_EQ(window->job_request().titles[0].subtitles[0].path, ass);
}

// The subtitle files of a title of joined files are the title's: a file
// joined to a title brings its own, one added while a joined file is
// selected joins the title, and removing the title's first file leaves them
// to the next, as the command line's `author A + B SRT ASS`.
TEST_F(JobRequestTest, SubtitleFilesOfAJoinedTitleAreTheTitles)
{
    const std::string video = fixture("text/side.ts"), other = fixture("text/side.ts"),
                      srt = fixture("text/side.fra.srt"), ass = fixture("text/side.ass");
    open();
    ASSERT_TRUE(window->add_input(video));
    ASSERT_TRUE(window->add_input(other));
    select(1);
    ASSERT_TRUE(window->add_input(srt));
    window->on_join_toggled(1, true);
    select(1);
    ASSERT_TRUE(window->add_input(ass));
    ASSERT_NE(track(0x1F00), nullptr); // shown with each file of the title
    ASSERT_NE(track(0x1F01), nullptr);
    const fs::path out = temp.path() / "out";
    output(kFolderRadio, out.string() + "/");
    const job::JobRequest asked = window->job_request();
    EXPECT_EQ(cli_request({"author", video, "+", other, srt, ass, "-o", out.string()}), asked);
    ASSERT_EQ(asked.titles.size(), 1u);
    EXPECT_EQ(asked.titles[0].subtitles.size(), 2u);

    select(0);
    window->on_remove();
    const job::JobRequest left = window->job_request();
    ASSERT_EQ(left.titles.size(), 1u);
    EXPECT_EQ(left.titles[0].subtitles.size(), 2u);
}

// An output under a regular file is refused by the same rule, with the same
// reason, whichever front end asks: before anything is written, the file
// left as it was.
TEST_F(JobRequestTest, AnOutputUnderAFileIsTheSameRefusalFromBoth)
{
    const std::string demo = fixture("demo.ts");
    const std::string file = temp.write("notes.txt", "mine").string();
    open();
    ASSERT_TRUE(window->add_input(demo));
    struct Case {
        int radio;
        std::vector<std::string> words;
        std::string typed;
    } cases[] = {
        {kImageRadio, {"make", demo, "-o", file + "/out.iso"}, file + "/out.iso"},
        {kFolderRadio, {"author", demo, "-o", file + "/disc"}, file + "/disc/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        output(c.radio, c.typed);
        const job::JobRequest asked = window->job_request();
        const job::JobRequest said = cli_request(c.words);
        ASSERT_EQ(said, asked);
        const std::optional<job::JobFailure> from_window = job::check_request(asked);
        const std::optional<job::JobFailure> from_cli = job::check_request(said);
        ASSERT_TRUE(from_window && from_cli);
        EXPECT_EQ(from_window->problem, job::JobFailure::Problem::output_path);
        EXPECT_EQ(from_window->text(), from_cli->text());
        EXPECT_EQ(from_window->output_path, from_cli->output_path);
        EXPECT_EQ(from_cli->reason, "cannot be written: " + file + " is a file, not a folder");
        // The command line's run says it; the window's Start says it in its words.
        cli::DiscRun run;
        run.files = {demo};
        run.output = said.output.string();
        run.kind = said.kind;
        EXPECT_EQ(cli::run_disc(run), 1);
        prompter.boxes.clear();
        click(kStartButton);
        EXPECT_EQ(prompter.boxes, std::vector<std::string>{c.typed + ": " + from_cli->reason});
        EXPECT_FALSE(window->busy());
    }
    EXPECT_EQ(fs::file_size(file), 4u);
}

// An image burned at the fastest speed in the chosen recorder: make --burn.
TEST_F(JobRequestTest, AnImageToBurnIsMakeWithBurn)
{
    set_recorders("[Recorders]\ncount=1\n[Recorder0]\nmedia_type=15\nblank=1\nfree=25025314816\n"
                  "device=/dev/sr1\nmax_write_speed=8992\n");
    const std::string demo = fixture("demo.ts");
    open();
    ASSERT_TRUE(window->add_input(demo));
    const std::string image = (temp.path() / "burn.iso").string();
    output(kBurnRadio, image);
    auto* speeds = control<QComboBox>(kSpeedCombo);
    speeds->setCurrentIndex(speeds->findText("Max"));
    control<QCheckBox>(kOpcCheck)->setChecked(false);
    control<QCheckBox>(kEjectCheck)->setChecked(false);

    const job::JobRequest asked = window->job_request();
    EXPECT_EQ(cli_request({"make", demo, "-o", image, "--burn", "/dev/sr1"}), asked);
    ASSERT_TRUE(asked.burn);
    EXPECT_EQ(asked.burn->device, "/dev/sr1");
    EXPECT_EQ(asked.output_stage(), job::JobOutput::burn);
}

// Video a disc cannot hold: the Options' choice is the command line's
// --video-quality, --fit-disc and --keep-video-as-is, and the track's
// details say what becomes of it.
TEST_F(JobRequestTest, TheVideoChoiceIsTheCommandLines)
{
    const std::string hevc = fixture("enc_hevc_720p23976.mkv");
    open();
    ASSERT_TRUE(window->add_input(hevc));
    select(0);
    ASSERT_NE(track(1), nullptr);
    EXPECT_TRUE(track(1)->text(3).contains("re-encoded (HEVC video")) << track(1)->text(3).toStdString();
    const std::string image = (temp.path() / "video.iso").string();
    output(kImageRadio, image);
    auto* video = control<QComboBox>(kVideoCombo);
    control<QSpinBox>(kQualitySpin)->setValue(23);
    EXPECT_EQ(cli_request({"make", hevc, "-o", image, "--video-quality", "23"}), window->job_request());
    control<QComboBox>(kTargetCombo)->setCurrentIndex(1); // BD-25
    video->setCurrentIndex(int(VideoChoiceRow::fit));
    EXPECT_FALSE(control<QSpinBox>(kQualitySpin)->isEnabled());
    job::JobRequest fit = window->job_request();
    EXPECT_EQ(fit.video.fit_bytes, 25025314816u);
    fit.video.quality = 20;
    EXPECT_EQ(cli_request({"make", hevc, "-o", image, "--fit-disc", "BD-25"}), fit);
    video->setCurrentIndex(int(VideoChoiceRow::keep));
    job::JobRequest keep = window->job_request();
    keep.video.quality = 20;
    EXPECT_EQ(cli_request({"make", hevc, "-o", image, "--keep-video-as-is"}), keep);
}

} // namespace
} // namespace velmora::ui::test
