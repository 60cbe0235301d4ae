// The window and velmora-cli ask for the same job for the same choices, and
// the two requests make the same disc.

#include "cli/disc_run.h"
#include "job/job_run.h"
#include "ui_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace velmora::ui::test {
namespace {

namespace fs = std::filesystem;

std::string fixture(const char* name) { return std::string(VELMORA_FIXTURES) + "/" + name; }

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

// Every file under a folder, by its relative path.
std::map<std::string, std::string> tree_bytes(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            files[fs::relative(entry.path(), folder).string()] =
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    return files;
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
        control<QLineEdit>(kChapterEdit)->setText(QString::number(minutes));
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
    EXPECT_EQ(prompter.boxes, std::vector<std::string>{"Completed!"});
    said.output = out / "cli";
    JobContext context;
    const std::optional<job::JobFailure> failure = job::run_job(said, context);
    ASSERT_FALSE(failure) << failure->text();
    const auto made = tree_bytes(out / "window");
    EXPECT_EQ(made.size(), 14u); // the index and movie objects with backups, and 5 files per title
    EXPECT_TRUE(made == tree_bytes(out / "cli"));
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

} // namespace
} // namespace velmora::ui::test
