// How a job ends as the user sees it: Cancel ("Cancelling…" at once,
// "Cancelled" when it has), failures in plain words (the log keeps the
// technical line), the summary of a job that made its output, and closing
// the window only after asking.

#include "ui/job_dialog.h"

#include "app/language.h"
#include "app/log.h"
#include "burn/failure_words.h"
#include "common/job_context.h"
#include "ui/drive_entry.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <cstdio>
#include <filesystem>

namespace velmora::ui {
namespace {

std::string text(const char* key, const char* english) { return get_text(kDialogSection, key, english); }

enum OutputChoice { kBurn = 0, kImage = 1, kFolder = 2 };

// "Completed with 1 warning", "Completed with 3 warnings".
std::string completed_headline(int warnings)
{
    if (warnings == 0)
        return text("strCompleted", "Completed");
    std::string words = warnings == 1 ? text("strCompletedWarning", "Completed with %d warning")
                                      : text("strCompletedWarnings", "Completed with %d warnings");
    if (const size_t at = words.find("%d"); at != std::string::npos)
        words.replace(at, 2, std::to_string(warnings));
    return words;
}

} // namespace

std::string plain_burn_failure(const std::string& line)
{
    std::string words = text("strBurnFailed", "The burn failed");
    if (const std::string step = failed_step(line, window_burn_context()); !step.empty())
        words += ": " + step;
    if (const std::string reason = failure_reason(line); !reason.empty())
        words += " (" + reason + ")";
    return words + ". " + text("strSeeLog", "The log has the details.");
}

void JobDialog::on_cancel()
{
    if (!busy_ || erasing_ || cancelling_)
        return;
    if (job_context_)
        job_context_->stop.request();
    log_message(0, 0, "Job cancel requested");
    // Said at once; the job's later reports no longer show, and its clock
    // stops here.
    cancelling_ = true;
    clock_timer_.stop();
    status_->setText(QString::fromStdString(text("strCancelling", "Cancelling\u2026")));
    update(status_->geometry());
    control<QWidget>(kCancelButton)->setEnabled(false);
}

void JobDialog::show_failure(const std::string& failure)
{
    show_failure(job::JobFailure::make(job::JobFailure::Problem::failed, "", failure));
}

void JobDialog::show_failure(const job::JobFailure& failure)
{
    job_failed_ = true;
    const bool in_job = job_progress_.stage() != JobProgress::Stage::idle;
    const bool stopped = failure.problem == job::JobFailure::Problem::stopped ||
                         (in_job && job_context_ && job_context_->stop.requested());
    if (stopped) {
        log_message(0, 0, "Job cancelled: %s", failure.technical.c_str());
        // A burn stopped while it wrote leaves part of the image on the disc.
        const JobProgress::Stage stage = job_progress_.stage();
        JobEnd end;
        end.headline = text("strCancelled", "Cancelled");
        if (stage == JobProgress::Stage::burning || stage == JobProgress::Stage::verifying) {
            end.headline += ": " + text("strPartlyWritten", "the disc is partly written");
            end.lines.push_back(
                text("strPartlyWrittenInfo", "Erase it (if it is rewritable) before it is burnt again."));
        } else {
            end.lines.push_back(text("strCancelledInfo", "Nothing half-written is left under the output's name."));
        }
        progress_->setValue(0);
        say_job_end(std::move(end), true);
        return;
    }
    std::string shown = failure.text();
    if (failure.problem == job::JobFailure::Problem::burn)
        shown = plain_burn_failure(failure.technical);
    log_message(0, 3, "Job failed: %s", failure.technical.c_str());
    if (!in_job) {
        // Refused before anything was written: the reason alone.
        status_->setText(QString::fromStdString(shown));
        show_box(shown, BoxIcon::exclamation);
        return;
    }
    JobEnd end;
    end.headline = text("strFailed", "Failed") + ": " + shown;
    end.icon = BoxIcon::exclamation;
    end.lines = summary_lines();
    progress_->setValue(0);
    say_job_end(std::move(end), true);
}

void JobDialog::show_job_progress()
{
    if (job_progress_.stage() == JobProgress::Stage::idle || !busy_ || cancelling_)
        return;
    progress_->setValue(job_progress_.percent());
    status_->setText(QString::fromStdString(job_progress_.line()));
    update(status_->geometry());
    emit progress_shown(job_progress_.percent());
}

std::vector<std::string> JobDialog::summary_lines() const
{
    std::vector<std::string> lines;
    for (const std::string& file : left_out_files_)
        lines.push_back(text("strLeftOutFile", "Left out") + ": " + file);
    const auto& titles = summary_.titles();
    for (size_t k = 0; k < titles.size(); ++k) {
        const job::TitleSummary& t = titles[k];
        char number[32];
        std::snprintf(number, sizeof number, " %zu (", k + 1);
        const std::string title =
            text("strSummaryTitle", "Title") + number + std::filesystem::path(t.input).filename().string() + "): ";
        if (t.authored) {
            if (t.player_check.empty())
                lines.push_back(title + text("strPassesPlayerCheck", "passes the player check"));
            for (const std::string& reason : t.player_check)
                lines.push_back(title + text("strFailsPlayerCheck", "fails the player check") + ": " + reason);
        }
        for (const job::StreamNote& n : t.left_out)
            lines.push_back(title + n.stream + " " + text("strNotOnDisc", "is not on the disc") + ": " + n.reason);
        for (const job::StreamNote& n : t.converted) {
            std::string reason = n.reason;
            constexpr std::string_view kToAc3 = "converted to AC-3";
            if (reason.starts_with(kToAc3))
                reason = text("strConvertedAc3", "converted to AC-3") + reason.substr(kToAc3.size());
            else if (reason.starts_with("converted to presentation graphics"))
                reason = text("strConvertedGraphics", "converted to presentation graphics");
            lines.push_back(title + n.stream + ": " + reason);
        }
        for (const std::string& warning : t.warnings)
            lines.push_back(title + warning);
    }
    for (const std::string& warning : summary_.job_warnings())
        lines.push_back(warning);
    return lines;
}

void JobDialog::say_job_end(JobEnd end, bool box)
{
    clock_timer_.stop();
    end.log_file = log_file_name().string();
    std::string status = end.headline;
    if (!end.lines.empty() && !job_failed_)
        status += ": " + end.lines.front();
    status_->setText(QString::fromStdString(status));
    update(status_->geometry());
    log_message(0, job_failed_ ? 3 : 0, "Job ended: %s", end.headline.c_str());
    for (const std::string& line : end.lines)
        log_message(0, 0, "  %s", line.c_str());
    last_end_ = end;
    if (box) {
        const BoxOpen open(*this);
        prompter_.show_job_end(end);
    }
}

void JobDialog::show_final_state(bool box)
{
    if (job_progress_.stage() == JobProgress::Stage::idle || job_failed_ || final_shown_)
        return;
    final_shown_ = true;
    // What was made and where.
    std::string made;
    if (job_output_ == kFolder) {
        made = text("strWhatFolder", "the BDMV folder") + " " + job::derive_work_folder(job_output_path_);
    } else if (job_output_ == kImage) {
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(job_output_path_, ec);
        made = text("strWhatImage", "the image") + " " + job_output_path_ +
               (ec ? "" : " (" + byte_size_text(static_cast<int64_t>(bytes)) + ")");
    } else {
        made = text("strWhatDisc", "the disc in") + " " + chosen_drive_;
    }
    // A disc a strict player would refuse is not simply completed: the
    // status line names the first reason, the summary every one.
    if (!player_check_failure_.empty())
        made += "; " + player_check_failure_;
    JobEnd end;
    end.headline = completed_headline(summary_.warning_count() + int(left_out_files_.size()));
    end.lines.push_back(made);
    for (std::string& line : summary_lines())
        end.lines.push_back(std::move(line));
    progress_->setValue(100);
    say_job_end(std::move(end), box);
}

void JobDialog::on_job_finished()
{
    clock_timer_.stop();
    if (job_progress_.stage() != JobProgress::Stage::idle) {
        if (job_failed_)
            progress_->setValue(0);
        else
            show_final_state(false);
        job_progress_ = JobProgress{};
    }
    final_shown_ = false;
    cancelling_ = false;
    left_out_files_.clear();
    update_drive_controls();
    if (close_after_job_) {
        close_after_job_ = false;
        close_confirmed_ = true;
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
}

bool JobDialog::may_close()
{
    if (busy_) {
        const std::string question =
            erasing_ ? text("strCloseErasing", "The disc is being erased. Close Velmora when the erase has ended?")
                     : text("strCloseRunning", "A job is running. Cancel it and close Velmora?");
        const BoxOpen open(*this);
        if (prompter_.ask_yes_no(question) == BoxAnswer::yes) {
            close_after_job_ = true;
            on_cancel();
        }
        return false;
    }
    if (input_records_.empty())
        return true;
    return prompter_.ask_yes_no(
               text("strCloseQuestion", "Close Velmora? The files listed and the job set up here will be lost.")) ==
           BoxAnswer::yes;
}

} // namespace velmora::ui
