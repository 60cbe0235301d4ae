/*
 * Draws a push button from pictures that are loaded and scaled once, then chosen by state at each
 * repaint. set_skin prepares them for the size the button has at that moment, so the size should
 * be set first. A mask picture becomes a region that limits the visible shape, the clicks and the
 * painting. Loading goes through a shared context, so set_picture_context has to come before
 * set_skin: without it relative names start at the root folder and failures show no box.
 */
#include "ui/skin_button.h"

#include "burn/listener.h"
#include "ui/skin.h"

#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <qdrawutil.h>

namespace velmora::ui {
namespace {

struct PictureContext {
    Prompter* prompter = nullptr;
    std::string program_folder;
};

PictureContext& picture_context()
{
    static PictureContext context;
    return context;
}

} // namespace

void set_picture_context(Prompter* prompter, const std::string& program_folder)
{
    picture_context() = {prompter, program_folder};
}

std::optional<QImage> load_picture(const std::string& name)
{
    const std::string full = name.starts_with('/') ? name : picture_context().program_folder + "/" + name;
    QFile file(QString::fromStdString(full));
    QImage image;
    if (file.open(QIODevice::ReadOnly))
        image.loadFromData(file.readAll());
    // A file that cannot be opened and one that cannot be decoded both leave the image null, so
    // one test covers both.
    if (image.isNull()) {
        if (Prompter* prompter = picture_context().prompter)
            prompter->show("Cannot open file " + full, BoxIcon::none);
        return std::nullopt;
    }
    // This format has no alpha, so later steps deal with opaque pixels only.
    return image.convertToFormat(QImage::Format_RGB32);
}

QImage scale_picture(const QImage& source, QSize size)
{
    // Sizes derived by subtraction can go below zero: a 2 x 2 button asks for a pressed picture of
    // -2 x -2, which is raised to 0 x 0 here.
    QImage scaled(size.expandedTo(QSize(0, 0)), QImage::Format_RGB32);
    scaled.fill(QColor(250, 250, 250));
    QPainter painter(&scaled);
    painter.drawImage(QRect(QPoint(0, 0), size), source);
    return scaled;
}

QRegion region_from_mask(const QImage& mask, QRgb outside_color)
{
    QRegion region;
    // The top byte is alpha, so it is masked off here and in the loops to compare colours alone.
    const QRgb outside = outside_color & 0xFFFFFF;
    for (int y = 0; y < mask.height(); ++y) {
        int x = 0;
        while (x < mask.width()) {
            while (x < mask.width() && (mask.pixel(x, y) & 0xFFFFFF) == outside)
                ++x;
            const int start = x;
            while (x < mask.width() && (mask.pixel(x, y) & 0xFFFFFF) != outside)
                ++x;
            // In a row of two outside pixels, three inside and one outside, start is 2 and x stops
            // at 5, which adds a 3 x 1 rectangle. The next round skips the last pixel and ends
            // with x equal to start, so no empty rectangle is added.
            if (x > start)
                region += QRect(start, y, x - start, 1);
        }
    }
    return region;
}

SkinButton::SkinButton(QWidget* parent) : QPushButton(parent)
{
    // paintEvent covers the area itself, so Qt need not erase it first.
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_Hover);
    // Otherwise a button in a dialog becomes the default one, pressed by Enter, when it gets the
    // focus.
    setAutoDefault(false);
}

void SkinButton::set_skin(const std::string& normal_file, const std::string& down_file, const std::string& over_file,
                          const std::string& disabled_file, const std::string& focus_file, const std::string& mask_file,
                          int draw_mode, int border, int focus_margin)
{
    if (parentWidget())
        setFont(parentWidget()->font());
    // Everything from an earlier skin goes first, so a picture that is now absent or fails to load
    // cannot leave its old look or shape behind.
    bitmaps_ = {};
    region_ = QRegion();
    clearMask();

    const QSize size = this->size();
    // An empty name yields no picture without calling load_picture, so it raises no error box.
    auto loaded = [](const std::string& file) { return file.empty() ? std::nullopt : load_picture(file); };
    auto scaled = [](const std::optional<QImage>& image, QSize to) -> std::optional<QImage> {
        if (!image)
            return std::nullopt;
        return scale_picture(*image, to);
    };

    const std::optional<QImage> normal_image = loaded(normal_file);
    bitmaps_[look_normal] = scaled(normal_image, size);
    // The same file for both looks: the pressed one is drawn smaller.
    bitmaps_[look_down] =
        down_file == normal_file ? scaled(normal_image, size - QSize(4, 4)) : scaled(loaded(down_file), size);
    // Without a file of its own, the hover look is the normal picture enlarged: 108 x 38 for a 100
    // x 30 button.
    bitmaps_[look_over] =
        over_file.empty() ? scaled(normal_image, size + QSize(8, 8)) : scaled(loaded(over_file), size);
    // The focus look has no substitute. Left empty, it makes paintEvent go on to the hover or
    // normal look.
    if (!focus_file.empty())
        bitmaps_[look_focus] = scaled(loaded(focus_file), size);
    bitmaps_[look_disabled] = disabled_file.empty() ? scaled(normal_image, size) : scaled(loaded(disabled_file), size);

    // Out-of-range modes are clamped: -1 becomes 0 and 5 becomes 2.
    draw_mode_ = draw_mode > 1 ? 2 : draw_mode < 0 ? 0 : draw_mode;
    border_ = border;
    focus_margin_ = focus_margin < 0 ? 0 : focus_margin;

    if (!mask_file.empty()) {
        // If the mask cannot be loaded, has_mask stays false and the button remains a full
        // rectangle.
        if (std::optional<QImage> mask_image = loaded(mask_file)) {
            bitmaps_[look_mask] = scale_picture(*mask_image, size);
            // The region is taken from the scaled mask, so its coordinates are those of the button
            // and not of the file.
            region_ = region_from_mask(*bitmaps_[look_mask], qRgb(255, 255, 255));
            if (draw_mode_ == 0)
                resize(bitmaps_[look_mask]->size());
            // An empty region would clear the widget mask; hitButton and the
            // painting keep such a button invisible instead.
            if (!region_.isEmpty())
                setMask(region_);
        }
    }
    update();
}

