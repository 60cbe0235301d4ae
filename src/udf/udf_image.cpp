/*
 * Builds a disc image in two stages: scan() reads the folder tree and fixes the block of every
 * item, then write() puts the bytes down in ascending sector order. The metadata region is made
 * once in memory and goes into the image twice, before and after the file data. Volume descriptors
 * and file entries are thus written before the data they describe, so a source file whose size has
 * changed since the scan ends the build. build_udf_image() checks the paths, runs both stages and
 * turns exceptions into a result code.
 */
#include "udf/udf_image.h"

#include "common/error.h"
#include "common/new_file.h"
#include "common/path_within.h"
#include "common/platform_file.h"
#include "udf/image_file.h"
#include "udf/udf_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace velmora::udf {

namespace fs = std::filesystem;

namespace {

// Appends file data to the image one file after another and keeps a running block count across
// them for the percentage. It holds references to the image and the progress callback, so both
// must outlive it.
class DataCopier {
public:
    DataCopier(ImageFile& image, const ImageProgress& progress, std::uint64_t total_blocks, const StopRequest* stop)
        : image_(image), progress_(progress), total_(total_blocks ? total_blocks : 1), stop_(stop)
    {
    }

    void copy(const UdfNode& file)
    {
        // The count on entry is kept because the callback reports bytes of this file alone, while
        // written_ covers all files.
        const fs::path path = file.path();
        const std::uint64_t first = written_;
        throw_if_stopped();
        report();
        // The kernel copies the data; the copier only follows its progress.
        const platform::CopyResult r =
            platform::copy_file_into(path, image_.stream(), file.real_size, [&](std::uint64_t copied) {
                throw_if_stopped();
                // Rounds down to whole blocks: 5000 bytes copied count as 2 until the file is
                // finished.
                written_ = first + copied / kSectorSize;
                report();
            });
        // Looked at before the sizes, since a copy cut short by a write error could otherwise be
        // blamed on the source file.
        if (r.write_errno != 0)
            image_.write_failed(r.write_errno);
        // The file entry with the scanned size is already in the image, so a different length
        // cannot be accepted.
        if (r.copied < file.real_size)
            throw FileError(path.string(), "file became shorter since the scan");
        if (r.grew)
            throw FileError(path.string(), "file became longer since the scan");
        // These bytes went to the stream directly, not through the image's own write call, so
        // their count is handed over before the padding follows.
        image_.wrote_elsewhere(r.copied);
        // The last block of a file is padded with zeros.
        static const Sector zeros{};
        // A file of 5000 bytes leaves 904 in its last block and gets 1144 zeros. The outer
        // remainder turns a full 2048 into 0 when the size is an exact multiple.
        image_.write({zeros.data(), static_cast<std::size_t>((kSectorSize - r.copied % kSectorSize) % kSectorSize)});
        // Counts the padded block too: 5000 bytes end as 3 blocks, matching the layout's total.
        written_ = first + file.allocated_size / kSectorSize;
    }

private:
    void throw_if_stopped() const
    {
        if (stop_)
            stop_->throw_if_requested();
    }
    void report()
    {
        if (!progress_)
            return;
        // The constructor raises a total of 0 to 1, so a folder with only empty files does not
        // divide by zero.
        const int percent = static_cast<int>(written_ * 100 / total_);
        if (percent == last_)
            return;
        last_ = percent;
        progress_(percent, kProgressText);
    }

    ImageFile& image_;
    const ImageProgress& progress_;
    std::uint64_t total_;
    const StopRequest* stop_;
    std::uint64_t written_ = 0;
    // No percentage equals -1, so the first report, 0, gets through.
    int last_ = -1;
};

} // namespace

void UdfImageBuilder::scan()
{
    root = scan_folder(folder);
    layout = lay_out(*root);
}

VolumeFacts volume_facts(const UdfNode& root, const UdfLayout& l, const std::string& label, const UdfTime& now,
                         const std::vector<std::uint8_t>& region)
{
    VolumeFacts facts;
    facts.label = label;
    facts.volume_set_identifier = make_volume_set_identifier(now, region);
    facts.build_time = now;
    facts.partition_length = l.partition_length;
    facts.metadata_region = l.metadata_region;
    facts.mirror_entry_block = l.mirror_entry_block;
    // Three entries are numbered 16 to 18, which makes 19 the next free identifier.
    facts.next_unique_id = l.highest_unique_id + 1;
    facts.file_count = root.total_files;
    // The root is not part of its own subdirectory total, hence the 1.
    facts.directory_count = root.total_subdirs + 1;
    return facts;
}

