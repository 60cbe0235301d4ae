#pragma once
// Packs a finished BDMV folder into one read-only UDF 2.50 image: one
// physical partition with a metadata partition on it, written front to back
// in one pass from a layout computed before the first byte.

#include "common/stop.h"
#include "udf/udf_layout.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velmora::udf {

// (percent, text) -> ignored. Called only while file data is copied, never with 100.
using ImageProgress = std::function<int(int percent, const char* text)>;

inline constexpr char kProgressText[] = "UDF building...";

// One image build.
struct UdfImageBuilder {
    std::filesystem::path folder;
    std::string label;
    std::filesystem::path image_path;
    ImageProgress progress;
    std::optional<UdfTime> build_time; // the UTC clock when writing begins, unless set
    std::unique_ptr<UdfNode> root;
    UdfLayout layout;
    const StopRequest* stop = nullptr; // the job's: looked at per block copied

    // Walks the folder and lays the image out.
    void scan();
    // Writes the image file (scan() first). Throws velmora::Error naming the
    // file that failed; a partly written image is removed.
    void write();
};

// Builds the image of folder at image_path, replacing an existing file there.
// Result: -1 when the folder or image path is empty, 1 when the build failed
// or `stop` was requested (the reason, naming the file, goes to *failure), 0
// when the image is written.
int build_udf_image(const std::filesystem::path& folder, const std::string& label,
                    const std::filesystem::path& image_path, const ImageProgress& progress,
                    std::string* failure = nullptr, const StopRequest* stop = nullptr);

} // namespace velmora::udf
