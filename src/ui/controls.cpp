// The job window's controls: made at their places and wired to their
// handlers, then kept in layouts that grow with the texts, the font and the
// window; and the chapter interval's spin button.

#include "ui/job_dialog.h"

#include "app/language.h"
#include "job/work_folder.h"
#include "ui/list_columns.h"
#include "ui/size_gauge.h"
#include "ui/skin_button.h"
#include "ui/track_language.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace velmora::ui {
namespace {

// Builds the job window in two passes over the same widgets. The first makes each control with an
// object name formed from its numeric id, connects its signals and fills in the opening values.
// The second puts the controls into nested layouts, fetching many of them by id, so a control has
// to exist under its id before that pass runs. The layouts then own the geometry, and the window
// gets its size last, once the buttons have theirs. The chapter field's arrows work on the field's
// text alone and keep no number of their own.
constexpr int kChapterMinimum = 1;
constexpr int kChapterMaximum = 100;
// QLineEdit counts this limit in UTF-16 units, so a character outside the Basic Multilingual Plane
// uses up two of the 30.
constexpr int kLabelMaximum = 30;

// Labels and the control their mnemonic moves the focus to.
constexpr std::pair<int, int> kLabelBuddies[] = {
    {kInputLabel, kInputList}, {kTracksLabel, kTrackList}, {kChapterLabel, kChapterEdit},
    {kLabelLabel, kLabelEdit}, {kSizeLabel, kTargetCombo}, {kServiceLabel, kServiceCombo},
};

// The parent owns the widget through Qt's object tree, so callers keep plain pointers and delete
// nothing. The object name ties the widget to its id; a widget made without it is missed by code
// that works by id.
template <typename T>
T* make(QWidget* parent, int id, QRect where)
{
    T* widget = new T(parent);
    widget->setObjectName(control_name(id));
    widget->setGeometry(where);
    return widget;
}

template <typename T>
T* make_text(QWidget* parent, int id, const char* text, QRect where)
{
    T* widget = make<T>(parent, id, where);
    // The choice is made at compile time: QGroupBox has setTitle but no setText, so an ordinary if
    // would not compile for either kind of widget.
    if constexpr (std::is_same_v<T, QGroupBox>)
        widget->setTitle(text);
    else
        widget->setText(text);
    return widget;
}

// The arrays are taken by reference with their length, so a table of other than three columns does
// not compile. A list that needs more columns is widened by the caller afterwards, as the track
// list is.
QTreeWidget* make_list(QWidget* parent, int id, QRect where, const ColumnText (&columns)[3], const int (&widths)[3],
                       const Qt::Alignment (&alignments)[3])
{
    auto* list = make<QTreeWidget>(parent, id, where);
    list->setRootIsDecorated(false);
    // Qt measures one row and uses its height for the rest, so rows of differing heights would be
    // drawn wrongly.
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setAllColumnsShowFocus(true);
    list->setColumnCount(3);
    QStringList headers;
    for (const ColumnText& c : columns)
        headers << c.english;
    list->setHeaderLabels(headers);
    for (int i = 0; i < 3; ++i) {
        list->setColumnWidth(i, widths[i]);
        // Callers pass only the horizontal part of the alignment; the vertical part is added here.
        list->headerItem()->setTextAlignment(i, alignments[i] | Qt::AlignVCenter);
    }
    // Without this the header would stretch the last column over the free width and override the
    // width set for it.
    list->header()->setStretchLastSection(false);
    // The font of both lists; a missing family falls back to sans-serif.
    QFont list_font("MS Sans Serif");
    list_font.setStyleHint(QFont::SansSerif);
    list_font.setPixelSize(10 + 2);
    list_font.setWeight(QFont::Normal);
    list->setFont(list_font);
    return list;
}

} // namespace

