// The selected input's settings: its tracks, ticked or not (a track no disc
// carries cannot be ticked, and says why) and with the language each has on
// the disc, and its chapter interval.

#include "ui/job_dialog.h"

#include "app/language.h"
#include "author/author.h"
#include "author/clip_writer.h"
#include "author/title_playlist.h"
#include "demux/probe.h"
#include "ui/track_language.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <variant>

namespace velmora::ui {
namespace {

// Audio and presentation graphics carry a language in the playlist and the
// clip information (DVB and text subtitles made graphics too); video and the
// rest do not.
bool has_disc_language(const StreamInfo& stream)
{
    const StreamClass kind = stream_class(uint8_t(stream.stream_type));
    return stream.converted || stream.graphics || stream.text_cues >= 0 || kind == StreamClass::audio ||
           kind == StreamClass::graphics;
}

// The Language cell: the user's code, else the recording's, else the "eng"
// the disc gets for want of one (greyed).
void show_track_language(QTreeWidgetItem& item, const InputRecord& record, const StreamInfo& stream)
{
    if (!has_disc_language(stream))
        return;
    const auto set = record.job.languages.find(stream.pid);
    const bool own = stream.language.size() == 3;
    const std::string code = set != record.job.languages.end() ? set->second : own ? stream.language : "eng";
    item.setText(kLanguageColumn, QString::fromStdString(code));
    QFont font = item.font(kLanguageColumn);
    font.setBold(set != record.job.languages.end());
    item.setFont(kLanguageColumn, font);
    if (set == record.job.languages.end() && !own)
        item.setForeground(kLanguageColumn, QBrush(Qt::gray));
    else
        item.setData(kLanguageColumn, Qt::ForegroundRole, QVariant());
    const std::string name = language_name(code);
    item.setToolTip(kLanguageColumn,
                    QString::fromStdString((name.empty() ? code : code + " (" + name + ")") + " - " +
                                           get_text(kDialogSection, "strLanguageTooltip",
                                                    "the track's language on the disc; double-click or F2 to "
                                                    "change it")));
    item.setFlags(item.flags() | Qt::ItemIsEditable);
}

// A subtitle file's row: its PID in the title, its name and what it holds,
// and its language on the disc (the user's in bold).
void write_subtitle_row(QTreeWidgetItem& item, const InputRecord& record, size_t k)
{
    const job::SideSubtitle& file = record.subtitles[k].file;
    item.setText(1, QString::number(job::side_subtitle_pid(record.job.catalogue, k)));
    item.setText(2, QString::fromStdString(std::filesystem::path(file.path).filename().string()));
    item.setToolTip(2, QString::fromStdString(file.path));
    std::string details = get_text(kDialogSection, "strSubtitleFile", "subtitle file");
    if (file.track) {
        static constexpr const char* kFormats[] = {"SRT", "ASS", "SSA", "WebVTT"};
        details = std::string(kFormats[int(file.track->format)]) + ", " + std::to_string(file.track->events.size()) +
                  " " + get_text(kDialogSection, "strCues", "cues") + "; " +
                  get_text(kDialogSection, "strRendered", "converted to presentation graphics");
    } else {
        details = "PG; " + details;
    }
    item.setText(3, QString::fromStdString(details));
    const std::string code = job::side_subtitle_language(file);
    item.setText(kLanguageColumn, QString::fromStdString(code));
    QFont font = item.font(kLanguageColumn);
    font.setBold(!file.language.empty());
    item.setFont(kLanguageColumn, font);
    const std::string name = language_name(code);
    item.setToolTip(kLanguageColumn,
                    QString::fromStdString((name.empty() ? code : code + " (" + name + ")") + " - " +
                                           get_text(kDialogSection, "strLanguageTooltip",
                                                    "the track's language on the disc; double-click or F2 to "
                                                    "change it")));
}

} // namespace

std::string chapters_text(const InputCatalogue* catalogue)
{
    std::string text;
    if (catalogue)
        for (const ChapterMark& c : catalogue->chapters)
            text += (text.empty() ? "" : ", ") + chapter_time_text(c.start_90k) + (c.name.empty() ? "" : " ") + c.name;
    return text;
}

void JobDialog::on_input_selected()
{
    const std::optional<int> row = selected_input();
    if (!row)
        return;
    const InputRecord& record = *input_records_[size_t(*row)];
    // Filling the rows is not the user editing a language.
    const QSignalBlocker quiet(track_list_);
    track_list_->clear();
    if (const InputCatalogue* catalogue = record.job.catalogue) {
        // The streams as the job takes them (audio left out or kept as it is
        // when asked): what the disc cannot carry is no choice.
        InputCatalogue as_job = *catalogue;
        for (StreamInfo& s : as_job.streams)
            s.selected = 1;
        apply_audio_choice(as_job, record.job.keep_audio_as_is);
        for (size_t j = 0; j < catalogue->streams.size(); ++j) {
            const StreamInfo& stream = catalogue->streams[j];
            auto* item = new QTreeWidgetItem(track_list_);
            item->setText(1, QString::number(stream.pid));
            // The name (and why a stream is left out or converted); the
            // details the probe found, else what the attribute pass found.
            item->setText(2, track_text(stream));
            QString details;
            if (!stream.details.empty())
                details = QString::fromStdString(stream.details);
            else if (j < record.stream_details.size())
                details = QString::fromStdString(record.stream_details[j]);
            // What becomes of a video stream on the disc.
            if (stream.reencoded || (stream_class(uint8_t(stream.stream_type)) == StreamClass::video &&
                                     stream.disc_reason.empty() && stream.selected))
                details +=
                    QString(details.isEmpty() ? "" : "; ") +
                    (stream.reencoded
                         ? "re-encoded (" +
                               QString::fromStdString(stream.disc_reason.substr(stream.disc_reason.find(": ") + 2)) +
                               ")"
                         : QString("as it is"));
            if (!details.isEmpty())
                item->setText(3, details);
            show_track_language(*item, record, stream);
            const StreamInfo& taken = as_job.streams[j];
            const std::string refusal =
                taken.selected > 0 ? disc_refusal(taken) : (taken.reason.empty() ? stream.reason : taken.reason);
            if (refusal.empty()) {
                item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                item->setCheckState(0, stream.selected != 0 ? Qt::Checked : Qt::Unchecked);
            } else {
                // No tick: the whole reason in the tooltip of every cell.
                item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
                item->setCheckState(0, Qt::Unchecked);
                const QString why = QString::fromStdString(
                    get_text(kDialogSection, "strTrackNotOnDisc", "Not on the disc") + ": " + refusal);
                for (int column = 0; column < track_list_->columnCount(); ++column) {
                    item->setToolTip(column, why);
                    item->setForeground(column, QBrush(Qt::gray));
                }
            }
        }
    }
    // The subtitle files that join the title (kept with its first file),
    // on the PIDs they get.
    const InputRecord& title = *input_records_[size_t(title_row(*row))];
    for (size_t k = 0; k < title.subtitles.size(); ++k) {
        auto* item = new QTreeWidgetItem(track_list_);
        write_subtitle_row(*item, title, k);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsEditable);
        item->setCheckState(0, title.subtitles[k].ticked ? Qt::Checked : Qt::Unchecked);
    }
    // The chapters are the title's, kept with its first file.
    chapter_value_ = title.job.chapter_minutes;
    {
        const QSignalBlocker quiet_interval(chapter_edit_);
        chapter_edit_->setValue(title.job.chapter_minutes);
    }
    chapter_list_edit_->setText(QString::fromStdString(title.chapter_list));
    // The file's own chapters, which the marks follow while the list is empty.
    const std::string chapters = chapters_text(record.job.catalogue);
    chapter_list_edit_->setPlaceholderText(QString::fromStdString(
        chapters.empty() ? kChapterListExample
                         : get_text(kDialogSection, "strFileChaptersInfo", "the file's chapters") + ": " + chapters));
    show_services(record);
}

