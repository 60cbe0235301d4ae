// What the job window keeps for the next run, in the user's settings file
// (an INI file, JobDialogSettings::settings_file): the output kind, the
// folders files were last added from and written to, the label, the options
// and the window's size. The power-off option is not kept: a run that powers
// the computer off is asked for each time.

#include "ui/job_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>

namespace velmora::ui {
namespace {

constexpr const char* kOutputKinds[] = {"burn", "image", "folder"};

// The options kept, by their check box.
constexpr std::pair<int, const char*> kKeptOptions[] = {
    {kOpcCheck, "job/opc"},     {kEjectCheck, "job/eject"},          {kDeleteCheck, "job/delete"},
    {kCloseCheck, "job/close"}, {kKeepAudioCheck, "job/keep_audio"},
};

} // namespace

void JobDialog::load_settings()
{
    if (settings_.settings_file.empty())
        return;
    const QSettings kept(QString::fromStdString(settings_.settings_file), QSettings::IniFormat);
    const QString kind = kept.value("job/output").toString();
    for (int k = 0; k < 3; ++k)
        if (kind == kOutputKinds[k]) {
            QRadioButton* radios[] = {burn_radio_, image_radio_, folder_radio_};
            radios[k]->setChecked(true);
            // The user's own choice: the first drive scan leaves it.
            output_kind_chosen_ = true;
        }
    last_add_folder_ = kept.value("job/add_folder").toString();
    last_output_folder_ = kept.value("job/output_folder").toString().toStdString();
    if (kept.contains("job/label"))
        label_edit_->setText(kept.value("job/label").toString());
    for (auto [id, key] : kKeptOptions)
        if (kept.contains(key))
            control<QCheckBox>(id)->setChecked(kept.value(key).toBool());
    if (const QString speed = kept.value("job/speed").toString(); speed_combo_->findText(speed) >= 0)
        speed_combo_->setCurrentIndex(speed_combo_->findText(speed));
    apply_default_output();
    // The size the window had, on this screen and never below its texts.
    const QSize size = kept.value("window/size").toSize();
    if (size.isValid()) {
        QSize room = size;
        if (const QScreen* screen = this->screen())
            room = room.boundedTo(screen->availableGeometry().size());
        resize(room.expandedTo(minimumSizeHint()));
    }
}

void JobDialog::save_settings() const
{
    if (settings_.settings_file.empty() || !opened_)
        return;
    QSettings kept(QString::fromStdString(settings_.settings_file), QSettings::IniFormat);
    kept.setValue("job/output", kOutputKinds[folder_radio_->isChecked() ? 2 : image_radio_->isChecked() ? 1 : 0]);
    kept.setValue("job/add_folder", last_add_folder_);
    kept.setValue("job/output_folder", QString::fromStdString(last_output_folder_));
    kept.setValue("job/label", label_edit_->text());
    for (auto [id, key] : kKeptOptions)
        kept.setValue(key, control<QCheckBox>(id)->isChecked());
    kept.setValue("job/speed", speed_combo_->currentText());
    kept.setValue("window/size", size());
    kept.sync();
}

} // namespace velmora::ui
