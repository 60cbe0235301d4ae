#include "udf/udf_files.h"
#include "udf/udf_layout.h"
#include "support/temp_folder.h"
#include "udf/udf_test_tree.h"

#include "common/error.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace velmora::udf;
using velmora::test::TempFolder;
using velmora::udf::test_tree::write_file;

namespace {

const UdfNode& child(const UdfNode& dir, const std::string& name)
{
    for (const auto& c : dir.children)
        if (c->name == name)
            return *c;
    throw std::runtime_error("no child " + name);
}

} // namespace

TEST(UdfLayout, OneTitleTree)
{
    TempFolder tmp;
    test_tree::make_one_title_tree(tmp.path());
    auto root = scan_folder(tmp.path());
    const UdfLayout l = lay_out(*root);
    EXPECT_EQ(l.directory_count, 15u);
    EXPECT_EQ(l.entry_count, 23u);
    EXPECT_EQ(l.metadata_used, 41u);
    EXPECT_EQ(l.metadata_region, 64u);
    EXPECT_EQ(l.data_start, 96u); // sector 384
    EXPECT_EQ(l.highest_unique_id, 38u);

    const UdfNode& bdmv = child(*root, "BDMV");
    const UdfNode& cert = child(*root, "CERTIFICATE");
    EXPECT_EQ(root->data_block, 3u);
    EXPECT_EQ(bdmv.entry_block, 4u);
    EXPECT_EQ(cert.entry_block, 5u);
    EXPECT_EQ(bdmv.data_block, 6u);
    EXPECT_EQ(bdmv.parent_entry_block, 2u);
    // BDMV, then everything below it (its own children first), then CERTIFICATE.
    EXPECT_EQ(bdmv.unique_id, 16u);
    EXPECT_EQ(bdmv.children.front()->name, "AUXDATA");
    EXPECT_EQ(bdmv.children.front()->unique_id, 17u);
    EXPECT_EQ(child(bdmv, "index.bdmv").unique_id, 16u + bdmv.children.size());
    EXPECT_EQ(cert.unique_id, 17u + bdmv.total_entries);

    // The root's own files come first in the data; the stream file's record is 52 bytes.
    const auto files = files_in_data_order(*root);
    EXPECT_EQ(files.front()->data_block, 96u);
    const UdfNode& stream = child(child(bdmv, "STREAM"), "00000.m2ts");
    EXPECT_EQ(stream.fid_length, 52u);
    // Data blocks add up to S and the partition ends after the mirror copy.
    std::uint64_t blocks = 0;
    for (const UdfNode* f : files)
        blocks += f->allocated_size / 2048;
    EXPECT_EQ(l.data_blocks, blocks);
    EXPECT_EQ(l.mirror_entry_block, l.data_start + l.data_blocks + 1);
    EXPECT_EQ(l.mirror_start % 32, 0u);
    EXPECT_EQ(l.partition_length, l.mirror_start + l.metadata_region);
    EXPECT_EQ(l.image_sectors % 32, 0u);
    EXPECT_EQ(l.anchor_sector + 1, l.image_sectors);
    EXPECT_GE(l.anchor_sector, 288 + l.partition_length);
}

TEST(UdfLayout, MetadataRegionIsTheNextMultipleOf32AboveUsed)
{
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {{4, 32}, {31, 32}, {32, 64}, {41, 64}, {63, 64}, {64, 96}};
    for (auto [used, region] : cases)
        EXPECT_EQ(metadata_region_for(used), region) << used;

    // A real tree with U = 64: one subfolder and 29 files in each of the two folders.
    TempFolder tmp;
    for (int i = 0; i < 29; ++i) {
        // The letters as chars: "f" + a temporary string makes GCC 12 at -O3 warn falsely (-Wrestrict).
        write_file(tmp.path() / ('f' + std::to_string(i)), 1);
        write_file(tmp.path() / "sub" / ('g' + std::to_string(i)), 1);
    }
    auto root = scan_folder(tmp.path());
    const UdfLayout l = lay_out(*root);
    EXPECT_EQ(l.metadata_used, 64u);
    EXPECT_EQ(l.metadata_region, 96u);
    EXPECT_EQ(l.data_start, 128u);
}

