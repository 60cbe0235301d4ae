#pragma once
// Whether the folder a job's output goes into can be made and written, told
// before anything is written: a part of the path on the way that is a file,
// or a folder the user may not write in. (What is at the output itself, an
// image or a disc in the way, is the claim's to refuse: output_claim.h.)

#include "job/output_claim.h"

#include <filesystem>
#include <optional>
#include <string>

namespace velmora::job {

struct OutputPathProblem {
    std::filesystem::path part; // the nearest part of the path that exists
    bool is_file = false;       // it is a file, not a folder; else it cannot be written in
    std::string system_reason;  // why it cannot be written in ("Permission denied")

    // "cannot be written: /home/x is a file, not a folder", "cannot be
    // written: /srv (Permission denied)": what follows the output's name.
    std::string reason() const;
    bool operator==(const OutputPathProblem&) const = default;
};

// The folder a folder output is, or the folder an image goes into, judged by
// the nearest part of it that exists; nothing when it looks writable (or no
// part of a relative path exists).
std::optional<OutputPathProblem> output_path_problem(OutputKind kind, const std::filesystem::path& output);

} // namespace velmora::job
