// The job window's controls, its opening and the input-list handlers.

#include "ui/job_dialog.h"

#include "app/language.h"
#include "app/log.h"
#include "demux/probe.h"
#include "ui/about_box.h"
#include "ui/drive_entry.h"
#include "ui/dialogs.h"
#include "ui/size_gauge.h"
#include "ui/skin.h"
#include "author/clip_writer.h"
#include "ui/stream_details.h"
#include "ui/skin_button.h"
#include "ui/track_language.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QEventLoop>
#include <QFileInfo>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <thread>

namespace velmora::ui {
namespace {

constexpr int kChapterMinimum = 1;
constexpr int kChapterMaximum = 100;
constexpr int kLabelMaximum = 30;
// The dotted focus frame of a skinned button, inside its edge.
constexpr int kSkinFocusMargin = 3;
// A combo box's text beside its drop-down arrow and the skin's padding.
constexpr int kComboArrowRoom = 40;

std::string dialog_text(std::string_view key) { return get_text(kDialogSection, key); }
QString qdialog_text(std::string_view key) { return QString::fromStdString(dialog_text(key)); }

// Control texts from the language file, by id: (caption key, tooltip key).
struct ControlText {
    int id;
    std::string_view key;
    std::string_view tooltip_key;
};

constexpr ControlText kControlTexts[] = {
    {kInputLabel, "strInputInfo", ""},
    {kChapterLabel, "strChapterInfo", ""},
    {kMinutesLabel, "strMinutesInfo", ""},
    {kTracksLabel, "strTracksInfo", ""},
    {kOutputGroup, "strOutputInfo", ""},
    {kOptionsGroup, "strOptionsInfo", ""},
    {kLabelLabel, "strUDFLabelInfo", ""},
    {kAddButton, "btnAddInfo", "btnAddTooltip"},
    {kRemoveButton, "btnRemoveInfo", "btnRemoveTooltip"},
    {kUpButton, "btnUpInfo", "btnUpTooltip"},
    {kDownButton, "btnDownInfo", "btnDownTooltip"},
    {kAboutButton, "btnAboutInfo", "btnAboutTooltip"},
    {kBrowseButton, "btnBrowseInfo", "btnBrowseTooltip"},
    {kStartButton, "btnStartInfo", "btnStartTooltip"},
    {kBurnRadio, "btnRa1Info", ""},
    {kImageRadio, "btnRa2Info", ""},
    {kFolderRadio, "btnRa3Info", ""},
    {kOpcCheck, "btnOPCInfo", ""},
    {kEjectCheck, "btnEjectInfo", ""},
    {kDeleteCheck, "btnDeleteInfo", ""},
    {kCloseCheck, "btnCloseInfo", ""},
    {kShutDownCheck, "btnShutDownInfo", ""},
};

// Captions of the controls beyond the original dialog: (id, key, English).
struct NewControlText {
    int id;
    std::string_view key;
    std::string_view english;
};

constexpr NewControlText kNewControlTexts[] = {
    {kSizeLabel, "strDiscSizeInfo", "Disc:"},
    {kRefreshButton, "btnRefreshInfo", "Refresh"},
    {kEraseButton, "btnEraseInfo", "Erase..."},
    {kCancelButton, "btnCancelInfo", "Cancel"},
    {kServiceLabel, "strServiceInfo", "Service:"},
    {kKeepAudioCheck, "btnKeepAudioInfo", "Leave out audio a disc cannot hold (do not convert it to AC-3)"},
};

// Tooltips of the controls beyond the original dialog: what a control does,
// not its caption again.
constexpr NewControlText kNewControlTooltips[] = {
    {kRefreshButton, "btnRefreshTooltip", "Read the drives and the discs in them again"},
    {kEraseButton, "btnEraseTooltip", "Empty the rewritable disc in the chosen drive"},
    {kCancelButton, "btnCancelTooltip", "Stop the running job; nothing half-written is left under the output's name"},
    {kTargetCombo, "strTargetTooltip", "The disc size the gauge measures the titles against"},
    {kLabelEdit, "strUDFLabelTooltip", "The disc's name as players and computers show it, at most 30 characters"},
    {kOutputPathEdit, "strOutputPathTooltip", "The image file or the folder the job writes"},
};

// Labels and the control their mnemonic moves the focus to.
constexpr std::pair<int, int> kLabelBuddies[] = {
    {kInputLabel, kInputList}, {kTracksLabel, kTrackList},  {kChapterLabel, kChapterEdit},
    {kLabelLabel, kLabelEdit}, {kSizeLabel, kTargetCombo}, {kServiceLabel, kServiceCombo},
};

struct ColumnText {
    std::string_view key; // empty: the check-box column keeps its empty header
    const char* english;
};
constexpr ColumnText kInputColumns[] = {{"strFileNameInfo", "File Name"}, {"strLengthInfo", "Length"},
                                        {"strSizeInfo", "Size"}};
constexpr ColumnText kTrackColumns[] = {{"", ""}, {"strTrackInfo", "Track"}, {"strInfoInfo", "Info"}};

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
    if constexpr (std::is_same_v<T, QGroupBox>)
        widget->setTitle(text);
    else
        widget->setText(text);
    return widget;
}

QTreeWidget* make_list(QWidget* parent, int id, QRect where, const ColumnText (&columns)[3], const int (&widths)[3],
                       const Qt::Alignment (&alignments)[3])
{
    auto* list = make<QTreeWidget>(parent, id, where);
    list->setRootIsDecorated(false);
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
        list->headerItem()->setTextAlignment(i, alignments[i] | Qt::AlignVCenter);
    }
    list->header()->setStretchLastSection(false);
    // The font of both lists; a missing family falls back to sans-serif.
    QFont list_font("MS Sans Serif");
    list_font.setStyleHint(QFont::SansSerif);
    list_font.setPixelSize(10 + 2);
    list_font.setWeight(QFont::Normal);
    list->setFont(list_font);
    return list;
}

