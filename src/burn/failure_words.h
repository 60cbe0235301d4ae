#pragma once
// A burn's or an erase's error line in plain words. The log keeps the line as
// it is, with the burning SDK's call names; a person is shown the step that
// failed and the reason, never the call chain.

#include "burn/burn_context.h"

#include <string>

namespace velmora {

// The step the line names, in the context's language ("the drive is not
// ready (is there a disc in it?)"); empty for a line that names none.
std::string failed_step(const std::string& line, const BurnContext& context);

// The reason the line gives: the library's text, or what a verification
// found ("the disc differs from the image at byte 4096"); empty for none.
std::string failure_reason(const std::string& line);

// Both as one phrase, "writing the disc failed (the write was cancelled)"; a
// line that names no step and gives no reason as it is.
std::string plain_failure(const std::string& line, const BurnContext& context);

} // namespace velmora
