#pragma once
// A BDMV tree written straight into a UDF image, in one pass: no folder on
// disk. The tree's names are known before it is written (planned), so the
// metadata region has its final size from the start; each stream file goes to
// its place in the image as it is written, right after the region; the small
// files, the directories and every descriptor follow in finish(), once their
// sizes are known. Compared with packing a folder, the stream files' data
// comes first and the small files' data after it; the metadata region, its
// mirror and the volume structures sit where they always do.

#include "common/stop.h"
#include "common/tree_output.h"
#include "udf/image_file.h"
#include "udf/udf_layout.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmora::udf {

class ImageOutput : public TreeOutput {
public:
    // planned: every folder (true) and file (false) of the tree as relative
    // paths, each folder before what it holds. The image is written under a
    // temporary name beside image_path; `stop` (the job's, which outlives
    // the output) is looked at while it is finished. Throws Error naming the
    // image.
    ImageOutput(std::filesystem::path image_path, std::string label,
                const std::vector<std::pair<std::string, bool>>& planned, const StopRequest* stop = nullptr);
    ~ImageOutput() override;

    void create_folder(const std::string& relative) override;
    void write_file(const std::string& relative, const std::vector<uint8_t>& bytes, const char* error_text) override;
    std::unique_ptr<StreamOutput> create_stream(const std::string& relative, const char* error_text) override;

    bool has_written(const std::string& relative) const;
    // Writes the rest and gives the image its name. Throws Error naming the
    // image (a planned file that was never written, a write that failed) or
    // Stopped; the temporary is removed then.
    void finish();

private:
    class Stream;
    friend class Stream;
    void stream_done(const UdfNode* node, std::uint64_t size);

    std::filesystem::path image_path_;
    std::string label_;
    const StopRequest* stop_;
    UdfTime build_time_;
    std::unique_ptr<UdfNode> root_;
    std::uint32_t metadata_region_ = 0;
    std::uint64_t next_block_ = 0; // physical block of the next stream file's data
    ImageFile image_;
    std::vector<std::pair<const UdfNode*, std::uint64_t>> streams_; // and their first block, in order
    std::map<std::string, std::vector<uint8_t>> files_;
    bool stream_open_ = false;
    bool failed_ = false;
};

} // namespace velmora::udf
