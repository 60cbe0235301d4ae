// The job window's lists, output choice, checks and the workers' messages,
// driven as a user would on hand-made inputs and simulated recorders.

#include "job/disc_size.h"
#include "ts_fixture.h"
#include "ui/drive_entry.h"
#include "ui/size_gauge.h"
#include "ui/skin_button.h"
#include "ui_support.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDropEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QRadioButton>
#include <QSpinBox>
#include <QTreeWidget>

#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <map>
#include <atomic>
#include <mutex>
#include <thread>

namespace velmora::ui::test {
namespace {

// Operates a real JobDialog through its controls and compares what it shows, stores, asks and
// logs. Tests that need drives describe them with set_recorders before the window opens, then add
// generated video files and click or type. The scripted prompter, chooser and power objects supply
// the answers and keep what they were asked. Much of the work ends on other threads or in the
// event loop, so results are awaited with wait_until before they are checked. Log lines reach the
// global log_lines through keep_log_line, with log_mutex guarding both writer and readers.
std::mutex log_mutex;
std::vector<std::string> log_lines;
void keep_log_line(int level, const char* text)
{
    std::lock_guard lock(log_mutex);
    std::string word = log_level_word(level);
    // Tabs are taken out of the level word so that a test can look for level and text as one
    // string, such as "errorNo disc...".
    word.erase(std::remove(word.begin(), word.end(), '\t'), word.end());
    log_lines.push_back(word + text);
}

// Adds log capture, generated inputs and short accessors to WindowTest. The accessors look the
// control up on each call, so they stay right when a test destroys its window and opens another.
class JobDialogTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // Earlier receivers are dropped first, so keep_log_line is registered once however many
        // tests ran before.
        clear_log_receivers();
        add_log_receiver(keep_log_line, 0);
        // log_lines is global and would otherwise still hold the previous test's lines, which
        // logged() could match.
        std::lock_guard lock(log_mutex);
        log_lines.clear();
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        // Comes after the base class has torn down, so what is logged during that still has its
        // receiver.
        clear_log_receivers();
    }

    // Writes the same kind of transport stream whatever the extension says; "c.mkv" from here is
    // not a Matroska file. A name used twice in one test overwrites the first file.
    std::string input(const std::string& name, double seconds = 2.0)
    {
        const std::string path = temp.str() + "/" + name;
        write_ts(path, seconds);
        return path;
    }
    // Matches any part of a line, so a test may give just the beginning of a long message. It
    // takes the log mutex and must not be called with that held.
    bool logged(const std::string& line)
    {
        std::lock_guard lock(log_mutex);
        return std::find_if(log_lines.begin(), log_lines.end(),
                            [&](const std::string& l) { return l.find(line) != std::string::npos; }) != log_lines.end();
    }
    // Clicks Start; a burn first reads the discs again and then runs its checks.
    void start()
    {
        click(kStartButton);
        // Both conditions are needed: the scan must be over and the start that waited for it must
        // have gone on. A failed ASSERT leaves this helper, not the calling test.
        ASSERT_TRUE(wait_until([&] { return !window->start_waits_for_scan() && !window->scanning(); }, 5000));
    }
    QTreeWidget* inputs() { return control<QTreeWidget>(kInputList); }
    QTreeWidget* tracks() { return control<QTreeWidget>(kTrackList); }
    QLineEdit* path_edit() { return control<QLineEdit>(kOutputPathEdit); }
    // Makes the row current, which is what brings that input's chapter interval and tracks into
    // the other controls.
    void select(int row) { inputs()->setCurrentItem(inputs()->topLevelItem(row)); }
    // Moves the focus as a click elsewhere does.
    void focus_elsewhere() { control<QWidget>(kLabelEdit)->setFocus(); }
    // Focus changes and shortcuts reach widgets of the active window, so tests that store a value
    // by leaving a field or that press shortcuts call this first.
    void activate()
    {
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    // Reads the paths from the visible rows. Compared with record_paths(), it shows whether the
    // list and the records behind it have drifted apart.
    std::vector<std::string> row_paths()
    {
        std::vector<std::string> paths;
        for (int i = 0; i < inputs()->topLevelItemCount(); ++i)
            paths.push_back(inputs()->topLevelItem(i)->text(0).toStdString());
        return paths;
    }
    std::vector<std::string> record_paths()
    {
        std::vector<std::string> paths;
        for (const auto& r : window->input_records())
            paths.push_back(r->job.input_path);
        return paths;
    }
};

TEST_F(JobDialogTest, OpeningSetsTheControlsAndTheTimerAddsTheCommandLineFile)
{
    // The length is chosen to show cutting: 3725.96 s must appear as 01:02:05 further down.
    const std::string file = input("a.TS", 3725.96);
    open({file});

    EXPECT_EQ(window->windowTitle(), "Velmora");
    EXPECT_FALSE(control<QWidget>(kAboutButton)->isVisible());
    // No drive holds a writable disc: an image is the default.
    EXPECT_TRUE(control<QRadioButton>(kImageRadio)->isChecked());
    EXPECT_EQ(control<QLineEdit>(kLabelEdit)->text(), "BDVideo");
    EXPECT_EQ(control<QLineEdit>(kLabelEdit)->maxLength(), 30);
    // A spin box of at least a minute: the interval a new file gets.
    EXPECT_EQ(control<QSpinBox>(kChapterEdit)->value(), 5);
    EXPECT_EQ(control<QSpinBox>(kChapterEdit)->minimum(), 1);
    EXPECT_EQ(path_edit()->text().toStdString(), temp.str() + "/output.iso");
    EXPECT_EQ(control<QProgressBar>(kProgressBar)->maximum(), 100);
    EXPECT_EQ(control<QRadioButton>(kBurnRadio)->text(), "Burn Blu-Ray, AVCHD (BD-25 / BD-50 / DVD-5 / DVD-9)");
    EXPECT_EQ(control<QGroupBox>(kOptionsGroup)->title(), "Options");
    EXPECT_EQ(inputs()->headerItem()->text(0), "File Name");
    EXPECT_EQ(tracks()->headerItem()->text(2), "Info");
    EXPECT_EQ(control<QLabel>(kInputLabel)->palette().color(QPalette::WindowText), QColor(1, 2, 3));
    EXPECT_TRUE(control<SkinButton>(kStartButton)->has_mask());
    EXPECT_EQ(control<SkinButton>(kAddButton)->toolTip(), "Add");

    QComboBox* speeds = control<QComboBox>(kSpeedCombo);
    QStringList entries;
    for (int i = 0; i < speeds->count(); ++i)
        entries << speeds->itemText(i);
    EXPECT_EQ(entries,
              QStringList({"Max", "16.0x", "12.0x", "8.0x", "6.0x", "5.0x", "4.0x", "3.0x", "2.4x", "2.0x", "1.0x"}));
    EXPECT_EQ(speeds->currentText(), "4.0x");

    // Half a second later the file is in the list.
    EXPECT_EQ(inputs()->topLevelItemCount(), 0);
    EXPECT_TRUE(window->open_timer().isActive());
    ASSERT_TRUE(wait_until([&] { return inputs()->topLevelItemCount() == 1; }, 3000));
    EXPECT_FALSE(window->open_timer().isActive());
    EXPECT_TRUE(window->pending_files.empty());
    QTreeWidgetItem* row = inputs()->topLevelItem(0);
    EXPECT_EQ(row->text(0).toStdString(), file);
    EXPECT_EQ(row->text(1), "01:02:05");
    // The expected size comes from the real file: its bytes divided by 1048576, then formatted by
    // the same function as the row.
    EXPECT_EQ(row->text(2), size_text(float(std::filesystem::file_size(file) / 1048576.0)));
    EXPECT_EQ(control<QLabel>(kStatusLine)->text(), "...");
    EXPECT_TRUE(prompter.boxes.empty());
    EXPECT_EQ(path_edit()->text().toStdString(), temp.str() + "/a.iso") << "beside the file, named after it";
}

TEST_F(JobDialogTest, DropAddsEveryFileTheProbeReadsAndNamesTheOthers)
{
    open();
    // The probe decides by the content, not by the name.
    const std::string text = temp.write("notes.txt", std::string(4000, 'x')).string();
    QMimeData mime;
    // Five entries are dropped: three streams under different extensions, one text file and one
    // folder. Three rows and two boxes must come of it.
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(input("A.M2TS"))),
                  QUrl::fromLocalFile(QString::fromStdString(input("b.ts"))),
                  QUrl::fromLocalFile(QString::fromStdString(input("c.mkv"))),
                  QUrl::fromLocalFile(QString::fromStdString(text)), QUrl::fromLocalFile(temp.str().c_str())});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // The events are sent by hand, so entering and dropping are checked apart; accepting the first
    // is what lets a real drop follow.
    QApplication::sendEvent(window.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);

    // The rows keep the order of the drop, and the refused entries leave no gap.
    EXPECT_EQ(row_paths(),
              (std::vector<std::string>{temp.str() + "/A.M2TS", temp.str() + "/b.ts", temp.str() + "/c.mkv"}));
    EXPECT_EQ(record_paths(), row_paths());
    EXPECT_EQ(prompter.boxes,
              (std::vector<std::string>{text + ": The specified file is not a valid TS/M2TS/EVOB/MKV file",
                                        temp.str() + ": a folder, not a video file"}));
    // The last file added becomes the selected one, so the track list below belongs to c.mkv.
    EXPECT_EQ(inputs()->currentItem(), inputs()->topLevelItem(2));
    // The selected input's streams, all checked, with what tells them apart.
    ASSERT_EQ(tracks()->topLevelItemCount(), 2);
    // The number is shown in decimal: 0x1011 appears as 4113.
    EXPECT_EQ(tracks()->topLevelItem(0)->text(1), QString::number(0x1011));
    // The name, then what the probe found.
    EXPECT_TRUE(tracks()->topLevelItem(0)->text(3).startsWith("1920x1080"))
        << tracks()->topLevelItem(0)->text(3).toStdString();
    EXPECT_EQ(tracks()->topLevelItem(1)->checkState(0), Qt::Checked);
}

