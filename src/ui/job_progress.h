#pragma once
// One bar over a whole job: authoring every title, then the image, then the
// burn, each stage its share of the bar, with the stage and title in words
// and the elapsed and remaining time.

#include <chrono>
#include <string>

namespace velmora::ui {

class JobProgress {
public:
    using Clock = std::chrono::steady_clock;

    enum class Output { folder, image, burn };
    enum class Stage { idle, authoring, imaging, burning, verifying };

    void start(Output output, int titles, Clock::time_point now = Clock::now());
    // The authoring driver's reports: "Start author index k file." (value k),
    // percents of the title, "Author index k file completed." (value k).
    void authoring(int value, const std::string& text);
    void imaging(int percent);
    // The burner's message codes: 8 write progress, 7 other, 9 verification.
    void burning(int code, int percent);

    Stage stage() const { return stage_; }
    // The whole job in percent, never going back.
    int percent() const { return percent_; }
    // "Authoring title 2 of 3 (45%) - 00:01:10 elapsed, about 00:02:00 left"
    std::string line(Clock::time_point now = Clock::now()) const;

private:
    // stage_fraction of the stage done; shown_percent is what the words say.
    void set_fraction(double stage_fraction, int shown_percent);

    Output output_ = Output::folder;
    Stage stage_ = Stage::idle;
    int titles_ = 1;
    int title_ = 0;
    int stage_percent_ = 0;
    int percent_ = 0;
    Clock::time_point started_ {};
};

// "hh:mm:ss" of a number of seconds.
std::string clock_text(long long seconds);

} // namespace velmora::ui
