// What a user of a desktop program expects of the job window beyond its
// jobs: a drive list that cannot change unseen, the keyboard's place shown on
// every control and Tab in reading order, questions whose default changes
// nothing, a close asked for during an erase kept to that erase, the choices
// of one run kept for the next, and a gauge that turns red.

#include "job/disc_size.h"
#include "ts_fixture.h"
#include "ui/drive_entry.h"
#include "ui/size_gauge.h"
#include "ui/skin.h"
#include "ui_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <QWheelEvent>

#include <filesystem>

namespace velmora::ui::test {
namespace {

class WindowConventionsTest : public WindowTest {
protected:
    std::string input(const std::string& name, double seconds = 2.0)
    {
        const std::string path = temp.str() + "/" + name;
        write_ts(path, seconds);
        return path;
    }
    // Turns the wheel one notch over the widget, as the mouse does.
    void wheel(QWidget* widget, int notches)
    {
        const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
        QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(widget, &event);
    }
    void activate()
    {
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
};

// The closed list names the medium of its drive (two drives of one model
// read apart), and the wheel over it changes the drive only where it has
// the keyboard.
TEST_F(WindowConventionsTest, TheDriveListShowsTheMediumAndTakesNoWheelWithoutTheFocus)
{
    set_recorders("[Recorders]\ncount=2\n[Recorder0]\nmedia_type=16\nblank=0\nused=2097152\ndevice=/dev/sr0\n"
                  "[Recorder1]\nmedia_type=15\nblank=1\nfree=25025314816\ndevice=/dev/sr1\n");
    open();
    activate();
    auto* drives = control<DriveCombo>(kDeviceCombo);
    ASSERT_EQ(drives->count(), 2);
    // A blank disc is chosen before a used rewritable one.
    EXPECT_EQ(drives->currentIndex(), 1);
    EXPECT_EQ(drives->closed_text().toStdString(), "/dev/sr1: BD-R, blank, 23.31 GiB free");
    EXPECT_GE(drives->closed_room(), drives->fontMetrics().horizontalAdvance(drives->closed_text()))
        << "the closed list is cut";
    // The list that opens has each drive in full.
    EXPECT_EQ(drives->itemText(0).toStdString(), "/dev/sr0 (VELMORA SIMULATED) \u2014 BD-RE, 2.00 MiB used");

    control<QWidget>(kLabelEdit)->setFocus();
    ASSERT_FALSE(drives->hasFocus());
    wheel(drives, 1);
    wheel(drives, -1);
    EXPECT_EQ(drives->currentIndex(), 1);
    EXPECT_EQ(window->device_list()->current_device(), 1);
    EXPECT_FALSE(drives->hasFocus()) << "the wheel took the focus";
    // With the focus (and its frame) the wheel steps the list.
    drives->setFocus();
    wheel(drives, 1);
    EXPECT_EQ(drives->currentIndex(), 0);
    EXPECT_EQ(drives->closed_text().toStdString(), "/dev/sr0: BD-RE, 2.00 MiB used");
}

// Every control shows where the keyboard is, with the default skin's style
// sheet; Tab walks them as they are read, Start last.
TEST_F(WindowConventionsTest, EveryControlShowsTheFocusAndTabGoesInReadingOrder)
{
    start_skin(std::string(VELMORA_SOURCE_DIR) + "/data/skin/Default/velmora/velmoraskin.urf");
    set_recorders("[Recorders]\ncount=1\n[Recorder0]\nmedia_type=16\nblank=0\nused=2097152\n");
    open();
    activate();
    window->on_drop_files({input("a.ts")});
    const int reading_order[] = {
        kInputList,      kAddButton,    kRemoveButton,   kUpButton,   kDownButton,    kChapterEdit, kChapterListEdit,
        kTargetCombo,    kServiceCombo, kKeepAudioCheck, kTrackList,  kBurnRadio,     kImageRadio,  kFolderRadio,
        kOutputPathEdit, kBrowseButton, kDeviceCombo,    kSpeedCombo, kRefreshButton, kEraseButton, kLabelEdit,
        kOpcCheck,       kEjectCheck,   kDeleteCheck,    kCloseCheck, kShutDownCheck, kStartButton,
    };
    std::vector<QWidget*> expected;
    for (int id : reading_order) {
        QWidget* w = control<QWidget>(id);
        ASSERT_NE(w, nullptr) << id;
        if (w->isEnabled() && w->isVisible())
            expected.push_back(w);
    }
    // The keyboard's walk from the input list (the radios' group takes one
    // stop: the chosen one).
    std::vector<std::string> names_expected;
    for (QWidget* w : expected)
        if (!qobject_cast<QRadioButton*>(w) || static_cast<QRadioButton*>(w)->isChecked())
            names_expected.push_back(w->objectName().toStdString());
    std::vector<QWidget*> walked;
    control<QWidget>(kInputList)->setFocus();
    for (int step = 0; step < 60 && walked.size() < names_expected.size(); ++step) {
        QWidget* now = QApplication::focusWidget();
        while (now && now->objectName().toInt() == 0 && now->parentWidget() != window.get())
            now = now->parentWidget(); // a list's viewport, a spin box's field
        if (now && (walked.empty() || walked.back() != now))
            walked.push_back(now);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    std::vector<std::string> names_walked;
    for (QWidget* w : walked)
        names_walked.push_back(w->objectName().toStdString());
    EXPECT_EQ(names_walked, names_expected);
    EXPECT_EQ(names_walked.back(), control_name(kStartButton).toStdString());

    // The focused control looks different from itself without the focus.
    QWidget* elsewhere = control<QWidget>(kLabelEdit);
    for (int id : reading_order) {
        QWidget* w = control<QWidget>(id);
        if (!w->isEnabled() || !w->isVisible() || w == elsewhere)
            continue;
        SCOPED_TRACE(id);
        elsewhere->setFocus();
        QApplication::processEvents();
        const QImage without = w->grab().toImage();
        w->setFocus();
        ASSERT_TRUE(w->hasFocus());
        QApplication::processEvents();
        const QImage with = w->grab().toImage();
        EXPECT_NE(with, without) << w->objectName().toStdString() << " shows no focus";
    }
    start_skin("");
}

// The label names the output field, so that a key reaches it.
TEST_F(WindowConventionsTest, AnAltKeyReachesTheOutputPath)
{
    open();
    activate();
    auto* label = control<QLabel>(kOutputPathLabel);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->buddy(), control<QWidget>(kOutputPathEdit));
    control<QWidget>(kInputList)->setFocus();
    QTest::keySequence(window.get(), QKeySequence::mnemonic(label->text()));
    EXPECT_TRUE(control<QWidget>(kOutputPathEdit)->hasFocus());
}

// Enter in a question that loses something answers No.
TEST_F(WindowConventionsTest, TheCloseQuestionDefaultsToNo)
{
    MessageBoxPrompter boxes;
    JobDialogSettings settings;
    settings.program_folder = temp.str();
    settings.skin_folder = std::string(VELMORA_SOURCE_DIR) + "/data/skin/Default/velmora/";
    settings.default_output = temp.str() + "/output.iso";
    window = std::make_unique<JobDialog>(settings, boxes, chooser, power);
    window->show();
    window->device_list()->wait_for_scan();
    window->on_drop_files({input("a.ts")});
    QString asked, default_button, escape_button;
    QTimer::singleShot(50, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        asked = box->text();
        default_button = box->defaultButton() ? box->defaultButton()->text() : QString();
        escape_button = box->escapeButton() ? box->escapeButton()->text() : QString();
        QTest::keyClick(box, Qt::Key_Return);
    });
    window->close();
    EXPECT_TRUE(asked.startsWith("Close Velmora?")) << asked.toStdString();
    EXPECT_EQ(default_button.remove('&'), "No");
    EXPECT_EQ(escape_button.remove('&'), "No");
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->input_records().size(), 1u);
    window.reset();
}

// A close the user asked for while the disc was erased closes the window
// when the erase has ended, and not after some later job.
TEST_F(WindowConventionsTest, ACloseAskedForDuringAnEraseBelongsToThatErase)
{
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        set_recorders("[Recorders]\ncount=1\n[Recorder0]\nmedia_type=16\nblank=0\nused=1048576\n"
                      "free=25024266240\nmax_write_speed=8992\n");
        open();
        window->on_drop_files({input("a.ts")});
        // Erase, quick; then the close question while it runs.
        prompter.answers = {BoxAnswer::yes, BoxAnswer::yes, yes ? BoxAnswer::yes : BoxAnswer::no};
        click(kEraseButton);
        ASSERT_TRUE(window->busy());
        window->close();
        EXPECT_EQ(prompter.boxes.back(), "The disc is being erased. Close Velmora when the erase has ended?");
        ASSERT_TRUE(wait_until([&] { return !window->busy() || !window->isVisible(); }));
        QTest::qWait(50);
        EXPECT_EQ(window->isVisible(), !yes);
        if (!yes) {
            // A later job ends with the window open.
            std::filesystem::create_directories(temp.path() / "out");
            control<QRadioButton>(kFolderRadio)->setChecked(true);
            control<QLineEdit>(kOutputPathEdit)->setText(QString::fromStdString(temp.str() + "/out/disc/"));
            bool finished = false;
            QObject::connect(window.get(), &JobDialog::job_finished, [&] { finished = true; });
            ASSERT_TRUE(wait_until([&] { return !window->scanning(); }));
            click(kStartButton);
            ASSERT_TRUE(wait_until([&] { return finished; }, 60000)) << ::testing::PrintToString(prompter.boxes);
            QTest::qWait(50);
            EXPECT_TRUE(window->isVisible());
        }
        window.reset();
        prompter.boxes.clear();
    }
}