Color SkinButton::set_text_color(Color color)
{
    // The old colour is returned so that a caller can put it back later.
    const Color previous = text_color_;
    text_color_ = color;
    update();
    return previous;
}

void SkinButton::set_tooltip(const QString& text) { setToolTip(text); }

bool SkinButton::hitButton(const QPoint& pos) const
{
    // The region alone decides here, so a mask with nothing inside makes the button impossible to
    // click.
    if (has_mask())
        return region_.contains(pos);
    return QPushButton::hitButton(pos);
}

void SkinButton::draw_bitmap(QPainter& painter, const std::optional<QImage>& image) const
{
    // A missing picture still needs a fill, because the system background is switched off.
    if (!image) {
        painter.fillRect(rect(), palette().color(QPalette::Button));
        return;
    }
    switch (draw_mode_) {
    case 0: painter.drawImage(QPoint(0, 0), *image); break;
    case 1: painter.drawImage(rect(), *image); break;
    default: painter.drawTiledPixmap(rect(), QPixmap::fromImage(*image)); break;
    }
}

void SkinButton::paintEvent(QPaintEvent*)
{
    if (has_mask() && region_.isEmpty())
        return;
    QPainter painter(this);
    // The caption keeps two pixels more than the focus margin on each side: a margin of 3 insets
    // it by 5.
    const int inset = 2 + focus_margin_;
    QRect text_rect = rect().adjusted(inset, 0, -inset, 0);
    // The mnemonic's letter underlined, as on every other button.
    const int alignment = Qt::TextSingleLine | Qt::TextShowMnemonic | Qt::AlignVCenter |
                          (layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignHCenter);

    if (!isEnabled()) {
        draw_bitmap(painter, bitmaps_[look_disabled]);
        // Engraved caption: highlight first, then grey one pixel up and left.
        painter.setPen(palette().color(QPalette::Light));
        painter.drawText(text_rect, alignment, text());
        painter.setPen(palette().color(QPalette::Disabled, QPalette::WindowText));
        painter.drawText(text_rect.translated(-1, -1), alignment, text());
    } else {
        const bool pressed = isDown();
        // The first matching state wins: pressed, then focus, then hover, then normal. Focus and
        // hover are passed over when they have no picture, while a pressed button without one gets
        // the plain fill.
        if (pressed) {
            draw_bitmap(painter, bitmaps_[look_down]);
            text_rect.translate(1, 1);
        } else if (hasFocus() && bitmaps_[look_focus]) {
            draw_bitmap(painter, bitmaps_[look_focus]);
        } else if (pointer_over_ && bitmaps_[look_over]) {
            draw_bitmap(painter, bitmaps_[look_over]);
        } else {
            draw_bitmap(painter, bitmaps_[look_normal]);
        }
        if (focus_margin_ > 0 && hasFocus()) {
            // In the caption's colour, which the skin keeps readable on its bitmaps.
            painter.setPen(QPen(to_qcolor(text_color_), 1, Qt::DotLine));
            // drawRect with a one-pixel pen reaches one pixel past the rectangle's width and
            // height, hence the extra -1. On a 100-pixel-wide button with margin 3 the lines fall
            // on columns 3 and 96, leaving three pixels free on either side.
            painter.drawRect(rect().adjusted(focus_margin_, focus_margin_, -focus_margin_ - 1, -focus_margin_ - 1));
        }
        // Only the value 1 draws a frame, sunken while pressed.
        if (border_ == 1)
            qDrawShadePanel(&painter, rect(), palette(), pressed, 1);
        painter.setPen(to_qcolor(text_color_));
        painter.drawText(text_rect, alignment, text());
    }
}

void SkinButton::enterEvent(QEnterEvent* event)
{
    // paintEvent reads this flag to choose the hover look, so each change is followed by a
    // repaint.
    pointer_over_ = true;
    update();
    QPushButton::enterEvent(event);
}

void SkinButton::leaveEvent(QEvent* event)
{
    pointer_over_ = false;
    update();
    QPushButton::leaveEvent(event);
}

void SkinButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        button_down_ = true;
    // The base class does the actual pressing: it asks hitButton about the position and sets the
    // state that isDown reports to paintEvent.
    QPushButton::mousePressEvent(event);
}

void SkinButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        button_down_ = false;
    // Clicks are emitted by the base class, so the event has to be passed on.
    QPushButton::mouseReleaseEvent(event);
}

} // namespace velmora::ui
