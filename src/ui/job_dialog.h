#pragma once
// The job window: the input list and the tracks of the selected input, the
// chapter interval, the output (burn a disc, make a UDF image, or only the
// BDMV folder) with its path, the options, and the Start flow with its
// progress display. Controls carry their dialog ids as object names.
//
// Authoring and image building run on a worker thread; their progress comes
// back to the window's thread, so the window repaints and moves while a job
// runs. The burner's and the device scan's workers report through
// BurnListener, whose calls are carried to the window's thread.

#include "app/settings.h"
#include "author/author.h"
#include "burn/burner.h"
#include "burn/device_list.h"
#include "burn/erase.h"
#include "burn/listener.h"
#include "job/job_request.h"
#include "job/job_summary.h"
#include "job/work_folder.h"
#include "ui/dialogs.h"
#include "ui/job_progress.h"

#include <QDialog>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QRadioButton;
class QSpinBox;
class QTreeWidget;
class QTreeWidgetItem;

namespace velmora::ui {

class DriveCombo;
class FileChooser;
class PowerControl;
class SkinButton;

// Dialog ids of the job window's controls.
enum ControlId : int {
    kInputLabel = 1029,
    kInputList = 1000,
    kAddButton = 1002,
    kRemoveButton = 1003,
    kUpButton = 1010,
    kDownButton = 1011,
    kAboutButton = 1015,
    kChapterLabel = 1033,
    kChapterEdit = 1004,
    kChapterSpin = 1005,
    kMinutesLabel = 1034,
    kTracksLabel = 1030,
    kTrackList = 1001,
    kOutputGroup = 1031,
    kBurnRadio = 1006,
    kImageRadio = 1007,
    kFolderRadio = 1016,
    kOutputPathEdit = 1008,
    kBrowseButton = 1009,
    kDeviceCombo = 1021,
    kSpeedCombo = 1022,
    kOptionsGroup = 1032,
    kLabelLabel = 1035,
    kLabelEdit = 1014,
    kOpcCheck = 1023,
    kEjectCheck = 1024,
    kDeleteCheck = 1025,
    kCloseCheck = 1026,
    kShutDownCheck = 1027,
    kProgressBar = 1012,
    kStatusLine = 1028,
    kStartButton = 1013,
    kServiceLabel = 1036,
    kServiceCombo = 1037,
    kKeepAudioCheck = 1038,
    // Beyond the original dialog.
    kCancelButton = 1040,
    kRefreshButton = 1041,
    kEraseButton = 1042,
    kSizeLabel = 1043,
    kSizeGauge = 1044,
    kTargetCombo = 1045,
    kChapterListLabel = 1046,
    kChapterListEdit = 1047,
    kOutputPathLabel = 1048,
    kVideoLabel = 1049,
    kVideoCombo = 1050,  // video a disc cannot hold: by quality, to fill the disc, or as it is
    kQualitySpin = 1051, // the quality (x264's CRF)
};

// The choices of kVideoCombo, in its order.
enum class VideoChoiceRow { quality = 0, fit = 1, keep = 2 };

inline QString control_name(int id) { return QString::number(id); }

// The track list's column with the language each track has on the disc.
inline constexpr int kLanguageColumn = 4;

// A track list row's text: the codec's name, then what the probe found
// (size and rate, or layout, sampling rate and language) and why a stream
// is left out or converted.
QString track_text(const StreamInfo& stream);

// The controls set_controls_busy switches, in its order.
inline constexpr int kBusyControls[] = {
    kChapterEdit,   kUpButton,    kRemoveButton,    kDownButton,  kAddButton,    kSpeedCombo,
    kDeviceCombo,   kLabelEdit,   kOutputPathEdit,  kInputList,   kTrackList,    kBrowseButton,
    kAboutButton,   kFolderRadio, kImageRadio,      kBurnRadio,   kOpcCheck,     kEjectCheck,
    kDeleteCheck,   kCloseCheck,  kShutDownCheck,   kStartButton, kServiceCombo, kKeepAudioCheck,
    kRefreshButton, kTargetCombo, kChapterListEdit, kVideoCombo,  kQualitySpin,
};

// The chapter list field's example, shown while it is empty and the file
// marks no chapters of its own.
inline constexpr char kChapterListExample[] = "0:00, 12:30, 1:05:00.5";

// "0:00 Start, 0:02.5 Inside": the chapters the file marks, with their names.
std::string chapters_text(const InputCatalogue* catalogue);

// The input list's menu entry that joins a file to the title of the one
// before it (and its state, ticked while it is joined).
inline constexpr char kJoinText[] = "Join with the previous file";

// What the window takes from start-up.
struct JobDialogSettings {
    std::string program_folder;
    std::string skin_folder; // ends with "/"
    Color button_text_color = 0;
    Color static_text_color = 0;
    std::string default_output; // the initial output path
    // Where the window keeps what the user chose for the next run (output
    // kind, folders, label, options, its size); empty: nothing is kept.
    std::string settings_file;
};

// One input: its job (path, chapter interval, the user's choice of tracks in
// its catalogue) and its size.
struct InputRecord {
    AuthorJob job;                             // job.catalogue is `catalogue`
    std::unique_ptr<InputCatalogue> catalogue; // as the probe found it, with the user's ticks
    float size_mb = 0;
    int64_t size_bytes = 0;
    // What the track list shows beyond the codec, one text per stream of
    // the catalogue (language, picture, channels, rate).
    std::vector<std::string> stream_details;
    // The file is the next part of the title of the one before it; the
    // title's chapters are its first file's.
    bool joined = false;
    // The chapter list field of the title it starts: times like 0:00, 12:30
    // (job::parse_chapter_list), in place of the interval when not empty.
    std::string chapter_list;
    // Subtitle files that join the title it starts, listed after its
    // streams; an unticked one is left out.
    struct Subtitle {
        job::SideSubtitle file;
        bool ticked = true;
    };
    std::vector<Subtitle> subtitles;
};

// Messages of the workers, carried to the window's thread.
class JobDialog : public QDialog, public BurnListener {
    Q_OBJECT
public:
    JobDialog(JobDialogSettings settings, WindowPrompter& prompter, FileChooser& chooser, PowerControl& power,
              QWidget* parent = nullptr);
    ~JobDialog() override;

