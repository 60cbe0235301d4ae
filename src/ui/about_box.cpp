/*
 * Builds the whole box in its constructor: fixed-position texts, two links and an OK button, then
 * the link targets and the skin. Every widget is a child of the dialog and is deleted with it, so
 * the pointers the accessors hand out last only as long as the box.
 */
#include "ui/about_box.h"

#include "app/application.h"
#include "ui/link_label.h"
#include "ui/skin.h"
#include "ui/skin_button.h"

#include <QLabel>

namespace velmora::ui {
namespace {

// The parent owns the label; it is returned so that the caller can name it.
QLabel* text_at(QWidget* parent, const QString& text, QRect where)
{
    auto* label = new QLabel(text, parent);
    label->setGeometry(where);
    return label;
}

} // namespace

AboutBox::AboutBox(const std::string& skin_folder, Color button_text_color, QWidget* parent) : QDialog(parent)
{
    setWindowTitle("About Velmora");
    setFont(QFont("Verdana", 8));
    // Children have absolute positions and no layout, so the size is fixed; OK ends at 284 + 72 =
    // 356, 14 pixels from the right edge.
    setFixedSize(370, 150);
    apply_dialog_colors(this);

    auto* icon = new QLabel(this);
    icon->setPixmap(QPixmap(":/velmora/velmora.png").scaled(40, 40, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    icon->setGeometry(14, 14, 40, 40);
    // The version --version prints.
    text_at(this, QString("Velmora V") + kVersionText, {68, 14, 200, 18})->setObjectName("version");
    text_at(this, "Copyright (C) the Velmora developers.", {68, 34, 290, 18});
    text_at(this, "Homepage:", {68, 64, 70, 18});
    text_at(this, "E-Mail:", {68, 86, 70, 18});

    home_page_ = new LinkLabel(this);
    home_page_->setObjectName("1018");
    home_page_->setText(kHomePage);
    home_page_->setGeometry(140, 64, 220, 18);
    mail_ = new LinkLabel(this);
    mail_->setObjectName("1019");
    mail_->setText(kSupportAddress);
    mail_->setGeometry(140, 86, 220, 18);

    ok_ = new SkinButton(this);
    ok_->setObjectName("1");
    ok_->setText("OK");
    ok_->setGeometry(284, 114, 72, 24);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);

    // What happens when the box opens.
    home_page_->set_url(kHomePage);
    // The shown text is the bare address; only the target carries the mailto scheme.
    mail_->set_url(QString("mailto:") + kSupportAddress);
    ok_->set_text_color(button_text_color);
    // File names are appended directly, so skin_folder must end with a separator. The last 0 is
    // the focus margin.
    ok_->set_skin(skin_folder + "btn_nor_n.bmp", skin_folder + "btn_nor_d.bmp", skin_folder + "btn_nor_o.bmp",
                  skin_folder + "btn_nor_ds.bmp", "", skin_folder + "btn_nor_m.bmp", 0, 0, 0);
    skin_window(this, kSkinDialog);
}

} // namespace velmora::ui