TEST_F(JobDialogTest, TheOpenDialogOffersEveryKindTheProbeReads)
{
    open();
    chooser.files = {QString::fromStdString(input("x.mkv"))};
    click(kAddButton);
    EXPECT_EQ(row_paths().size(), 1u);
    // Compared as a whole, since the groups between the ";;" marks appear in the chooser in this
    // order. The .sup extension belongs to two of them.
    EXPECT_EQ(chooser.last_filter, "video files (*.ts *.m2ts *.mts *.mkv *.vob *.evo *.evob *.sup);;subtitle files "
                                   "(*.srt *.ass *.ssa *.vtt *.sup);;all files (*)");
}

TEST_F(JobDialogTest, AddByFileDialogAddsEveryChosenFile)
{
    open();
    chooser.files = {QString::fromStdString(input("x.ts")), QString::fromStdString(input("y.m2ts"))};
    click(kAddButton);
    // The list was empty at the first Add, and the dialog was told to start in the test's folder.
    EXPECT_EQ(chooser.last_open_folder.toStdString(), temp.str());
    EXPECT_EQ(row_paths().size(), 2u);
    EXPECT_EQ(inputs()->currentItem(), inputs()->topLevelItem(1));
    // Cancelled: nothing changes.
    chooser.files.clear();
    click(kAddButton);
    EXPECT_EQ(row_paths().size(), 2u);
}

TEST_F(JobDialogTest, ChapterIntervalAndTrackChoiceBelongToTheSelectedInput)
{
    open();
    // Without an active window the focus changes below would not happen and nothing would be
    // stored.
    activate();
    window->on_drop_files({input("a.ts"), input("b.ts")});
    // Dropping leaves the last file selected, so the first has to be chosen explicitly.
    select(0);
    QSpinBox* chapter = control<QSpinBox>(kChapterEdit);
    EXPECT_EQ(chapter->value(), 5);
    chapter->setFocus();
    // Selecting the old value makes the typed 12 replace the 5 instead of joining it.
    chapter->selectAll();
    QTest::keyClicks(chapter, "12");
    // Leaving the field is what ends the edit here; the value must then be in the first input's
    // record.
    focus_elsewhere();

    // Unchecking a track is stored when the track list loses the focus.
    tracks()->setFocus();
    tracks()->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    focus_elsewhere();

    // Going to the other input and back shows that the values are kept with the files and not just
    // left standing in the controls.
    select(1);
    EXPECT_EQ(chapter->value(), 5);
    EXPECT_EQ(tracks()->topLevelItem(1)->checkState(0), Qt::Checked);
    select(0);
    EXPECT_EQ(chapter->value(), 12);
    EXPECT_EQ(tracks()->topLevelItem(1)->checkState(0), Qt::Unchecked);
    EXPECT_EQ(window->input_records()[0]->job.chapter_minutes, 12);
    EXPECT_EQ(window->input_records()[1]->job.chapter_minutes, 5);
    // The tick is kept in the catalogue's stream entry as 0 or 1; the same stream of the second
    // file must still be 1.
    EXPECT_EQ(window->input_records()[0]->job.catalogue->streams[1].selected, 0);
    EXPECT_EQ(window->input_records()[1]->job.catalogue->streams[1].selected, 1);

    // The arrow keys step the interval, never below a minute.
    chapter->setFocus();
    QTest::keyClick(chapter, Qt::Key_Up);
    EXPECT_EQ(chapter->value(), 13);
    chapter->setValue(1);
    QTest::keyClick(chapter, Qt::Key_Down);
    EXPECT_EQ(chapter->value(), 1);
    chapter->selectAll();
    QTest::keyClicks(chapter, "-3");
    // What remains after typing "-3" depends on which characters the spin box takes, so just the
    // lower limit is checked.
    EXPECT_GE(chapter->value(), 1);
}

TEST_F(JobDialogTest, RemoveUpAndDownKeepRowsAndRecordsInStep)
{
    open();
    const std::string a = input("a.ts"), b = input("b.ts"), c = input("c.ts");
    window->on_drop_files({a, b, c});
    using Paths = std::vector<std::string>;
    // The steps build on each other: each begins with the rows the one before left. Starting from
    // a, b, c: removing row 1 gives a, c; moving row 1 up gives c, a; moving row 0 down gives a, c
    // again. A selected_after of -1 means the selection is not checked.
    struct Step {
        int select;
        int button;
        Paths after;
        int selected_after;
    } steps[] = {
        {1, kRemoveButton, {a, c}, -1}, {0, kUpButton, {a, c}, 0}, // nothing above the first row
        {1, kUpButton, {c, a}, 0},      {0, kDownButton, {a, c}, 1},
        {1, kDownButton, {a, c}, 1}, // nothing below the last row
    };
    for (const Step& s : steps) {
        // Puts row and button into one number for the failure message: the row times 10000 plus
        // the button's control number.
        SCOPED_TRACE(s.select * 10000 + s.button);
        select(s.select);
        click(s.button);
        EXPECT_EQ(row_paths(), s.after);
        // Rows and records are compared with the same list, since a button that moved just one of
        // them would make later edits go to the wrong file.
        EXPECT_EQ(record_paths(), s.after);
        if (s.selected_after >= 0) {
            EXPECT_EQ(inputs()->currentItem(), inputs()->topLevelItem(s.selected_after));
        }
    }
    // Without a selection nothing happens.
    inputs()->clearSelection();
    click(kRemoveButton);
    EXPECT_EQ(record_paths(), (Paths{a, c}));
}

