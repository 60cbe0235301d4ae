/*
 * Draws a label as a link and opens its address on a left click. The mouse handlers set the
 * pointer and visited flags, then call apply_color, which takes the colour from text_color and
 * puts it in the palette. A change to either flag needs that call to become visible.
 */
#include "ui/link_label.h"

#include <QDesktopServices>
#include <QMouseEvent>

namespace velmora::ui {

LinkLabel::LinkLabel(QWidget* parent) : QLabel(parent)
{
    QFont underline_font = font();
    underline_font.setUnderline(true);
    setFont(underline_font);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_TranslucentBackground);
    apply_color();
}

void LinkLabel::set_url(const QString& url) { url_ = url; }

QColor LinkLabel::text_color() const
{
    // Visited outranks the pointer, so a link once clicked no longer turns to the hover colour.
    if (visited_)
        return visited_color;
    return pointer_over_ ? hover_color : link_color;
}

void LinkLabel::apply_color()
{
    QPalette p = palette();
    p.setColor(QPalette::WindowText, text_color());
    setPalette(p);
    update();
}

void LinkLabel::enterEvent(QEnterEvent* event)
{
    pointer_over_ = true;
    apply_color();
    QLabel::enterEvent(event);
}

void LinkLabel::leaveEvent(QEvent* event)
{
    pointer_over_ = false;
    apply_color();
    QLabel::leaveEvent(event);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing the button after dragging off the label opens nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        // Whether the link could be opened is not reported.
        QDesktopServices::openUrl(QUrl(url_));
        visited_ = true;
        apply_color();
    }
    QLabel::mouseReleaseEvent(event);
}

void LinkLabel::changeEvent(QEvent* event)
{
    // A font handed down by the dialog keeps the underline.
    if (event->type() == QEvent::FontChange && !font().underline()) {
        // setFont raises another font change, but that one finds the underline set and stops
        // there.
        QFont underline_font = font();
        underline_font.setUnderline(true);
        setFont(underline_font);
    }
    QLabel::changeEvent(event);
}

} // namespace velmora::ui
