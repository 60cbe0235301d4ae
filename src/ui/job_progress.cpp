#include "ui/job_progress.h"

#include "app/language.h"

#include <algorithm>
#include <cstdio>

namespace velmora::ui {
namespace {

// The bar's share of each stage, in percent, by output: authoring, image,
// burn. Writing a disc is the slowest step, copying into the image about as
// fast as authoring.
struct Shares {
    int authoring;
    int imaging;
    int burning;
};
constexpr Shares kFolderShares {100, 0, 0};
constexpr Shares kImageShares {50, 50, 0};
constexpr Shares kBurnShares {30, 20, 50};
// Of the burn's share, the part the verification read takes.
constexpr double kVerifyShare = 0.3;

Shares shares_of(JobProgress::Output output)
{
    switch (output) {
    case JobProgress::Output::folder: return kFolderShares;
    case JobProgress::Output::image: return kImageShares;
    case JobProgress::Output::burn: return kBurnShares;
    }
    return kFolderShares;
}

std::string text(const char* key, const char* english) { return get_text(kDialogSection, key, english); }

} // namespace

std::string clock_text(long long seconds)
{
    seconds = std::max(seconds, 0LL);
    char out[32];
    std::snprintf(out, sizeof out, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return out;
}

void JobProgress::start(Output output, int titles, Clock::time_point now)
{
    output_ = output;
    titles_ = std::max(titles, 1);
    title_ = 0;
    stage_ = Stage::authoring;
    stage_percent_ = 0;
    percent_ = 0;
    started_ = now;
}

void JobProgress::set_fraction(double stage_fraction, int shown_percent)
{
    const Shares s = shares_of(output_);
    double before = 0;
    double share = 0;
    switch (stage_) {
    case Stage::idle: return;
    case Stage::authoring: share = s.authoring; break;
    case Stage::imaging: before = s.authoring; share = s.imaging; break;
    case Stage::burning: before = s.authoring + s.imaging; share = s.burning * (1 - kVerifyShare); break;
    case Stage::verifying:
        before = s.authoring + s.imaging + s.burning * (1 - kVerifyShare);
        share = s.burning * kVerifyShare;
        break;
    }
    stage_percent_ = std::clamp(shown_percent, 0, 100);
    const int whole = std::clamp(static_cast<int>(before + share * std::clamp(stage_fraction, 0.0, 1.0)), 0, 100);
    percent_ = std::max(percent_, whole);
}

void JobProgress::authoring(int value, const std::string& report)
{
    stage_ = Stage::authoring;
    if (report.rfind("Start author index", 0) == 0) {
        title_ = std::clamp(value, 0, titles_ - 1);
        set_fraction(static_cast<double>(title_) / titles_, 0);
    } else if (report.rfind("Author index", 0) == 0) {
        title_ = std::clamp(value, 0, titles_ - 1);
        set_fraction(static_cast<double>(title_ + 1) / titles_, 100);
    } else {
        // The title's own percent in words; its share of the stage on the bar.
        const int percent = std::clamp(value, 0, 100);
        set_fraction((title_ + percent / 100.0) / titles_, percent);
    }
}

void JobProgress::imaging(int percent)
{
    stage_ = Stage::imaging;
    set_fraction(std::clamp(percent, 0, 100) / 100.0, percent);
}

void JobProgress::burning(int code, int percent)
{
    stage_ = code == 9 ? Stage::verifying : Stage::burning;
    set_fraction(std::clamp(percent, 0, 100) / 100.0, percent);
}

std::string JobProgress::line(Clock::time_point now) const
{
    std::string words;
    char numbers[64];
    switch (stage_) {
    case Stage::idle: return {};
    case Stage::authoring:
        std::snprintf(numbers, sizeof numbers, " %d %s %d", title_ + 1, text("strProgressOf", "of").c_str(), titles_);
        words = text("strProgressAuthoring", "Authoring title") + numbers;
        break;
    case Stage::imaging: words = text("strProgressImaging", "Building the UDF image"); break;
    case Stage::burning: words = text("strProgressBurning", "Writing the disc"); break;
    case Stage::verifying: words = text("strProgressVerifying", "Verifying the disc"); break;
    }
    std::snprintf(numbers, sizeof numbers, " (%d%%)", stage_percent_);
    words += numbers;
    const long long elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(now - started_).count();
    words += " \u2013 " + clock_text(elapsed) + " " + text("strProgressElapsed", "elapsed");
    // Remaining time once the bar has moved enough to say something.
    if (percent_ >= 2 && percent_ < 100 && elapsed >= 2) {
        const long long left = elapsed * (100 - percent_) / percent_;
        words += ", " + text("strProgressAbout", "about") + " " + clock_text(left) + " " +
                 text("strProgressLeft", "left");
    }
    return words;
}

} // namespace velmora::ui
