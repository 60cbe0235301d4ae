#include "udf/udf_layout.h"

#include "common/error.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <deque>
#include <set>
#include <system_error>

namespace velmora::udf {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const fs::path& where, const char* why) { throw FileError(where.string(), why); }

UdfTime from_tm(const std::tm& tm, int offset_minutes)
{
    UdfTime t;
    // Timestamps hold years 1 to 9999.
    t.year = std::clamp(tm.tm_year + 1900, 1, 9999);
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = std::min(tm.tm_sec, 59);
    t.offset_minutes = offset_minutes;
    return t;
}

struct Scanner {
    std::set<fs::path> ancestors; // canonical paths of the directories being walked

    void scan_directory(UdfNode& node)
    {
        const fs::path here = node.path();
        std::error_code ec;
        const fs::path canonical = fs::canonical(here, ec);
        if (ec)
            fail(here, "cannot read folder");
        // A symbolic link back up the tree would make the walk endless.
        if (!ancestors.insert(canonical).second)
            fail(here, "folder contains itself through a link");

        node.directory_length = 40; // the parent entry
        std::vector<fs::directory_entry> entries;
        fs::directory_iterator it(here, ec);
        if (ec)
            fail(here, "cannot list folder");
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec)
                fail(here, "cannot list folder");
            entries.push_back(*it);
        }
        if (ec)
            fail(here, "cannot list folder");
        // Byte order of the names, so that the same folder always gives the same image.
        std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
            return a.path().filename().native() < b.path().filename().native();
        });

        for (const fs::directory_entry& entry : entries) {
            auto child = std::make_unique<UdfNode>();
            child->name = entry.path().filename().native();
            child->parent_path = here;
            const fs::path where = child->path();
            // The identifier length of a file identifier record is one byte.
            child->identifier = encode_cs0(child->name, 1024);
            if (child->identifier.size() > 255)
                fail(where, "name too long for UDF");
            child->fid_length = fid_length_for(child->identifier.size());

            // A link would put into the image whatever it points to, a
            // private file outside the folder as well.
            const fs::file_status status = entry.symlink_status(ec);
            if (ec)
                fail(where, "cannot read entry");
            if (fs::is_symlink(status))
                fail(where, "is a symbolic link (an image holds no links)");
            const fs::file_time_type written = entry.last_write_time(ec);
            if (ec)
                fail(where, "cannot read entry");
            // Linux keeps no portable creation time; the last write stands for all three.
            child->created = child->modified = child->accessed = local_time(written);

            if (fs::is_directory(status)) {
                child->is_directory = true;
                ++node.subdir_count;
                ++node.total_subdirs;
                scan_directory(*child);
            } else if (fs::is_regular_file(status)) {
                ++node.file_count;
                ++node.total_files;
                child->real_size = entry.file_size(ec);
                if (ec)
                    fail(where, "cannot read file size");
                child->allocated_size = (child->real_size + kSectorSize - 1) / kSectorSize * kSectorSize;
            } else {
                // Reading a pipe or a device could block for ever or never end.
                fail(where, "not a regular file or folder");
            }
            node.directory_length += child->fid_length;
            ++node.total_entries;
            node.total_entries += child->total_entries;
            node.total_subdirs += child->total_subdirs;
            node.total_files += child->total_files;
            node.allocated_size += child->allocated_size;
            node.children.push_back(std::move(child));
        }
        ancestors.erase(canonical);
    }
};

} // namespace

UdfTime local_time(fs::file_time_type when)
{
    const auto sys = std::chrono::time_point_cast<std::chrono::seconds>(fs::file_time_type::clock::to_sys(when));
    const std::time_t t = std::chrono::system_clock::to_time_t(sys);
    const std::tm* local = std::localtime(&t);
    if (!local)
        return UdfTime{};
    const std::tm tm = *local;
    // The local offset: the broken-down local time read as if it were UTC, minus the instant.
    const std::int64_t as_utc =
        days_from_civil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday)) *
            86400 +
        tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    const auto offset = static_cast<int>((as_utc - static_cast<std::int64_t>(t)) / 60);
    return from_tm(tm, std::clamp(offset, -1440, 1440));
}

UdfTime utc_now()
{
    const std::time_t t = std::time(nullptr);
    const std::tm* utc = std::gmtime(&t);
    return utc ? from_tm(*utc, 0) : UdfTime{};
}

