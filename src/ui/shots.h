#pragma once
// Screenshots of the real window for the documentation and for review: when
// VELMORA_SHOTS names a folder, the program runs one image job on its start
// file by itself and saves shot_idle.png, shot_busy.png, shot_finished.png
// (the job's summary), shot_about.png and shot_close.png (the question of
// closing, in the language's own Yes and No) there, then closes. cut_texts.txt beside them lists
// every caption wider than its control (empty when all fit).

#include <QObject>
#include <QWidget>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace velmora::ui {

class JobDialog;

// The captions of window's controls that are wider than the control, and
// the window itself when it is larger than its screen.
QStringList cut_texts(const QWidget& window);

class ShotDirector : public QObject {
    Q_OBJECT
public:
    ShotDirector(JobDialog& dialog, QString folder);

private:
    enum class Step { wait_for_input, running, finished_box, about_box, close_box, done };
    void poll();
    void save(const QPixmap& picture, const char* name);
    static QPixmap grab_screen();

    JobDialog& dialog_;
    QString folder_;
    QTimer poll_;
    Step step_ = Step::wait_for_input;
    int ticks_ = 0;
    bool busy_saved_ = false;
    QPixmap busy_fallback_;
};

} // namespace velmora::ui
