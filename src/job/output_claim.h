#pragma once
// A run's hold on its output, from the checks before the first byte to the
// moment the result takes its final name.
//
// - An image: refused when the path is a folder, is one of the inputs, or
//   exists and replacing was not asked for. The tree is authored into a work
//   folder of the run's own, created new beside the image, and that folder
//   is all that clean-up removes.
// - A folder: refused when it is a file, or already holds a disc (BDMV or
//   CERTIFICATE) and replacing was not asked for, or an input lies inside the
//   disc it would replace. The tree is authored into a staging folder inside
//   it and moved under the names BDMV and CERTIFICATE only when complete;
//   other files of the folder are never touched.
//
// Either way the run holds an exclusive lock on the output for its whole
// life (a second run on it is refused at once), and what an interrupted run
// left under temporary names is removed and reported.

#include "common/error.h"
#include "common/platform_file.h"

#include <filesystem>
#include <string>
#include <vector>

namespace velmora::job {

enum class OutputKind { folder, image };

struct OutputRequest {
    OutputKind kind = OutputKind::image;
    std::filesystem::path path;
    bool replace = false;
    std::vector<std::filesystem::path> inputs;
};

// An output refused before anything was written: "PATH: reason".
class Refused : public Error {
public:
    Refused(std::filesystem::path refused, const std::string& reason, bool would_help = false)
        : Error(refused.string() + ": " + reason), path(std::move(refused)), replace_would_help(would_help)
    {
    }
    std::filesystem::path path;
    // Asking again with replace set would go ahead.
    bool replace_would_help;
};

// The texts of the refusals a caller may want to recognise.
inline constexpr char kExistsText[] = "already exists (replacing it was not asked for)";
inline constexpr char kHoldsDiscText[] = "already holds a disc (replacing its BDMV and CERTIFICATE was not asked for)";
inline constexpr char kBusyText[] = "another run is writing it";

class OutputClaim {
public:
    // Checks and locks the output and removes leftovers of interrupted runs.
    // Throws Refused; nothing is written then, except for a folder output that
    // did not exist, which is created (and removed again when refused).
    explicit OutputClaim(OutputRequest request);
    // Without commit(): removes the work or staging folder and what the claim
    // created, then unlocks.
    ~OutputClaim();
    OutputClaim(const OutputClaim&) = delete;
    OutputClaim& operator=(const OutputClaim&) = delete;

    const OutputRequest& request() const { return request_; }
    // Where the BDMV tree is authored (created on first use).
    const std::filesystem::path& tree_folder();
    // Folder output: BDMV and CERTIFICATE of the tree take their final names
    // (replacing the old ones when asked). Image output: the work folder goes
    // (the image itself is committed by the image builder). Throws Error.
    void commit();
    // What interrupted runs had left and this claim removed.
    const std::vector<std::filesystem::path>& leftovers() const { return leftovers_; }

private:
    void claim_image();
    void claim_folder();
    void remove_leftovers(const std::filesystem::path& folder, const std::string& output_name);
    void roll_back() noexcept;

    OutputRequest request_;
    platform::Lock lock_;
    std::filesystem::path tree_folder_;
    std::vector<std::filesystem::path> created_folders_; // the output folder and parents it made
    std::vector<std::filesystem::path> leftovers_;
    bool committed_ = false;
};

} // namespace velmora::job