std::unique_ptr<UdfNode> scan_folder(const fs::path& folder)
{
    fs::path clean = folder;
    // One trailing separator is dropped: "disc/" is the folder "disc".
    if (!clean.has_filename() && clean.has_relative_path())
        clean = clean.parent_path();
    std::error_code ec;
    if (!fs::is_directory(clean, ec))
        fail(clean, "not a folder");
    auto root = std::make_unique<UdfNode>();
    root->is_root = true;
    root->is_directory = true;
    root->name = clean.filename().native();
    root->parent_path = clean.has_filename() ? clean.parent_path() : clean;
    root->created = root->modified = root->accessed = local_time(fs::last_write_time(clean, ec));
    Scanner{}.scan_directory(*root);
    return root;
}

std::vector<FileExtent> file_extents(std::uint64_t real_size, std::uint32_t data_block)
{
    std::vector<FileExtent> out;
    const std::uint64_t k = real_size / kMaxExtent + 1;
    for (std::uint64_t i = 0; i < k; ++i) {
        const std::uint64_t left = real_size - i * kMaxExtent;
        out.push_back({static_cast<std::uint32_t>(std::min(kMaxExtent, left)),
                       static_cast<std::uint32_t>(data_block + i * kMaxExtentBlocks)});
    }
    return out;
}

std::vector<const UdfNode*> directories_breadth_first(const UdfNode& root)
{
    std::vector<const UdfNode*> out{&root};
    for (std::size_t i = 0; i < out.size(); ++i)
        for (const auto& child : out[i]->children)
            if (child->is_directory)
                out.push_back(child.get());
    return out;
}

std::vector<const UdfNode*> files_in_data_order(const UdfNode& root)
{
    std::vector<const UdfNode*> out;
    auto assign = [&out](const UdfNode& dir, auto& self) -> void {
        for (const auto& child : dir.children)
            if (!child->is_directory)
                out.push_back(child.get());
        for (const auto& child : dir.children)
            if (child->is_directory)
                self(*child, self);
    };
    assign(root, assign);
    return out;
}

namespace {

void number_children(UdfNode& dir, std::uint64_t& next)
{
    for (auto& child : dir.children)
        child->unique_id = next++;
    for (auto& child : dir.children)
        if (child->is_directory)
            number_children(*child, next);
}

// The largest number of extents that leaves a file entry within its sector:
// 348 bytes with one long_ad, 16 more for each further one.
constexpr std::uint64_t kMaxExtents = (kSectorSize - 348) / 16 + 1;

constexpr std::uint64_t kBlockLimit = 0xFFFFFFFF;

} // namespace

UdfLayout lay_out(UdfNode& root, std::vector<const UdfNode*> data_order)
{
    if (data_order.empty())
        data_order = files_in_data_order(root);
    UdfLayout l;
    l.entry_count = root.total_entries;
    l.directory_count = 1 + root.total_subdirs;

    // Unique identifiers: root 0; 0-15 are kept for the volume's own use, so the
    // rest count from 16: the root's children, then each directory's children
    // before the children of its subdirectories.
    root.unique_id = 0;
    std::uint64_t next = 16;
    for (auto& child : root.children) {
        child->unique_id = next++;
        if (child->is_directory)
            number_children(*child, next);
    }
    l.highest_unique_id = next - 1;

    // Metadata blocks: file set (0), its terminator (1), the root's entry (2);
    // then per directory, breadth first, its identifier records and its children's entries.
    std::uint64_t block = 3;
    root.entry_block = 2;
    root.parent_entry_block = 2;
    for (const UdfNode* d : directories_breadth_first(root)) {
        auto& dir = const_cast<UdfNode&>(*d);
        const std::uint64_t blocks = (dir.directory_length + kSectorSize - 1) / kSectorSize;
        dir.directory_blocks = static_cast<std::uint32_t>(std::min<std::uint64_t>(blocks, kBlockLimit));
        dir.data_block = static_cast<std::uint32_t>(block);
        block += blocks;
        for (auto& child : dir.children) {
            child->entry_block = static_cast<std::uint32_t>(block++);
            if (child->is_directory) {
                child->parent_entry_block = dir.entry_block;
                child->parent_unique_id = dir.unique_id;
            }
        }
        if (block > kBlockLimit / 2)
            throw Error("folder tree too large for a UDF image");
    }
    l.metadata_used = static_cast<std::uint32_t>(block);
    l.metadata_region = metadata_region_for(l.metadata_used);

    // File data right after the metadata region, each file in one run.
    l.data_start = 32 + l.metadata_region;
    std::uint64_t physical = l.data_start;
    for (const UdfNode* f : data_order) {
        if (f->real_size / kMaxExtent + 1 > kMaxExtents)
            fail(f->path(), "file too large for one UDF file entry");
        const_cast<UdfNode*>(f)->data_block = static_cast<std::uint32_t>(std::min(physical, kBlockLimit));
        physical += f->allocated_size / kSectorSize;
        if (physical > kBlockLimit)
            throw Error("folder too large for a UDF image");
    }
    l.data_blocks = physical - l.data_start;

    // An anchor right after the file data: 7-Zip expects one in the sector
    // after the last extent it knows. Then the metadata mirror: its file entry,
    // and its copy of the region at the next multiple of 32 blocks (the
    // alignment unit of the partition map).
    l.data_anchor_sector = static_cast<std::uint32_t>(kPartitionStart + physical);
    const std::uint64_t mirror_entry = physical + 1;
    const std::uint64_t mirror_start = (mirror_entry + 1 + 31) / 32 * 32;
    const std::uint64_t partition_length = mirror_start + l.metadata_region;
    // The second anchor is the last sector, and the image a multiple of 65,536 bytes.
    const std::uint64_t first_free = kPartitionStart + partition_length;
    const std::uint64_t anchor = (first_free + 1 + 31) / 32 * 32 - 1;
    if (anchor > kBlockLimit)
        throw Error("folder too large for a UDF image");
    l.mirror_entry_block = static_cast<std::uint32_t>(mirror_entry);
    l.mirror_start = static_cast<std::uint32_t>(mirror_start);
    l.partition_length = static_cast<std::uint32_t>(partition_length);
    l.anchor_sector = static_cast<std::uint32_t>(anchor);
    l.image_sectors = anchor + 1;
    return l;
}

} // namespace velmora::udf

