// The job window's input list: files added with Add, by a drop or from the
// command line once the window is open, each probed on a worker thread
// while the window keeps serving its events; removing and reordering them.

#include "ui/job_dialog.h"

#include "app/language.h"
#include "author/author.h"
#include "author/title_parts.h"
#include "common/error.h"
#include "demux/probe.h"
#include "job/job_run.h"
#include "ui/dialogs.h"
#include "ui/stream_details.h"

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QTreeWidget>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <thread>
#include <variant>

namespace velmora::ui {

QString size_text(float size_mb)
{
    char text[64];
    std::snprintf(text, sizeof text, "%0.2f MB", double(size_mb));
    return text;
}

namespace {
// The kinds the probe reads: transport streams, program streams (VOB, EVOB),
// Matroska and presentation-graphics files; and the subtitle files that join
// a title.
constexpr const char* kInputExtensions[] = {".TS", ".M2TS", ".MTS", ".MKV", ".VOB", ".EVO", ".EVOB", ".SUP"};
constexpr const char* kSubtitleExtensions[] = {".SRT", ".ASS", ".SSA", ".VTT", ".SUP"};

template <size_t N>
QString patterns(const char* const (&extensions)[N])
{
    QStringList list;
    for (const char* extension : extensions)
        list << "*" + QString(extension).toLower();
    return list.join(' ');
}
} // namespace

bool has_input_extension(const std::string& path)
{
    const size_t dot = path.rfind('.');
    std::string extension = dot == std::string::npos ? path : path.substr(dot);
    for (char& c : extension)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return std::find(std::begin(kInputExtensions), std::end(kInputExtensions), extension) !=
               std::end(kInputExtensions) ||
           std::find(std::begin(kSubtitleExtensions), std::end(kSubtitleExtensions), extension) !=
               std::end(kSubtitleExtensions);
}

QString input_file_filter()
{
    return QString::fromStdString(get_text(kDialogSection, "strVideoFilesFilter", "video files")) + " (" +
           patterns(kInputExtensions) + ");;" +
           QString::fromStdString(get_text(kDialogSection, "strSubtitleFilesFilter", "subtitle files")) + " (" +
           patterns(kSubtitleExtensions) + ");;" +
           QString::fromStdString(get_text(kDialogSection, "strAllFilesFilter", "all files")) + " (*)";
}

std::optional<int> JobDialog::selected_input() const
{
    const QList<QTreeWidgetItem*> selected = input_list_->selectedItems();
    if (selected.size() != 1)
        return std::nullopt;
    const int row = input_list_->indexOfTopLevelItem(selected.first());
    if (row < 0 || row >= int(input_records_.size()) || row >= input_list_->topLevelItemCount())
        return std::nullopt;
    return row;
}

int JobDialog::title_row(int row) const
{
    while (row > 0 && input_records_[size_t(row)]->joined)
        --row;
    return row;
}

void JobDialog::write_input_row(int row)
{
    const InputRecord& record = *input_records_[size_t(row)];
    QTreeWidgetItem* item = input_list_->topLevelItem(row);
    // A file joined to the title before it reads as the command line writes it.
    const bool joined = row > 0 && record.joined;
    item->setText(0, QString::fromStdString((joined ? "+ " : "") + record.job.input_path));
    // Long paths are cut in the middle; the whole path is in the tooltip.
    const float own = record.job.catalogue ? record.job.catalogue->duration_seconds : 0.0F;
    std::string tooltip = record.job.input_path;
    // The first file of a joined title shows the title's length, in bold.
    std::vector<const InputCatalogue*> parts{record.job.catalogue};
    for (size_t next = size_t(row) + 1; !joined && next < input_records_.size() && input_records_[next]->joined; ++next)
        parts.push_back(input_records_[next]->job.catalogue);
    float length = own;
    // (Appended line by line: GCC 12 at -O3 warns falsely of a literal + a temporary.)
    const auto add_line = [&tooltip](const std::string& line) {
        tooltip += '\n';
        tooltip += line;
    };
    if (parts.size() > 1) {
        length = float(joined_duration(parts));
        add_line(get_text(kDialogSection, "strJoinedTitleInfo", "A title of joined files") + ": " +
                 std::to_string(parts.size()) + ", " + length_text(length));
    } else if (joined) {
        add_line(get_text(kDialogSection, "strJoinedFileInfo", "Joined with the previous file"));
    }
    if (const std::string chapters = chapters_text(record.job.catalogue); !chapters.empty())
        add_line(get_text(kDialogSection, "strChaptersInfo", "Chapters") + ": " + chapters);
    // A file that cannot make a title is flagged from the moment it is listed.
    const std::string problem = joined ? std::string() : title_problem(record);
    if (!problem.empty())
        add_line(problem);
    item->setIcon(0, problem.empty() ? QIcon() : style()->standardIcon(QStyle::SP_MessageBoxWarning));
    item->setData(0, Qt::UserRole, QString::fromStdString(problem));
    item->setToolTip(0, QString::fromStdString(tooltip));
    item->setToolTip(1, QString::fromStdString(tooltip));
    item->setText(1, QString::fromStdString(length_text(length)));
    QFont font = item->font(1);
    font.setBold(parts.size() > 1);
    item->setFont(1, font);
    item->setText(2, size_text(record.size_mb));
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
}

std::string JobDialog::title_problem(const InputRecord& record) const
{
    if (!record.catalogue)
        return {};
    // The job's own rule, on a title of this file alone.
    job::JobRequest request;
    job::InputChoice input;
    input.path = record.job.input_path;
    input.program_number = record.job.program_number;
    input.keep_audio_as_is = record.job.keep_audio_as_is;
    // Of its streams only those a disc takes, whatever else is wrong with
    // the choice (that is Start's to say).
    auto streams = std::make_shared<InputCatalogue>(*record.catalogue);
    for (StreamInfo& s : streams->streams)
        if (s.selected > 0 && !disc_refusal(s).empty())
            s.selected = 0;
    input.tracks = job::selected_tracks(*streams);
    input.catalogue = std::move(streams);
    job::add_title(request, std::move(input), 5);
    const std::optional<job::JobFailure> failure = job::check_request(request);
    if (!failure || failure->problem != job::JobFailure::Problem::no_picture)
        return {};
    return get_text(kDialogSection, "strNoPictureFlag", "No picture: this file cannot make a title") + " (" +
           failure->reason + ")";
}

bool JobDialog::add_subtitle_file(const std::string& path, int title)
{
    std::variant<job::SideSubtitle, job::JobFailure> read = job::read_side_subtitle(path);
    if (const auto* failure = std::get_if<job::JobFailure>(&read)) {
        show_box(failure->text());
        return false;
    }
    // (Kept with the title's first file.)
    input_records_[size_t(title_row(title))]->subtitles.push_back({std::move(std::get<job::SideSubtitle>(read)), true});
    if (const std::optional<int> row = selected_input(); row && title_row(*row) == title_row(title))
        on_input_selected();
    return true;
}

void JobDialog::write_input_rows()
{
    for (int row = 0; row < int(input_records_.size()) && row < input_list_->topLevelItemCount(); ++row)
        write_input_row(row);
}

void JobDialog::on_join_toggled(int row, bool join)
{
    if (busy_ || row < 1 || row >= int(input_records_.size()))
        return;
    input_records_[size_t(row)]->joined = join;
    // Its subtitle files join the title it now is a part of.
    if (join) {
        std::vector<InputRecord::Subtitle>& own = input_records_[size_t(row)]->subtitles;
        std::vector<InputRecord::Subtitle>& title = input_records_[size_t(title_row(row))]->subtitles;
        title.insert(title.end(), own.begin(), own.end());
        own.clear();
    }
    write_input_rows();
    // The chapter fields show the title's.
    on_input_selected();
}

void JobDialog::show_input_menu(const QPoint& at)
{
    QTreeWidgetItem* item = input_list_->itemAt(at);
    const int row = item ? input_list_->indexOfTopLevelItem(item) : -1;
    if (row < 0 || row >= int(input_records_.size()))
        return;
    QMenu menu(this);
    QAction* join = menu.addAction(QString::fromStdString(get_text(kDialogSection, "strJoinInfo", kJoinText)));
    join->setCheckable(true);
    join->setChecked(row > 0 && input_records_[size_t(row)]->joined);
    join->setEnabled(row > 0 && !busy_ && !probing_);
    if (menu.exec(input_list_->viewport()->mapToGlobal(at)) == join)
        on_join_toggled(row, join->isChecked());
}

bool JobDialog::add_input(const std::string& given_path, std::optional<int> title)
{
    // The list shows full paths, also for a relative name on the command line.
    std::error_code absolute_error;
    const std::filesystem::path absolute = std::filesystem::absolute(given_path, absolute_error);
    const std::string path = absolute_error ? given_path : absolute.string();
    // A subtitle file joins a title (a .sup file with none chosen is a title
    // of its own, as before).
    if (job::is_side_subtitle_file(path)) {
        if (!title)
            title = selected_input();
        if (title && *title >= 0 && *title < int(input_records_.size()))
            return add_subtitle_file(path, *title);
        if (!job::is_sup_file(path)) {
            show_box(path + ": " +
                     get_text(kDialogSection, "strSubtitleNeedsTitle",
                              "a subtitle file joins a title: select the title's video first, or "
                              "drop the file on it"));
            return false;
        }
    }
    auto record = std::make_unique<InputRecord>();
    record->job.input_path = path;
    record->job.chapter_minutes = 5;
    record->job.keep_audio_as_is = keep_audio_check_ && keep_audio_check_->isChecked();
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(path, ec);
    if (!ec) {
        record->size_mb = float(double(bytes) / 1048576.0);
        record->size_bytes = static_cast<int64_t>(bytes);
    }
    if (std::filesystem::is_directory(path, ec)) {
        show_box(path + ": " + get_text(kDialogSection, "strIsFolder", "a folder, not a video file"));
        return false;
    }

    try {
        if (probe_on_worker(path, *record) != 0)
            return false; // the probe has shown its own box
    } catch (const std::exception& e) {
        // A file that cannot be read is named with the reason.
        show_box(path + ": " + innermost_text(e));
        return false;
    }
    input_records_.push_back(std::move(record));
    input_list_->addTopLevelItem(new QTreeWidgetItem(input_list_));
    write_input_rows();
    update_size_gauge();
    apply_default_output();
    // Said as it is added, not when Start is pressed.
    if (const std::string problem = title_problem(*input_records_.back()); !problem.empty())
        status_->setText(QString::fromStdString(path + ": " + problem));
    return true;
}

int JobDialog::probe_on_worker(const std::string& path, InputRecord& record)
{
    // A large or damaged file takes a while: the window keeps serving its
    // events meanwhile, with a busy bar and the list's buttons off.
    probing_ = true;
    for (int id : {kAddButton, kRemoveButton, kUpButton, kDownButton})
        control<QWidget>(id)->setEnabled(false);
    update_drive_controls();
    progress_->setRange(0, 0);
    status_->setText(QString::fromStdString(get_text(kDialogSection, "strReadingFile", "Reading") + " " + path));

    // The probe reports as a job does: its percentages are the window's.
    const std::shared_ptr<JobContext> context = new_job_context();
    ProbedInput probed;
    std::exception_ptr failure;
    QEventLoop wait;
    std::thread worker([&] {
        try {
            probed = probe_input(path, 0, context->open_progress());
            // The demultiplexer the probe left open has the attributes.
            if (probed.catalogue)
                record.stream_details = catalogue_details(*probed.catalogue, probed.demuxer.get());
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(&wait, &QEventLoop::quit, Qt::QueuedConnection);
    });
    wait.exec();
    worker.join();

    probing_ = false;
    progress_->setRange(0, 100);
    progress_->setValue(0);
    status_->setText("...");
    for (int id : {kAddButton, kRemoveButton, kUpButton, kDownButton})
        control<QWidget>(id)->setEnabled(!busy_);
    update_drive_controls();
    if (failure)
        std::rethrow_exception(failure);
    if (!probed.catalogue) {
        // The probe's box about a file without streams.
        prompter_.show(probed.no_streams, BoxIcon::none);
        return -1;
    }
    record.catalogue = std::move(probed.catalogue);
    record.job.catalogue = record.catalogue.get();
    return 0;
}

void JobDialog::select_last_input()
{
    if (const int rows = input_list_->topLevelItemCount(); rows > 0)
        input_list_->setCurrentItem(input_list_->topLevelItem(rows - 1));
    input_list_->setFocus();
    progress_->setValue(0);
}

void JobDialog::on_add_files()
{
    // The folder of the last files added, else that of the last input listed.
    QString folder = last_add_folder_;
    if (folder.isEmpty() && !input_records_.empty())
        folder =
            QString::fromStdString(std::filesystem::path(input_records_.back()->job.input_path).parent_path().string());
    if (folder.isEmpty())
        folder =
            QString::fromStdString(std::filesystem::path(output_path_->text().toStdString()).parent_path().string());
    const QStringList files =
        chooser_.open_files(this, QString::fromStdString(get_text(kDialogSection, "strAddFilesTitle", "Add files...")),
                            folder, input_file_filter());
    if (files.isEmpty())
        return;
    last_add_folder_ = QString::fromStdString(std::filesystem::path(files.first().toStdString()).parent_path());
    for (const QString& file : files)
        add_input(file.toStdString());
    select_last_input();
}

void JobDialog::on_drop_files(const std::vector<std::string>& paths, std::optional<int> title)
{
    // The probe decides by the content; a file it cannot read is named with
    // the reason. Subtitle files dropped on a title join it, and it stays
    // selected with its tracks shown.
    bool inputs = false;
    for (const std::string& path : paths) {
        const bool subtitle = job::is_side_subtitle_file(path) && (title || selected_input());
        add_input(path, title);
        inputs = inputs || !subtitle;
    }
    if (inputs)
        select_last_input();
    else if (title)
        input_list_->setCurrentItem(input_list_->topLevelItem(*title));
}

void JobDialog::on_open_timer()
{
    open_timer_.stop();
    // A job started before the timer fired keeps the window to itself: the
    // files named on the command line are added once it has ended.
    if (busy_) {
        open_timer_.start(500);
        return;
    }
    const bool adding = !pending_files.empty();
    for (const std::string& path : pending_files)
        add_input(path);
    pending_files.clear();
    // The file given with /file is selected, its tracks shown.
    if (input_list_->topLevelItemCount() > 0)
        input_list_->setCurrentItem(input_list_->topLevelItem(input_list_->topLevelItemCount() - 1));
    // The bar and status line start afresh for those files; with none, they
    // keep what a job meanwhile wrote there.
    if (adding) {
        progress_->setValue(0);
        status_->setText("...");
        status_->update();
    }
}

void JobDialog::dragEnterEvent(QDragEnterEvent* event)
{
    // While a job runs, a probe would take the input authoring is reading.
    if (event->mimeData()->hasUrls() && !busy_ && !probing_)
        event->acceptProposedAction();
}

void JobDialog::dropEvent(QDropEvent* event)
{
    if (busy_ || probing_)
        return;
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths.push_back(url.toLocalFile().toStdString());
    event->acceptProposedAction();
    // The title row under the drop, if it fell on one.
    std::optional<int> title;
    const QPoint at = input_list_->viewport()->mapFrom(this, event->position().toPoint());
    if (input_list_->viewport()->rect().contains(at))
        if (QTreeWidgetItem* item = input_list_->itemAt(at))
            title = input_list_->indexOfTopLevelItem(item);
    on_drop_files(paths, title);
}

void JobDialog::on_remove()
{
    const std::optional<int> row = selected_input();
    if (!row)
        return;
    // The first file of a joined title leaves the title, its chapters and
    // its subtitle files, to the file after it.
    const size_t i = size_t(*row);
    if (i + 1 < input_records_.size() && input_records_[i + 1]->joined && (i == 0 || !input_records_[i]->joined)) {
        InputRecord& next = *input_records_[i + 1];
        next.joined = false;
        next.job.chapter_minutes = input_records_[i]->job.chapter_minutes;
        next.chapter_list = input_records_[i]->chapter_list;
        next.subtitles = std::move(input_records_[i]->subtitles);
    }
    {
        // The list selects the next row as the removed one goes; its tracks
        // are shown once the records follow.
        const QSignalBlocker quiet(input_list_);
        delete input_list_->takeTopLevelItem(*row);
        input_records_.erase(input_records_.begin() + *row);
    }
    write_input_rows();
    track_list_->clear();
    if (const int rows = input_list_->topLevelItemCount(); rows > 0) {
        input_list_->setCurrentItem(input_list_->topLevelItem(std::min(*row, rows - 1)));
        on_input_selected();
    }
    update_size_gauge();
    apply_default_output();
}

void JobDialog::on_move_up()
{
    const std::optional<int> row = selected_input();
    if (!row || *row < 1)
        return;
    const int i = *row;
    std::swap(input_records_[size_t(i)], input_records_[size_t(i - 1)]);
    write_input_rows();
    input_list_->setCurrentItem(input_list_->topLevelItem(i - 1));
    input_list_->setFocus();
    apply_default_output();
}

void JobDialog::on_move_down()
{
    const std::optional<int> row = selected_input();
    if (!row || *row >= input_list_->topLevelItemCount() - 1)
        return;
    const int i = *row;
    std::swap(input_records_[size_t(i)], input_records_[size_t(i + 1)]);
    write_input_rows();
    input_list_->setCurrentItem(input_list_->topLevelItem(i + 1));
    input_list_->setFocus();
    apply_default_output();
}

} // namespace velmora::ui
