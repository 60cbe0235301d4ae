// The job window's texts and looks: captions and tooltips from the language
// file, the colour of the static texts, and the skinned buttons' bitmaps and
// widths.

#include "ui/job_dialog.h"

#include "app/language.h"
#include "ui/list_columns.h"
#include "ui/skin.h"
#include "ui/skin_button.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QTreeWidget>

#include <algorithm>

namespace velmora::ui {
namespace {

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
    {kChapterListLabel, "strChapterListInfo", "Or at:"},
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
    {kChapterListEdit, "strChapterListTooltip",
     "Chapter marks at these times of the title, like 0:00, 12:30, 1:05:00.5, in place of the interval and of "
     "the file's own chapters"},
    {kKeepAudioCheck, "btnKeepAudioTooltip",
     "MPEG audio and AAC are left out; Dolby Digital Plus or TrueHD without its AC-3 core, or AC-3 or DTS at "
     "44.1 kHz, is copied as it is, which a standalone player may not play"},
};

// As wide as the combo box's longest entry with the arrow beside it.
void fit_combo_width(QComboBox* combo)
{
    int widest = 0;
    for (int i = 0; i < combo->count(); ++i)
        widest = std::max(widest, combo->fontMetrics().horizontalAdvance(combo->itemText(i)));
    combo->setFixedWidth(widest + kComboArrowRoom);
}

} // namespace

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
    track_list_->headerItem()->setText(3,
                                       QString::fromStdString(get_text(kDialogSection, "strDetailsInfo", "Details")));
    track_list_->headerItem()->setText(kLanguageColumn,
                                       QString::fromStdString(get_text(kDialogSection, "strLanguageInfo", "Language")));
    for (auto [list, columns] : {std::pair{input_list_, kInputColumns}, std::pair{track_list_, kTrackColumns}}) {
        if (!list->headerItem() || list->columnCount() < 1)
            continue;
        for (int i = 0; i < 3; ++i)
            if (!columns[i].key.empty())
                list->headerItem()->setText(i, qdialog_text(columns[i].key));
    }
}

} // namespace velmora::ui