TEST_F(JobDialogTest, OutputRadiosAndBrowseRewriteThePath)
{
    open();
    // The path before, the radio clicked and the path after. Going to a folder drops ".iso"; going
    // to an image adds ".iso" to a name, or "output.iso" to a path ending in a slash. A path
    // without a slash becomes "/output".
    struct Case {
        const char* path;
        int radio;
        const char* after;
    } cases[] = {
        {"/out/output.iso", kFolderRadio, "/out/output"}, {"/out/output", kImageRadio, "/out/output.iso"},
        {"/out/disc/", kFolderRadio, "/out/disc/"},       {"/out/disc/", kImageRadio, "/out/disc/output.iso"},
        {"/out/film.iso", kImageRadio, "/out/film.iso"},  {"noslash", kFolderRadio, "/output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Burn is set first so that the click below really changes the choice; clicking a radio
        // that is already on would toggle nothing.
        control<QRadioButton>(kBurnRadio)->setChecked(true);
        path_edit()->setText(c.path);
        click(c.radio);
        EXPECT_EQ(path_edit()->text(), c.after);
    }

    control<QRadioButton>(kImageRadio)->setChecked(true);
    // A chosen name without the extension gets ".iso", and one that has it is not given a second.
    for (auto [name, shown] : {std::pair{"/v/movie", "/v/movie.iso"}, std::pair{"/v/movie.iso", "/v/movie.iso"}}) {
        chooser.save_name = name;
        click(kBrowseButton);
        EXPECT_EQ(path_edit()->text(), shown);
    }
    // An empty name means the chooser was cancelled, so the path of the last pass must remain.
    chooser.save_name.clear();
    click(kBrowseButton);
    EXPECT_EQ(path_edit()->text(), "/v/movie.iso");
    control<QRadioButton>(kFolderRadio)->setChecked(true);
    chooser.folder = "/data/out";
    click(kBrowseButton);
    // A chosen folder gets a slash at its end, the form the folder output uses.
    EXPECT_EQ(path_edit()->text(), "/data/out/");
}

TEST_F(JobDialogTest, AFileThatCannotBeReadIsNamedAndNotAdded)
{
    open();
    // The name says .ts, but the letter x is not 0x47, the byte that begins every transport stream
    // packet, so the content gives no stream.
    const std::string bad = temp.write("bad.ts", std::string(4000, 'x')).string();
    window->on_drop_files({bad});
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0], bad + ": The specified file is not a valid TS/M2TS/EVOB/MKV file");
    EXPECT_TRUE(window->input_records().empty());
}

TEST_F(JobDialogTest, TrackListShowsLanguageAndWhatTheAttributePassFound)
{
    open();
    const std::string path = temp.str() + "/lang.ts";
    // The third argument puts the language code into the recording; row 1, the sound track, must
    // show it at the end of its details.
    write_ts(path, 2.0, "deu");
    window->on_drop_files({path});
    ASSERT_EQ(tracks()->topLevelItemCount(), 2);
    EXPECT_EQ(tracks()->headerItem()->text(3), "Details");
    EXPECT_EQ(tracks()->topLevelItem(1)->text(2).toStdString(), "Dolby Digital Audio Stream");
    EXPECT_EQ(tracks()->topLevelItem(1)->text(3).toStdString(), "5 channels, 48 kHz, deu");
    // Removing the file clears its tracks.
    select(0);
    click(kRemoveButton);
    // The tracks belong to the removed file; if they stayed, a tick could be changed with no
    // record behind it.
    EXPECT_EQ(tracks()->topLevelItemCount(), 0);
}

TEST_F(JobDialogTest, ATracksLanguageIsSetInItsCellAndKeptWithTheFile)
{
    open();
    const std::string path = temp.str() + "/lang.ts";
    write_ts(path, 2.0, "deu");
    // The second file is written without a language code, for the comparison of defaults at the
    // end of the test.
    const std::string plain = input("plain.ts");
    window->on_drop_files({path, plain});
    select(0);
    ASSERT_EQ(tracks()->topLevelItemCount(), 2);
    QTreeWidgetItem* video = tracks()->topLevelItem(0);
    EXPECT_EQ(tracks()->headerItem()->text(kLanguageColumn), "Language");
    EXPECT_EQ(video->text(kLanguageColumn), "") << "video has no language on the disc";
    EXPECT_EQ(tracks()->topLevelItem(1)->text(kLanguageColumn), "deu") << "the recording's own";

    // Edits a track's language as a user does: F2 on the row, type, Return. Returns false if no
    // editor opened, else whether it closed again within two seconds. A true result does not mean
    // the text was accepted.
    const auto edit = [&](int row, const QString& typed) {
        tracks()->setFocus();
        tracks()->setCurrentItem(tracks()->topLevelItem(row));
        QTest::keyClick(tracks(), Qt::Key_F2);
        auto* editor = tracks()->findChild<QComboBox*>("language_editor");
        if (!editor)
            return false;
        // The editor opens with the present code in it; selecting that makes the typed text
        // replace it.
        editor->lineEdit()->selectAll();
        QTest::keyClicks(editor->lineEdit(), typed);
        QTest::keyClick(editor->lineEdit(), Qt::Key_Return);
        // The editor can outlive the key press, as Qt deletes item editors from the event loop, so
        // the next edit must not begin before it is gone.
        return wait_until([&] { return !tracks()->findChild<QComboBox*>("language_editor"); }, 2000);
    };
    EXPECT_FALSE(edit(0, "fra")) << "the video row opens no editor";
    ASSERT_TRUE(edit(1, "French"));
    EXPECT_EQ(tracks()->topLevelItem(1)->text(kLanguageColumn), "fra");
    // A reference into the first record, so the checks below see later edits; it stays good while
    // that file is listed.
    const AuthorJob& job = window->input_records()[0]->job;
    // The language name typed is stored as its three-letter code, under the stream number 0x1100
    // and not under the row.
    EXPECT_EQ(job.languages, (std::map<uint16_t, std::string>{{0x1100, "fra"}}));

    // What is no language is refused and said; the last code stays.
    ASSERT_TRUE(edit(1, "xx"));
    EXPECT_EQ(tracks()->topLevelItem(1)->text(kLanguageColumn), "fra");
    EXPECT_TRUE(control<QLabel>(kStatusLine)->text().contains("not a language code"));
    EXPECT_EQ(job.languages.size(), 1u);

    // The other file keeps the disc's default; the first keeps its choice.
    select(1);
    // This recording names no language, so the cell shows "eng". That is a default for display:
    // the map stays empty until the user chooses.
    EXPECT_EQ(tracks()->topLevelItem(1)->text(kLanguageColumn), "eng");
    EXPECT_TRUE(window->input_records()[1]->job.languages.empty());
    select(0);
    EXPECT_EQ(tracks()->topLevelItem(1)->text(kLanguageColumn), "fra");
}

TEST_F(JobDialogTest, TheLabelFieldTakesThirtyCharactersAndSaysSoWhenMoreComes)
{
    open();
    auto* label = control<QLineEdit>(kLabelEdit);
    auto* status = control<QLabel>(kStatusLine);
    label->setFocus();
    label->clear();
    // Exactly the limit: the thirtieth character must go in without a message, and the message
    // comes with the thirty-first.
    QTest::keyClicks(label, QString(30, 'a'));
    EXPECT_EQ(label->text(), QString(30, 'a'));
    EXPECT_EQ(status->text(), "...") << "nothing refused yet";
    QTest::keyClicks(label, "b");
    EXPECT_EQ(label->text(), QString(30, 'a'));
    EXPECT_EQ(status->text(), "The volume label holds at most 30 characters; the rest was not taken.");

    // A paste longer than the field: what does not fit is said, too.
    status->setText("...");
    label->clear();
    QApplication::clipboard()->setText(QString(40, 'c'));
    label->paste();
    // Of the 40 pasted characters the first 30 stay and 10 are dropped; the paste is not refused
    // as a whole.
    EXPECT_EQ(label->text(), QString(30, 'c'));
    EXPECT_TRUE(status->text().contains("at most 30 characters"));
}