    // Files added 500 ms after the window opens.
    std::vector<std::string> pending_files;

    // Opening: runs once, when the window is first shown.
    bool on_open();

    // The input list. A subtitle file (.srt, .ass, .ssa, .vtt, and .sup
    // while a title is selected) joins the selected title, or `title` where
    // it is given (the row it was dropped on), instead of being an input.
    bool add_input(const std::string& path, std::optional<int> title = std::nullopt);
    void on_add_files();
    void on_drop_files(const std::vector<std::string>& paths, std::optional<int> title = std::nullopt);
    // Reads a subtitle file and lets it join the title (a row of the list);
    // a file that cannot join is named with the reason in a box.
    bool add_subtitle_file(const std::string& path, int title);
    void on_open_timer();
    void on_input_selected();
    void on_tracks_left();
    // The Language cell of a track was edited: a language code is kept for
    // the disc, anything else is refused with a note in the status line.
    void on_language_edited(QTreeWidgetItem* item, int column);
    // Opens the Language cell's editor of the current track, where the
    // track has a language on the disc.
    void edit_track_language();
    void on_chapter_left();
    // The chapter list field lost the focus: kept for the selected file's
    // title, with a note in the status line when an item is not a time.
    void on_chapter_list_left();
    // Joins the file of the row to the title of the one before it, or makes
    // it a title of its own again (the input list's menu).
    void on_join_toggled(int row, bool join);
    void show_input_menu(const QPoint& at);
    // Broadcast recordings: the service of the selected input, and whether
    // audio a disc cannot hold is converted or left out.
    void build_broadcast_controls();
    void show_services(const InputRecord& record);
    // The service choice is open while idle and the chosen input has more
    // than one service.
    void update_service_choice();
    void on_service_chosen(int index);
    void on_keep_audio_toggled(bool keep);
    // A stream left out of a title, reported while authoring: status and log.
    void show_stream_notice(const char* text);
    // A title's disc fails the player check: said now and in the summary.
    void note_player_check(const char* text);
    void on_remove();
    void on_move_up();
    void on_move_down();
    void on_browse();
    // The output path while the user has not set one: beside the first
    // input and named after it (an image, or a folder), else the settings'
    // default.
    void apply_default_output();
    // After the first drive scan: burn only when a drive holds a writable
    // medium (that drive chosen), else an image.
    void choose_default_output_kind();
    void on_image_chosen();
    void on_folder_chosen();
    void on_about();