// Reads as much of a number as the text starts with: spaces, one sign, then digits up to the first
// other character. "12abc" gives 12, " -7" gives -7, and an empty text or a lone sign gives 0, so
// the caller cannot tell "no number" from zero.
int leading_integer(const std::string& text)
{
    size_t i = 0;
    // The cast matters for bytes from 0x80 up, as in UTF-8 text: where char is signed they are
    // negative, which isspace and isdigit do not accept.
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    // The value is capped at 2147483648 after each digit, so the next multiplication by ten fits
    // easily in a long long however many digits follow. The cap is one more than INT32_MAX because
    // the negative range reaches one further.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = std::min<long long>(value * 10 + (text[i] - '0'), 1LL << 31);
    value = negative ? -value : value;
    // "9999999999" arrives here as 2147483648 and leaves as 2147483647; with a minus sign it stays
    // at -2147483648, which fits.
    return int(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

// The field is only borrowed: it has to exist before the arrows are made and must outlive them.
// Both are children of the same window here.
SpinButton::SpinButton(QLineEdit* buddy, QWidget* parent) : QWidget(parent), buddy_(buddy)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* up = new QToolButton(this);
    up->setArrowType(Qt::UpArrow);
    auto* down = new QToolButton(this);
    down->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {up, down}) {
        // Holding an arrow down repeats its clicked signal, and each repeat is one more step.
        b->setAutoRepeat(true);
        // Clicking an arrow leaves the keyboard focus where it was, so the field does not lose it
        // in the middle of an edit.
        b->setFocusPolicy(Qt::NoFocus);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        layout->addWidget(b);
    }
    connect(up, &QToolButton::clicked, this, [this] { step(1); });
    connect(down, &QToolButton::clicked, this, [this] { step(-1); });
}

// Starts from the text as it stands, so a typed number counts at once. "5" goes up to 6, "250"
// goes down to 100, and an empty field gives 1 in either direction.
void SpinButton::step(int delta)
{
    // The steps stay inside the interval the chapter field declares.
    const int value =
        std::clamp(leading_integer(buddy_->text().toStdString()) + delta, kChapterMinimum, kChapterMaximum);
    buddy_->setText(QString::number(value));
}