// Output kind, folders, label, options and the window's size come back in
// the next run.
TEST_F(WindowConventionsTest, ChoicesAreKeptForTheNextRun)
{
    JobDialogSettings settings;
    settings.program_folder = temp.str();
    settings.skin_folder = std::string(VELMORA_SOURCE_DIR) + "/data/skin/Default/velmora/";
    settings.default_output = temp.str() + "/output.iso";
    settings.settings_file = temp.str() + "/config/velmora.conf";
    std::filesystem::create_directories(temp.path() / "config");
    std::filesystem::create_directories(temp.path() / "films");
    std::filesystem::create_directories(temp.path() / "discs");
    const std::string film = temp.str() + "/films/a.ts";
    write_ts(film, 2.0);

    window = std::make_unique<JobDialog>(settings, prompter, chooser, power);
    window->show();
    window->device_list()->wait_for_scan();
    chooser.files = {QString::fromStdString(film)};
    click(kAddButton);
    ASSERT_EQ(window->input_records().size(), 1u);
    click(kFolderRadio);
    control<QLineEdit>(kOutputPathEdit)->setText(QString::fromStdString(temp.str() + "/discs/holiday/"));
    control<QLineEdit>(kLabelEdit)->setText("HOLIDAY");
    control<QCheckBox>(kOpcCheck)->setChecked(true);
    bool finished = false;
    QObject::connect(window.get(), &JobDialog::job_finished, [&] { finished = true; });
    click(kStartButton);
    ASSERT_TRUE(wait_until([&] { return finished; }, 60000)) << ::testing::PrintToString(prompter.boxes);
    control<QCheckBox>(kShutDownCheck)->setChecked(true);
    control<QCheckBox>(kCloseCheck)->setChecked(true);
    window->resize(780, 590);
    const QSize size = window->size();
    prompter.answers = {BoxAnswer::yes};
    window->close();
    ASSERT_FALSE(window->isVisible());
    window.reset();

    window = std::make_unique<JobDialog>(settings, prompter, chooser, power);
    window->show();
    window->device_list()->wait_for_scan();
    EXPECT_TRUE(control<QRadioButton>(kFolderRadio)->isChecked());
    EXPECT_EQ(control<QLineEdit>(kLabelEdit)->text(), "HOLIDAY");
    EXPECT_TRUE(control<QCheckBox>(kOpcCheck)->isChecked());
    EXPECT_TRUE(control<QCheckBox>(kCloseCheck)->isChecked());
    // A power-off is asked for each time, never kept.
    EXPECT_FALSE(control<QCheckBox>(kShutDownCheck)->isChecked());
    EXPECT_EQ(window->size(), size);
    // The folders: the next file is looked for where the last came from,
    // and the disc goes where the last went.
    chooser.files.clear();
    click(kAddButton);
    EXPECT_EQ(chooser.last_open_folder.toStdString(), temp.str() + "/films");
    window->on_drop_files({film});
    EXPECT_EQ(control<QLineEdit>(kOutputPathEdit)->text().toStdString(), temp.str() + "/discs/a/");
}