TEST(UdfLayout, DirectoryLargerThanOneBlockTakesMore)
{
    TempFolder tmp;
    for (int i = 0; i < 60; ++i)
        write_file(tmp.path() / ("file" + std::to_string(100 + i) + ".bin"), 10); // 52-byte records
    write_file(tmp.path() / "zz" / "last", 3);
    auto root = scan_folder(tmp.path());
    const UdfLayout l = lay_out(*root);
    EXPECT_EQ(root->directory_length, 40u + 60 * 52 + 44);
    EXPECT_EQ(root->directory_blocks, 2u);
    EXPECT_EQ(root->children.front()->entry_block, 5u); // after data blocks 3 and 4
    EXPECT_EQ(l.metadata_used, 3u + 2 + 61 + 1 + 1);

    const auto data = make_directory_data(*root);
    ASSERT_EQ(data.size(), 4096u);
    // Walk the records: each one is tagged with the block it starts in, and
    // the last one points at "zz".
    std::size_t at = 0;
    int records = 0;
    while (at < root->directory_length) {
        const std::span<const std::uint8_t> r(data.data() + at, data.size() - at);
        EXPECT_EQ(get_u16(r, 0), 257);
        EXPECT_EQ(get_u32(r, 12), 3u + at / 2048);
        EXPECT_EQ(get_u16(r, 8), crc_ccitt(r.subspan(16, get_u16(r, 10))));
        at += (38 + r[19] + 3) / 4 * 4;
        ++records;
    }
    EXPECT_EQ(records, 62);
    EXPECT_EQ(at, root->directory_length);
}

TEST(UdfFileEntry, AllocationDescriptorsBySize)
{
    struct Case {
        std::uint64_t size;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> extents; // length, block offset
        std::uint64_t blocks;
    };
    const Case cases[] = {
        {0, {{0, 0}}, 0},
        {2049, {{2049, 0}}, 2},
        {0x3FFFF800, {{0x3FFFF800, 0}, {0, 0x7FFFF}}, 0x7FFFF},
        {0x80000000, {{0x3FFFF800, 0}, {0x3FFFF800, 0x7FFFF}, {0x1000, 0xFFFFE}}, 0x100000},
    };
    // Real (sparse) files, so the scan, the layout and the entries all see them.
    TempFolder tmp;
    auto name = [&cases](const Case& c) { return "s" + std::to_string(&c - cases); }; // listing order
    for (const Case& c : cases) {
        const auto p = tmp.path() / name(c);
        write_file(p, 0);
        ASSERT_EQ(truncate(p.c_str(), static_cast<off_t>(c.size)), 0);
    }
    auto root = scan_folder(tmp.path());
    lay_out(*root);
    const UdfTime when{};
    std::uint32_t expected_block = 32 + 32;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const UdfNode& n = child(*root, name(c));
        EXPECT_EQ(n.data_block, expected_block); // an empty file takes no block: the next starts there
        expected_block += static_cast<std::uint32_t>(c.blocks);
        const Sector fe = make_file_entry(n, when);
        EXPECT_EQ(get_u16(fe, 0), 266);
        EXPECT_EQ(get_u16(fe, 10), 332 + 16 * c.extents.size());
        EXPECT_EQ(get_u16(fe, 8), crc_ccitt(std::span(fe).subspan(16, get_u16(fe, 10))));
        EXPECT_EQ(get_u64(fe, 56), c.size);
        EXPECT_EQ(get_u64(fe, 72), c.blocks);
        EXPECT_EQ(get_u32(fe, 212), 16 * c.extents.size());
        for (std::size_t i = 0; i < c.extents.size(); ++i) {
            EXPECT_EQ(get_u32(fe, 348 + 16 * i), c.extents[i].first);
            EXPECT_EQ(get_u32(fe, 352 + 16 * i), n.data_block + c.extents[i].second);
            EXPECT_EQ(get_u16(fe, 356 + 16 * i), 0); // physical partition
        }
        EXPECT_EQ(get_u16(fe, 16 + 18), 0x0231);
        // Extended attributes: header tag at the entry's block, fixed checksums.
        EXPECT_EQ(get_u16(fe, 216), 262);
        EXPECT_EQ(get_u32(fe, 216 + 12), n.entry_block);
        EXPECT_EQ(get_u16(fe, 216 + 72), 0x05B0);
        EXPECT_EQ(get_u16(fe, 216 + 124), 0x0598);
    }
}

