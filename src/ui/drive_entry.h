#pragma once
// How the job window names a drive and the disc in it: the device address
// and model that tell two drives apart, and the medium with its state, so
// that the user sees which disc a burn or an erase will use.

#include "burn/burn_context.h"
#include "burn/device_list.h"

#include <QString>

#include <cstdint>
#include <string>

namespace velmora::ui {

// The burner's texts in the window's language, its lines in the log.
BurnContext window_burn_context();

// "812.40 MB", "23.31 GB" (powers of 1024, as the Size column's MB).
std::string byte_size_text(int64_t bytes);

// The address and the model: "/dev/sr0 (ASUS BW-16D1HT)".
std::string drive_name(const DiscInfo& info);

// The disc: "BD-R, blank, 23.31 GB free", "BD-RE, 2.00 MB used, label
// "HOLIDAY"", "no disc".
std::string medium_text(const DiscInfo& info);

// The entry of the drive list: the name, then the disc.
QString drive_entry_text(const DiscInfo& info);

// True when the medium is one an erase can empty.
bool is_erasable(const DiscInfo& info);

// True when a burn can write to the medium now: a blank disc with room, or
// a rewritable one (Start offers to erase it).
bool holds_writable_medium(const DiscInfo& info);

// The question before a disc is erased; it names the drive and the disc.
std::string erase_question(const DiscInfo& info);

} // namespace velmora::ui