void JobDialog::on_tracks_left()
{
    const std::optional<int> row = selected_input();
    if (!row)
        return;
    InputRecord& record = *input_records_[size_t(*row)];
    InputCatalogue* catalogue = record.job.catalogue;
    if (!catalogue)
        return;
    const int streams = int(catalogue->streams.size());
    const int rows = std::min<int>(track_list_->topLevelItemCount(), streams);
    // A track that cannot be ticked keeps its choice for when it can again
    // (the audio choice changed back).
    for (int j = 0; j < rows; ++j)
        if (const QTreeWidgetItem* item = track_list_->topLevelItem(j); item->flags() & Qt::ItemIsUserCheckable)
            catalogue->streams[size_t(j)].selected = item->checkState(0) == Qt::Checked ? 1 : 0;
    InputRecord& title = *input_records_[size_t(title_row(*row))];
    for (int j = streams; j < track_list_->topLevelItemCount() && j - streams < int(title.subtitles.size()); ++j)
        title.subtitles[size_t(j - streams)].ticked = track_list_->topLevelItem(j)->checkState(0) == Qt::Checked;
}

void JobDialog::edit_track_language()
{
    QTreeWidgetItem* item = track_list_->currentItem();
    if (!item || busy_ || !(item->flags() & Qt::ItemIsEditable))
        return;
    track_list_->editItem(item, kLanguageColumn);
}

