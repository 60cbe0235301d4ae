#pragma once
// A static text that opens a link when clicked: underlined, blue, red while
// the pointer is over it, dark blue once visited, with the hand cursor.

#include <QLabel>
#include <QUrl>

namespace velmora::ui {

class LinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit LinkLabel(QWidget* parent = nullptr);

    void set_url(const QString& url);
    const QString& url() const { return url_; }
    bool visited() const { return visited_; }
    bool pointer_over() const { return pointer_over_; }
    // The colour the text is drawn in now.
    QColor text_color() const;

    static inline const QColor link_color{0, 0, 255};
    static inline const QColor hover_color{255, 0, 0};
    static inline const QColor visited_color{5, 34, 143};

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void apply_color();

    QString url_;
    bool pointer_over_ = false;
    bool visited_ = false;
};

} // namespace velmora::ui