// The gauge of titles that do not fit the disc is red, with the skin's
// style sheet too (its chunk colour would hide the palette's).
TEST_F(WindowConventionsTest, TheGaugeTurnsRedWhenTheTitlesDoNotFit)
{
    start_skin(std::string(VELMORA_SOURCE_DIR) + "/data/skin/Default/velmora/velmoraskin.urf");
    set_recorders("[Recorders]\ncount=1\n[Recorder0]\nmedia_type=15\nblank=1\nfree=1048576\n");
    open();
    window->on_drop_files({input("a.ts")});
    auto* gauge = control<QProgressBar>(kSizeGauge);
    ASSERT_FALSE(gauge->property("fits").toBool());
    // The bar's pixels, along a line above its text.
    const auto red_share = [&] {
        const QImage picture = gauge->grab().toImage();
        int red = 0, all = 0;
        for (int x = 4; x < picture.width() - 4; ++x, ++all) {
            const QColor c = picture.pixelColor(x, 4);
            red += c.red() > c.green() + 60 && c.red() > c.blue() + 60 ? 1 : 0;
        }
        return double(red) / all;
    };
    EXPECT_GT(red_share(), 0.9);
    // A disc size that holds them: green again.
    control<QComboBox>(kTargetCombo)->setCurrentText("BD-25");
    ASSERT_TRUE(gauge->property("fits").toBool());
    EXPECT_EQ(red_share(), 0.0);
    EXPECT_EQ(gauge->value(), gauge_fill(job::estimated_disc_size(window->job_request()).image_bytes, 25025314816));
    start_skin("");
}

