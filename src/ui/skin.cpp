/*
 * Holds one program-wide record of the style sheet and the dialog colours, and copies it onto
 * widgets on request. start_skin and set_dialog_colors fill the record, so they have to run before
 * skin_window and apply_dialog_colors. A widget dressed earlier keeps its look when the record
 * changes.
 */
#include "ui/skin.h"

#include <QFile>
#include <QPalette>
#include <QWidget>

namespace velmora::ui {
namespace {

struct SkinState {
    QString sheet;
    bool colors_set = false;
    Color background = make_color(0xF0, 0xF0, 0xF0);
    Color text = 0;
};

SkinState& state()
{
    static SkinState s;
    return s;
}

} // namespace

QColor to_qcolor(Color color) { return QColor(color_red(color), color_green(color), color_blue(color)); }

void start_skin(const std::string& skin_file)
{
    QFile file(QString::fromStdString(skin_file));
    // A failed read also discards an earlier sheet, and skin_window takes the empty text as no
    // skin.
    state().sheet = file.open(QIODevice::ReadOnly | QIODevice::Text) ? QString::fromUtf8(file.readAll()) : QString();
}

void skin_window(QWidget* widget, int kind)
{
    if (widget && (kind == kSkinDialog || kind == kSkinProgressBar) && !state().sheet.isEmpty())
        widget->setStyleSheet(state().sheet);
}

const QString& skin_style_sheet() { return state().sheet; }

void set_dialog_colors(Color background, Color text)
{
    state().colors_set = true;
    state().background = background;
    state().text = text;
}

void apply_dialog_colors(QWidget* dialog)
{
    if (!state().colors_set)
        return;
    // Starting from the dialog's own palette leaves its other colour roles unchanged.
    QPalette palette = dialog->palette();
    palette.setColor(QPalette::Window, to_qcolor(state().background));
    palette.setColor(QPalette::WindowText, to_qcolor(state().text));
    dialog->setPalette(palette);
    dialog->setAutoFillBackground(true);
}

} // namespace velmora::ui