TEST_F(JobDialogTest, ATitleWithoutPictureIsRefusedNamingTheFile)
{
    open();
    const std::string sound = temp.str() + "/sound.ts";
    // The last argument leaves the video out of the stream, so this file has sound alone.
    write_ts(sound, 2.0, {}, false);
    const std::string film = input("film.ts");
    window->on_drop_files({film});
    const std::filesystem::path out = temp.path() / "out" / "disc";
    // Just the parent is made. If "disc" exists after Start, the job has begun to write in spite
    // of the refusal.
    std::filesystem::create_directories(out.parent_path());
    control<QRadioButton>(kFolderRadio)->setChecked(true);
    path_edit()->setText(QString::fromStdString(out.string() + "/"));

    // Its video unticked, a file has no picture either.
    select(0);
    // The track list needs the focus first, because the tick is stored when the focus leaves it.
    tracks()->setFocus();
    tracks()->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    focus_elsewhere();
    window->on_drop_files({sound});
    // The first pass refuses film, whose video is unticked, and then removes it, so sound.ts is
    // the first file in the second pass. Both cases must give the same message, each with its own
    // path.
    for (const std::string& file : {film, sound}) {
        SCOPED_TRACE(file);
        prompter.boxes.clear();
        click(kStartButton);
        ASSERT_EQ(prompter.boxes.size(), 1u);
        EXPECT_EQ(prompter.boxes[0], file + ": no picture: the file has no video track ticked");
        EXPECT_FALSE(window->busy());
        EXPECT_FALSE(std::filesystem::exists(out));
        select(0);
        click(kRemoveButton);
    }
}

TEST_F(JobDialogTest, SizeGaugeMeasuresTheTitlesAgainstTheChosenDisc)
{
    // Two blank discs of the same type that differ in free space: 25025314816 bytes, shown as
    // 23.31 GiB, and 1048576 bytes, 1.00 MiB.
    set_recorders("[Recorders]\ncount=2\n[Recorder0]\nmedia_type=15\nblank=1\nfree=25025314816\n"
                  "[Recorder1]\nmedia_type=15\nblank=1\nfree=1048576\n");
    open();
    auto* gauge = control<QProgressBar>(kSizeGauge);
    auto* targets = control<QComboBox>(kTargetCombo);
    const std::string a = input("a.ts", 2.0);
    window->on_drop_files({a, input("b.ts", 2.0)});
    // The job's estimate of the image, the one Start holds against the disc.
    const int64_t needed = job::estimated_disc_size(window->job_request()).image_bytes;
    // Both inputs are made alike, so twice the first file's size is the payload; the image must
    // come out larger than that.
    EXPECT_GT(needed, 2 * int64_t(std::filesystem::file_size(a)));
    EXPECT_EQ(gauge->format().toStdString(), byte_size_text(needed) + " of 23.31 GiB (BD-R)");
    EXPECT_TRUE(gauge->property("fits").toBool());
    EXPECT_EQ(gauge->value(), gauge_fill(needed, 25025314816));

    // The second drive's disc is too small: the gauge says so.
    control<QComboBox>(kDeviceCombo)->setCurrentIndex(1);
    EXPECT_EQ(gauge->format().toStdString(), byte_size_text(needed) + " of 1.00 MiB (BD-R) \u2014 does not fit");
    EXPECT_FALSE(gauge->property("fits").toBool());
    // 1000 is a full bar. What does not fit fills it completely, and the text and the "fits"
    // property say why.
    EXPECT_EQ(gauge->value(), 1000);

    // A chosen disc size instead of the drive's.
    targets->setCurrentText("DVD-5");
    EXPECT_EQ(gauge->format().toStdString(), byte_size_text(needed) + " of 4.38 GiB (DVD-5)");
    EXPECT_TRUE(gauge->property("fits").toBool());
}

TEST_F(JobDialogTest, AnOutputUnderARegularFileIsRefusedInWords)
{
    open();
    window->on_drop_files({input("a.ts")});
    // The output path below uses this file as if it were a folder, so no folder could be made
    // there.
    const std::string file = temp.write("notes.txt", "mine").string();
    control<QRadioButton>(kImageRadio)->setChecked(true);
    path_edit()->setText(QString::fromStdString(file + "/out.iso"));
    click(kStartButton);
    EXPECT_EQ(prompter.boxes,
              std::vector<std::string>{file + "/out.iso: cannot be written: " + file + " is a file, not a folder"});
    // The log entry is looked for by its beginning; the reason that follows was already checked in
    // the box.
    EXPECT_TRUE(logged("errorJob failed: " + file + "/out.iso: cannot be written"));
    EXPECT_FALSE(window->busy());
    // Still the four bytes of "mine": the attempt neither replaced nor emptied the file in the
    // way.
    EXPECT_EQ(std::filesystem::file_size(file), 4u);
}

TEST_F(JobDialogTest, TheDefaultOutputFollowsTheDrivesAndTheFirstFile)
{
    // The second drive holds a blank BD-R: burning, to that drive.
    set_recorders("[Recorders]\ncount=2\n[Recorder0]\nmedia_type=4\nblank=0\nused=1048576\n"
                  "[Recorder1]\nmedia_type=15\nblank=1\nfree=25000000000\n");
    open();
    EXPECT_TRUE(control<QRadioButton>(kBurnRadio)->isChecked());
    EXPECT_EQ(control<QComboBox>(kDeviceCombo)->currentIndex(), 1);
    // The first window goes before the recorders change, so the next one starts from the new drive
    // list alone.
    window.reset();

    set_recorders("[Recorders]\ncount=1\n[Recorder0]\nmedia_type=4\nblank=0\nused=1048576\n");
    open();
    EXPECT_TRUE(control<QRadioButton>(kImageRadio)->isChecked()) << "a pressed disc takes no burn";
    // Not beside the program: the settings' default until a file comes.
    EXPECT_EQ(path_edit()->text().toStdString(), temp.str() + "/output.iso");
    std::filesystem::create_directories(temp.path() / "My Videos");
    const std::string film = temp.str() + "/My Videos/Summer film.ts";
    write_ts(film, 2.0);
    // Two files arrive at once and the name comes from the first, although the last one is
    // selected afterwards.
    window->on_drop_files({film, input("second.ts")});
    EXPECT_EQ(path_edit()->text().toStdString(), temp.str() + "/My Videos/Summer film.iso");
    click(kFolderRadio);
    // Image and folder forms turn into each other without loss: ".iso" becomes a slash, and the
    // click after this brings it back.
    EXPECT_EQ(path_edit()->text().toStdString(), temp.str() + "/My Videos/Summer film/");
    click(kImageRadio);
    EXPECT_EQ(path_edit()->text().toStdString(), temp.str() + "/My Videos/Summer film.iso");
    // The first file goes down: the default follows the new first one.
    select(0);
    click(kDownButton);
    EXPECT_EQ(path_edit()->text().toStdString(), temp.str() + "/second.iso");

    // The choosers open where the path points.
    chooser.save_name.clear();
    click(kBrowseButton);
    EXPECT_EQ(chooser.last_save_from.toStdString(), temp.str() + "/second.iso");
    click(kFolderRadio);
    click(kBrowseButton);
    // The slash at the end of a folder path is left out of the chooser's starting point.
    EXPECT_EQ(chooser.last_folder_from.toStdString(), temp.str() + "/second");

    // A path the user typed stays whatever comes.
    QTest::keyClick(path_edit(), Qt::Key_End);
    path_edit()->selectAll();
    // Typed as keys and not put in with setText, because QLineEdit emits textEdited for typing
    // alone; that is how typing can be told from a path set by the program.
    QTest::keyClicks(path_edit(), "/elsewhere/disc.iso");
    window->on_drop_files({input("third.ts")});
    select(0);
    // Removing the first file would have changed a default path, so it is the stronger check after
    // the drop.
    click(kRemoveButton);
    EXPECT_EQ(path_edit()->text(), "/elsewhere/disc.iso");
}

