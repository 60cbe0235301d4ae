#pragma once
// The skin library: the skin file of the skin folder ("velmoraskin.urf") is a
// Qt style sheet. Starting it reads the sheet; handing it a window of kind
// 101 (a dialog) or 207 (a progress bar) applies the sheet to that window.
// The dialog colours of the colour settings apply with or without a sheet.

#include "app/settings.h"

#include <QColor>
#include <QString>
#include <string>

class QWidget;

namespace velmora::ui {

inline constexpr int kSkinDialog = 101;
inline constexpr int kSkinProgressBar = 207;

// Reads the sheet; a missing or unreadable file leaves the look unskinned.
void start_skin(const std::string& skin_file);
// Applies the sheet to widget when kind is 101 or 207.
void skin_window(QWidget* widget, int kind);
const QString& skin_style_sheet();

// Background and text colour of every dialog (set at start-up).
void set_dialog_colors(Color background, Color text);
// Gives a dialog its background and text colour.
void apply_dialog_colors(QWidget* dialog);

QColor to_qcolor(Color color);

} // namespace velmora::ui