    // The Start flow.
    void on_start();
    // The job the controls describe now: what Start checks, claims and runs.
    job::JobRequest job_request() const;
    void set_controls_busy(bool busy);
    int author_progress(int kind, int value, const char* text);
    int image_progress(int value, const char* text);
    void burn_progress(int kind, int value, const std::string& text);
    // What the probes and jobs of this window report to, in place of
    // author_progress (tests look at the reports, and pass them on); empty:
    // author_progress.
    void set_progress_function(ProgressCallback function) { progress_function_ = std::move(function); }

    // The drives: the one chosen in the list is the one every job uses.
    void on_drive_chosen(int index);
    void on_refresh_drives();
    void on_erase_clicked();
    // The job running now stops at its next step; the window says
    // "Cancelling…" at once and "Cancelled" when it has.
    void on_cancel();
    // The size gauge: the titles against the chosen disc.
    void update_size_gauge();
    // The gauge's disc: its capacity, if known, and its name.
    std::pair<std::optional<int64_t>, std::string> gauge_disc() const;
    // The video choice of the Options group.
    VideoChoice video_choice() const;
    // Whether the window may close now; asks when files are listed or a job
    // runs.
    bool may_close();
    bool scanning() const { return scanning_; }
    bool probing() const { return probing_; }
    bool start_waits_for_scan() const { return start_after_scan_; }
    const JobProgress& job_progress() const { return job_progress_; }
    // The clock of the status line runs while a job does, and stops while a
    // box is open and once the job is cancelled.
    bool clock_running() const { return clock_timer_.isActive(); }
    // The end of the last job, as its summary said it.
    const JobEnd& last_job_end() const { return last_end_; }

    // The workers' messages and the timers.
    int on_devices_found();
    int on_erase_done();
    int on_erase_started(unsigned seconds);
    int on_burn_done();
    void on_burn_failed(const std::string& text);
    void on_erase_failed(const std::string& text);
    void on_timer(int id);
    void delete_work_files(bool delete_image);
    // The power-off the shut-down option asks for, with a countdown the user
    // can cancel; 0 when a step failed or it was cancelled.
    int shut_down_computer();

    // BurnListener, called on the workers' threads.
    void devices_found() override;
    void erase_done() override;
    void erase_started(unsigned seconds) override;
    void burn_done() override;
    void burn_failed(const std::string& text) override;
    void erase_failed(const std::string& text) override;

    bool busy() const { return busy_; }
    bool job_running() const { return job_running_; }
    const std::vector<std::unique_ptr<InputRecord>>& input_records() const { return input_records_; }
    const std::string& work_folder() const { return work_folder_; }
    const std::string& image_path() const { return image_path_; }
    DeviceList* device_list() const { return device_list_.get(); }
    Burner* burner() const { return burner_.get(); }
    Eraser* eraser() const { return eraser_.get(); }
    QTimer& erase_timer() { return erase_timer_; }
    QTimer& open_timer() { return open_timer_; }
    int chapter_value() const { return chapter_value_; }

    template <typename T>
    T* control(int id) const
    {
        return findChild<T*>(control_name(id));
    }

signals:
    // Emitted when a job (authoring, image, burn) has ended, either way.
    void job_finished();
    void progress_shown(int value);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void done(int result) override;

private:
    // A box is open during a job: the clock does not count it.
    class BoxOpen;
    // How the worker's part of a job ended: nothing, or why it failed.
    using WorkResult = std::optional<job::JobFailure>;