// Runs once per window. Signals are connected along the way, so where a connection stands relative
// to the filling of its control decides whether that filling already calls the handler.
void JobDialog::build_controls()
{
    // The rectangles are the arrangement at 100% with the English texts;
    // arrange_controls keeps it in layouts that grow with the texts, the
    // font and the window. Frames first, so that the controls lie over them.
    make_text<QGroupBox>(this, kOutputGroup, "Output", {12, 366, 430, 192});
    make_text<QGroupBox>(this, kOptionsGroup, "Options", {452, 366, 256, 192});

    make_text<QLabel>(this, kInputLabel, "Input files:", {12, 8, 300, 18});
    input_list_ = make_list(this, kInputList, {12, 28, 600, 160}, kInputColumns, {400, 80, 80},
                            {Qt::AlignLeft, Qt::AlignRight, Qt::AlignRight});
    const int button_x = 626;
    make_text<SkinButton>(this, kAddButton, "Add", {button_x, 28, 72, 24});
    make_text<SkinButton>(this, kRemoveButton, "Remove", {button_x, 60, 72, 24});
    make_text<SkinButton>(this, kUpButton, "Up", {button_x, 92, 72, 24});
    make_text<SkinButton>(this, kDownButton, "Down", {button_x, 124, 72, 24});
    make_text<SkinButton>(this, kAboutButton, "About", {button_x, 164, 72, 24});

    make_text<QLabel>(this, kChapterLabel, "Insert chapter every", {12, 200, 140, 22});
    chapter_edit_ = make<QLineEdit>(this, kChapterEdit, {156, 200, 44, 22});
    chapter_edit_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    chapter_edit_->installEventFilter(this);
    // Made directly and not through make, because its constructor takes the field first. Its left
    // edge at 200 is the field's right edge, 156 + 44.
    auto* spin = new SpinButton(chapter_edit_, this);
    spin->setObjectName(control_name(kChapterSpin));
    spin->setGeometry(200, 200, 16, 22);
    make_text<QLabel>(this, kMinutesLabel, "minutes.", {222, 200, 100, 22});
    // The title's own chapter times, in place of the interval.
    make_text<QLabel>(this, kChapterListLabel, "Or at:", {222, 200, 40, 22});
    chapter_list_edit_ = make<QLineEdit>(this, kChapterListEdit, {262, 200, 120, 22});
    chapter_list_edit_->setPlaceholderText(kChapterListExample);
    chapter_list_edit_->installEventFilter(this);
    // The disc-size gauge: the titles against the chosen disc.
    make_text<QLabel>(this, kSizeLabel, "Disc:", {330, 200, 40, 22});
    auto* gauge = make<QProgressBar>(this, kSizeGauge, {372, 200, 232, 22});
    // A thousand steps let the bar move by a tenth of a percent.
    gauge->setRange(0, 1000);
    gauge->setValue(0);
    gauge->setTextVisible(true);
    gauge->setAlignment(Qt::AlignCenter);
    auto* targets = make<QComboBox>(this, kTargetCombo, {610, 200, 98, 22});
    // This entry has no row in kDiscTargets, so row i of the table is entry i + 1 of the combo
    // box. apply_language_texts relies on it being entry 0 when it replaces the text.
    targets->addItem("Drive's disc");
    for (const DiscTarget& t : kDiscTargets)
        targets->addItem(t.name);

    make_text<QLabel>(this, kTracksLabel, "Tracks:", {12, 230, 300, 18});
    track_list_ = make_list(this, kTrackList, {12, 250, 696, 106}, kTrackColumns, {50, 100, 500},
                            {Qt::AlignLeft, Qt::AlignLeft, Qt::AlignLeft});
    track_list_->installEventFilter(this);
    // What tells two tracks of one codec apart, and the language each has
    // on the disc (the user's, else the recording's own).
    track_list_->setColumnCount(5);
    track_list_->headerItem()->setText(3, "Details");
    track_list_->headerItem()->setText(kLanguageColumn, "Language");
    // Replaces the 500 that make_list set, since two more columns now share the width.
    track_list_->setColumnWidth(2, 220);
    track_list_->setColumnWidth(3, 250);
    track_list_->setColumnWidth(kLanguageColumn, 90);
    // The view does not take ownership of a delegate; giving it the list as parent is what gets it
    // deleted.
    track_list_->setItemDelegateForColumn(kLanguageColumn, new LanguageDelegate(track_list_));
    // Only the Language cell is edited, by a double click or F2.
    track_list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A double click in any column edits the language. The row is made current first because
    // edit_track_language is not told which row was meant.
    connect(track_list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
        track_list_->setCurrentItem(item);
        edit_track_language();
    });
    // This signal also fires when the program changes an item, not only after the user's edit.
    connect(track_list_, &QTreeWidget::itemChanged, this, &JobDialog::on_language_edited);

    burn_radio_ = make_text<QRadioButton>(this, kBurnRadio, "Burn AVCHD / Blu-Ray (DVD-5 / DVD-9 / BD-25 / BD- 50)",
                                          {24, 386, 410, 22});
    image_radio_ = make_text<QRadioButton>(this, kImageRadio, "Make ISO image file (UDF 2.50)", {24, 410, 410, 22});
    folder_radio_ = make_text<QRadioButton>(this, kFolderRadio, "Create Blu-Ray folder", {24, 434, 410, 22});
    output_path_ = make<QLineEdit>(this, kOutputPathEdit, {24, 462, 322, 24});
    make_text<SkinButton>(this, kBrowseButton, "Browse", {358, 462, 72, 24});
    device_combo_ = make<QComboBox>(this, kDeviceCombo, {24, 494, 406, 24});
    // The width follows a set number of characters and not the longest entry, so a long drive name
    // cannot widen the window.
    device_combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    speed_combo_ = make<QComboBox>(this, kSpeedCombo, {24, 524, 72, 24});
    make_text<QPushButton>(this, kRefreshButton, "Refresh", {106, 524, 90, 24});
    make_text<QPushButton>(this, kEraseButton, "Erase...", {204, 524, 90, 24});

    make_text<QLabel>(this, kLabelLabel, "UDF Volume Label", {464, 384, 110, 22});
    label_edit_ = make<QLineEdit>(this, kLabelEdit, {578, 384, 118, 22});
    label_edit_->setMaxLength(kLabelMaximum);
    // Typing or pasting past the limit is refused, never cut silently: the
    // status line says why the rest was not taken.
    connect(label_edit_, &QLineEdit::inputRejected, this, [this] {
        char limit[16];
        std::snprintf(limit, sizeof limit, "%d", kLabelMaximum);
        std::string note = get_text(kDialogSection, "strLabelTooLong",
                                    "The volume label holds at most %s characters; the rest was not taken.");
        // The text comes from the language file and is searched, not used as a printf format, so a
        // translation without %s is shown as it is.
        if (const size_t at = note.find("%s"); at != std::string::npos)
            note.replace(at, 2, limit);
        status_->setText(QString::fromStdString(note));
    });
    const char* options[] = {"Send optimum power calibration (OPC)", "Eject dvd disc when finished.",
                             "Delete folder when finished.", "Close when finished.", "Shut down when finished."};
    // The five ids must follow one another from kOpcCheck in the order of these texts. A changed
    // id order would put a caption on the wrong option, and on_burn_done acts on the ids.
    // arrange_controls counts the same way.
    for (int i = 0; i < 5; ++i)
        make_text<QCheckBox>(this, kOpcCheck + i, options[i], {464, 410 + 22 * i, 240, 22});

    progress_ = make<QProgressBar>(this, kProgressBar, {12, 570, 590, 20});
    progress_->setTextVisible(false);
    status_ = make_text<QLabel>(this, kStatusLine, "...", {12, 596, 590, 36});
    status_->setWordWrap(true);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    make_text<SkinButton>(this, kStartButton, "Start", {612, 566, 96, 32});
    auto* cancel = make_text<QPushButton>(this, kCancelButton, "Cancel", {612, 604, 96, 26});
    cancel->setEnabled(false);

    // fit_skin_buttons and skin_buttons work through this list, so a skinned button missing from
    // it gets neither size nor bitmaps. It has to be filled before arrange_controls, which calls
    // the first of them.
    for (int id : {kStartButton, kBrowseButton, kUpButton, kRemoveButton, kDownButton, kAddButton, kAboutButton})
        skin_buttons_.push_back(control<SkinButton>(id));

    connect(control<QPushButton>(kAddButton), &QPushButton::clicked, this, &JobDialog::on_add_files);
    connect(control<QPushButton>(kRemoveButton), &QPushButton::clicked, this, &JobDialog::on_remove);
    connect(control<QPushButton>(kUpButton), &QPushButton::clicked, this, &JobDialog::on_move_up);
    connect(control<QPushButton>(kDownButton), &QPushButton::clicked, this, &JobDialog::on_move_down);
    connect(control<QPushButton>(kBrowseButton), &QPushButton::clicked, this, &JobDialog::on_browse);
    connect(control<QPushButton>(kAboutButton), &QPushButton::clicked, this, &JobDialog::on_about);
    connect(control<QPushButton>(kStartButton), &QPushButton::clicked, this, &JobDialog::on_start);
    // clicked comes from the user's choice and not from setChecked, so ticking this button below
    // as the opening state does not set the flag.
    connect(burn_radio_, &QRadioButton::clicked, this, [this] { output_kind_chosen_ = true; });
    connect(image_radio_, &QRadioButton::clicked, this, &JobDialog::on_image_chosen);
    connect(folder_radio_, &QRadioButton::clicked, this, &JobDialog::on_folder_chosen);
    // Both signals are needed, as the selection can be cleared while the current row stays. One
    // click on another row can fire both, so the handler may run twice for it.
    connect(input_list_, &QTreeWidget::currentItemChanged, this, &JobDialog::on_input_selected);
    connect(input_list_, &QTreeWidget::itemSelectionChanged, this, &JobDialog::on_input_selected);
    input_list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(input_list_, &QTreeWidget::customContextMenuRequested, this, &JobDialog::show_input_menu);
    connect(device_combo_, &QComboBox::currentIndexChanged, this, &JobDialog::on_drive_chosen);
    connect(control<QPushButton>(kRefreshButton), &QPushButton::clicked, this, &JobDialog::on_refresh_drives);
    connect(control<QPushButton>(kEraseButton), &QPushButton::clicked, this, &JobDialog::on_erase_clicked);
    connect(control<QPushButton>(kCancelButton), &QPushButton::clicked, this, &JobDialog::on_cancel);
    // Connected only after the entries are in: the first one added moves the index from -1 to 0,
    // which would call the handler while the window is half built.
    connect(targets, &QComboBox::currentIndexChanged, this, &JobDialog::update_size_gauge);
    // Keys: add, remove with Delete (in the input list), start.
    auto* add_key = new QShortcut(QKeySequence::Open, this);
    connect(add_key, &QShortcut::activated, this, [this] {
        // The shortcut does not pass through the Add button, so the button's disabled state would
        // not stop it; the flags are checked here instead.
        if (!busy_ && !probing_)
            on_add_files();
    });
    auto* start_key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    connect(start_key, &QShortcut::activated, this, [this] {
        if (control<QWidget>(kStartButton)->isEnabled())
            on_start();
    });
    input_list_->installEventFilter(this);
    // Cutting long paths in the middle keeps the file name at the end readable.
    input_list_->setTextElideMode(Qt::ElideMiddle);
    control<QWidget>(kDeviceCombo)->setToolTip("The drive the burn writes to");

    // No button is the dialog's default: Enter in a field only ends the edit.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        // Push buttons in a QDialog are auto-default from the start, so this has to run after the
        // last of them is made.
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    // The members as the window opens: burn, label "BDVideo", chapter 0.
    burn_radio_->setChecked(true);
    label_edit_->setText(job::kDefaultLabel);
    // The opening 0 lies below the arrows' range of 1 to 100: it can be typed, but the arrows
    // cannot bring it back.
    chapter_edit_->setText(QString::number(chapter_value_));
    // Has to come before the buddies are set and the layouts built, since both use the service
    // controls made here.
    build_broadcast_controls();
    for (auto [label, buddy] : kLabelBuddies)
        control<QLabel>(label)->setBuddy(control<QWidget>(buddy));
    // Colours the labels that exist at this moment, so it follows the last one made.
    apply_static_colors();
    arrange_controls();
}