// As wide as the combo box's longest entry with the arrow beside it.
void fit_combo_width(QComboBox* combo)
{
    int widest = 0;
    for (int i = 0; i < combo->count(); ++i)
        widest = std::max(widest, combo->fontMetrics().horizontalAdvance(combo->itemText(i)));
    combo->setFixedWidth(widest + kComboArrowRoom);
}

// Audio and presentation graphics carry a language in the playlist and the
// clip information; video and the rest do not.
bool has_disc_language(const StreamInfo& stream)
{
    const StreamClass kind = stream_class(uint8_t(stream.stream_type));
    return stream.converted || kind == StreamClass::audio || kind == StreamClass::graphics;
}

// The Language cell: the user's code, else the recording's, else the "eng"
// the disc gets for want of one (greyed).
void show_track_language(QTreeWidgetItem& item, const InputRecord& record, const StreamInfo& stream)
{
    if (!has_disc_language(stream))
        return;
    const auto set = record.job.languages.find(stream.pid);
    const bool own = stream.language.size() == 3;
    const std::string code = set != record.job.languages.end() ? set->second : own ? stream.language : "eng";
    item.setText(kLanguageColumn, QString::fromStdString(code));
    QFont font = item.font(kLanguageColumn);
    font.setBold(set != record.job.languages.end());
    item.setFont(kLanguageColumn, font);
    if (set == record.job.languages.end() && !own)
        item.setForeground(kLanguageColumn, QBrush(Qt::gray));
    else
        item.setData(kLanguageColumn, Qt::ForegroundRole, QVariant());
    const std::string name = language_name(code);
    item.setToolTip(kLanguageColumn,
                    QString::fromStdString((name.empty() ? code : code + " (" + name + ")") + " - " +
                                           get_text(kDialogSection, "strLanguageTooltip",
                                                    "the track's language on the disc; double-click or F2 to "
                                                    "change it")));
    item.setFlags(item.flags() | Qt::ItemIsEditable);
}

} // namespace

QString size_text(float size_mb)
{
    char text[64];
    std::snprintf(text, sizeof text, "%0.2f MB", double(size_mb));
    return text;
}