// Every language file the window loads: each caption has a mnemonic of its
// own, each label's leads to its control, the buttons' tooltips explain, and
// the window can shrink to a 200% scale of a 1600x1000 screen.
TEST_F(JobDialogTest, EveryLanguageFileGivesMnemonicsTooltipsAndAWindowThatFits)
{
    const int captioned[] = {kInputLabel,    kChapterLabel,   kTracksLabel,    kLabelLabel,   kAddButton,
                             kRemoveButton,  kUpButton,       kDownButton,     kBrowseButton, kStartButton,
                             kRefreshButton, kEraseButton,    kCancelButton,   kBurnRadio,    kImageRadio,
                             kFolderRadio,   kOpcCheck,       kEjectCheck,     kDeleteCheck,  kCloseCheck,
                             kShutDownCheck, kKeepAudioCheck, kOutputPathLabel};
    const int explained[] = {kAddButton,   kRemoveButton,  kUpButton,    kDownButton,  kBrowseButton,
                             kStartButton, kRefreshButton, kEraseButton, kCancelButton};
    for (const char* name : {"English", "German", "French"}) {
        SCOPED_TRACE(name);
        // The list is global and would keep what the previous pass loaded and selected; an empty
        // one makes each language start alike.
        language_list() = LanguageList{};
        language_list().load_languages(std::string(VELMORA_SOURCE_DIR) + "/data/language/velmora/");
        language_list().select_language(name);
        // If the language was not found, the captions checked below would not be that language's,
        // so the test stops here.
        ASSERT_FALSE(language_list().selected_file().empty());
        open();
        std::map<QString, QString> owners; // key -> caption
        for (int id : captioned) {
            // The numbers cover labels and buttons alike. A null label means the control is a
            // button, and its text is read through QAbstractButton.
            auto* label = control<QLabel>(id);
            const QString text = label ? label->text() : control<QAbstractButton>(id)->text();
            const QKeySequence key = QKeySequence::mnemonic(text);
            EXPECT_FALSE(key.isEmpty()) << text.toStdString() << " has no mnemonic";
            if (label) {
                // A label cannot take the focus for its letter; Qt passes it to the buddy, and
                // without one the letter leads nowhere.
                EXPECT_NE(label->buddy(), nullptr) << text.toStdString();
            }
            // If the letter is taken, emplace inserts nothing and owner points at the first
            // caption that used it, so the message can name both.
            const auto [owner, fresh] = owners.emplace(key.toString(), text);
            // An empty key was reported above already; letting it pass keeps two captions without
            // a letter from also being reported as sharing one.
            EXPECT_TRUE(key.isEmpty() || fresh) << text.toStdString() << " and " << owner->second.toStdString()
                                                << " share " << key.toString().toStdString();
        }
        for (int id : explained) {
            const auto* button = control<QAbstractButton>(id);
            // The marker and the dots are removed first, as a tooltip that merely repeats the
            // caption would otherwise look different from it.
            QString caption = button->text().remove('&').remove("...");
            EXPECT_NE(button->toolTip(), caption);
            // Five words or more is the test for a tooltip that explains something.
            EXPECT_GE(button->toolTip().split(' ').size(), 5) << button->toolTip().toStdString();
        }
        // At 200% the screen has 1600 / 2 = 800 by 1000 / 2 = 500 units, and the window must be
        // able to shrink to that.
        EXPECT_LE(window->minimumSizeHint().width(), 800);
        EXPECT_LE(window->minimumSizeHint().height(), 500);
        // The letter works on a skinned button: Alt and Add's opens the add dialog.
        activate();
        // Emptied so that a filter found afterwards proves the dialog was opened in this pass and
        // not in an earlier one.
        chooser.last_filter.clear();
        QTest::keySequence(window.get(), QKeySequence::mnemonic(control<QAbstractButton>(kAddButton)->text()));
        EXPECT_TRUE(wait_until([&] { return !chooser.last_filter.isEmpty(); }, 2000)) << "the add dialog did not open";
        window.reset();
    }
}

TEST_F(JobDialogTest, KeysAddRemoveAndStart)
{
    open();
    activate();
    chooser.files = {QString::fromStdString(input("x.ts")), QString::fromStdString(input("y.ts"))};
    QTest::keySequence(window.get(), QKeySequence::Open);
    ASSERT_EQ(row_paths().size(), 2u);
    // The whole path is the row's tooltip.
    EXPECT_EQ(inputs()->topLevelItem(0)->toolTip(0).toStdString(), temp.str() + "/x.ts");
    select(0);
    // Delete is a key of the input list, so the list holds the focus when it is pressed.
    inputs()->setFocus();
    QTest::keyClick(inputs(), Qt::Key_Delete);
    EXPECT_EQ(row_paths(), std::vector<std::string>{temp.str() + "/y.ts"});
    click(kBurnRadio);
    QTest::keySequence(window.get(), QKeySequence(Qt::CTRL | Qt::Key_Return));
    // A burn first reads the drives again, so the question comes some time after the shortcut and
    // has to be awaited.
    ASSERT_TRUE(wait_until([&] { return !prompter.boxes.empty(); }, 5000));
    // Start ran: with no drive it asks for one.
    EXPECT_EQ(prompter.boxes, std::vector<std::string>{"Please select device for burning AVCHD (D5/D9)"});
}

TEST_F(JobDialogTest, TheFocusedSkinnedButtonShowsAFrameAndAddOpensAtTheInputsFolder)
{
    open();
    activate();
    auto* add = control<SkinButton>(kAddButton);
    add->setFocus();
    ASSERT_TRUE(add->hasFocus());
    const QImage picture = add->grab().toImage();
    // The dotted frame, in the caption's colour, along the left edge.
    int frame = 0;
    // Counts white pixels in the column at x = 3, leaving out three rows at the top and three at
    // the bottom.
    for (int y = 3; y < picture.height() - 3; ++y)
        frame += picture.pixelColor(3, y) == QColor(255, 255, 255) ? 1 : 0;
    // A dotted line covers just part of its length, so a third of the rows is enough: for a button
    // 24 pixels high, 18 rows are read and 6 must be white.
    EXPECT_GE(frame, (picture.height() - 6) / 3);
    control<QWidget>(kLabelEdit)->setFocus();
    const QImage unfocused = add->grab().toImage();
    int none = 0;
    for (int y = 3; y < unfocused.height() - 3; ++y)
        none += unfocused.pixelColor(3, y) == QColor(255, 255, 255) ? 1 : 0;
    // The same column without the focus must hold no white at all, which shows that the pixels
    // counted before were the frame's and not the skin's.
    EXPECT_EQ(none, 0);

    // With a file listed by drop, the add dialog opens in its folder.
    std::filesystem::create_directories(temp.path() / "films");
    const std::string film = temp.str() + "/films/a.ts";
    write_ts(film, 2.0);
    window->on_drop_files({film});
    click(kAddButton);
    EXPECT_EQ(chooser.last_open_folder.toStdString(), temp.str() + "/films");
}

TEST_F(JobDialogTest, AProbeRunsOnAWorkerWhileTheWindowServesItsEvents)
{
    open();
    const std::string file = input("slow.ts");
    // The probe takes its time: the window's thread keeps serving a timer,
    // with a busy bar and the list's buttons off.
    std::atomic<bool> slept = false;
    const std::thread::id window_thread = std::this_thread::get_id();
    std::atomic<bool> probe_off_window_thread = false;
    // The probe calls this with its progress, which gives the test a place to note the thread and
    // to hold the probe up. Returning 0 lets it continue.
    window->set_progress_function([&](int, int, const char*) {
        probe_off_window_thread = std::this_thread::get_id() != window_thread;
        // exchange returns the old value, so the first call sleeps and later ones do not: the
        // delay is 300 ms in total, however often progress is reported.
        if (!slept.exchange(true))
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return 0;
    });
    int ticks = 0, busy_ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++ticks;
        // A tick counts when the probe runs, Add and Start are off, and the bar's maximum is 0,
        // which Qt draws as a bar without a known end.
        if (window->probing() && !control<QWidget>(kAddButton)->isEnabled() &&
            !control<QWidget>(kStartButton)->isEnabled() && control<QProgressBar>(kProgressBar)->maximum() == 0)
            ++busy_ticks;
    });
    ticker.start(10);
    // Returns after the probe has finished, yet the timer fires during the call: the window's
    // events are served while it waits.
    ASSERT_TRUE(window->add_input(file));
    ticker.stop();
    EXPECT_TRUE(slept);
    EXPECT_TRUE(probe_off_window_thread);
    // 300 ms at 10 ms a tick would allow about 30; asking for 5 leaves room for a slow machine.
    EXPECT_GE(busy_ticks, 5);
    EXPECT_FALSE(window->probing());
    EXPECT_TRUE(control<QWidget>(kAddButton)->isEnabled());
    EXPECT_TRUE(control<QWidget>(kStartButton)->isEnabled());
    EXPECT_EQ(control<QProgressBar>(kProgressBar)->maximum(), 100);
    EXPECT_EQ(window->input_records().size(), 1u);
}