    void build_controls();
    void arrange_controls();
    void fit_skin_buttons();
    void apply_language_texts();
    void apply_static_colors();
    void skin_buttons();
    std::optional<int> selected_input() const;
    // The row of the first file of the title the row's file belongs to.
    int title_row(int row) const;
    void write_input_row(int row);
    void write_input_rows();
    // Why a title's chapter list cannot be read, naming its file and the item.
    std::optional<std::string> chapter_list_problem() const;
    void select_last_input();
    void show_progress(int value, const QString& text);
    void show_box(const std::string& text, BoxIcon icon = BoxIcon::none);
    bool start_device_scan();
    // Runs work on the worker thread; then runs done on the window's thread.
    void run_in_worker(std::function<WorkResult()> work, std::function<void(const WorkResult&)> done);
    // Runs work on the window's thread: at once there, queued from another.
    void on_window_thread(std::function<void()> work);
    void after_job(const WorkResult& outcome, int output_choice);
    // A failed step: its reason in a box, the window idle again. False when
    // the step succeeded.
    bool ended_by_failure(const WorkResult& outcome);
    void start_burning();
    void finish_job();
    // The job has made its output: the summary, then the options chosen for
    // the end of a job (delete the image of a burn, close, power off).
    void after_success();
    // The inputs read again before anything is written; one that cannot be
    // read may be left out (the user is asked on the window's thread).
    // Nothing, or why the job cannot go on.
    WorkResult probe_inputs(job::JobRequest& request, const JobContext& context);

    // A failed step's reason as the user reads it, also in the log.
    void show_failure(const job::JobFailure& failure);
    void show_failure(const std::string& text);
    // The request's output, claimed; when replacing would help, the user is
    // asked. Null after the refusal was said (or replacing declined).
    std::shared_ptr<job::OutputClaim> claim_asking(job::JobRequest& request);
    // A job the checks refuse: the box, the erase offer or the failure for
    // the rule it breaks.
    void refuse_start(const job::JobFailure& failure, const std::optional<DiscInfo>& disc);
    // The end of a job in the status line and the log.
    void on_job_finished();
    // "Completed" or "Completed with N warnings", with what was made and
    // where and what the summary lists, once per job; `box` shows it in a box.
    void show_final_state(bool box = true);
    // The summary's lines: each title's verdict, each stream left out or
    // converted, each warning.
    std::vector<std::string> summary_lines() const;
    // Says the end of a job: status line, log and the summary box.
    void say_job_end(JobEnd end, bool box);
    // Why a file cannot make a title (no picture in its chosen service), or
    // empty: what its row is flagged with.
    std::string title_problem(const InputRecord& record) const;
    // The Delete option is for what a burn leaves: its image.
    void update_option_controls();
    // The settings file: read as the window opens, written as it closes.
    void load_settings();
    void save_settings() const;
    // Asks before erasing the disc in the chosen drive, then erases it; the
    // job of a Start that asked goes on once the disc is blank.
    void offer_erase(const DiscInfo& info, const std::string& first_line, bool for_start = false);
    // The chosen drive's disc, as the last scan saw it.
    std::optional<DiscInfo> chosen_disc() const;
    // The Start button, the drive list and its buttons follow busy and scan.
    void update_drive_controls();
    void show_job_progress();
    // probe_input on a worker thread while the window serves its events.
    int probe_on_worker(const std::string& path, InputRecord& record);
    // The context of a new job: its reports go to the window (or the
    // progress function), its message boxes to the prompter; a report on
    // the worker raises Stopped once Cancel was clicked.
    std::shared_ptr<JobContext> new_job_context();

    JobDialogSettings settings_;
    WindowPrompter& prompter_;
    FileChooser& chooser_;
    PowerControl& power_;

