/*
 * Builds a UDF image in a single file while its contents are still being produced. The planned
 * tree fixes the size of the metadata region at the start, so stream files go straight to their
 * final blocks, one at a time, while small files wait in memory. Committing a stream pads it to a
 * whole sector and moves next_block_ past it; dropping one uncommitted bars further streams and
 * makes finish() fail. finish() lays the tree out with the real sizes, checks it against what is
 * on disk, appends the small files and the tail, and writes the front last.
 */
#include "udf/image_output.h"

#include "udf/udf_files.h"

#include <algorithm>
#include <set>

namespace velmora::udf {

namespace fs = std::filesystem;

// The stream file being written: its bytes go straight into the image.
class ImageOutput::Stream : public StreamOutput {
public:
    Stream(ImageOutput& owner, const UdfNode* node, std::uint64_t start) : owner_(owner), node_(node), start_(start) {}
    ~Stream() override
    {
        // A commit that failed leaves done_ unset too, so it counts as an abandoned stream. The
        // owner is held by reference and must outlive the stream.
        if (!done_) {
            owner_.stream_open_ = false;
            owner_.failed_ = true; // what it wrote is in the way; the image is not finished
        }
    }
    std::FILE* stream() override { return owner_.image_.stream(); }
    bool commit(std::error_code& ec) override
    {
        std::FILE* f = owner_.image_.stream();
        // The bytes went through the raw FILE and not through ImageFile::write, so the file
        // position is the measure of the size. The writer must therefore leave it at the end of
        // its data.
        const off_t end = std::fflush(f) == 0 ? ftello(f) : -1;
        if (end < 0) {
            ec = {errno, std::generic_category()};
            return false;
        }
        const std::uint64_t size = std::uint64_t(end) - start_ * kSectorSize;
        // Zeros to the end of the last block, where the next file starts.
        static const Sector zeros{};
        // The outer remainder turns a full sector of padding into none when the size is already a
        // multiple.
        const std::size_t pad = (kSectorSize - size % kSectorSize) % kSectorSize;
        if (std::fwrite(zeros.data(), 1, pad, f) != pad || std::fflush(f) != 0) {
            ec = {errno, std::generic_category()};
            return false;
        }
        done_ = true;
        owner_.stream_done(node_, size);
        return true;
    }

private:
    ImageOutput& owner_;
    const UdfNode* node_;
    std::uint64_t start_; // physical sector of the first byte
    bool done_ = false;
};

ImageOutput::ImageOutput(fs::path image_path, std::string label,
                         const std::vector<std::pair<std::string, bool>>& planned, const StopRequest* stop)
    : image_path_(std::move(image_path)), label_(std::move(label)), stop_(stop), build_time_(utc_now()),
      root_(planned_tree(planned, local_time(fs::file_time_type::clock::now()))), image_(image_path_)
{
    // Sizes do not change the metadata region: its final size is known now.
    const UdfLayout empty = lay_out(*root_);
    metadata_region_ = empty.metadata_region;
    // Blocks count from the start of the partition; kPartitionStart is added wherever an image
    // sector is needed.
    next_block_ = empty.data_start;
}

ImageOutput::~ImageOutput() = default; // an unfinished image goes with image_

// Writes nothing: folders exist through the planned tree, and this only checks that the name is
// one of them. An empty name means the root.
void ImageOutput::create_folder(const std::string& relative)
{
    const UdfNode* node = relative.empty() ? root_.get() : find_node(*root_, relative);
    if (!node || !node->is_directory)
        throw FileError(image_path_.string(), relative + " is not a planned folder");
}

void ImageOutput::write_file(const std::string& relative, const std::vector<uint8_t>& bytes, const char* error_text)
{
    const UdfNode* node = find_node(*root_, relative);
    if (!node || node->is_directory)
        throw OutputError(error_text);
    // Held until finish(), because the blocks behind the last stream are not known before. A
    // second write of the same name replaces the first.
    files_[relative] = bytes;
}

std::unique_ptr<StreamOutput> ImageOutput::create_stream(const std::string& relative, const char* error_text)
{
    const UdfNode* node = find_node(*root_, relative);
    // All streams share one file position, so a second open one would write into the first.
    if (!node || node->is_directory || stream_open_ || failed_ || has_written(relative))
        throw OutputError(error_text);
    image_.seek_to_sector(kPartitionStart + next_block_);
    stream_open_ = true;
    return std::make_unique<Stream>(*this, node, kPartitionStart + next_block_);
}

void ImageOutput::stream_done(const UdfNode* node, std::uint64_t size)
{
    stream_open_ = false;
    // Records the start block before next_block_ moves on; finish() compares it with the layout.
    streams_.emplace_back(node, next_block_);
    const std::uint64_t blocks = (size + kSectorSize - 1) / kSectorSize;
    next_block_ += blocks;
    // Also brings the image's own count of written bytes back in step, which the raw writes went
    // past.
    image_.seek_to_sector(kPartitionStart + next_block_);
    set_file_size(*root_, node->path().string(), size);
}

bool ImageOutput::has_written(const std::string& relative) const
{
    if (files_.count(relative))
        return true;
    const UdfNode* node = find_node(*root_, relative);
    return std::any_of(streams_.begin(), streams_.end(), [node](const auto& s) { return s.first == node; });
}

void ImageOutput::finish()
{
    const auto fail = [this](const std::string& why) { throw FileError(image_path_.string(), why); };
    if (stream_open_ || failed_)
        fail("a stream file was not finished");
    for (const auto& [relative, bytes] : files_)
        set_file_size(*root_, relative, bytes.size());

    // The stream files' data first, where it was written, then the rest in
    // the order a folder's data would take.
    std::vector<const UdfNode*> order;
    std::set<const UdfNode*> placed;
    for (const auto& [node, block] : streams_) {
        order.push_back(node);
        placed.insert(node);
    }
    std::vector<std::pair<const UdfNode*, const std::vector<uint8_t>*>> small;
    for (const UdfNode* f : files_in_data_order(*root_)) {
        if (placed.count(f))
            continue;
        const std::string relative = f->path().string();
        const auto it = files_.find(relative);
        // A planned file without contents stops the image here, before the remaining data is
        // written.
        if (it == files_.end())
            fail(relative + " was never written");
        order.push_back(f);
        small.emplace_back(f, &it->second);
    }
    const UdfLayout layout = lay_out(*root_, order);
    if (layout.metadata_region != metadata_region_)
        fail("image layout out of order");
    // Stream data cannot be moved any more, so a layout that puts it elsewhere would give files
    // pointing at wrong blocks.
    for (const auto& [node, block] : streams_)
        if (node->data_block != block)
            fail("image layout out of order");

    image_.seek_to_sector(kPartitionStart + next_block_);
    const auto throw_if_stopped = [this] {
        if (stop_)
            stop_->throw_if_requested();
    };
    for (const auto& [node, bytes] : small) {
        throw_if_stopped();
        // The empty span writes no data: the call fills with zeros up to the file's block and
        // throws if the image is already past it.
        image_.write_sector_at(kPartitionStart + node->data_block, {});
        image_.write(*bytes);
        static const Sector zeros{};
        image_.write({zeros.data(), (kSectorSize - bytes->size() % kSectorSize) % kSectorSize});
    }
    // Made only now, as it needs the final sizes and blocks of the files.
    const std::vector<std::uint8_t> region = make_metadata_region(*root_, layout, label_, build_time_);
    write_tail(image_, layout, region, build_time_);
    image_.seek_to_sector(0);
    write_front(image_, volume_facts(*root_, layout, label_, build_time_, region), layout, region, build_time_);
    throw_if_stopped(); // the image takes its name only if the run goes on
    image_.close();
}

} // namespace velmora::udf
