// The skinned button, the link label, the About box and the small rules of
// the job window's texts.

#include "ui/about_box.h"
#include "ui/link_label.h"
#include "ui/skin_button.h"
#include "ui_support.h"

#include <QDesktopServices>
#include <QImage>
#include <QPainter>

namespace velmora::ui::test {
namespace {

// Checks the skinned button, the About box with its link labels, and the functions that format
// texts and pick a burn speed. The ControlsTest fixture gives the picture loader a temporary
// folder and a scripted prompter, so a relative picture name is looked up there and a failed load
// shows up as a text in prompter.boxes. The widget tests load bitmaps from the skin folder or
// masks drawn on the spot, then compare sizes, regions, pixels and palette colours. The two plain
// TEST tables call free functions and need no fixture. kSkin ends in a slash because file names
// are appended to it directly.
const std::string kSkin = std::string(VELMORA_SOURCE_DIR) + "/data/skin/Default/velmora/";

// Writes a w x h BMP: black inside rect, white outside (or all white).
std::string write_mask(const TempFolder& folder, const std::string& name, QSize size, QRect inside)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    // The temporary painter ends with this statement, so the image is no longer being painted on
    // when it is saved. An empty rectangle, as given by {}, fills nothing and leaves the mask all
    // white.
    QPainter(&image).fillRect(inside, Qt::black);
    const std::string path = folder.str() + "/" + name;
    // A name such as "skin/here_n.bmp" has a folder of its own, which QImage::save does not
    // create.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    image.save(QString::fromStdString(path), "BMP");
    return path;
}

class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs its application object before the first QWidget, so this comes before any test
        // body builds one.
        app();
        set_picture_context(&prompter, folder.str());
    }
    // The context holds a pointer to the prompter member, which dies with the fixture; clearing it
    // keeps the pointer from outliving it.
    void TearDown() override { set_picture_context(nullptr, ""); }

    TempFolder folder;
    ScriptedPrompter prompter;
};

TEST_F(ControlsTest, SkinButtonTakesTheMaskShapeAndItsFallBackLooks)
{
    QWidget parent;
    SkinButton button(&parent);
    button.setGeometry(0, 0, 72, 24);
    // Same file for normal and pressed, no over file.
    const std::string mask = write_mask(folder, "m.bmp", {72, 24}, {4, 2, 64, 20});
    button.set_skin(kSkin + "btn_nor_n.bmp", kSkin + "btn_nor_n.bmp", "", kSkin + "btn_nor_ds.bmp", "", mask, 0, 0, 0);

    EXPECT_TRUE(prompter.boxes.empty());
    EXPECT_EQ(button.size(), QSize(72, 24));
    EXPECT_EQ(button.bitmap(SkinButton::look_normal)->size(), QSize(72, 24));
    // Derived from the 72 x 24 normal picture: the pressed look loses 4 pixels each way (68 x 20)
    // and the over look gains 8 (80 x 32).
    EXPECT_EQ(button.bitmap(SkinButton::look_down)->size(), QSize(68, 20));
    EXPECT_EQ(button.bitmap(SkinButton::look_over)->size(), QSize(80, 32));
    EXPECT_FALSE(button.bitmap(SkinButton::look_focus).has_value());
    // The shape is the black part of the mask: x from 4 to 67 and y from 2 to 21.
    EXPECT_EQ(button.region(), QRegion(4, 2, 64, 20));
    EXPECT_EQ(button.mask(), QRegion(4, 2, 64, 20));
    EXPECT_EQ(button.text_color(), make_color(255, 255, 255));

    // Clicks count only inside the shape.
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    parent.show();
    // Pixel (1, 1) lies inside the widget but left of and above the shape, which starts at (4, 2);
    // (36, 12) is its middle.
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(1, 1));
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(36, 12));
    EXPECT_EQ(clicks, 1);
}

TEST_F(ControlsTest, AllWhiteMaskMakesTheButtonInvisible)
{
    QWidget parent;
    parent.resize(100, 40);
    parent.setStyleSheet("background: rgb(10, 200, 30)");
    SkinButton button(&parent);
    button.setGeometry(0, 0, 72, 24);
    button.setText("Add");
    button.set_skin(kSkin + "btn_nor_n.bmp", kSkin + "btn_nor_d.bmp", kSkin + "btn_nor_o.bmp", kSkin + "btn_nor_ds.bmp",
                    "", write_mask(folder, "white.bmp", {72, 24}, {}), 0, 0, 0);
    EXPECT_TRUE(button.region().isEmpty());
    parent.show();
    // The parent is grabbed, not the button: with no black pixel in the mask the parent's own
    // background has to show where the button lies.
    const QImage shown = parent.grab().toImage();
    EXPECT_EQ(shown.pixelColor(36, 12), QColor(10, 200, 30));
}