int leading_integer(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = std::min<long long>(value * 10 + (text[i] - '0'), 1LL << 31);
    value = negative ? -value : value;
    return int(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

namespace {
// The kinds the probe reads: transport streams, program streams (VOB, EVOB),
// Matroska and presentation-graphics files.
constexpr const char* kInputExtensions[] = {".TS", ".M2TS", ".MTS", ".MKV", ".VOB", ".EVO", ".EVOB", ".SUP"};
} // namespace

bool has_input_extension(const std::string& path)
{
    const size_t dot = path.rfind('.');
    std::string extension = dot == std::string::npos ? path : path.substr(dot);
    for (char& c : extension)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return std::find(std::begin(kInputExtensions), std::end(kInputExtensions), extension) !=
           std::end(kInputExtensions);
}

QString input_file_filter()
{
    QStringList patterns;
    for (const char* extension : kInputExtensions)
        patterns << "*" + QString(extension).toLower();
    return "video files (" + patterns.join(' ') + ");;all files (*)";
}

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
        b->setAutoRepeat(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        layout->addWidget(b);
    }
    connect(up, &QToolButton::clicked, this, [this] { step(1); });
    connect(down, &QToolButton::clicked, this, [this] { step(-1); });
}

void SpinButton::step(int delta)
{
    // The steps stay inside the interval the chapter field declares.
    const int value = std::clamp(leading_integer(buddy_->text().toStdString()) + delta, kChapterMinimum,
                                 kChapterMaximum);
    buddy_->setText(QString::number(value));
}

JobDialog::JobDialog(JobDialogSettings settings, Prompter& prompter, FileChooser& chooser, PowerControl& power,
                     QWidget* parent)
    : QDialog(parent), settings_(std::move(settings)), prompter_(prompter), chooser_(chooser), power_(power)
{
    setWindowTitle("Velmora");
    setFont(QFont("Verdana", 8));
    setAcceptDrops(true);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(QIcon(":/velmora/velmora.png"));
    apply_dialog_colors(this);
    build_controls();

    erase_timer_.setObjectName("102");
    open_timer_.setObjectName("103");
    clock_timer_.setInterval(1000);
    connect(&clock_timer_, &QTimer::timeout, this, &JobDialog::show_job_progress);
    connect(this, &JobDialog::job_finished, this, &JobDialog::on_job_finished);
    connect(&erase_timer_, &QTimer::timeout, this, [this] { on_timer(102); });
    connect(&open_timer_, &QTimer::timeout, this, [this] { on_timer(103); });
}

JobDialog::~JobDialog()
{
    // A worker still authoring or imaging ends before the records go.
    closing_ = true;
    while (job_running_)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    set_progress_callback({});
    set_message_hook(nullptr);
    // The workers end before the window goes.
    burner_.reset();
    eraser_.reset();
    device_list_.reset();
    for (auto& record : input_records_)
        release_input(record->job.catalogue);
}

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
    auto* spin = new SpinButton(chapter_edit_, this);
    spin->setObjectName(control_name(kChapterSpin));
    spin->setGeometry(200, 200, 16, 22);
    make_text<QLabel>(this, kMinutesLabel, "minutes.", {222, 200, 100, 22});
    // The disc-size gauge: the titles against the chosen disc.
    make_text<QLabel>(this, kSizeLabel, "Disc:", {330, 200, 40, 22});
    auto* gauge = make<QProgressBar>(this, kSizeGauge, {372, 200, 232, 22});
    gauge->setRange(0, 1000);
    gauge->setValue(0);
    gauge->setTextVisible(true);
    gauge->setAlignment(Qt::AlignCenter);
    auto* targets = make<QComboBox>(this, kTargetCombo, {610, 200, 98, 22});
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
    track_list_->setColumnWidth(2, 220);
    track_list_->setColumnWidth(3, 250);
    track_list_->setColumnWidth(kLanguageColumn, 90);
    track_list_->setItemDelegateForColumn(kLanguageColumn, new LanguageDelegate(track_list_));
    // Only the Language cell is edited, by a double click or F2.
    track_list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(track_list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
        track_list_->setCurrentItem(item);
        edit_track_language();
    });
    connect(track_list_, &QTreeWidget::itemChanged, this, &JobDialog::on_language_edited);

    burn_radio_ = make_text<QRadioButton>(this, kBurnRadio, "Burn AVCHD / Blu-Ray (DVD-5 / DVD-9 / BD-25 / BD- 50)",
                                          {24, 386, 410, 22});
    image_radio_ = make_text<QRadioButton>(this, kImageRadio, "Make ISO image file (UDF 2.50)", {24, 410, 410, 22});
    folder_radio_ = make_text<QRadioButton>(this, kFolderRadio, "Create Blu-Ray folder", {24, 434, 410, 22});
    output_path_ = make<QLineEdit>(this, kOutputPathEdit, {24, 462, 322, 24});
    make_text<SkinButton>(this, kBrowseButton, "Browse", {358, 462, 72, 24});
    device_combo_ = make<QComboBox>(this, kDeviceCombo, {24, 494, 406, 24});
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
        if (const size_t at = note.find("%s"); at != std::string::npos)
            note.replace(at, 2, limit);
        status_->setText(QString::fromStdString(note));
    });
    const char* options[] = {"Send optimum power calibration (OPC)", "Eject dvd disc when finished.",
                             "Delete folder when finished.", "Close when finished.", "Shut down when finished."};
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

    for (int id : {kStartButton, kBrowseButton, kUpButton, kRemoveButton, kDownButton, kAddButton, kAboutButton})
        skin_buttons_.push_back(control<SkinButton>(id));

    connect(control<QPushButton>(kAddButton), &QPushButton::clicked, this, &JobDialog::on_add_files);
    connect(control<QPushButton>(kRemoveButton), &QPushButton::clicked, this, &JobDialog::on_remove);
    connect(control<QPushButton>(kUpButton), &QPushButton::clicked, this, &JobDialog::on_move_up);
    connect(control<QPushButton>(kDownButton), &QPushButton::clicked, this, &JobDialog::on_move_down);
    connect(control<QPushButton>(kBrowseButton), &QPushButton::clicked, this, &JobDialog::on_browse);
    connect(control<QPushButton>(kAboutButton), &QPushButton::clicked, this, &JobDialog::on_about);
    connect(control<QPushButton>(kStartButton), &QPushButton::clicked, this, &JobDialog::on_start);
    connect(burn_radio_, &QRadioButton::clicked, this, [this] { output_kind_chosen_ = true; });
    connect(image_radio_, &QRadioButton::clicked, this, &JobDialog::on_image_chosen);
    connect(folder_radio_, &QRadioButton::clicked, this, &JobDialog::on_folder_chosen);
    connect(input_list_, &QTreeWidget::currentItemChanged, this, &JobDialog::on_input_selected);
    connect(input_list_, &QTreeWidget::itemSelectionChanged, this, &JobDialog::on_input_selected);
    connect(device_combo_, &QComboBox::currentIndexChanged, this, &JobDialog::on_drive_chosen);
    connect(control<QPushButton>(kRefreshButton), &QPushButton::clicked, this, &JobDialog::on_refresh_drives);
    connect(control<QPushButton>(kEraseButton), &QPushButton::clicked, this, &JobDialog::on_erase_clicked);
    connect(control<QPushButton>(kCancelButton), &QPushButton::clicked, this, &JobDialog::on_cancel);
    connect(targets, &QComboBox::currentIndexChanged, this, &JobDialog::update_size_gauge);
    // Keys: add, remove with Delete (in the input list), start.
    auto* add_key = new QShortcut(QKeySequence::Open, this);
    connect(add_key, &QShortcut::activated, this, [this] {
        if (!busy_ && !probing_)
            on_add_files();
    });
    auto* start_key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    connect(start_key, &QShortcut::activated, this, [this] {
        if (control<QWidget>(kStartButton)->isEnabled())
            on_start();
    });
    input_list_->installEventFilter(this);
    input_list_->setTextElideMode(Qt::ElideMiddle);
    control<QWidget>(kDeviceCombo)->setToolTip("The drive the burn writes to");

    // No button is the dialog's default: Enter in a field only ends the edit.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    // The members as the window opens: burn, label "BDVideo", chapter 0.
    burn_radio_->setChecked(true);
    label_edit_->setText(job::kDefaultLabel);
    chapter_edit_->setText(QString::number(chapter_value_));
    build_broadcast_controls();
    for (auto [label, buddy] : kLabelBuddies)
        control<QLabel>(label)->setBuddy(control<QWidget>(buddy));
    apply_static_colors();
    arrange_controls();
}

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
    input_list_->setMinimumSize(240, 48);

    auto* chapter = new QHBoxLayout;
    chapter->addWidget(control<QWidget>(kChapterLabel));
    chapter_edit_->setFixedWidth(44);
    chapter->addWidget(chapter_edit_);
    chapter->addSpacing(0);
    auto* spin = control<QWidget>(kChapterSpin);
    spin->setFixedSize(16, chapter_edit_->sizeHint().height());
    chapter->addWidget(spin);
    chapter->setSpacing(4);
    chapter->addWidget(control<QWidget>(kMinutesLabel));
    chapter->addSpacing(16);
    chapter->addWidget(control<QWidget>(kSizeLabel));
    control<QWidget>(kSizeGauge)->setMinimumWidth(140);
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
    tracks_head->addWidget(service_combo_, 1);
    tracks_head->addSpacing(8);
    tracks_head->addWidget(keep_audio_check_);
    tracks->addLayout(tracks_head);
    tracks->addWidget(track_list_);
    track_list_->setMinimumSize(240, 48);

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
    status_->setMinimumHeight(2 * status_->fontMetrics().lineSpacing());

    auto* window = new QVBoxLayout(this);
    window->setContentsMargins(12, 8, 12, 8);
    window->setSpacing(4);
    window->addLayout(inputs, 3);
    window->addLayout(chapter);
    window->addLayout(tracks, 2);
    window->addLayout(groups);
    window->addLayout(bottom);

    fit_skin_buttons();
    // The arrangement at 100%, smaller on a smaller screen; never below what
    // the texts need.
    QSize size(720, 640);
    if (const QScreen* screen = this->screen())
        size = size.boundedTo(screen->availableGeometry().size());
    resize(size.expandedTo(minimumSizeHint()));
}