// After Remove the file that takes the removed one's place shows its tracks.
TEST_F(WindowConventionsTest, AfterRemoveTheSelectedFileShowsItsTracks)
{
    open();
    window->on_drop_files({input("a.ts"), input("b.ts"), input("c.ts")});
    auto* inputs = control<QTreeWidget>(kInputList);
    inputs->setCurrentItem(inputs->topLevelItem(1));
    click(kRemoveButton);
    ASSERT_EQ(window->input_records().size(), 2u);
    ASSERT_NE(inputs->currentItem(), nullptr);
    EXPECT_EQ(inputs->currentItem()->text(0).toStdString(), temp.str() + "/c.ts");
    EXPECT_EQ(control<QTreeWidget>(kTrackList)->topLevelItemCount(), 2);
}

// A file that cannot be read when Start reads it again may be left out:
// the disc is made of the others, and the end says what was left out.
TEST_F(WindowConventionsTest, AFileThatCannotBeReadAtStartCanBeLeftOut)
{
    open();
    const std::string gone = input("gone.ts");
    window->on_drop_files({input("a.ts"), gone});
    std::filesystem::remove(gone);
    std::filesystem::create_directories(temp.path() / "out");
    control<QRadioButton>(kFolderRadio)->setChecked(true);
    control<QLineEdit>(kOutputPathEdit)->setText(QString::fromStdString(temp.str() + "/out/disc/"));
    bool finished = false;
    QObject::connect(window.get(), &JobDialog::job_finished, [&] { finished = true; });
    prompter.answers = {BoxAnswer::yes};
    click(kStartButton);
    ASSERT_TRUE(wait_until([&] { return finished; }, 60000));
    ASSERT_EQ(prompter.buttons.size(), 1u);
    EXPECT_EQ(prompter.buttons[0].yes, "Leave it out");
    EXPECT_EQ(prompter.buttons[0].default_answer, BoxAnswer::cancel);
    ASSERT_EQ(prompter.ends.size(), 1u);
    EXPECT_EQ(prompter.ends[0].headline.rfind("Completed with ", 0), 0u) << prompter.ends[0].headline;
    EXPECT_NE(prompter.ends[0].lines.at(1).find("Left out: " + gone + ": no such file"), std::string::npos)
        << prompter.ends[0].lines.at(1);
    EXPECT_TRUE(std::filesystem::exists(temp.path() / "out" / "disc" / "BDMV" / "STREAM" / "00000.m2ts"));
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "out" / "disc" / "BDMV" / "STREAM" / "00001.m2ts"));
}

} // namespace
} // namespace velmora::ui::test