TEST_F(JobDialogTest, BusyControlsAreExactlyTheListed)
{
    open();
    // Switches the state directly, with no job running, so the controls can be looked at without a
    // race against a worker.
    window->set_controls_busy(true);
    const std::set<int> busy(std::begin(kBusyControls), std::end(kBusyControls));
    int seen = 0;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        bool numeric = false;
        // The window's own controls have a number as object name; widgets that Qt creates inside
        // them do not and are skipped.
        const int id = w->objectName().toInt(&numeric);
        if (!numeric)
            continue;
        ++seen;
        // Cancel is for a running job; Erase follows the chosen disc.
        if (id == kCancelButton || id == kEraseButton)
            continue;
        // Checked in both directions: a listed control must be off, and one that is not listed
        // must still be on.
        EXPECT_EQ(w->isEnabled(), !busy.count(id)) << id;
    }
    // Guards the loop itself: if names stopped being numbers, it would skip those controls and
    // still pass. Adding or removing a numbered control changes this count.
    EXPECT_EQ(seen, 46);
    EXPECT_TRUE(control<QWidget>(kCancelButton)->isEnabled());
    EXPECT_FALSE(control<QWidget>(kEraseButton)->isEnabled());
    // A busy window neither takes drops nor closes.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(input("late.ts")))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    // The answer to the question that closing raises; with No the window must stay.
    prompter.answers = {BoxAnswer::no};
    window->close();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(prompter.boxes.back(), "A job is running. Cancel it and close Velmora?");
    window->set_controls_busy(false);
    // (No input has services to choose from, and only a burn leaves
    // something to delete.)
    for (int id : kBusyControls)
        EXPECT_EQ(control<QWidget>(id)->isEnabled(), id != kServiceCombo && id != kDeleteCheck) << id;
    click(kBurnRadio);
    EXPECT_TRUE(control<QWidget>(kDeleteCheck)->isEnabled());
    EXPECT_FALSE(control<QWidget>(kCancelButton)->isEnabled());
}

TEST_F(JobDialogTest, StartWithoutInputsOnlyAsksForFiles)
{
    open();
    click(kStartButton);
    EXPECT_EQ(prompter.boxes, std::vector<std::string>{"Please input video files."});
    EXPECT_FALSE(window->busy());
    // The inputs are checked before the drives: with nothing listed, the missing drive is not even
    // looked at.
    EXPECT_FALSE(logged("Not choose dvd device"));
}

TEST_F(JobDialogTest, BurnChecksStopBeforeAnythingIsWritten)
{
    // Each case gives the simulated drives, the line the log must hold and the boxes that must
    // appear, in order and with none besides.
    struct Case {
        const char* name;
        const char* recorders;
        const char* log_line;
        std::vector<std::string> boxes;
    } cases[] = {
        {"no recorder",
         "[Recorders]\ncount=0\n",
         "errorNot choose dvd device...",
         {"Please select device for burning AVCHD (D5/D9)"}},
        {"used DVD+RW, erase declined",
         "[Recorders]\ncount=1\n[Recorder0]\nmedia_type=9\nblank=0\nused=1048576\nlabel=HOLIDAY\n",
         "errorDisc not blank...",
         {"Disc not is blank\n\nErase the disc in sim:0 (VELMORA SIMULATED) (DVD+RW, 1.00 MiB used, label "
          "\"HOLIDAY\")? Everything on it will be lost."}},
        // An empty drive is asked for a disc, never offered an erase.
        {"no disc",
         "[Recorders]\ncount=1\n[Recorder0]\nmedia_type=14\n",
         "errorNo disc...",
         {"Disc is no writable or there is no disc in drive "}},
        {"blank CD-R",
         "[Recorders]\ncount=1\n[Recorder0]\nmedia_type=2\nblank=1\n",
         "errorUnsupport media...",
         {"Unsupported media type"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_recorders(c.recorders);
        prompter.boxes.clear();
        // Used up by the case that asks whether to erase; the other cases just state what is
        // wrong.
        prompter.answers = {BoxAnswer::no};
        open();
        window->on_drop_files({input("a.ts")});
        click(kBurnRadio);
        // The folder "burn" does not exist yet, so its absence at the end proves that the checks
        // came before the first write.
        path_edit()->setText(QString::fromStdString(temp.str() + "/burn/out.iso"));
        start();
        EXPECT_EQ(prompter.boxes, c.boxes);
        EXPECT_TRUE(logged(c.log_line));
        EXPECT_FALSE(window->busy());
        EXPECT_FALSE(std::filesystem::exists(temp.path() / "burn"));
        // The window is destroyed before the next case changes the drives, so nothing of the old
        // scan carries over.
        window.reset();
    }
}

TEST_F(JobDialogTest, TheChosenDriveIsTheOneCheckedAndErased)
{
    // Two drives with written discs; the second is chosen.
    set_recorders("[Recorders]\ncount=2\n[Recorder0]\nmedia_type=16\nblank=0\nused=2097152\nlabel=FIRST\n"
                  "device=/dev/sr0\nproduct=ONE\nmax_write_speed=8992\n"
                  "[Recorder1]\nmedia_type=16\nblank=0\nused=1048576\nfree=25024266240\nlabel=SECOND\ndevice=/dev/sr1\n"
                  "product=TWO\nmax_write_speed=8992\nburn_file=" +
                  temp.str() + "/second.bin\n");
    open();
    window->on_drop_files({input("a.ts")});
    path_edit()->setText(QString::fromStdString(temp.str() + "/burn/out.iso"));
    QComboBox* devices = control<QComboBox>(kDeviceCombo);
    ASSERT_EQ(devices->count(), 2);
    devices->setCurrentIndex(1);
    EXPECT_EQ(window->device_list()->current_device(), 1);

    // Start checks the second drive and names it; No leaves both discs alone.
    prompter.answers = {BoxAnswer::no};
    // The helper returns after the rescan, when the question has already been asked and answered
    // with No.
    start();
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_NE(prompter.boxes[0].find("/dev/sr1 (VELMORA TWO) (BD-RE, 1.00 MiB used, label \"SECOND\")"),
              std::string::npos)
        << prompter.boxes[0];
    // No eraser was made, so declining ended the matter before any erase was set up.
    EXPECT_EQ(window->eraser(), nullptr);
    // The rescan before the checks kept the chosen drive.
    EXPECT_EQ(devices->currentIndex(), 1);

    // Erase and a quick erase empty the second disc only; Start's job then
    // goes on by itself, to the disc now blank.
    prompter.boxes.clear();
    prompter.buttons.clear();
    // The first Yes agrees to the erase, the second picks the quick kind.
    prompter.answers = {BoxAnswer::yes, BoxAnswer::yes};
    std::filesystem::create_directories(temp.path() / "burn");
    bool finished = false;
    // Connected before Start, because the helper already runs the event loop and the signal must
    // not be missed.
    QObject::connect(window.get(), &JobDialog::job_finished, [&] { finished = true; });
    start();
    // Erase, rescan, authoring and burn all have to pass first, hence the long limit; the boxes
    // seen so far are printed if it runs out.
    ASSERT_TRUE(wait_until([&] { return finished; }, 60000)) << ::testing::PrintToString(prompter.boxes);
    ASSERT_NE(window->eraser(), nullptr);
    EXPECT_EQ(window->eraser()->record().erase_address.device, "/dev/sr1");
    EXPECT_EQ(devices->currentIndex(), 1);
    // Two questions, whose buttons say what they do; no box to press between
    // the erase and the job; the job's end names the disc it wrote.
    ASSERT_EQ(prompter.buttons.size(), 2u);
    EXPECT_EQ(prompter.buttons[0].yes, "Erase");
    EXPECT_EQ(prompter.buttons[1].yes, "Quick erase");
    // Two questions and the job's end make three; a box between the erase and the job would make
    // four.
    ASSERT_EQ(prompter.boxes.size(), 3u) << prompter.boxes.back();
    // rfind with position 0 tests whether the text starts with the word, as the rest of the
    // message is not fixed here.
    EXPECT_EQ(prompter.boxes[2].rfind("Completed", 0), 0u) << prompter.boxes[2];
    EXPECT_EQ(window->last_job_end().lines.at(0), "the disc in /dev/sr1");
    EXPECT_TRUE(std::filesystem::exists(temp.path() / "burn" / "out.iso"));
}

// Both erase questions: their buttons say what they do (in the window's
// language), and Enter or Escape erases nothing.
TEST_F(JobDialogTest, TheEraseBoxesSayWhatTheirButtonsDoAndCancelIsTheDefault)
{
    set_recorders("[Recorders]\ncount=1\n[Recorder0]\nmedia_type=16\nblank=0\nused=1048576\ndevice=/dev/sr0\n"
                  "max_write_speed=8992\n");
    language_list().load_languages(std::string(VELMORA_SOURCE_DIR) + "/data/language/velmora/");
    language_list().select_language("German");
    // The real message boxes are used in place of the scripted prompter, because their buttons,
    // default and escape are what this test is about.
    MessageBoxPrompter boxes;
    JobDialogSettings settings;
    settings.program_folder = temp.str();
    settings.skin_folder = std::string(VELMORA_SOURCE_DIR) + "/data/skin/Default/velmora/";
    settings.default_output = temp.str() + "/output.iso";
    // Built by hand so that it gets the real boxes. It refers to the local object, which is why
    // the window is destroyed at the end of the test, before that goes out of scope.
    window = std::make_unique<JobDialog>(settings, boxes, chooser, power);
    window->show();
    window->device_list()->wait_for_scan();
    // The scan's end alone is not enough: the window has to take in the result before Erase is
    // switched on for the rewritable disc.
    ASSERT_TRUE(wait_until([&] { return control<QWidget>(kEraseButton)->isEnabled(); }, 5000));

    // Each box as it opens: its buttons by their text, its default and its
    // escape; then press the one the list names.
    std::vector<QStringList> seen;
    std::vector<QString> defaults, escapes;
    // The answers in order: "Löschen" in the first question, "Abbrechen" in the second.
    std::deque<QString> press = {"Löschen", "Abbrechen"};
    QTimer watcher;
    // A modal box keeps the click on Erase from returning, so the boxes are answered by a timer,
    // which still runs in the box's own event loop.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Nothing to do while no message box is open or after the planned answers are used up.
        if (!box || press.empty())
            return;
        QStringList texts;
        QAbstractButton* chosen = nullptr;
        for (QAbstractButton* b : box->buttons()) {
            texts << b->text();
            if (b->text() == press.front())
                chosen = b;
        }
        seen.push_back(texts);
        defaults.push_back(box->defaultButton() ? box->defaultButton()->text() : QString());
        escapes.push_back(box->escapeButton() ? box->escapeButton()->text() : QString());
        // Taken off before the click, so the next tick already works with the answer for the next
        // box.
        press.pop_front();
        if (chosen)
            chosen->click();
        else
            box->reject();
    });
    watcher.start(20);
    // Returns after both questions are closed, so the lists are complete at this point.
    click(kEraseButton);
    watcher.stop();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (QStringList{"Löschen", "Abbrechen"}));
    EXPECT_EQ(seen[1], (QStringList{"Schnell löschen", "Vollständig löschen", "Abbrechen"}));
    // In both questions Enter and Escape lead to "Abbrechen", so a careless key erases nothing.
    EXPECT_EQ(defaults, (std::vector<QString>{"Abbrechen", "Abbrechen"}));
    EXPECT_EQ(escapes, (std::vector<QString>{"Abbrechen", "Abbrechen"}));
    // Cancel in the second: nothing erased.
    EXPECT_FALSE(window->busy());
    window.reset();
}

