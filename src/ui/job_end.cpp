// How a job ends as the user sees it: Cancel, failures in plain words (the
// log keeps the technical line), the final state in the status line, and
// closing the window only after asking.

#include "ui/job_dialog.h"

#include "app/language.h"
#include "app/log.h"
#include "burn/failure_words.h"
#include "common/job_context.h"
#include "ui/drive_entry.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <filesystem>

namespace velmora::ui {
namespace {

std::string text(const char* key, const char* english) { return get_text(kDialogSection, key, english); }

} // namespace

// Each part is added only when its lookup gives text, so a line with neither a known step nor a
// reason still makes a whole sentence: "The burn failed. The log has the details."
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
    // An erase cannot be cancelled here, so a request made during one changes nothing, even when
    // it comes from may_close().
    if (!busy_ || erasing_)
        return;
    // This only asks the job to stop. The window stays busy until the job has ended and
    // on_job_finished() runs.
    if (job_context_)
        job_context_->stop.request();
    log_message(0, 0, "Job cancel requested");
    status_->setText(QString::fromStdString(text("strCancelling", "Cancelling...")));
    control<QWidget>(kCancelButton)->setEnabled(false);
}

void JobDialog::show_failure(const std::string& failure)
{
    show_failure(job::JobFailure::make(job::JobFailure::Problem::failed, "", failure));
}

void JobDialog::show_failure(const job::JobFailure& failure)
{
    // The flag keeps show_final_state() from announcing success and makes on_job_finished() set
    // the bar back to 0.
    job_failed_ = true;
    std::string shown = failure.text();
    // A requested stop outranks the kind of problem, so a burn that breaks off after Cancel reads
    // as cancelled, not as failed. The log still gets the technical line.
    if (failure.problem == job::JobFailure::Problem::stopped || (job_context_ && job_context_->stop.requested()))
        shown = text("strJobCancelled", "The job was cancelled.");
    else if (failure.problem == job::JobFailure::Problem::burn)
        shown = plain_burn_failure(failure.technical);
    log_message(0, 3, "Job failed: %s", failure.technical.c_str());
    status_->setText(QString::fromStdString(shown));
    show_box(shown, BoxIcon::exclamation);
}

void JobDialog::show_job_progress()
{
    // Progress arriving once the job is no longer busy is dropped, so it cannot overwrite the
    // final words in the status line.
    if (job_progress_.stage() == JobProgress::Stage::idle || !busy_)
        return;
    progress_->setValue(job_progress_.percent());
    status_->setText(QString::fromStdString(job_progress_.line()));
    update(status_->geometry());
    emit progress_shown(job_progress_.percent());
}

void JobDialog::show_final_state()
{
    // final_shown_ makes a second call for the same job do nothing, so the completion is shown and
    // logged once.
    if (job_progress_.stage() == JobProgress::Stage::idle || job_failed_ || final_shown_)
        return;
    final_shown_ = true;
    // What was made and where.
    std::string made;
    if (job_output_ == 2) {
        made = text("strMadeFolder", "Completed: the BDMV folder") + " " + job::derive_work_folder(job_output_path_);
    } else if (job_output_ == 1) {
        std::error_code ec;
        // With the error code a file that cannot be measured throws nothing; the message then just
        // leaves out the size.
        const auto bytes = std::filesystem::file_size(job_output_path_, ec);
        made = text("strMadeImage", "Completed: the image") + " " + job_output_path_ +
               (ec ? "" : " (" + byte_size_text(static_cast<int64_t>(bytes)) + ")");
    } else {
        made = text("strMadeDisc", "Completed: the disc in") + " " + chosen_drive_;
    }
    // A disc a strict player would refuse is not simply completed.
    if (!player_check_failure_.empty())
        made += "; " + player_check_failure_;
    clock_timer_.stop();
    progress_->setValue(100);
    status_->setText(QString::fromStdString(made));
    update(status_->geometry());
    log_message(0, 0, "Job completed: %s", made.c_str());
}

void JobDialog::on_job_finished()
{
    clock_timer_.stop();
    if (job_progress_.stage() != JobProgress::Stage::idle) {
        if (job_failed_)
            progress_->setValue(0);
        else
            show_final_state();
        // The reset to idle comes after show_final_state(), which returns at once when the stage
        // is idle.
        job_progress_ = JobProgress{};
    }
    final_shown_ = false;
    if (close_after_job_) {
        close_after_job_ = false;
        close_confirmed_ = true;
        // The close is queued, so it runs from the event loop after this handler has returned,
        // with close_confirmed_ already set.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
}

// While a job or an erase runs the answer is false even after a yes: the yes is kept in
// close_after_job_, and on_job_finished() closes the window later.
bool JobDialog::may_close()
{
    if (busy_) {
        const std::string question =
            erasing_ ? text("strCloseErasing", "The disc is being erased. Close Velmora when the erase has ended?")
                     : text("strCloseRunning", "A job is running. Cancel it and close Velmora?");
        if (prompter_.ask_yes_no(question) == BoxAnswer::yes) {
            close_after_job_ = true;
            on_cancel();
        }
        return false;
    }
    // With no files listed there is nothing to lose, so no question is asked.
    if (input_records_.empty())
        return true;
    return prompter_.ask_yes_no(
               text("strCloseQuestion", "Close Velmora? The files listed and the job set up here will be lost.")) ==
           BoxAnswer::yes;
}

} // namespace velmora::ui
