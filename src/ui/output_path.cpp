// The job window's output: burning or an image by default, the default path
// beside the first input, Browse, and the path following the choice of an
// image or a folder.

#include "ui/job_dialog.h"

#include "app/language.h"
#include "job/medium.h"
#include "ui/dialogs.h"
#include "ui/drive_entry.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>

#include <filesystem>

namespace velmora::ui {

void JobDialog::on_browse()
{
    // The choosers open where the output path points now.
    const std::filesystem::path current(output_path_->text().toStdString());
    if (folder_radio_->isChecked()) {
        // "a/disc/" is the folder a/disc, "a/disc" one in a.
        const std::filesystem::path from = current.parent_path();
        QString folder = chooser_.choose_folder(
            this, QString::fromStdString(get_text(kDialogSection, "strBrowseFolderTitle", "Browse for Folder")),
            QString::fromStdString(
                get_text(kDialogSection, "strBrowseFolderInfo", "Select a folder for output Blu-ray (BDMV)")),
            QString::fromStdString(from.string()));
        if (folder.isEmpty())
            return;
        if (!folder.endsWith('/'))
            folder += '/';
        output_path_->setText(folder);
        return;
    }
    QString file = chooser_.save_file(
        this, QString::fromStdString(get_text(kDialogSection, "strIsoFilter", "ISO image")) + " (*.iso)",
        output_path_->text());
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
    // The folder the last run wrote to, where it still can be written.
    if (!last_output_folder_.empty() && QFileInfo(QString::fromStdString(last_output_folder_)).isDir() &&
        QFileInfo(QString::fromStdString(last_output_folder_)).isWritable())
        folder = last_output_folder_;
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
    std::vector<DiscInfo> drives(size_t(std::max(n, 0)));
    for (int i = 0; i < n; ++i)
        device_list_->disc_info(i, &drives[size_t(i)]);
    // A blank disc before a used rewritable one.
    const int writable = job::preferred_drive(drives);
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

} // namespace velmora::ui