TEST_F(JobDialogTest, StartWaitsForTheScanThatReadsTheDiscsAgain)
{
    set_recorders("[Recorders]\ncount=1\n[Recorder0]\nmedia_type=16\nblank=1\nfree=25025314816\n");
    open();
    QWidget* start_button = control<QWidget>(kStartButton);
    EXPECT_TRUE(start_button->isEnabled());
    // A refresh runs: Start is off until the new list is shown.
    click(kRefreshButton);
    // Read right after the click, with no event loop in between: the scan must count as running
    // from the first moment, or Start could be pressed on the old list.
    EXPECT_TRUE(window->scanning());
    EXPECT_FALSE(start_button->isEnabled());
    EXPECT_FALSE(control<QWidget>(kRefreshButton)->isEnabled());
    ASSERT_TRUE(wait_until([&] { return !window->scanning(); }));
    EXPECT_TRUE(start_button->isEnabled());
    // So does the rescan after an erase.
    window->on_erase_done();
    EXPECT_FALSE(start_button->isEnabled());
    ASSERT_TRUE(wait_until([&] { return !window->scanning(); }));
    EXPECT_TRUE(start_button->isEnabled());
}

TEST_F(JobDialogTest, DeviceScanFillsTheRecorderList)
{
    set_recorders("[Recorders]\ncount=2\n[Recorder0]\nmedia_type=13\nblank=1\nfree=4706074624\nvendor=ACME\n"
                  "product=DVDR-42\n[Recorder1]\nmedia_type=16\nblank=0\nused=2097152\nlabel=MY DISC\n");
    open();
    QComboBox* devices = control<QComboBox>(kDeviceCombo);
    ASSERT_TRUE(wait_until([&] { return devices->count() == 2; }, 3000));
    // Each entry reads its own: the address and model come first.
    EXPECT_EQ(devices->itemText(0).toStdString(), "sim:0 (ACME DVDR-42) \u2014 DVD+R, blank, 4.38 GiB free");
    EXPECT_EQ(devices->itemText(1).toStdString(),
              "sim:1 (VELMORA SIMULATED) \u2014 BD-RE, 2.00 MiB used, label \"MY DISC\"");
    EXPECT_EQ(devices->currentIndex(), 0);
    EXPECT_EQ(window->device_list()->current_device(), 0);
    // Only a rewritable disc can be erased.
    EXPECT_FALSE(control<QWidget>(kEraseButton)->isEnabled());
    // Choosing the other drive must change both the device list's current drive and the Erase
    // button, which go by the same choice.
    devices->setCurrentIndex(1);
    EXPECT_EQ(window->device_list()->current_device(), 1);
    EXPECT_TRUE(control<QWidget>(kEraseButton)->isEnabled());
}

TEST_F(JobDialogTest, EraseProgressStepsEverySixHundredthOfItsDurationAndStopsAt99)
{
    open();
    // The open timer resets the bar once; let it pass first.
    ASSERT_TRUE(wait_until([&] { return !window->open_timer().isActive(); }, 3000));
    QProgressBar* bar = control<QProgressBar>(kProgressBar);
    // The erase worker waits until the window has started the timer.
    std::thread eraser([&] { window->erase_started(60); });
    // The wait comes before the join: it runs the event loop the other thread depends on. Joining
    // first would leave both waiting for each other.
    ASSERT_TRUE(wait_until([&] { return window->erase_timer().isActive(); }, 3000));
    eraser.join();
    // 60 s in 100 steps make 600 ms a step.
    EXPECT_EQ(window->erase_timer().interval(), 600);
    // Starting at 97 keeps the test short: two steps, 98 and 99, and the timer stops. The last
    // percent is left to the real end of the erase.
    bar->setValue(97);
    ASSERT_TRUE(wait_until([&] { return !window->erase_timer().isActive(); }, 5000));
    EXPECT_EQ(bar->value(), 99);

    // The end of the erase stops the bar early, says so and scans again.
    window->on_erase_started(60);
    window->erase_done();
    ASSERT_TRUE(wait_until([&] { return !prompter.boxes.empty(); }, 3000));
    EXPECT_FALSE(window->erase_timer().isActive());
    EXPECT_EQ(prompter.boxes, std::vector<std::string>{"Erase successfully !"});
}

