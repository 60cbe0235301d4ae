#pragma once
// Whether the job's output can be written where the user pointed it, said in
// words before anything is written: a folder on the way that is a file, or
// one the user may not write in.

#include <optional>
#include <string>

namespace velmora::ui {

// The reason the folder cannot be made or written, naming the output and the
// part of the path at fault; nothing when it looks writable.
std::optional<std::string> output_problem(const std::string& output_path, const std::string& work_folder);

} // namespace velmora::ui