void JobDialog::on_language_edited(QTreeWidgetItem* item, int column)
{
    const std::optional<int> row = selected_input();
    if (column != kLanguageColumn || !row)
        return;
    InputRecord& record = *input_records_[size_t(*row)];
    const int j = track_list_->indexOfTopLevelItem(item);
    if (!record.job.catalogue || j < 0)
        return;
    // A subtitle file's row (the title's).
    InputRecord& title = *input_records_[size_t(title_row(*row))];
    if (const size_t k = size_t(j) - record.job.catalogue->streams.size();
        j >= int(record.job.catalogue->streams.size()) && k < title.subtitles.size()) {
        const std::string typed = item->text(kLanguageColumn).toStdString();
        if (const std::optional<std::string> code = language_code_from_text(typed))
            title.subtitles[k].file.language = *code;
        else
            status_->setText(QString::fromStdString(
                "\"" + typed + "\": " +
                get_text(kDialogSection, "strNotALanguage",
                         "not a language code; give three letters of ISO 639-2, like deu, or a language's name")));
        const QSignalBlocker quiet(track_list_);
        write_subtitle_row(*item, title, k);
        return;
    }
    if (j >= int(record.job.catalogue->streams.size()))
        return;
    const StreamInfo& stream = record.job.catalogue->streams[size_t(j)];
    const std::string typed = item->text(kLanguageColumn).toStdString();
    if (const std::optional<std::string> code = language_code_from_text(typed)) {
        record.job.languages[stream.pid] = *code;
    } else {
        status_->setText(QString::fromStdString(
            "\"" + typed + "\": " +
            get_text(kDialogSection, "strNotALanguage",
                     "not a language code; give three letters of ISO 639-2, like deu, or a language's name")));
    }
    const QSignalBlocker quiet(track_list_);
    show_track_language(*item, record, stream);
}

void JobDialog::on_chapter_left()
{
    const std::optional<int> row = selected_input();
    if (!row)
        return;
    chapter_value_ = chapter_edit_->value();
    input_records_[size_t(title_row(*row))]->job.chapter_minutes = chapter_value_;
}

void JobDialog::on_chapter_list_left()
{
    const std::optional<int> row = selected_input();
    if (!row)
        return;
    const std::string text = chapter_list_edit_->text().toStdString();
    input_records_[size_t(title_row(*row))]->chapter_list = text;
    // Kept as typed: Start refuses it until it is mended.
    const auto parsed = job::parse_chapter_list(text);
    if (const std::string* bad = std::get_if<std::string>(&parsed))
        status_->setText(
            QString::fromStdString(get_text(kDialogSection, "strChapterListBad", "Chapter list") + ": " + *bad));
}

std::optional<std::string> JobDialog::chapter_list_problem() const
{
    for (size_t i = 0; i < input_records_.size(); ++i) {
        const InputRecord& record = *input_records_[i];
        if (title_row(int(i)) != int(i))
            continue;
        const auto parsed = job::parse_chapter_list(record.chapter_list);
        if (const std::string* bad = std::get_if<std::string>(&parsed))
            return record.job.input_path + ": " + get_text(kDialogSection, "strChapterListBad", "Chapter list") + ": " +
                   *bad;
    }
    return std::nullopt;
}

} // namespace velmora::ui