    std::vector<std::unique_ptr<InputRecord>> input_records_;
    std::unique_ptr<DeviceList> device_list_;
    std::unique_ptr<Burner> burner_;
    std::unique_ptr<Eraser> eraser_;
    std::string work_folder_;
    std::string image_path_;
    int output_choice_ = 0;
    int chapter_value_ = 0;
    QString last_add_folder_;
    std::string last_output_folder_; // where the last job wrote, for the next default path
    bool opened_ = false;
    bool busy_ = false;
    // A worker is authoring or imaging: set on the window's thread when it
    // starts, cleared there by the message it sends as it ends.
    std::atomic<bool> job_running_{false};
    std::thread worker_;                      // joined when its end message arrives
    std::shared_ptr<JobContext> job_context_; // of the job that runs now, or ran last
    job::JobRequest job_request_;             // and what it was asked to do
    ProgressCallback progress_function_;
    bool closing_ = false;
    bool scanning_ = false;         // a device scan runs; Start waits for it
    bool start_after_scan_ = false; // Start pressed: go on when the scan ends
    bool scanned_for_start_ = false;
    bool erasing_ = false;
    bool probing_ = false;
    bool close_confirmed_ = false;
    bool close_after_job_ = false;
    bool job_failed_ = false;
    bool final_shown_ = false;
    std::string player_check_failure_; // the first, for the status line; written on the window's thread
    job::JobSummary summary_;          // of the job that runs now, or ran last; fed on the window's thread
    JobEnd last_end_;
    bool cancelling_ = false;        // Cancel was pressed: the job's reports no longer show
    bool start_after_erase_ = false; // the erase was Start's: the job goes on after it
    int boxes_open_ = 0;
    std::vector<std::string> left_out_files_; // files the job went on without, with why
    std::string chosen_drive_;                // the address of the chosen drive, kept over rescans
    std::string default_output_shown_;        // the output path the window set itself
    bool output_kind_chosen_ = false;         // by the user, or by the first scan
    int job_output_ = 0;
    std::string job_output_path_;
    JobProgress job_progress_;
    QTimer clock_timer_; // the elapsed time while a job runs

    QTimer erase_timer_; // 102
    QTimer open_timer_;  // 103

    QTreeWidget* input_list_ = nullptr;
    QTreeWidget* track_list_ = nullptr;
    QSpinBox* chapter_edit_ = nullptr;
    QLineEdit* chapter_list_edit_ = nullptr;
    QLineEdit* output_path_ = nullptr;
    QLineEdit* label_edit_ = nullptr;
    DriveCombo* device_combo_ = nullptr;
    QComboBox* speed_combo_ = nullptr;
    QRadioButton* burn_radio_ = nullptr;
    QRadioButton* image_radio_ = nullptr;
    QRadioButton* folder_radio_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
    QComboBox* service_combo_ = nullptr;
    QCheckBox* keep_audio_check_ = nullptr;
    std::vector<SkinButton*> skin_buttons_;
};

// While a box is open during a job, the job's clock stands still.
class JobDialog::BoxOpen {
public:
    explicit BoxOpen(JobDialog& dialog) : dialog_(dialog)
    {
        if (dialog_.boxes_open_++ == 0 && dialog_.job_progress_.stage() != JobProgress::Stage::idle) {
            dialog_.job_progress_.pause();
            dialog_.clock_timer_.stop();
        }
    }
    ~BoxOpen()
    {
        if (--dialog_.boxes_open_ == 0 && dialog_.job_progress_.stage() != JobProgress::Stage::idle) {
            dialog_.job_progress_.resume();
            if (dialog_.busy_ && !dialog_.cancelling_ && !dialog_.final_shown_)
                dialog_.clock_timer_.start();
        }
    }
    BoxOpen(const BoxOpen&) = delete;
    BoxOpen& operator=(const BoxOpen&) = delete;

private:
    JobDialog& dialog_;
};

// The text "%02d:%02d:%02d" and "%0.2f MB" of the input list.
QString size_text(float size_mb);

// The decimal integer at the start of a text: blanks skipped, an optional
// sign, digits up to the first other character; 0 without digits.
int leading_integer(const std::string& text);

// True for names of the kinds the probe reads, by their extension in any
// case: .ts, .m2ts, .mts, .mkv, .vob, .evo, .evob, .sup.
bool has_input_extension(const std::string& path);

// The open dialog's filter for those kinds.
QString input_file_filter();

// A burn's error line in plain words: the step that failed and the
// library's reason.
std::string plain_burn_failure(const std::string& line);

// The first 5 characters of a speed text without trailing blanks ("4.0x").
std::string speed_key(const std::string& text);

// The speed a burn uses: the fastest record at or below the combo text's
// speed (the slowest below all of them), the fastest for "Max". The list must
// not be empty.
const SpeedRecord& choose_speed(const SpeedList& list, const std::string& combo_text);

} // namespace velmora::ui