void JobDialog::fit_skin_buttons()
{
    // A skinned button is as wide as its bitmaps, or as its text needs.
    for (SkinButton* button : skin_buttons_) {
        const bool start = button->objectName() == control_name(kStartButton);
        const QSize base = start ? QSize(96, 32) : QSize(72, 24);
        const int text = button->fontMetrics().horizontalAdvance(button->text()) + 16;
        button->setFixedSize(std::max(base.width(), text), base.height());
    }
}

void JobDialog::apply_static_colors()
{
    // Static texts: transparent, in the skin's static text colour.
    for (QLabel* label : findChildren<QLabel*>()) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, to_qcolor(settings_.static_text_color));
        label->setPalette(p);
        label->setAutoFillBackground(false);
    }
}

void JobDialog::skin_buttons()
{
    const std::string& folder = settings_.skin_folder;
    for (SkinButton* button : skin_buttons_) {
        const std::string set = button->objectName() == control_name(kStartButton) ? "btn_start_" : "btn_nor_";
        button->set_text_color(settings_.button_text_color);
        // A focus margin: the keyboard's place shows as a dotted frame.
        button->set_skin(folder + set + "n.bmp", folder + set + "d.bmp", folder + set + "o.bmp",
                         folder + set + "ds.bmp", "", folder + set + "m.bmp", 0, 0, kSkinFocusMargin);
    }
}

