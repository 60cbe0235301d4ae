#pragma once
// A push button drawn entirely from bitmap files of the skin folder, its
// shape cut out by a mask bitmap (white is outside the button).

#include "app/settings.h"

#include <QImage>
#include <QPushButton>
#include <QRegion>
#include <array>
#include <optional>
#include <string>

namespace velmora {
class Prompter;
}

namespace velmora::ui {

class SkinButton : public QPushButton {
    Q_OBJECT
public:
    enum Look { look_normal, look_down, look_over, look_disabled, look_focus, look_mask, look_count };

    explicit SkinButton(QWidget* parent = nullptr);

    // Loads the bitmaps (empty names are absent). draw_mode 0 makes the
    // button the size of its mask, 1 stretches the bitmaps, 2 tiles them.
    void set_skin(const std::string& normal_file, const std::string& down_file, const std::string& over_file,
                  const std::string& disabled_file, const std::string& focus_file, const std::string& mask_file,
                  int draw_mode, int border, int focus_margin);
    Color set_text_color(Color color);
    void set_tooltip(const QString& text);

    const std::optional<QImage>& bitmap(Look look) const { return bitmaps_[look]; }
    const QRegion& region() const { return region_; }
    bool has_mask() const { return bitmaps_[look_mask].has_value(); }
    Color text_color() const { return text_color_; }
    int draw_mode() const { return draw_mode_; }
    bool pointer_over() const { return pointer_over_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    void draw_bitmap(class QPainter& painter, const std::optional<QImage>& image) const;

    Color text_color_ = make_color(255, 255, 255);
    std::array<std::optional<QImage>, look_count> bitmaps_;
    int draw_mode_ = 1;
    int border_ = 0;
    int focus_margin_ = 0;
    QRegion region_;
    bool pointer_over_ = false;
    bool button_down_ = false;
};

// Decodes a picture file: a name starting with "/" is used as it stands,
// any other is taken relative to the program folder. When the file cannot be
// read, the box "Cannot open file <name>" is shown and the result is empty.
std::optional<QImage> load_picture(const std::string& name);

// The scaled copy of a bitmap: a w x h image filled with (250, 250, 250) and
// the source stretched over it, fully opaque.
QImage scale_picture(const QImage& source, QSize size);

// The union of the one-pixel-high runs of pixels that are not outside_color.
QRegion region_from_mask(const QImage& mask, QRgb outside_color);

// Where load_picture's boxes go and the folder relative names start from.
void set_picture_context(Prompter* prompter, const std::string& program_folder);

} // namespace velmora::ui
