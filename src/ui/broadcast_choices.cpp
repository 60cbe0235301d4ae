// The job window's choices for broadcast recordings: which service of a
// multi-service file is authored, and whether audio a disc cannot hold is
// converted to AC-3 or left out; and the notices of streams left out.

#include "ui/job_dialog.h"

#include "app/language.h"
#include "app/log.h"
#include "demux/probe.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QScrollBar>
#include <QTreeWidget>
#include <QThread>

namespace velmora::ui {

QString track_text(const StreamInfo& stream)
{
    QString text = QString::fromStdString(stream.name);
    std::string reason = stream.reason;
    // What the window says of a conversion is its own, in its language; what
    // a player may not play in the original stays as the probe says it.
    constexpr std::string_view kToAc3 = "converted to AC-3";
    if (stream.converted && reason.starts_with(kToAc3))
        reason = get_text(kDialogSection, "strConvertedAc3", kToAc3) + reason.substr(kToAc3.size());
    else if (stream.graphics)
        reason = get_text(kDialogSection, "strConvertedGraphics", "converted to presentation graphics");
    if (!reason.empty())
        text += "  (" + QString::fromStdString(reason) + ")";
    return text;
}

void JobDialog::build_broadcast_controls()
{
    auto* label = new QLabel("Service:", this);
    label->setObjectName(control_name(kServiceLabel));
    service_combo_ = new QComboBox(this);
    service_combo_->setObjectName(control_name(kServiceCombo));
    service_combo_->setEnabled(false);
    keep_audio_check_ = new QCheckBox("Leave out audio a disc cannot hold (do not convert it to AC-3)", this);
    keep_audio_check_->setObjectName(control_name(kKeepAudioCheck));
    connect(service_combo_, &QComboBox::activated, this, &JobDialog::on_service_chosen);
    connect(keep_audio_check_, &QCheckBox::toggled, this, &JobDialog::on_keep_audio_toggled);
}

void JobDialog::show_services(const InputRecord& record)
{
    service_combo_->clear();
    const InputCatalogue* catalogue = record.job.catalogue;
    if (!catalogue || catalogue->programs.empty()) {
        service_combo_->setEnabled(false);
        return;
    }
    for (const ProgramInfo& p : catalogue->programs) {
        QString text = QString::number(p.program_number);
        if (!p.service_name.empty())
            text += "  " + QString::fromStdString(p.service_name);
        if (!p.has_video)
            text += "  (no video)";
        service_combo_->addItem(text, p.program_number);
        if (p.program_number == catalogue->program_number)
            service_combo_->setCurrentIndex(service_combo_->count() - 1);
    }
    // Long service names are read whole in the list that opens.
    service_combo_->view()->setMinimumWidth(service_combo_->view()->sizeHintForColumn(0) +
                                            service_combo_->view()->verticalScrollBar()->sizeHint().width());
    update_service_choice();
}

void JobDialog::update_service_choice()
{
    // One service leaves nothing to choose.
    const std::optional<int> row = selected_input();
    const InputCatalogue* catalogue = row ? input_records_[size_t(*row)]->job.catalogue : nullptr;
    service_combo_->setEnabled(!busy_ && catalogue && catalogue->programs.size() > 1);
}

void JobDialog::on_service_chosen(int index)
{
    const std::optional<int> row = selected_input();
    if (!row || busy_ || index < 0)
        return;
    InputRecord& record = *input_records_[size_t(*row)];
    if (!record.job.catalogue)
        return;
    const int number = service_combo_->itemData(index).toInt();
    try {
        choose_service(*record.job.catalogue, number);
    } catch (const std::exception&) {
        return; // the list holds only the file's own services
    }
    record.job.program_number = number;
    on_input_selected(); // the tracks of the chosen service, checked as the probe checks them
    write_input_rows();  // a service without a picture is flagged
}

void JobDialog::on_keep_audio_toggled(bool keep)
{
    if (busy_)
        return;
    if (track_list_->hasFocus())
        on_tracks_left();
    for (auto& record : input_records_)
        record->job.keep_audio_as_is = keep;
    // Which tracks can be ticked follows the choice.
    on_input_selected();
    write_input_rows();
}

void JobDialog::show_stream_notice(const char* text)
{
    log_message(0, 2, "%s", text);
    const QString shown = QString::fromUtf8(text ? text : "");
    // The bar stays where it is: the notice carries no percentage.
    auto show = [this, shown] {
        status_->setText(shown);
        update(status_->geometry());
    };
    if (QThread::currentThread() == thread())
        show();
    else
        QMetaObject::invokeMethod(this, show, Qt::QueuedConnection);
}

void JobDialog::note_player_check(const char* text)
{
    show_stream_notice(text);
    const std::string failure = text ? text : "";
    auto keep = [this, failure] {
        if (player_check_failure_.empty())
            player_check_failure_ = failure;
    };
    if (QThread::currentThread() == thread())
        keep();
    else
        QMetaObject::invokeMethod(this, keep, Qt::QueuedConnection);
}

} // namespace velmora::ui