TEST_F(JobDialogTest, BurnDoneCarriesOutTheChosenOptions)
{
    // The two options, the boxes, the calls made to the power object and whether the window stays.
    // With both options on, the window must remain open.
    struct Case {
        const char* name;
        bool close, shut_down;
        std::vector<std::string> boxes;
        std::vector<std::string> power_calls;
        bool still_open;
    } cases[] = {
        {"none", false, false, {}, {}, true},
        {"close", true, false, {}, {}, false},
        {"shut-down wins over close",
         true,
         true,
         {"The computer powers off in %1 s."},
         {"open", "enable", "schedule", "disable"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompter.boxes.clear();
        power.calls.clear();
        open();
        // Sets the state a running job would have, so that burn_done has something to undo.
        window->set_controls_busy(true);
        control<QCheckBox>(kCloseCheck)->setChecked(c.close);
        control<QCheckBox>(kShutDownCheck)->setChecked(c.shut_down);
        window->burn_done();
        // A window that closes does so from its event loop: a loaded
        // machine (the sanitizer builds) may take longer than a moment.
        if (c.still_open)
            QTest::qWait(50);
        else
            EXPECT_TRUE(wait_until([&] { return !window->isVisible(); }, 5000));
        EXPECT_FALSE(window->busy());
        EXPECT_EQ(prompter.boxes, c.boxes);
        // The calls must come in this order, and without the option there must be none.
        EXPECT_EQ(power.calls, c.power_calls);
        EXPECT_EQ(window->isVisible(), c.still_open);
        EXPECT_TRUE(logged("infoBurning completed..."));
        window.reset();
    }
    // The last case is the one that powers off, and calls is all that is cleared between cases, so
    // the message and the delay can still be read here.
    EXPECT_EQ(power.message, "After a few minutes,\nthe system will auto shutdown,\nplease save all files!");
    EXPECT_EQ(power.seconds, 30);
}

TEST_F(JobDialogTest, EachFailedShutDownStepShowsItsBoxAndStops)
{
    open();
    struct Case {
        const char* step;
        const char* box;
        // Counts the steps tried, the failing one included: a failure at "schedule" gives open,
        // enable and schedule, so 3.
        size_t calls;
    } cases[] = {
        {"open", "The computer cannot be powered off: the session manager (systemd-logind) cannot be reached.", 1},
        {"enable", "The computer cannot be powered off: this user may not power it off.", 2},
        {"schedule", "The computer cannot be powered off: the session manager refused the power-off.", 3},
        {"disable", "The power-off is asked for, but its last step failed.", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        prompter.boxes.clear();
        power.calls.clear();
        power.fail_at = c.step;
        // The result is 0 for each failing step, even the last, where the power-off has already
        // been asked for.
        EXPECT_EQ(window->shut_down_computer(), 0);
        EXPECT_EQ(prompter.boxes, std::vector<std::string>{c.box});
        EXPECT_EQ(power.calls.size(), c.calls);
    }
    power.fail_at.clear();
    // With no step failing, the same call reports success, so the zeros above came from the
    // failures.
    EXPECT_EQ(window->shut_down_computer(), 1);
    // The countdown's Cancel keeps the computer on.
    prompter.countdown_runs_out = false;
    power.calls.clear();
    EXPECT_EQ(window->shut_down_computer(), 0);
    // The countdown comes after the power-off is scheduled, so its Cancel has to take it back: all
    // four steps run and a fifth call follows.
    EXPECT_EQ(power.calls, (std::vector<std::string>{"open", "enable", "schedule", "disable", "cancel"}));
    EXPECT_EQ(control<QLabel>(kStatusLine)->text(), "The power-off was cancelled.");
    EXPECT_TRUE(logged("OpenProcessToken   failed!"));
}

TEST_F(JobDialogTest, BurnFailureIsShownAndTheWindowIsIdleAgain)
{
    open();
    // Busy is set by hand because no burn runs; the failure message must bring the window back to
    // idle.
    window->set_controls_busy(true);
    // The library's jargon stays in the log; the box says what failed in words.
    window->burn_failed("TrackAtOnceFromFile:main(): StarBurn_CdvdBurnerGrabber_TrackAtOnceFromFile() failed, "
                        "exception 517, status 0, text 'the write did not complete'");
    ASSERT_TRUE(wait_until([&] { return !window->busy(); }, 3000));
    // The box keeps the words between the quotes of the raw message and leaves out the function
    // names and numbers.
    EXPECT_EQ(prompter.boxes, std::vector<std::string>{"The burn failed: writing the disc failed (the write did not "
                                                       "complete). The log has the details."});
    EXPECT_TRUE(
        logged("errorJob failed: TrackAtOnceFromFile:main(): StarBurn_CdvdBurnerGrabber_TrackAtOnceFromFile()"));
    // The status line repeats the box, so the reason can still be read after the box is closed.
    EXPECT_EQ(control<QLabel>(kStatusLine)->text().toStdString(), prompter.boxes[0]);
}

TEST_F(JobDialogTest, ProgressCallbacksShowValuesAndIgnoreNegativeOnes)
{
    open();
    QProgressBar* bar = control<QProgressBar>(kProgressBar);
    QLabel* status = control<QLabel>(kStatusLine);
    // A return value of 0 tells the caller to go on.
    EXPECT_EQ(window->author_progress(2, 0, "Start author index 0 file."), 0);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(status->text(), "Start author index 0 file.");
    window->image_progress(40, "UDF building...");
    // A negative value leaves both the bar and the text alone, so 40 and "UDF building..." must
    // still stand and "hidden" must not appear.
    window->author_progress(2, -1, "hidden");
    EXPECT_EQ(bar->value(), 40);
    EXPECT_EQ(status->text(), "UDF building...");
    // From the burn worker: values come over, a negative one is a box.
    std::thread burner([&] {
        window->burn_progress(8, 55, "Writing...");
        window->burn_progress(8, -1, "Buffer underrun");
    });
    // The event loop has to run for the worker's values to arrive, so the wait comes before the
    // join.
    ASSERT_TRUE(wait_until([&] { return bar->value() == 55 && !prompter.boxes.empty(); }, 3000));
    burner.join();
    // The negative call's text went to the box and did not replace the status line.
    EXPECT_EQ(status->text(), "Writing...");
    EXPECT_EQ(prompter.boxes, std::vector<std::string>{"Buffer underrun"});
}

TEST_F(JobDialogTest, EnterOnlyEndsAnEditAndEscapeAsksWhenFilesAreListed)
{
    open();
    activate();
    // Enter in the path field, or anywhere, keeps the window open and asks nothing.
    path_edit()->setFocus();
    // Return in a QDialog normally presses its default button, so the window has to keep the key
    // from ending it.
    QTest::keyClick(path_edit(), Qt::Key_Return);
    QTest::keyClick(window.get(), Qt::Key_Enter);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(prompter.boxes.empty());

    // Enter in the chapter field stores the interval of the selected input.
    window->on_drop_files({input("a.ts")});
    QSpinBox* chapter = control<QSpinBox>(kChapterEdit);
    chapter->setFocus();
    chapter->selectAll();
    QTest::keyClicks(chapter, "9");
    // Return stores the value while the field keeps the focus, the second way to end an edit
    // besides leaving the field.
    QTest::keyClick(chapter, Qt::Key_Return);
    EXPECT_EQ(window->input_records()[0]->job.chapter_minutes, 9);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(prompter.boxes.empty());

    // Escape with a file listed asks; No keeps the window and the job.
    prompter.answers = {BoxAnswer::no};
    // Sent to the window itself, so no field can use up the key first.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_EQ(prompter.boxes,
              std::vector<std::string>{"Close Velmora? The files listed and the job set up here will be lost."});
    EXPECT_TRUE(window->isVisible());
    // Refusing must leave the job as it was, not just keep the window on the screen.
    EXPECT_EQ(window->input_records().size(), 1u);
    // The close box asks the same; Yes closes.
    prompter.answers = {BoxAnswer::yes};
    window->close();
    // The list was not cleared after Escape: one question from the key and one from close() make
    // two.
    EXPECT_EQ(prompter.boxes.size(), 2u);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(JobDialogTest, EscapeWithNothingListedClosesWithoutAsking)
{
    open();
    activate();
    // No answer is prepared, as no question may come: with nothing listed there is nothing to
    // lose.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_TRUE(prompter.boxes.empty());
    EXPECT_FALSE(window->isVisible());
}

} // namespace
} // namespace velmora::ui::test
