#pragma once
// How the job window names a drive and the disc in it: the device address
// and model that tell two drives apart, and the medium with its state, so
// that the user sees which disc a burn or an erase will use.

#include "burn/burn_context.h"
#include "burn/device_list.h"

#include <QComboBox>
#include <QString>

#include <cstdint>
#include <string>

namespace velmora::ui {

// The burner's texts in the window's language, its lines in the log.
BurnContext window_burn_context();

// "812.40 MiB", "23.31 GiB": the job's units (job::byte_size_text).
std::string byte_size_text(int64_t bytes);

// The address and the model: "/dev/sr0 (ASUS BW-16D1HT)".
std::string drive_name(const DiscInfo& info);

// The disc: "BD-R, blank, 23.31 GB free", "BD-RE, 2.00 MB used, label
// "HOLIDAY"", "no disc".
std::string medium_text(const DiscInfo& info);

// The entry of the drive list: the name, then the disc.
QString drive_entry_text(const DiscInfo& info);

// What the closed drive list shows: the address and the disc ("/dev/sr0:
// BD-R, blank, 23.31 GiB free"), so that two drives of one model read apart.
QString drive_closed_text(const DiscInfo& info);

// The drive list. The list that opens names each drive in full; the closed
// box shows drive_closed_text, cut at its end only when the box is too
// narrow (the whole entry is the tooltip).
class DriveCombo : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void add_drive(const DiscInfo& info);
    // The text the closed box shows now, and the room it has for it.
    QString closed_text() const;
    int closed_room() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// True when the medium is one an erase can empty.
bool is_erasable(const DiscInfo& info);

// True when a burn can write to the medium now: a blank disc with room, or
// a rewritable one (Start offers to erase it).
bool holds_writable_medium(const DiscInfo& info);

// The question before a disc is erased; it names the drive and the disc.
std::string erase_question(const DiscInfo& info);

} // namespace velmora::ui