void write_front(ImageFile& image, const VolumeFacts& facts, const UdfLayout& l,
                 const std::vector<std::uint8_t>& region, const UdfTime& now)
{
    const auto recognition = make_recognition_sequence();
    // Sectors 16 to 18, so the sequence starts at byte 32768, where readers look for it.
    for (std::uint32_t i = 0; i < 3; ++i)
        image.write_sector_at(16 + i, recognition[i]);
    // The main volume descriptor sequence and its reserve copy, which the anchors point at.
    for (std::uint32_t first : {kMainSequence, kReserveSequence}) {
        // Made anew for each copy, because a descriptor's tag records the sector it stands in.
        const auto sequence = make_volume_descriptor_sequence(facts, first);
        for (std::uint32_t i = 0; i < sequence.size(); ++i)
            image.write_sector_at(first + i, sequence[i]);
    }
    image.write_sector_at(kIntegritySequence, make_integrity_descriptor(facts, kIntegritySequence));
    image.write_sector_at(kIntegritySequence + 1, make_terminating_descriptor(kIntegritySequence + 1));
    image.write_sector_at(kFirstAnchor, make_anchor(kFirstAnchor));
    // The 32 is the region's start block and must agree with the write below and with data_start,
    // which is 32 plus the region's length.
    image.write_sector_at(kPartitionStart, make_metadata_file_entry(false, l.metadata_region, 32, 0, now));
    image.write_sector_at(kPartitionStart + 32, region);
    image.write_zero_sectors_until(kPartitionStart + l.data_start);
}

// Follows the last file's data. With data ending before partition block 100, the anchor takes
// block 100, the mirror entry 101 and the mirror region 128, the next multiple of 32.
void write_tail(ImageFile& image, const UdfLayout& l, const std::vector<std::uint8_t>& region, const UdfTime& now)
{
    image.write_sector_at(l.data_anchor_sector, make_anchor(l.data_anchor_sector));
    // The metadata mirror file and its copy of the region, after the file data.
    image.write_sector_at(kPartitionStart + l.mirror_entry_block,
                          make_metadata_file_entry(true, l.metadata_region, l.mirror_start, l.mirror_entry_block, now));
    image.write_sector_at(kPartitionStart + l.mirror_start, region);
    image.write_sector_at(l.anchor_sector, make_anchor(l.anchor_sector));
}

void UdfImageBuilder::write()
{
    // Taken once, so that all descriptors and both metadata copies carry the same time.
    const UdfTime now = build_time ? *build_time : utc_now();
    const std::vector<std::uint8_t> region = make_metadata_region(*root, layout, label, now);
    const VolumeFacts facts = volume_facts(*root, layout, label, now, region);
    ImageFile image(image_path);
    // The whole image's room at once: the file system then allocates it in
    // one go rather than reserving it page by page as the data comes.
    platform::reserve_space(image.stream(), 0, (std::uint64_t(layout.anchor_sector) + 1) * kSectorSize);
    write_front(image, facts, layout, region, now);
    DataCopier copier(image, progress, layout.data_blocks, stop);
    for (const UdfNode* file : files_in_data_order(*root)) {
        // scan() laid the files out in this same order, so each must begin exactly where the
        // previous one ended. A mismatch stops the build before data lands in blocks its file
        // entry does not name.
        if (image.sectors() != kPartitionStart + file->data_block)
            throw Error("image layout out of order");
        copier.copy(*file);
    }
    write_tail(image, layout, region, now);
    if (stop)
        stop->throw_if_requested(); // the image takes its name only if the run goes on
    image.close();
}

int build_udf_image(const fs::path& folder, const std::string& label, const fs::path& image_path,
                    const ImageProgress& progress, std::string* failure, const StopRequest* stop)
{
    if (folder.empty() || image_path.empty())
        return -1;
    // Values follow the member order of UdfImageBuilder; the empty build time makes write() use
    // the clock.
    UdfImageBuilder builder{folder, label, image_path, progress, std::nullopt, nullptr, {}, stop};
    try {
        std::error_code ec;
        // The weak form is needed because the image file need not exist yet.
        const fs::path canonical_folder = fs::weakly_canonical(folder, ec);
        const fs::path canonical_image = fs::weakly_canonical(image_path, ec);
        // The scan takes in every regular file, so an image left there by an earlier run would
        // itself be packed.
        if (!ec && is_within(canonical_image, canonical_folder))
            throw FileError(image_path.string(), "the image cannot be written inside the folder it packs");
        if (fs::is_directory(image_path, ec))
            throw FileError(image_path.string(), "is a folder");
        builder.scan();
        builder.write();
        return 0;
    } catch (const std::exception& e) {
        if (failure)
            *failure = e.what();
        return 1;
    }
}

} // namespace velmora::udf
