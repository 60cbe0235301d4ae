#pragma once
// A run's hold on its output, from the checks before the first byte to the
// moment the result takes its final name.
//
// - An image: refused when the path is a folder, is one of the inputs, or
//   exists and replacing was not asked for. The tree is authored into a work
//   folder of the run's own, created new beside the image, and that folder
//   is all that clean-up removes.
// - A folder: refused when it is a file, or already holds a disc (BDMV or
//   CERTIFICATE) and replacing was not asked for, or an input is one of the
//   files of the disc it would replace (by device and inode, whatever path
//   reaches it). The tree is authored into a staging folder inside it
//   (".BDMV.velmora-staging-X"), renamed ".BDMV.velmora-ready-X" once
//   complete, and then moved under the names BDMV and CERTIFICATE; a disc it
//   replaces is first moved into ".BDMV.velmora-old-X" (same X, made before
//   the tree is ready). Other files of the folder are never touched.
//
// Either way the run holds an exclusive lock on the output for its whole
// life (a second run on it is refused at once), and one on each temporary it
// makes. What an interrupted run left under this output's temporary names,
// and no live run holds, is dealt with and reported: an unfinished tree or
// image is removed; a ready tree is put in place (the old disc of its
// replacement is removed once it is), or kept where another disc is now in
// its way; an old disc whose ready tree is gone stays replaced when the folder
// holds a BDMV, else it is put back.

#include "common/error.h"
#include "common/new_file.h"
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
class Refused : public FileError {
public:
    Refused(const std::filesystem::path& refused, const std::string& why, bool would_help = false)
        : FileError(refused.string(), why), replace_would_help(would_help)
    {
    }
    // Asking again with replace set would go ahead.
    bool replace_would_help;
    // What the claim had done with interrupted runs' leftovers before it
    // refused (as OutputClaim::leftovers and recovered).
    std::vector<std::filesystem::path> leftovers;
    std::vector<std::string> recovered;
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
    // What this claim did with the discs interrupted runs had left in the
    // middle of their commit, one line each ("PATH: what was done").
    const std::vector<std::string>& recovered() const { return recovered_; }

private:
    void claim_image();
    void claim_folder();
    void refuse_inputs_inside_disc() const;
    void take_leftovers(const std::filesystem::path& folder, const std::string& output_name);
    void finish_interrupted_commit(const std::filesystem::path& ready, const std::filesystem::path& old);
    void roll_back() noexcept;

    OutputRequest request_;
    platform::Lock lock_;
    TemporaryFolder tree_;
    std::vector<std::filesystem::path> created_folders_; // the output folder and parents it made
    std::vector<std::filesystem::path> leftovers_;
    std::vector<std::string> recovered_;
    bool committed_ = false;
    bool keep_trees_ = false; // a failed commit could not put everything back
};

} // namespace velmora::job