TEST_F(ControlsTest, SkinButtonDrawsItsBitmapsAndCaption)
{
    QWidget parent;
    SkinButton button(&parent);
    button.setGeometry(0, 0, 72, 24);
    button.set_skin(kSkin + "btn_nor_n.bmp", kSkin + "btn_nor_d.bmp", kSkin + "btn_nor_o.bmp", kSkin + "btn_nor_ds.bmp",
                    "", kSkin + "btn_nor_m.bmp", 0, 0, 0);
    // set_text_color returns the colour it replaces, so white is expected here although red was
    // just set.
    EXPECT_EQ(button.set_text_color(make_color(255, 0, 0)), make_color(255, 255, 255));
    parent.show();
    const QImage normal = button.grab().toImage();
    // The button has no caption yet, so its pixel must equal the bitmap's at the same place.
    EXPECT_EQ(normal.pixelColor(8, 4), button.bitmap(SkinButton::look_normal)->pixelColor(8, 4));
    button.setEnabled(false);
    EXPECT_EQ(button.grab().toImage().pixelColor(8, 4), button.bitmap(SkinButton::look_disabled)->pixelColor(8, 4));

    // A red caption in the middle of the normal look.
    button.setEnabled(true);
    button.setText("WWWWWW");
    const QImage captioned = button.grab().toImage();
    bool red = false;
    // Searches the middle of the button, x 10 to 61 and y 6 to 17, and stops at the first hit. The
    // limits on red and green leave room for smoothed letter edges.
    for (int x = 10; x < 62 && !red; ++x)
        for (int y = 6; y < 18 && !red; ++y)
            red = captioned.pixelColor(x, y).red() > 200 && captioned.pixelColor(x, y).green() < 80;
    EXPECT_TRUE(red);
}

TEST_F(ControlsTest, MissingBitmapIsNamedAndRelativeNamesStartAtTheProgramFolder)
{
    QWidget parent;
    SkinButton button(&parent);
    button.setGeometry(0, 0, 40, 20);
    button.set_skin("skin/none_n.bmp", "", "", "", "", "", 1, 0, 0);
    // One box for five empty names and one missing file: an empty name is no error.
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0], "Cannot open file " + folder.str() + "/skin/none_n.bmp");
    EXPECT_FALSE(button.bitmap(SkinButton::look_normal).has_value());

    write_mask(folder, "skin/here_n.bmp", {10, 10}, {0, 0, 10, 10});
    EXPECT_TRUE(load_picture("skin/here_n.bmp").has_value());
    // The same file by its full path: an absolute name is not put behind the program folder.
    EXPECT_TRUE(load_picture(folder.str() + "/skin/here_n.bmp").has_value());
}

TEST_F(ControlsTest, PointerOverUsesTheOverLook)
{
    QWidget parent;
    SkinButton button(&parent);
    button.setGeometry(0, 0, 72, 24);
    button.set_skin(kSkin + "btn_nor_n.bmp", kSkin + "btn_nor_d.bmp", kSkin + "btn_nor_o.bmp", kSkin + "btn_nor_ds.bmp",
                    "", "", 1, 0, 0);
    button.set_tooltip("Add files");
    parent.show();
    // The events go straight to the button, so the result does not depend on where the real
    // pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(button.pointer_over());
    EXPECT_EQ(button.grab().toImage().pixelColor(8, 4), button.bitmap(SkinButton::look_over)->pixelColor(8, 4));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_FALSE(button.pointer_over());
    EXPECT_EQ(button.toolTip(), "Add files");
}

// Receives the links the labels open.
class LinkCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // setUrlHandler finds this method by its name as a string, so it must be a slot of a Q_OBJECT
    // class; the .moc include at the end of the file supplies the needed code.
    void open(const QUrl& url) { opened << url; }
};