TEST(UdfFileEntry, DirectoriesAndMetadataFile)
{
    TempFolder tmp;
    std::filesystem::create_directories(tmp.path() / "a" / "empty");
    auto root = scan_folder(tmp.path());
    const UdfLayout l = lay_out(*root);
    const UdfNode& a = child(*root, "a");
    const UdfNode& empty = child(a, "empty");
    const UdfTime when{2025, 1, 2, 3, 4, 5, 0};

    const Sector fe = make_file_entry(empty, when);
    EXPECT_EQ(get_u16(fe, 10), 340);
    EXPECT_EQ(get_u16(fe, 48), 1); // link count
    EXPECT_EQ(get_u64(fe, 56), 40u);
    EXPECT_EQ(get_u32(fe, 348), 40u);
    EXPECT_EQ(get_u32(fe, 352), empty.data_block);
    EXPECT_EQ(get_u16(fe, 16 + 18), 0x0230);
    EXPECT_EQ(get_u16(make_file_entry(a, when), 48), 2);

    // The root's parent entry points at the root itself with unique id 0.
    const auto data = make_directory_data(*root);
    EXPECT_EQ(data[18], 0x0A);
    EXPECT_EQ(get_u32(data, 24), 2u);
    EXPECT_EQ(get_u16(data, 28), 1);
    EXPECT_EQ(get_u32(data, 32), 0u);
    // A subdirectory's parent entry names its parent's entry and unique id.
    const auto sub = make_directory_data(a);
    EXPECT_EQ(get_u32(sub, 24), a.parent_entry_block);
    EXPECT_EQ(get_u32(sub, 32), 0u);
    const auto deeper = make_directory_data(empty);
    EXPECT_EQ(get_u32(deeper, 24), a.entry_block);
    EXPECT_EQ(get_u32(deeper, 32), a.unique_id);

    const Sector meta = make_metadata_file_entry(false, l.metadata_region, 32, 0, when);
    const Sector mirror = make_metadata_file_entry(true, l.metadata_region, l.mirror_start, l.mirror_entry_block, when);
    EXPECT_EQ(meta[16 + 11], 250);
    EXPECT_EQ(mirror[16 + 11], 251);
    EXPECT_EQ(get_u16(meta, 10), 208);
    EXPECT_EQ(get_u32(meta, 216), l.metadata_region * 2048);
    EXPECT_EQ(get_u32(meta, 220), 32u);
    EXPECT_EQ(get_u32(mirror, 220), l.mirror_start);
    EXPECT_EQ(get_u32(mirror, 12), l.mirror_entry_block);
}

TEST(UdfScan, RefusesWhatCannotBeImaged)
{
    TempFolder tmp;
    EXPECT_THROW(scan_folder(tmp.path() / "missing"), velmora::Error);
    // A name of 255 bytes does not fit the one-byte identifier length with its compression byte.
    write_file(tmp.path() / "long" / std::string(255, 'n'), 1);
    EXPECT_THROW(scan_folder(tmp.path() / "long"), velmora::Error);
    // A pipe could block the copy for ever; a link back up the tree would never end.
    std::filesystem::create_directories(tmp.path() / "fifo");
    ASSERT_EQ(mkfifo((tmp.path() / "fifo" / "p").c_str(), 0600), 0);
    EXPECT_THROW(scan_folder(tmp.path() / "fifo"), velmora::Error);
    std::filesystem::create_directories(tmp.path() / "loop" / "x");
    std::filesystem::create_directory_symlink(tmp.path() / "loop", tmp.path() / "loop" / "x" / "up");
    try {
        scan_folder(tmp.path() / "loop");
        ADD_FAILURE() << "no error";
    } catch (const velmora::Error& e) {
        EXPECT_NE(std::string(e.what()).find("x/up"), std::string::npos) << e.what();
    }
    // A trailing separator names the same folder.
    write_file(tmp.path() / "ok" / "f", 5);
    EXPECT_EQ(scan_folder(tmp.path() / "ok/")->name, "ok");
}
