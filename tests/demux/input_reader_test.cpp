#include "common/error.h"
#include "demux/block_reader.h"
#include "demux/input_reader.h"
#include "support/ts_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <unistd.h>

using namespace velmora;
using namespace velmora::testing;

namespace {

Bytes numbered(size_t size)
{
    Bytes data(size);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t((i * 2654435761u) >> 13);
    return data;
}

} // namespace

// Memory gives its bytes in place; a view or read past the end gives
// nothing, or what is left.
TEST(InputReaderTest, MemoryViewsAndReads)
{
    const Bytes data = numbered(1000);
    const auto input = memory_reader(data);
    EXPECT_EQ(input->size(), 1000u);
    const uint8_t* all = input->view(0, 1000);
    ASSERT_NE(all, nullptr);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), all));
    EXPECT_EQ(input->view(990, 10), all + 990);
    EXPECT_EQ(input->view(990, 11), nullptr);
    EXPECT_EQ(input->view(2000, 1), nullptr);
    Bytes back(50);
    EXPECT_EQ(input->read(980, back.data(), 50), 20u);
    EXPECT_TRUE(std::equal(data.begin() + 980, data.end(), back.begin()));
    EXPECT_EQ(input->read(1000, back.data(), 50), 0u);
    EXPECT_EQ(memory_reader({})->view(0, 1), nullptr);
}

// Blocks of any size (here 64 bytes) read as the bytes are, across blocks
// and at the end, and from wherever the reader is sent.
TEST(BlockReaderTest, ReadsAcrossBlocksAndFromASeek)
{
    const Bytes data = numbered(999);
    const auto input = memory_reader(data);
    BlockReader r(*input, 64);
    Bytes back(1200);
    EXPECT_EQ(r.read(back.data(), 0, 1), 1);
    EXPECT_EQ(r.position() - r.buffered(), 1);
    EXPECT_EQ(r.read(back.data(), 1, 1199), 998); // a short read at the end
    back.resize(999);
    EXPECT_EQ(back, data);
    EXPECT_EQ(r.read(back.data(), 0, 10), 0);
    r.seek(500);
    EXPECT_EQ(r.buffered(), 0); // nothing is held after a seek
    EXPECT_EQ(r.read(back.data(), 0, 3), 3);
    EXPECT_TRUE(std::equal(data.begin() + 500, data.begin() + 503, back.begin()));
    const uint8_t* p = r.peek(61);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p, data.data() + 503, 61), 0);
    EXPECT_EQ(r.peek(62), nullptr); // past the block
}

// A file is read as views into its page cache, a window at a time: the
// bytes, and the position the demultiplexers seek from, are those of reading
// it, across windows, at the end, and after a seek; also when the reader
// turns to copies in the middle of a block.
TEST(BlockReaderTest, ReadsAFileOfSeveralWindowsAsItIs)
{
    const Bytes data = numbered((size_t(70) << 20) + 1234);
    const auto path = write_temp("windows.bin", data);
    for (const bool to_copies : {true, false}) {
        SCOPED_TRACE(to_copies ? "turning to copies" : "views");
        const auto input = open_file_reader(path.string());
        BlockReader r(*input);
        Bytes back(data.size());
        size_t at = 0;
        bool copying = false;
        // Blocks by peek and skip, odd pieces by read.
        while (at < data.size()) {
            if (to_copies && !copying && at >= (size_t(40) << 20)) {
                r.read_by_copy(); // in the middle of a block of the second window
                copying = true;
            }
            if (const uint8_t* p = r.peek(188)) {
                std::memcpy(back.data() + at, p, 188);
                r.skip(188);
                at += 188;
            } else {
                const int n = r.read(back.data(), int(at), 1000);
                ASSERT_GT(n, 0);
                at += size_t(n);
            }
            ASSERT_EQ(r.position() - r.buffered(), int64_t(at));
        }
        EXPECT_EQ(back, data);
        EXPECT_EQ(r.read(back.data(), 0, 10), 0);
    }
    const auto input = open_file_reader(path.string());
    BlockReader r(*input);
    r.seek(int64_t(data.size()) - 100000);
    Bytes tail(100000);
    EXPECT_EQ(r.read(tail.data(), 0, 100000), 100000);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), data.end() - 100000));

    // A file that grows while it is read (a recording still being made) is
    // read on to its new end.
    {
        std::ofstream more(path, std::ios::binary | std::ios::app);
        more.write(reinterpret_cast<const char*>(data.data()), 5000);
    }
    Bytes grown(6000);
    EXPECT_EQ(r.read(grown.data(), 0, 6000), 5000);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 5000, grown.begin()));
}

// Views of a file by copy (a reader beside others maps nothing) give the
// same bytes as its windows, small ones one after another, large ones, and
// views that reach back before the last.
TEST(InputReaderTest, AFileViewedByCopyGivesItsBytes)
{
    const Bytes data = numbered((size_t(3) << 20) + 77);
    const auto path = write_temp("copies.bin", data);
    for (const bool by_copy : {false, true}) {
        SCOPED_TRACE(by_copy ? "copies" : "windows");
        const auto input = open_file_reader(path.string());
        if (by_copy)
            input->read_by_copy();
        EXPECT_EQ(input->size(), data.size());
        const struct {
            uint64_t offset;
            size_t count;
        } views[] = {
            {0, 12}, {12, 12}, {5000, 100}, {100, 300000}, {1 << 20, size_t(2) << 20}, {7, 1}, {data.size() - 12, 12}};
        for (const auto& v : views) {
            const uint8_t* p = input->view(v.offset, v.count);
            ASSERT_NE(p, nullptr) << v.offset;
            EXPECT_EQ(std::memcmp(p, data.data() + v.offset, v.count), 0) << v.offset;
        }
        EXPECT_EQ(input->view(data.size() - 12, 13), nullptr);
        Bytes back(100);
        EXPECT_EQ(input->read(data.size() - 40, back.data(), 100), 40u);
        EXPECT_TRUE(std::equal(data.end() - 40, data.end(), back.begin()));
    }
    EXPECT_THROW(open_file_reader(path.string() + ".none"), Error);
}

// A file cut short while it is read (another program truncating it) would
// kill the process through its mapping: the bytes it lost read as zeros, and
// the next block raises the reason; in the file's last block too, where the
// next read finds the new end.
TEST(BlockReaderTest, AFileCutShortUnderTheReaderIsAnErrorNotACrash)
{
    for (const size_t size : {size_t(1) << 20, size_t(kDefaultBlockSize)}) {
        SCOPED_TRACE(size);
        const Bytes data(size, 0x47);
        const auto path = write_temp("cut_short.bin", data);
        const auto input = open_file_reader(path.string());
        BlockReader r(*input);
        Bytes back(static_cast<size_t>(kDefaultBlockSize));
        ASSERT_EQ(r.read(back.data(), 0, 100), 100);
        ASSERT_EQ(::truncate(path.c_str(), 4096), 0);
        ASSERT_EQ(r.read(back.data(), 100, kDefaultBlockSize - 100), kDefaultBlockSize - 100);
        EXPECT_EQ(back[4095], 0x47);
        EXPECT_EQ(back[8192], 0);
        try {
            r.read(back.data(), 0, 1);
            FAIL() << "read on";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), kInputChangedText);
        }
    }
}