void JobDialog::apply_language_texts()
{
    setWindowTitle(qdialog_text("strWindowText"));
    for (const ControlText& t : kControlTexts) {
        const QString text = qdialog_text(t.key);
        QWidget* widget = control<QWidget>(t.id);
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            button->setText(text);
        else if (auto* label = qobject_cast<QLabel*>(widget))
            label->setText(text);
        else if (auto* group = qobject_cast<QGroupBox*>(widget))
            group->setTitle(text);
        if (!t.tooltip_key.empty())
            if (auto* skin = qobject_cast<SkinButton*>(widget))
                skin->set_tooltip(qdialog_text(t.tooltip_key));
    }
    for (const NewControlText& t : kNewControlTexts) {
        const QString text = QString::fromStdString(get_text(kDialogSection, t.key, t.english));
        if (auto* label = control<QLabel>(t.id))
            label->setText(text);
        else if (auto* button = control<QAbstractButton>(t.id))
            button->setText(text);
    }
    for (const NewControlText& t : kNewControlTooltips)
        control<QWidget>(t.id)->setToolTip(QString::fromStdString(get_text(kDialogSection, t.key, t.english)));
    control<QComboBox>(kTargetCombo)
        ->setItemText(0, QString::fromStdString(get_text(kDialogSection, "strDrivesDiscInfo", "Drive's disc")));
    fit_combo_width(control<QComboBox>(kTargetCombo));
    fit_combo_width(speed_combo_);
    track_list_->headerItem()->setText(3, QString::fromStdString(get_text(kDialogSection, "strDetailsInfo", "Details")));
    track_list_->headerItem()->setText(kLanguageColumn, QString::fromStdString(
                                                            get_text(kDialogSection, "strLanguageInfo", "Language")));
    for (auto [list, columns] : {std::pair {input_list_, kInputColumns}, std::pair {track_list_, kTrackColumns}}) {
        if (!list->headerItem() || list->columnCount() < 1)
            continue;
        for (int i = 0; i < 3; ++i)
            if (!columns[i].key.empty())
                list->headerItem()->setText(i, qdialog_text(columns[i].key));
    }
}

void JobDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!opened_) {
        opened_ = true;
        on_open();
    }
}

bool JobDialog::on_open()
{
    control<QWidget>(kAboutButton)->hide();
    progress_->setRange(0, 100);
    set_progress_callback([this](int kind, int value, const char* text) { return author_progress(kind, value, text); });
    set_picture_context(&prompter_, settings_.program_folder);
    skin_buttons();
    // The probe's box about a file without streams.
    static Prompter* probe_prompter = nullptr;
    probe_prompter = &prompter_;
    set_message_hook([](const char* text) {
        if (probe_prompter)
            probe_prompter->show(text, BoxIcon::none);
    });
    output_path_->setText(QString::fromStdString(settings_.default_output));
    default_output_shown_ = settings_.default_output;

    try {
        device_list_ = std::make_unique<DeviceList>(prompter_);
        burner_ = std::make_unique<Burner>();
    } catch (const std::exception& e) {
        log_message(0, 3, "JobDialog: %s", e.what());
        return false;
    }
    burner_->set_message_callback(
        [this](int code, int value, const std::string& text) { burn_progress(code, value, text); });
    start_device_scan();

    SpeedList speeds;
    device_list_->default_speeds(speeds);
    speed_combo_->addItem("Max");
    for (const SpeedRecord& record : speeds)
        speed_combo_->addItem(QString::fromStdString(speed_key(record.text)));
    const int four = speed_combo_->findText("4.0x");
    speed_combo_->setCurrentIndex(four >= 0 ? four : 0);

    apply_language_texts();
    // The translated captions may need wider buttons: their bitmaps follow.
    fit_skin_buttons();
    skin_buttons();
    skin_window(this, kSkinDialog);
    skin_window(progress_, kSkinProgressBar);
    open_timer_.start(500);
    return true;
}

bool JobDialog::start_device_scan()
{
    // Start stays off until the new list is shown: a job must see the disc
    // as it is now.
    scanning_ = true;
    update_drive_controls();
    if (device_list_->start_device_scan(this, 4) != 0)
        progress_->setValue(0);
    return true;
}

std::optional<int> JobDialog::selected_input() const
{
    const QList<QTreeWidgetItem*> selected = input_list_->selectedItems();
    if (selected.size() != 1)
        return std::nullopt;
    const int row = input_list_->indexOfTopLevelItem(selected.first());
    if (row < 0 || row >= int(input_records_.size()) || row >= input_list_->topLevelItemCount())
        return std::nullopt;
    return row;
}

void JobDialog::write_input_row(int row)
{
    const InputRecord& record = *input_records_[size_t(row)];
    QTreeWidgetItem* item = input_list_->topLevelItem(row);
    item->setText(0, QString::fromStdString(record.job.input_path));
    // Long paths are cut in the middle; the whole path is in the tooltip.
    item->setToolTip(0, QString::fromStdString(record.job.input_path));
    item->setText(1, QString::fromStdString(
                         length_text(record.job.catalogue ? record.job.catalogue->duration_seconds : 0.0F)));
    item->setText(2, size_text(record.size_mb));
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
}