// Can run only once, because a widget accepts a single top-level layout. Layouts made without a
// parent are taken over by the one they are added to.
void JobDialog::arrange_controls()
{
    auto* inputs = new QGridLayout;
    inputs->addWidget(control<QWidget>(kInputLabel), 0, 0);
    inputs->addWidget(input_list_, 1, 0);
    auto* list_buttons = new QVBoxLayout;
    for (int id : {kAddButton, kRemoveButton, kUpButton, kDownButton, kAboutButton})
        list_buttons->addWidget(control<QWidget>(id));
    list_buttons->addStretch();
    inputs->addLayout(list_buttons, 1, 1);
    // A low minimum lets the lists give up height first when the screen is small; the track list
    // gets the same.
    input_list_->setMinimumSize(240, 48);

    auto* chapter = new QHBoxLayout;
    chapter->addWidget(control<QWidget>(kChapterLabel));
    chapter_edit_->setFixedWidth(44);
    chapter->addWidget(chapter_edit_);
    chapter->addSpacing(0);
    auto* spin = control<QWidget>(kChapterSpin);
    // The height comes from the field's size hint, so the arrows follow the font.
    spin->setFixedSize(16, chapter_edit_->sizeHint().height());
    chapter->addWidget(spin);
    chapter->setSpacing(4);
    chapter->addWidget(control<QWidget>(kMinutesLabel));
    chapter->addWidget(control<QWidget>(kChapterListLabel));
    chapter_list_edit_->setMinimumWidth(72);
    chapter->addWidget(chapter_list_edit_, 1);
    chapter->addSpacing(16);
    chapter->addWidget(control<QWidget>(kSizeLabel));
    control<QWidget>(kSizeGauge)->setMinimumWidth(140);
    // Same stretch as the chapter times field, so the two share the row's spare width equally.
    chapter->addWidget(control<QWidget>(kSizeGauge), 1);
    control<QComboBox>(kTargetCombo)->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    control<QComboBox>(kTargetCombo)->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    chapter->addWidget(control<QWidget>(kTargetCombo));

    // The service of a broadcast recording with several and the audio
    // choice on the line of the tracks' label: the window keeps its height
    // for the lists, also at 200% on a 1600x1000 screen.
    auto* tracks = new QVBoxLayout;
    auto* tracks_head = new QHBoxLayout;
    tracks_head->addWidget(control<QWidget>(kTracksLabel));
    tracks_head->addStretch(1);
    tracks_head->addWidget(control<QWidget>(kServiceLabel));
    service_combo_->setMinimumContentsLength(10);
    service_combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    tracks_head->addWidget(service_combo_, 4); // a service name takes the room there is
    tracks_head->addSpacing(8);
    tracks_head->addWidget(keep_audio_check_);
    tracks->addLayout(tracks_head);
    tracks->addWidget(track_list_);
    track_list_->setMinimumSize(240, 48);

    // A layout set on the group box also makes the box the parent of the widgets added to it. The
    // three radio buttons move together and so still exclude one another, which Qt does among
    // buttons of one parent.
    auto* output = new QVBoxLayout(control<QGroupBox>(kOutputGroup));
    for (QWidget* radio : {static_cast<QWidget*>(burn_radio_), static_cast<QWidget*>(image_radio_),
                           static_cast<QWidget*>(folder_radio_)})
        output->addWidget(radio);
    auto* path = new QHBoxLayout;
    path->addWidget(output_path_, 1);
    path->addWidget(control<QWidget>(kBrowseButton));
    output->addLayout(path);
    // The drive, its speed and its buttons on one line: the window also fits
    // a 200% scale on a 1600x1000 screen; the whole entry is the tooltip.
    device_combo_->setMinimumContentsLength(12);
    auto* drive = new QHBoxLayout;
    drive->addWidget(device_combo_, 1);
    drive->addWidget(speed_combo_);
    drive->addWidget(control<QWidget>(kRefreshButton));
    drive->addWidget(control<QWidget>(kEraseButton));
    output->addLayout(drive);
    output->setSpacing(4);
    output->addStretch();

    auto* options = new QGridLayout(control<QGroupBox>(kOptionsGroup));
    options->addWidget(control<QWidget>(kLabelLabel), 0, 0);
    options->addWidget(label_edit_, 0, 1);
    for (int i = 0; i < 5; ++i)
        options->addWidget(control<QWidget>(kOpcCheck + i), i + 1, 0, 1, 2);
    // The label is in row 0 and the check boxes in rows 1 to 5; the empty row 6 takes the spare
    // height and keeps them together at the top. A sixth check box would need this row moved down.
    options->setRowStretch(6, 1);
    options->setVerticalSpacing(2);
    options->setColumnStretch(1, 1);

    auto* groups = new QHBoxLayout;
    groups->addWidget(control<QWidget>(kOutputGroup), 3);
    groups->addWidget(control<QWidget>(kOptionsGroup), 2);

    auto* bottom = new QGridLayout;
    bottom->addWidget(progress_, 0, 0);
    bottom->addWidget(status_, 1, 0);
    bottom->addWidget(control<QWidget>(kCancelButton), 0, 1, 2, 1, Qt::AlignTop);
    bottom->addWidget(control<QWidget>(kStartButton), 0, 2, 2, 1, Qt::AlignTop);
    bottom->setColumnStretch(0, 1);
    bottom->setVerticalSpacing(2);
    // Room for two lines from the start, so a message that wraps once does not shift the rows
    // above.
    status_->setMinimumHeight(2 * status_->fontMetrics().lineSpacing());

    auto* window = new QVBoxLayout(this);
    window->setContentsMargins(12, 8, 12, 8);
    window->setSpacing(4);
    // Only the two lists have a stretch, so extra window height goes to them, three parts to the
    // inputs and two to the tracks.
    window->addLayout(inputs, 3);
    window->addLayout(chapter);
    window->addLayout(tracks, 2);
    window->addLayout(groups);
    window->addLayout(bottom);

    // Has to precede the size calculation below, which counts the buttons' fixed widths.
    fit_skin_buttons();
    // The arrangement at 100%, smaller on a smaller screen; never below what
    // the texts need.
    QSize size(720, 640);
    // Each side is limited by itself: with 1024 x 560 available, 720 x 640 becomes 720 x 560.
    if (const QScreen* screen = this->screen())
        size = size.boundedTo(screen->availableGeometry().size());
    // The minimum is applied after the screen limit and wins over it, so the window may be larger
    // than a very small screen.
    resize(size.expandedTo(minimumSizeHint()));
}

} // namespace velmora::ui
