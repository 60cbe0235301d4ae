// The Start flow: checks, the inputs read again, authoring and the image on
// the worker thread, the hand-over to the burner, and the progress display.

#include "ui/job_dialog.h"

#include "app/language.h"
#include "app/log.h"
#include "burn/write_speed.h"
#include "common/job_context.h"
#include "job/burn_job.h"
#include "job/disc_size.h"
#include "job/job_run.h"
#include "job/medium.h"
#include "job/work_folder.h"
#include "ui/drive_entry.h"
#include "ui/size_gauge.h"

#include <QComboBox>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QSpinBox>
#include <QThread>
#include <QTreeWidget>

#include <filesystem>
#include <variant>
#include <thread>

namespace velmora::ui {
namespace {

std::string dialog_text(std::string_view key) { return get_text(kDialogSection, key); }

enum OutputChoice { kBurn = 0, kImage = 1, kFolder = 2 };

} // namespace

std::string speed_key(const std::string& text)
{
    std::string key = text.substr(0, 5);
    key.erase(key.find_last_not_of(' ') + 1);
    return key;
}

const SpeedRecord& choose_speed(const SpeedList& list, const std::string& combo_text)
{
    // The combo lists the DVD table; a BD drive may offer other steps. "Max" is the fastest.
    return *choose_write_speed(list, parse_speed_request(combo_text).value_or(SpeedRequest{true, 0})).record;
}

void JobDialog::set_controls_busy(bool busy)
{
    busy_ = busy;
    for (int id : kBusyControls)
        if (QWidget* widget = control<QWidget>(id))
            widget->setEnabled(!busy);
    // Start also waits for a running scan; Cancel is for a running job.
    update_drive_controls();
    update_service_choice();
    update_option_controls();
}

void JobDialog::show_progress(int value, const QString& text)
{
    progress_->setValue(value);
    status_->setText(text);
    // The text is drawn transparently: repaint what lies under it.
    update(status_->geometry());
    emit progress_shown(value);
}

int JobDialog::author_progress(int kind, int value, const char* text)
{
    if (kind == int(ProgressKind::image))
        return image_progress(value, text);
    if (kind == kStreamNotice) {
        show_stream_notice(text);
        return 0;
    }
    if (kind == int(ProgressKind::player_check)) {
        note_player_check(text);
        return 0;
    }
    if (double(value) > -0.0001) {
        const QString shown = QString::fromUtf8(text ? text : "");
        const auto show = [this, kind, value, shown] {
            // One bar over the whole job; the reports are of its stages.
            if (busy_ && job_progress_.stage() != JobProgress::Stage::idle) {
                job_progress_.report(kind, value);
                show_job_progress();
            } else if (!cancelling_) {
                show_progress(value, shown);
            }
        };
        on_window_thread(show);
    }
    return 0;
}

int JobDialog::image_progress(int value, const char* text)
{
    if (double(value) > -0.0001) {
        const QString shown = QString::fromUtf8(text ? text : "");
        on_window_thread([this, value, shown] {
            if (busy_ && job_progress_.stage() != JobProgress::Stage::idle) {
                job_progress_.imaging(value);
                show_job_progress();
            } else {
                show_progress(value, shown);
            }
        });
    }
    return 0;
}

void JobDialog::burn_progress(int code, int value, const std::string& text)
{
    if (value < 0) {
        // The box opens on the window's thread, while the job's clock waits.
        if (QThread::currentThread() == thread())
            show_box(text);
        else
            QMetaObject::invokeMethod(
                this, [this, text] { show_box(text); }, Qt::BlockingQueuedConnection);
        return;
    }
    const QString shown = QString::fromStdString(text);
    on_window_thread([this, code, value, shown] {
        if (busy_ && job_progress_.stage() != JobProgress::Stage::idle) {
            job_progress_.burning(code, value);
            show_job_progress();
        } else {
            show_progress(value, shown);
        }
    });
}

void JobDialog::on_window_thread(std::function<void()> work)
{
    if (QThread::currentThread() == thread())
        work();
    else
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

std::shared_ptr<JobContext> JobDialog::new_job_context()
{
    auto context = std::make_shared<JobContext>();
    const JobContext* job = context.get(); // (the context owns these functions)
    context->progress = [this, job](int kind, int value, const char* text) {
        // What the end of the job says is gathered from its reports.
        switch (ProgressKind(kind)) {
        case ProgressKind::title_started:
        case ProgressKind::title_finished:
        case ProgressKind::stream_notice:
        case ProgressKind::player_check:
            on_window_thread([this, kind, value, said = std::string(text ? text : "")] {
                if (job_progress_.stage() != JobProgress::Stage::idle)
                    summary_.report(kind, value, said.c_str());
            });
            break;
        default: break;
        }
        const int result =
            progress_function_ ? progress_function_(kind, value, text) : author_progress(kind, value, text);
        // Cancel: the job's loop ends at this report.
        if (QThread::currentThread() != thread())
            job->throw_if_stopped();
        return result;
    };
    // A file that has lost its streams since it was added is said in a box,
    // while the clock waits.
    context->message = [this](const char* text) {
        const std::string said = text ? text : "";
        const auto show = [this, said] {
            const BoxOpen open(*this);
            prompter_.show(said, BoxIcon::none);
        };
        if (QThread::currentThread() == thread())
            show();
        else
            QMetaObject::invokeMethod(this, show, Qt::BlockingQueuedConnection);
    };
    return context;
}

void JobDialog::run_in_worker(std::function<WorkResult()> work, std::function<void(const WorkResult&)> done)
{
    job_running_ = true;
    worker_ = std::thread([this, work = std::move(work), done = std::move(done)]() mutable {
        WorkResult outcome;
        try {
            outcome = work();
        } catch (const std::exception& e) {
            outcome = job::JobFailure::make(job::JobFailure::Problem::failed, "", innermost_text(e));
        } catch (...) {
            outcome = job::JobFailure::make(job::JobFailure::Problem::failed, "", "unknown failure");
        }
        // The worker's last word: the window's thread joins it there.
        QMetaObject::invokeMethod(
            this,
            [this, outcome, done = std::move(done)] {
                worker_.join();
                job_running_ = false;
                if (!closing_)
                    done(outcome);
            },
            Qt::QueuedConnection);
    });
}

job::JobRequest JobDialog::job_request() const
{
    job::JobRequest request;
    for (size_t i = 0; i < input_records_.size(); ++i) {
        const InputRecord& record = *input_records_[i];
        job::InputChoice input;
        input.path = record.job.input_path;
        input.program_number = record.job.program_number;
        input.languages = record.job.languages;
        input.keep_audio_as_is = record.job.keep_audio_as_is;
        if (record.catalogue) {
            input.tracks = job::selected_tracks(*record.catalogue);
            input.catalogue = std::make_shared<const InputCatalogue>(*record.catalogue);
        }
        if (record.joined && !request.titles.empty()) {
            job::join_to_last_title(request, std::move(input));
        } else {
            job::add_title(request, std::move(input), record.job.chapter_minutes);
            // (A list that is not one is refused by Start before it asks.)
            auto times = job::parse_chapter_list(record.chapter_list);
            if (auto* list = std::get_if<std::vector<int64_t>>(&times))
                request.titles.back().chapters_at_90k = std::move(*list);
        }
        for (const InputRecord::Subtitle& subtitle : record.subtitles)
            if (subtitle.ticked)
                request.titles.back().subtitles.push_back(subtitle.file);
    }
    request.video = video_choice();
    // Folder output goes to the folder named after the image path; an image
    // (also the one to burn) is made where the path says.
    const std::string path = output_path_->text().toStdString();
    if (folder_radio_->isChecked()) {
        std::string folder = job::derive_work_folder(path);
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        request.kind = job::OutputKind::folder;
        request.output = folder;
    } else {
        request.kind = job::OutputKind::image;
        request.output = path;
    }
    request.label = job::cut_label(label_edit_->text().toStdString());
    if (burn_radio_->isChecked()) {
        job::BurnChoice& burn = request.burn.emplace();
        if (const std::optional<DiscInfo> disc = chosen_disc())
            burn.device = disc->address.device;
        // The combo lists the DVD table; "Max" is the fastest.
        burn.speed = parse_speed_request(speed_combo_->currentText().toStdString()).value_or(SpeedRequest{true, 0});
        burn.opc = control<QCheckBox>(kOpcCheck)->isChecked();
        burn.eject = control<QCheckBox>(kEjectCheck)->isChecked();
        if (burner_) {
            BurnSettings settings;
            burner_->get_settings(&settings);
            burn.verify = settings.verify != 0;
        }
    }
    return request;
}

void JobDialog::refuse_start(const job::JobFailure& failure, const std::optional<DiscInfo>& disc)
{
    using Problem = job::JobFailure::Problem;
    switch (failure.problem) {
    case Problem::no_inputs: show_box("Please input video files."); return;
    case Problem::medium:
        // A disc that is not blank comes first, with the erase offer.
        if (job::breaks(failure.medium, job::MediumProblem::not_blank) && disc) {
            log_message(0, 3, "Disc not blank...");
            // The question names the drive and its disc, so that the right
            // one is erased; the job goes on once it is.
            offer_erase(*disc, dialog_text("strDiscNotBlankInfo"), true);
        } else if (job::breaks(failure.medium, job::MediumProblem::no_disc)) {
            log_message(0, 3, "No disc...");
            show_box(dialog_text("strNoDiscInfo"));
        } else if (job::breaks(failure.medium, job::MediumProblem::not_video_medium) || !disc) {
            log_message(0, 3, "Unsupport media...");
            show_box(dialog_text("strUnsupportMediaInfo"));
        } else {
            // The titles, from above, against the disc's free space.
            const int64_t needed = job::estimated_disc_size(job_request()).image_bytes;
            log_message(0, 3, "The titles do not fit: about %lld bytes, %lld free", static_cast<long long>(needed),
                        static_cast<long long>(disc->free_bytes));
            show_failure(titles_too_large_text(needed, drive_name(*disc), disc->free_bytes));
        }
        return;
    case Problem::no_room: {
        const job::JobRequest request = job_request();
        const std::optional<job::RoomProblem> room = job::room_problem(request, job::estimated_disc_size(request));
        if (!room) {
            show_failure(failure);
            return;
        }
        show_failure(room->folder.string() + ": " + get_text(kDialogSection, "strNoRoomFree", "has") + " " +
                     byte_size_text(room->available) + " " + get_text(kDialogSection, "strDriveFree", "free") + "; " +
                     get_text(kDialogSection, "strNoRoomNeeds", "the job writes about") + " " +
                     byte_size_text(room->needed) + ". " +
                     get_text(kDialogSection, "strNothingWrittenYet", "Nothing was written."));
        return;
    }
    case Problem::no_picture:
        show_failure(failure.file + ": " +
                     get_text(kDialogSection, "strNoPicture", "no picture: the file has no video track ticked"));
        return;
    case Problem::output_path: {
        // Named by the path as typed, in the window's words. (Appended piece
        // by piece: a literal + a temporary string makes GCC 12 warn falsely,
        // -Wrestrict.)
        const job::OutputPathProblem& blocked = *failure.output_path;
        std::string text = output_path_->text().toStdString();
        text += ": ";
        text += get_text(kDialogSection, "strOutputCannot", "cannot be written");
        text += ": ";
        text += blocked.part.string();
        if (blocked.is_file) {
            text += ' ';
            text += get_text(kDialogSection, "strOutputIsFile", "is a file, not a folder");
        } else {
            text += " (";
            text += blocked.system_reason;
            text += ')';
        }
        show_failure(text);
        return;
    }
    default: show_failure(failure); return;
    }
}

std::shared_ptr<job::OutputClaim> JobDialog::claim_asking(job::JobRequest& request)
{
    bool declined = false;
    job::ClaimQuestions questions;
    questions.replace = [this, &declined,
                         folder = request.kind == job::OutputKind::folder](const job::JobFailure& refused) {
        const std::string question =
            folder ? refused.file + " already holds a disc.\nReplace its BDMV and CERTIFICATE folders?"
                   : refused.file + " already exists.\nReplace it?";
        declined = prompter_.ask_yes_no(question) != BoxAnswer::yes;
        return !declined;
    };
    questions.leftovers = [](const std::vector<std::filesystem::path>& removed,
                             const std::vector<std::string>& recovered) {
        for (const auto& leftover : removed)
            log_message(0, 2, "Removed what an interrupted run left: %s", leftover.string().c_str());
        for (const std::string& line : recovered)
            log_message(0, 2, "%s", line.c_str());
    };
    job::Claim claimed = job::claim_output(request, questions);
    if (!claimed.claim && !declined) {
        log_message(0, 3, "%s", claimed.refused->text().c_str());
        show_box(claimed.refused->text(), BoxIcon::exclamation);
    }
    return std::shared_ptr<job::OutputClaim>(std::move(claimed.claim));
}

void JobDialog::on_start()
{
    // One job at a time (Start is off while one runs); each has a context,
    // and a stop request, of its own.
    if (busy_)
        return;
    // A close asked for during an earlier job belongs to that job.
    close_after_job_ = false;
    job_context_ = new_job_context();
    // A check box changed while the track list had the focus counts too.
    if (track_list_->hasFocus())
        on_tracks_left();
    if (chapter_edit_->hasFocus())
        on_chapter_left();
    if (chapter_list_edit_->hasFocus())
        on_chapter_list_left();
    if (const std::optional<std::string> problem = chapter_list_problem()) {
        show_failure(*problem);
        return;
    }

    job::JobRequest request = job_request();
    std::optional<DiscInfo> disc;
    if (request.burn && !request.titles.empty()) {
        // The disc may have changed since the last look: read it again, and
        // go on when the scan has ended.
        if (!scanned_for_start_) {
            if (!start_after_scan_) {
                start_after_scan_ = true;
                status_->setText(QString::fromStdString(
                    get_text(kDialogSection, "strReadingDisc", "Reading the disc in the drive...")));
                start_device_scan();
            }
            return;
        }
        const int device = device_list_->current_device();
        if (device < 0) {
            log_message(0, 3, "Not choose dvd device...");
            show_box(dialog_text("strNoSelectDvdDriveInfo"), BoxIcon::information);
            return;
        }
        device_list_->disc_info(device, &disc.emplace());
    }
    // Every rule of the job, before anything is written (a folder on the way
    // that is a file, or one the user may not write in, too).
    if (const std::optional<job::JobFailure> failure = job::check_request(request, disc ? &*disc : nullptr)) {
        refuse_start(*failure, disc);
        return;
    }
    const std::string image_path = output_path_->text().toStdString();
    const int output_choice = folder_radio_->isChecked() ? kFolder : image_radio_->isChecked() ? kImage : kBurn;

    // The output is checked and locked before anything is written.
    std::shared_ptr<job::OutputClaim> claim = claim_asking(request);
    if (!claim)
        return;

    job_failed_ = false;
    cancelling_ = false;
    player_check_failure_.clear();
    summary_ = job::JobSummary(request);
    job_output_ = output_choice;
    job_output_path_ = image_path;
    job_request_ = request;
    // The next run's default output goes where this one went.
    last_output_folder_ = request.output.parent_path().string();
    job_progress_.start(request.output_stage(), int(request.titles.size()), int(request.inputs.size()));
    log_message(0, 0, "Job started: %s of %d title(s) to %s",
                job_output_ == kFolder  ? "folder"
                : job_output_ == kImage ? "image"
                                        : "burn",
                int(request.titles.size()), job_output_path_.c_str());
    clock_timer_.start();

    set_controls_busy(true);
    run_in_worker(
        [this, claim, request, context = job_context_]() mutable {
            WorkResult failure = probe_inputs(request, *context);
            if (!failure)
                failure = job::run_claimed(request, *claim, *context);
            claim.reset(); // what the job wrote goes before the window hears of it
            return failure;
        },
        [this, output_choice, image_path](const WorkResult& outcome) {
            // The delete option after a burn removes only an image this job wrote.
            if (!outcome && output_choice != kFolder) {
                work_folder_.clear(); // the job made no work folder
                image_path_ = image_path;
            }
            after_job(outcome, output_choice);
        });
}

JobDialog::WorkResult JobDialog::probe_inputs(job::JobRequest& request, const JobContext& context)
{
    // Read on the worker: each file as it is now, kept for its title, so
    // that a file that cannot be read stops nothing that was made.
    std::vector<std::string> left_out;
    for (size_t k = 0; k < request.inputs.size();) {
        if (context.stop.requested())
            return job::JobFailure::make(job::JobFailure::Problem::stopped, "", "stopped");
        job::InputChoice& input = request.inputs[k];
        on_window_thread([this, k] { job_progress_.probing(int(k)); });
        auto probed = job::probe_choice(input.path, input.program_number, &context);
        if (auto* fresh = std::get_if<job::InputChoice>(&probed)) {
            input.catalogue = fresh->catalogue;
            input.probe = fresh->probe;
            ++k;
            continue;
        }
        const job::JobFailure failure = std::get<job::JobFailure>(probed);
        // Cancel stopped the read: no file is to blame. With other files to
        // go on with, the user may leave this one out.
        if (context.stop.requested())
            return job::JobFailure::make(job::JobFailure::Problem::stopped, "", "stopped");
        if (request.inputs.size() == 1)
            return failure;
        bool leave_out = false;
        QMetaObject::invokeMethod(
            this,
            [this, &failure, &leave_out] {
                const BoxOpen open(*this);
                const BoxButtons buttons{get_text(kDialogSection, "btnLeaveOutInfo", "Leave it out"), "",
                                         get_text(kDialogSection, "btnStopJobInfo", "Stop the job"), BoxAnswer::cancel};
                leave_out = prompter_.ask(failure.text() + "\n\n" +
                                              get_text(kDialogSection, "strLeaveOutQuestion",
                                                       "Leave this file out and make the disc of the others?"),
                                          buttons) == BoxAnswer::yes;
            },
            Qt::BlockingQueuedConnection);
        if (!leave_out)
            return failure;
        log_message(0, 2, "Left out at the user's word: %s", failure.technical.c_str());
        left_out.push_back(failure.text());
        job::leave_out_input(request, k);
    }
    // The end of the job lists the titles as they are made.
    on_window_thread([this, request, left_out] {
        summary_ = job::JobSummary(request);
        left_out_files_ = left_out;
    });
    return std::nullopt;
}

bool JobDialog::ended_by_failure(const WorkResult& outcome)
{
    if (!outcome)
        return false;
    show_failure(*outcome);
    set_controls_busy(false);
    finish_job();
    return true;
}

void JobDialog::after_job(const WorkResult& outcome, int output_choice)
{
    if (ended_by_failure(outcome))
        return;
    if (output_choice == kFolder || output_choice == kImage) {
        set_controls_busy(false);
        after_success();
        return;
    }
    start_burning();
}

void JobDialog::start_burning()
{
    BurnSettings settings;
    burner_->get_settings(&settings);
    if (settings.burning != 0) {
        job_failed_ = true;
        set_controls_busy(false);
        finish_job();
        return;
    }
    SpeedList speeds;
    if (!device_list_->write_speeds(speeds, this, 1)) {
        log_message(0, 3, "Get write speed error...");
        job_failed_ = true;
        set_controls_busy(false);
        finish_job();
        return;
    }
    if (speeds.empty()) {
        log_message(0, 3, "Can`t set device speed information...");
        show_box(dialog_text("strSetDvdDriveSpeedInfo"), BoxIcon::information);
        job_failed_ = true;
        set_controls_busy(false);
        finish_job();
        return;
    }
    // A disc too small for the image is refused before anything is written.
    DiscInfo info;
    device_list_->disc_info(device_list_->current_device(), &info);
    std::error_code ec;
    const auto image_bytes = std::filesystem::file_size(image_path_, ec);
    if (!ec && job::breaks(job::medium_problems(info, image_bytes), job::MediumProblem::too_small)) {
        const std::string text =
            too_large_text(image_path_, static_cast<int64_t>(image_bytes), drive_name(info), info.free_bytes);
        log_message(0, 3, "Image too large: %lld bytes, %lld free", static_cast<long long>(image_bytes),
                    static_cast<long long>(info.free_bytes));
        show_failure(text);
        set_controls_busy(false);
        finish_job();
        return;
    }
    job::BurnOrder order = job::burn_order(job_request_.burn.value_or(job::BurnChoice{}), info, speeds);
    order.image = image_path_;
    log_message(0, 0, "Burning to disc start...");
    // The job's burn stage: the worker reports through burn_progress and
    // ends in burn_done or burn_failed.
    if (!job::start_burn(*burner_, order, *this, job_context_->stop)) {
        job_failed_ = true;
        set_controls_busy(false);
        finish_job();
    }
}

void JobDialog::finish_job() { emit job_finished(); }

} // namespace velmora::ui