bool JobDialog::add_input(const std::string& given_path)
{
    // The list shows full paths, also for a relative name on the command line.
    std::error_code absolute_error;
    const std::filesystem::path absolute = std::filesystem::absolute(given_path, absolute_error);
    const std::string path = absolute_error ? given_path : absolute.string();
    auto record = std::make_unique<InputRecord>();
    record->job.input_path = path;
    record->job.chapter_minutes = 5;
    record->job.keep_audio_as_is = keep_audio_check_ && keep_audio_check_->isChecked();
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(path, ec);
    if (!ec) {
        record->size_mb = float(double(bytes) / 1048576.0);
        record->size_bytes = static_cast<int64_t>(bytes);
    }
    if (std::filesystem::is_directory(path, ec)) {
        show_box(path + ": " + get_text(kDialogSection, "strIsFolder", "a folder, not a video file"));
        return false;
    }

    try {
        if (probe_on_worker(path, *record) != 0)
            return false; // the probe has shown its own box
    } catch (const std::exception& e) {
        // A file that cannot be read is named with the reason.
        show_box(path + ": " + innermost_text(e));
        return false;
    }
    input_records_.push_back(std::move(record));
    input_list_->addTopLevelItem(new QTreeWidgetItem(input_list_));
    write_input_row(int(input_records_.size()) - 1);
    update_size_gauge();
    apply_default_output();
    return true;
}