TEST_F(ControlsTest, LinkLabelColoursAndClick)
{
    LinkCatcher catcher;
    QDesktopServices::setUrlHandler("mailto", &catcher, "open");
    AboutBox box(kSkin, make_color(0, 0, 0));
    box.show();
    EXPECT_EQ(box.windowTitle(), "About Velmora");
    // The box's children carry their control number as object name, which is how they are found
    // here.
    LinkLabel* mail = box.findChild<LinkLabel*>("1019");
    ASSERT_NE(mail, nullptr);
    EXPECT_EQ(box.findChild<LinkLabel*>("1018")->url(), kHomePage);
    EXPECT_EQ(mail->url(), QString("mailto:") + kSupportAddress);
    EXPECT_TRUE(mail->font().underline());
    EXPECT_EQ(mail->cursor().shape(), Qt::PointingHandCursor);

    EXPECT_EQ(mail->text_color(), LinkLabel::link_color);
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(mail, &enter);
    EXPECT_EQ(mail->palette().color(QPalette::WindowText), LinkLabel::hover_color);
    QTest::mouseClick(mail, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(catcher.opened, QList<QUrl>{QUrl(QString("mailto:") + kSupportAddress)});
    // Visited wins over the pointer.
    EXPECT_EQ(mail->palette().color(QPalette::WindowText), LinkLabel::visited_color);
    // The handler refers to catcher, a local object, so it is removed before the test returns.
    QDesktopServices::unsetUrlHandler("mailto");

    // The OK button is skinned and closes the box.
    SkinButton* ok = box.findChild<SkinButton*>("1");
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->has_mask());
    QTest::mouseClick(ok, Qt::LeftButton, {}, ok->rect().center());
    EXPECT_EQ(box.result(), QDialog::Accepted);
}

TEST(TextRulesTest, Table)
{
    struct {
        std::string text;
        int value;
    } integers[] = {{"12", 12}, {"  7x", 7}, {"-3", -3}, {"+4", 4}, {"abc", 0}, {"", 0}, {"99999999999", INT32_MAX}};
    for (const auto& c : integers)
        EXPECT_EQ(leading_integer(c.text), c.value) << c.text;

    struct {
        std::string path;
        bool accepted;
    } names[] = {{"/v/A.M2TS", true},    {"/v/b.ts", true},  {"/v/c.mkv", true},     {"/v/d.Ts", true},
                 {"/v/f.VOB", true},     {"/v/g.evo", true}, {"/v/h.sup", true},     {"/v/i.mts", true},
                 {"/v.ts/noext", false}, {"TS", false},      {"/v/e.ts.bak", false}, {"/v/j.txt", false}};
    for (const auto& c : names)
        EXPECT_EQ(has_input_extension(c.path), c.accepted) << c.path;

    // Sizes are bytes over 2^20, durations whole seconds of the tenths.
    EXPECT_EQ(size_text(float(1073741824.0 / 1048576.0)), "1024.00 MB");
    EXPECT_EQ(size_text(0), "0.00 MB");
    // 3725 s is 1 x 3600 + 2 x 60 + 5; the .96 is cut off, as rounding would show 06.
    EXPECT_EQ(length_text(3725.96F), "01:02:05");
}

TEST(SpeedChoiceTest, ComboTextPicksTheFastestRecordAtOrBelowIt)
{
    const SpeedList dvd = {{2770, "2.0x (2770 KB/s)"}, {5540, "4.0x (5540 KB/s)"}, {11080, "8.0x (11080 KB/s)"}};
    const SpeedList slow = {{1385, "1.0x (1385 KB/s)"}, {3324, "2.4x (3324 KB/s)"}};
    EXPECT_EQ(choose_speed(dvd, "Max").kbps, 11080);
    EXPECT_EQ(choose_speed(dvd, "4.0x").kbps, 5540);
    // The 4.0x step is above both records, so the faster one, 2.4x, is taken.
    EXPECT_EQ(choose_speed(slow, "4.0x").kbps, 3324);
    // A step the drive does not offer: the one below it, never the fastest.
    EXPECT_EQ(choose_speed(dvd, "3.0x").kbps, 2770);
    // No record is as slow as 1.0x, so the slowest one is the answer.
    EXPECT_EQ(choose_speed(dvd, "1.0x").kbps, 2770);
    // The key is the part before the bracket, the same form as the combo box entries.
    EXPECT_EQ(speed_key("16.0x (22160 KB/s)"), "16.0x");
    EXPECT_EQ(speed_key("8.0x (11080 KB/s)"), "8.0x");
}

} // namespace
} // namespace velmora::ui::test

#include "controls_test.moc"