namespace velmora::udf {

namespace {

void add_to_totals(UdfNode& dir)
{
    dir.directory_length = 40;
    dir.subdir_count = dir.file_count = dir.total_subdirs = dir.total_files = dir.total_entries = 0;
    dir.allocated_size = 0;
    for (auto& child : dir.children) {
        if (child->is_directory) {
            add_to_totals(*child);
            ++dir.subdir_count;
            ++dir.total_subdirs;
        } else {
            ++dir.file_count;
            ++dir.total_files;
        }
        dir.directory_length += child->fid_length;
        ++dir.total_entries;
        dir.total_entries += child->total_entries;
        dir.total_subdirs += child->total_subdirs;
        dir.total_files += child->total_files;
        dir.allocated_size += child->allocated_size;
    }
}

} // namespace

UdfNode* find_node(UdfNode& root, const std::string& relative)
{
    UdfNode* node = &root;
    for (const fs::path& part : fs::path(relative)) {
        UdfNode* next = nullptr;
        for (auto& child : node->children)
            if (child->name == part.native()) {
                next = child.get();
                break;
            }
        if (!next)
            return nullptr;
        node = next;
    }
    return node;
}

std::unique_ptr<UdfNode> planned_tree(const std::vector<std::pair<std::string, bool>>& entries, const UdfTime& time)
{
    auto root = std::make_unique<UdfNode>();
    root->is_root = true;
    root->is_directory = true;
    root->created = root->modified = root->accessed = time;
    for (const auto& [relative, is_directory] : entries) {
        if (relative.empty())
            continue; // the root itself
        const fs::path path(relative);
        UdfNode* parent = path.has_parent_path() ? find_node(*root, path.parent_path().string()) : root.get();
        if (!parent || !parent->is_directory)
            fail(path, "planned before its folder");
        if (find_node(*parent, path.filename().string()))
            continue;
        auto child = std::make_unique<UdfNode>();
        child->name = path.filename().native();
        child->parent_path = parent->path();
        child->is_directory = is_directory;
        child->identifier = encode_cs0(child->name, 1024);
        child->fid_length = fid_length_for(child->identifier.size());
        child->created = child->modified = child->accessed = time;
        // Byte order of the names, as a listing is sorted.
        auto at = std::find_if(parent->children.begin(), parent->children.end(),
                               [&](const auto& c) { return c->name > child->name; });
        parent->children.insert(at, std::move(child));
    }
    add_to_totals(*root);
    return root;
}

void set_file_size(UdfNode& root, const std::string& relative, std::uint64_t size)
{
    UdfNode* node = find_node(root, relative);
    if (!node || node->is_directory)
        fail(relative, "not a planned file");
    node->real_size = size;
    node->allocated_size = (size + kSectorSize - 1) / kSectorSize * kSectorSize;
    add_to_totals(root);
}

} // namespace velmora::udf