int JobDialog::probe_on_worker(const std::string& path, InputRecord& record)
{
    // A large or damaged file takes a while: the window keeps serving its
    // events meanwhile, with a busy bar and the list's buttons off.
    probing_ = true;
    for (int id : {kAddButton, kRemoveButton, kUpButton, kDownButton})
        control<QWidget>(id)->setEnabled(false);
    update_drive_controls();
    progress_->setRange(0, 0);
    status_->setText(QString::fromStdString(get_text(kDialogSection, "strReadingFile", "Reading") + " " + path));

    int result = 0;
    std::exception_ptr failure;
    QEventLoop wait;
    std::thread worker([&] {
        try {
            result = probe_input(path, record.job.catalogue);
            // The probe leaves this file's demultiplexer open: its attributes.
            if (result == 0 && record.job.catalogue)
                record.stream_details = catalogue_details(*record.job.catalogue, current_input());
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(&wait, &QEventLoop::quit, Qt::QueuedConnection);
    });
    wait.exec();
    worker.join();

    probing_ = false;
    progress_->setRange(0, 100);
    progress_->setValue(0);
    status_->setText("...");
    for (int id : {kAddButton, kRemoveButton, kUpButton, kDownButton})
        control<QWidget>(id)->setEnabled(!busy_);
    update_drive_controls();
    if (failure)
        std::rethrow_exception(failure);
    return result;
}

void JobDialog::select_last_input()
{
    if (const int rows = input_list_->topLevelItemCount(); rows > 0)
        input_list_->setCurrentItem(input_list_->topLevelItem(rows - 1));
    input_list_->setFocus();
    progress_->setValue(0);
}

void JobDialog::on_add_files()
{
    // The folder of the last files added, else that of the last input listed.
    QString folder = last_add_folder_;
    if (folder.isEmpty() && !input_records_.empty())
        folder = QString::fromStdString(
            std::filesystem::path(input_records_.back()->job.input_path).parent_path().string());
    if (folder.isEmpty())
        folder = QString::fromStdString(
            std::filesystem::path(output_path_->text().toStdString()).parent_path().string());
    const QStringList files = chooser_.open_files(this, "Add files...", folder, input_file_filter());
    if (files.isEmpty())
        return;
    last_add_folder_ = QString::fromStdString(std::filesystem::path(files.first().toStdString()).parent_path());
    for (const QString& file : files)
        add_input(file.toStdString());
    select_last_input();
}

void JobDialog::on_drop_files(const std::vector<std::string>& paths)
{
    // The probe decides by the content; a file it cannot read is named with
    // the reason.
    for (const std::string& path : paths)
        add_input(path);
    select_last_input();
}

void JobDialog::on_open_timer()
{
    open_timer_.stop();
    // A job started before the timer fired keeps the window to itself: the
    // files named on the command line are added once it has ended.
    if (busy_) {
        open_timer_.start(500);
        return;
    }
    const bool adding = !pending_files.empty();
    for (const std::string& path : pending_files)
        add_input(path);
    pending_files.clear();
    // The file given with /file is selected, its tracks shown.
    if (input_list_->topLevelItemCount() > 0)
        input_list_->setCurrentItem(input_list_->topLevelItem(input_list_->topLevelItemCount() - 1));
    // The bar and status line start afresh for those files; with none, they
    // keep what a job meanwhile wrote there.
    if (adding) {
        progress_->setValue(0);
        status_->setText("...");
        status_->update();
    }
}

void JobDialog::dragEnterEvent(QDragEnterEvent* event)
{
    // While a job runs, a probe would take the input authoring is reading.
    if (event->mimeData()->hasUrls() && !busy_ && !probing_)
        event->acceptProposedAction();
}

void JobDialog::dropEvent(QDropEvent* event)
{
    if (busy_ || probing_)
        return;
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths.push_back(url.toLocalFile().toStdString());
    event->acceptProposedAction();
    on_drop_files(paths);
}

void JobDialog::on_input_selected()
{
    const std::optional<int> row = selected_input();
    if (!row)
        return;
    const InputRecord& record = *input_records_[size_t(*row)];
    // Filling the rows is not the user editing a language.
    const QSignalBlocker quiet(track_list_);
    track_list_->clear();
    if (const InputCatalogue* catalogue = record.job.catalogue) {
        for (size_t j = 0; j < catalogue->streams.size(); ++j) {
            const StreamInfo& stream = catalogue->streams[j];
            auto* item = new QTreeWidgetItem(track_list_);
            item->setText(1, QString::number(stream.pid));
            // The name (and why a stream is left out or converted); the
            // details the probe found, else what the attribute pass found.
            item->setText(2, track_text(stream));
            if (!stream.details.empty())
                item->setText(3, QString::fromStdString(stream.details));
            else if (j < record.stream_details.size())
                item->setText(3, QString::fromStdString(record.stream_details[j]));
            show_track_language(*item, record, stream);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(0, stream.selected != 0 ? Qt::Checked : Qt::Unchecked);
        }
    }
    chapter_value_ = record.job.chapter_minutes;
    chapter_edit_->setText(QString::number(record.job.chapter_minutes));
    show_services(record);
}

void JobDialog::on_tracks_left()
{
    const std::optional<int> row = selected_input();
    if (!row)
        return;
    InputCatalogue* catalogue = input_records_[size_t(*row)]->job.catalogue;
    if (!catalogue)
        return;
    const int rows = std::min<int>(track_list_->topLevelItemCount(), int(catalogue->streams.size()));
    for (int j = 0; j < rows; ++j)
        catalogue->streams[size_t(j)].selected = track_list_->topLevelItem(j)->checkState(0) == Qt::Checked ? 1 : 0;
}

void JobDialog::edit_track_language()
{
    QTreeWidgetItem* item = track_list_->currentItem();
    if (!item || busy_ || !(item->flags() & Qt::ItemIsEditable))
        return;
    track_list_->editItem(item, kLanguageColumn);
}

void JobDialog::on_language_edited(QTreeWidgetItem* item, int column)
{
    const std::optional<int> row = selected_input();
    if (column != kLanguageColumn || !row)
        return;
    InputRecord& record = *input_records_[size_t(*row)];
    const int j = track_list_->indexOfTopLevelItem(item);
    if (!record.job.catalogue || j < 0 || j >= int(record.job.catalogue->streams.size()))
        return;
    const StreamInfo& stream = record.job.catalogue->streams[size_t(j)];
    const std::string typed = item->text(kLanguageColumn).toStdString();
    if (const std::optional<std::string> code = language_code_from_text(typed)) {
        record.job.languages[stream.pid] = *code;
    } else {
        status_->setText(QString::fromStdString(
            "\"" + typed + "\": " +
            get_text(kDialogSection, "strNotALanguage",
                     "not a language code; give three letters of ISO 639-2, like deu, or a language's name")));
    }
    const QSignalBlocker quiet(track_list_);
    show_track_language(*item, record, stream);
}

void JobDialog::on_chapter_left()
{
    const std::optional<int> row = selected_input();
    if (!row)
        return;
    chapter_value_ = leading_integer(chapter_edit_->text().toStdString());
    input_records_[size_t(*row)]->job.chapter_minutes = chapter_value_;
}

bool JobDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut) {
        if (watched == track_list_)
            on_tracks_left();
        else if (watched == chapter_edit_)
            on_chapter_left();
    } else if (event->type() == QEvent::KeyPress && watched == input_list_ &&
               static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        if (!busy_)
            on_remove();
        return true;
    } else if (event->type() == QEvent::KeyPress && watched == track_list_ &&
               static_cast<QKeyEvent*>(event)->key() == Qt::Key_F2) {
        edit_track_language();
        return true;
    } else if (event->type() == QEvent::KeyPress && watched == chapter_edit_) {
        // The arrow keys step the interval, as the spin button does.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            control<SpinButton>(kChapterSpin)->step(key == Qt::Key_Up ? 1 : -1);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void JobDialog::on_remove()
{
    const std::optional<int> row = selected_input();
    if (!row)
        return;
    delete input_list_->takeTopLevelItem(*row);
    std::unique_ptr<InputRecord> record = std::move(input_records_[size_t(*row)]);
    input_records_.erase(input_records_.begin() + *row);
    release_input(record->job.catalogue);
    // The tracks shown were the removed file's.
    track_list_->clear();
    update_size_gauge();
    apply_default_output();
}

void JobDialog::on_move_up()
{
    const std::optional<int> row = selected_input();
    if (!row || *row < 1)
        return;
    const int i = *row;
    std::swap(input_records_[size_t(i)], input_records_[size_t(i - 1)]);
    write_input_row(i - 1);
    write_input_row(i);
    input_list_->setCurrentItem(input_list_->topLevelItem(i - 1));
    input_list_->setFocus();
    apply_default_output();
}

void JobDialog::on_move_down()
{
    const std::optional<int> row = selected_input();
    if (!row || *row >= input_list_->topLevelItemCount() - 1)
        return;
    const int i = *row;
    std::swap(input_records_[size_t(i)], input_records_[size_t(i + 1)]);
    write_input_row(i);
    write_input_row(i + 1);
    input_list_->setCurrentItem(input_list_->topLevelItem(i + 1));
    input_list_->setFocus();
    apply_default_output();
}

void JobDialog::on_browse()
{
    // The choosers open where the output path points now.
    const std::filesystem::path current(output_path_->text().toStdString());
    if (folder_radio_->isChecked()) {
        // "a/disc/" is the folder a/disc, "a/disc" one in a.
        const std::filesystem::path from = current.parent_path();
        QString folder = chooser_.choose_folder(this, "Browe for Folder", "Select a folder for output Blu-ray (BDMV)",
                                                QString::fromStdString(from.string()));
        if (folder.isEmpty())
            return;
        if (!folder.endsWith('/'))
            folder += '/';
        output_path_->setText(folder);
        return;
    }
    QString file = chooser_.save_file(this, "ISO image (*.iso)", output_path_->text());
    if (file.isEmpty())
        return;
    if (!file.endsWith("iso"))
        file += ".iso";
    output_path_->setText(file);
}

namespace {

// The text before the last "/" (nothing without one), ending with "/".
std::string folder_part(const std::string& path)
{
    const size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    if (!folder.ends_with('/'))
        folder += '/';
    return folder;
}

} // namespace

void JobDialog::apply_default_output()
{
    // A path the user typed or chose stays.
    if (output_path_->text().toStdString() != default_output_shown_)
        return;
    std::filesystem::path folder = std::filesystem::path(settings_.default_output).parent_path();
    std::string name = std::filesystem::path(settings_.default_output).stem().string();
    if (!input_records_.empty()) {
        // Beside the first input, named after it; its folder may be one the
        // user cannot write to (a mounted disc).
        const std::filesystem::path first(input_records_.front()->job.input_path);
        name = first.stem().string();
        if (QFileInfo(QString::fromStdString(first.parent_path().string())).isWritable())
            folder = first.parent_path();
    }
    const std::filesystem::path path = folder / name;
    default_output_shown_ = folder_radio_->isChecked() ? path.string() + "/" : path.string() + ".iso";
    output_path_->setText(QString::fromStdString(default_output_shown_));
}

void JobDialog::choose_default_output_kind()
{
    // Burning is the default only while a drive holds a medium it can write.
    if (output_kind_chosen_)
        return;
    output_kind_chosen_ = true;
    const int n = device_list_ ? device_list_->device_count() : 0;
    int writable = -1;
    for (int i = 0; i < n && writable < 0; ++i) {
        DiscInfo info;
        if (device_list_->disc_info(i, &info) == 0 && holds_writable_medium(info))
            writable = i;
    }
    if (writable < 0) {
        image_radio_->setChecked(true);
        apply_default_output();
    } else {
        // The first scan: the list was empty, no drive was the user's yet.
        device_combo_->setCurrentIndex(writable);
    }
}

void JobDialog::on_image_chosen()
{
    output_kind_chosen_ = true;
    if (output_path_->text().toStdString() == default_output_shown_)
        return apply_default_output();
    const std::string path = output_path_->text().toStdString();
    if (!path.ends_with("iso"))
        output_path_->setText(QString::fromStdString(folder_part(path) + "output.iso"));
}

void JobDialog::on_folder_chosen()
{
    output_kind_chosen_ = true;
    if (output_path_->text().toStdString() == default_output_shown_)
        return apply_default_output();
    const std::string path = output_path_->text().toStdString();
    if (!path.ends_with('/'))
        output_path_->setText(QString::fromStdString(folder_part(path) + "output"));
}

void JobDialog::on_about()
{
    AboutBox box(settings_.skin_folder, settings_.button_text_color, this);
    box.exec();
}

void JobDialog::show_box(const std::string& text, BoxIcon icon)
{
    // The end of a job: the status line says what was made while the box shows.
    if (text == "Completed!")
        show_final_state();
    prompter_.show(text, icon);
}

void JobDialog::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter ends the edit of a field and nothing more.
        if (focusWidget() == chapter_edit_)
            on_chapter_left();
        event->accept();
        return;
    case Qt::Key_Escape:
        event->accept();
        close();
        return;
    default: QDialog::keyPressEvent(event);
    }
}

void JobDialog::done(int result)
{
    // A running job keeps the window: its worker and its records live here.
    if (busy_)
        return;
    QDialog::done(result);
}

void JobDialog::closeEvent(QCloseEvent* event)
{
    // A probe on its worker fills a record of this window.
    if (probing_) {
        event->ignore();
        return;
    }
    if (!close_confirmed_ && !may_close()) {
        event->ignore();
        return;
    }
    if (busy_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace velmora::ui
