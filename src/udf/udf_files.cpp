#include "udf/udf_files.h"

#include <cstring>

namespace velmora::udf {

namespace {

enum FileType : std::uint8_t { kDirectory = 4, kFile = 5, kMetadataFile = 250, kMetadataMirror = 251 };

// ICB flags: allocation descriptor kind in bits 0-2, then non-relocatable
// (0x0010), archive (0x0020) and contiguous (0x0200).
constexpr std::uint16_t kShortAds = 0, kLongAds = 1;
constexpr std::uint16_t kNonRelocatable = 0x0010, kArchive = 0x0020, kContiguous = 0x0200;

constexpr std::size_t kEntryFixed = 216;       // extended file entry up to its extended attributes
constexpr std::uint32_t kEaLength = 132;       // extended attribute space of directories and files
constexpr std::uint16_t kPermissions = 0x14A5; // read and execute for all, no write or delete

void put_icb_tag(Bytes s, std::uint8_t file_type, std::uint16_t flags)
{
    constexpr std::size_t at = 16;
    put_u32(s, at, 0);     // prior recorded number of direct entries
    put_u16(s, at + 4, 4); // strategy type 4
    put_u16(s, at + 6, 0);
    put_u16(s, at + 8, 1); // maximum number of entries
    put_u8(s, at + 11, file_type);
    put_u16(s, at + 18, flags);
}

struct EntryDates {
    UdfTime access, modification, creation, attribute;
};

void put_entry_common(Bytes s, std::uint16_t link_count, std::uint64_t information_length,
                      std::uint64_t blocks_recorded, const EntryDates& dates, std::uint64_t unique_id,
                      std::uint32_t ea_length, std::uint32_t ad_length)
{
    put_u32(s, 36, 0xFFFFFFFF); // owner: none
    put_u32(s, 40, 0xFFFFFFFF); // group: none
    put_u32(s, 44, kPermissions);
    put_u16(s, 48, link_count);
    put_u64(s, 56, information_length);
    put_u64(s, 64, information_length); // object size
    put_u64(s, 72, blocks_recorded);
    put_bytes(s, 80, make_timestamp(dates.access));
    put_bytes(s, 92, make_timestamp(dates.modification));
    put_bytes(s, 104, make_timestamp(dates.creation));
    put_bytes(s, 116, make_timestamp(dates.attribute));
    put_u32(s, 128, 1); // checkpoint
    put_regid(s, 168, kImplementation, RegidSuffix::none);
    put_u64(s, 200, unique_id);
    put_u32(s, 208, ea_length);
    put_u32(s, 212, ad_length);
}

// One implementation use extended attribute: 48 header bytes, then its data.
std::size_t put_implementation_attribute(Bytes ea, std::size_t at, std::string_view identifier,
                                         std::uint32_t use_length)
{
    put_u32(ea, at, 2048); // attribute type: implementation use
    put_u8(ea, at + 4, 1); // attribute subtype
    put_u32(ea, at + 8, 48 + use_length);
    put_u32(ea, at + 12, use_length);
    put_regid(ea, at + 16, identifier, RegidSuffix::udf_revision);
    // Header checksum: the 16-bit sum of the 48 bytes before the implementation use.
    unsigned sum = 0;
    for (std::size_t i = 0; i < 48; ++i)
        sum += ea[at + i];
    put_u16(ea, at + 48, static_cast<std::uint16_t>(sum));
    return at + 48 + use_length;
}

void put_extended_attributes(Bytes s, std::uint32_t tag_location)
{
    Bytes ea = s.subspan(kEntryFixed, kEaLength);
    begin_tag(ea, 262, 8);
    put_u32(ea, 16, 24);         // implementation attributes start after this header
    put_u32(ea, 20, 0xFFFFFFFF); // no application attributes
    std::size_t at = put_implementation_attribute(ea, 24, "*UDF FreeEASpace", 4);
    put_implementation_attribute(ea, at, "*UDF DVD CGMS Info", 8);
    // The header descriptor's tag is finished before the file entry's.
    finish_tag(ea, tag_location);
}

} // namespace

Sector make_metadata_file_entry(bool mirror, std::uint32_t region_blocks, std::uint32_t region_start,
                                std::uint32_t entry_block, const UdfTime& build_time)
{
    Sector s{};
    begin_tag(s, 266, kEntryFixed + 8 - 16);
    put_icb_tag(s, mirror ? kMetadataMirror : kMetadataFile, kShortAds | kArchive);
    const std::uint64_t bytes = std::uint64_t{region_blocks} * kSectorSize;
    put_entry_common(s, 0, bytes, region_blocks, {build_time, build_time, build_time, build_time}, 0, 0, 8);
    put_short_ad(s, kEntryFixed, static_cast<std::uint32_t>(bytes), region_start);
    finish_tag(s, entry_block);
    return s;
}

std::array<Sector, 2> make_file_set(const std::string& label, const UdfTime& build_time)
{
    Sector s{};
    begin_tag(s, 256, 496);
    put_bytes(s, 16, make_timestamp(build_time));
    put_u16(s, 28, 3); // interchange level
    put_u16(s, 30, 3);
    put_u32(s, 32, 1); // character set list
    put_u32(s, 36, 1);
    put_u32(s, 40, 0); // file set number
    put_u32(s, 44, 0);
    put_bytes(s, 48, make_charspec());
    put_dstring(s, 112, 128, label);
    put_bytes(s, 240, make_charspec());
    put_dstring(s, 304, 32, label);
    put_long_ad(s, 400, kSectorSize, 2, 1); // root directory's entry, metadata block 2
    put_regid(s, 416, "*OSTA UDF Compliant", RegidSuffix::domain);
    finish_tag(s, 0);
    return {s, make_terminating_descriptor(1)};
}

Sector make_file_entry(const UdfNode& node, const UdfTime& build_time)
{
    Sector s{};
    const EntryDates dates = node.is_root ? EntryDates{build_time, build_time, build_time, build_time}
                                          : EntryDates{build_time, node.modified, node.created, node.accessed};
    if (node.is_directory) {
        begin_tag(s, 266, kEntryFixed + kEaLength + 8 - 16);
        put_icb_tag(s, kDirectory, kShortAds | kNonRelocatable | kArchive | kContiguous);
        put_entry_common(s, static_cast<std::uint16_t>(1 + node.subdir_count), node.directory_length,
                         node.directory_blocks, dates, node.unique_id, kEaLength, 8);
        put_short_ad(s, kEntryFixed + kEaLength, static_cast<std::uint32_t>(node.directory_length), node.data_block);
    } else {
        const std::vector<FileExtent> extents = file_extents(node.real_size, node.data_block);
        const auto ad_length = static_cast<std::uint32_t>(16 * extents.size());
        begin_tag(s, 266, static_cast<std::uint16_t>(kEntryFixed + kEaLength + ad_length - 16));
        put_icb_tag(s, kFile, kLongAds | kNonRelocatable | kArchive | kContiguous);
        put_entry_common(s, 1, node.real_size, node.allocated_size / kSectorSize, dates, node.unique_id, kEaLength,
                         ad_length);
        std::size_t at = kEntryFixed + kEaLength;
        for (const FileExtent& e : extents) {
            put_long_ad(s, at, e.length, e.block, 0);
            at += 16;
        }
    }
    put_extended_attributes(s, node.entry_block);
    finish_tag(s, node.entry_block);
    return s;
}

namespace {

// One file identifier record at byte offset at of the directory data.
void put_identifier(std::vector<std::uint8_t>& data, std::size_t at, std::uint32_t first_block,
                    std::uint8_t characteristics, const std::string& identifier, std::uint32_t entry_block,
                    std::uint64_t unique_id, std::uint32_t record_length)
{
    Bytes r{data.data() + at, record_length};
    begin_tag(r, 257, static_cast<std::uint16_t>(record_length - 16));
    put_u16(r, 16, 1); // file version number
    put_u8(r, 18, characteristics);
    put_u8(r, 19, static_cast<std::uint8_t>(identifier.size()));
    put_long_ad(r, 20, kSectorSize, entry_block, 1);
    put_u32(r, 32, static_cast<std::uint32_t>(unique_id)); // inside the ICB's implementation use
    put_u16(r, 36, 0);
    std::memcpy(r.data() + 38, identifier.data(), identifier.size());
    // A record may run into the next block; its tag names the block it starts in.
    finish_tag(r, first_block + static_cast<std::uint32_t>(at / kSectorSize));
}

constexpr std::uint8_t kCharDirectory = 0x02, kCharParent = 0x08;

} // namespace

std::vector<std::uint8_t> make_directory_data(const UdfNode& dir)
{
    std::vector<std::uint8_t> data(std::size_t{dir.directory_blocks} * kSectorSize);
    // The parent entry; the root's own parent is the root itself (unique id 0).
    put_identifier(data, 0, dir.data_block, kCharDirectory | kCharParent, {}, dir.parent_entry_block,
                   dir.parent_unique_id, fid_length_for(0));
    std::size_t at = fid_length_for(0);
    for (const auto& child : dir.children) {
        put_identifier(data, at, dir.data_block, child->is_directory ? kCharDirectory : 0, child->identifier,
                       child->entry_block, child->unique_id, child->fid_length);
        at += child->fid_length;
    }
    return data;
}

std::vector<std::uint8_t> make_metadata_region(const UdfNode& root, const UdfLayout& layout, const std::string& label,
                                               const UdfTime& build_time)
{
    std::vector<std::uint8_t> region(std::size_t{layout.metadata_region} * kSectorSize);
    auto place = [&region](std::uint32_t block, std::span<const std::uint8_t> bytes) {
        std::memcpy(region.data() + std::size_t{block} * kSectorSize, bytes.data(), bytes.size());
    };
    const auto file_set = make_file_set(label, build_time);
    place(0, file_set[0]);
    place(1, file_set[1]);
    place(root.entry_block, make_file_entry(root, build_time));
    for (const UdfNode* dir : directories_breadth_first(root)) {
        place(dir->data_block, make_directory_data(*dir));
        for (const auto& child : dir->children)
            place(child->entry_block, make_file_entry(*child, build_time));
    }
    return region;
}

} // namespace velmora::udf
