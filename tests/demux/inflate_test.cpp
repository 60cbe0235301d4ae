#include "demux/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velmora {
namespace {

using Bytes = std::vector<uint8_t>;

// zlib's own stream of `input` at a level and with a strategy.
Bytes deflated(const Bytes& input, int level, int strategy)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
    Bytes out(deflateBound(&z, uLong(input.size())));
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = uInt(input.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The same bytes from every kind of block: stored (level 0, and what does
// not compress), fixed and dynamic codes, runs whose copy overlaps itself,
// copies from the whole 32 KiB window.
TEST(Inflate, GivesBackWhatZlibCompressed)
{
    uint32_t seed = 12345;
    const auto random = [&seed] { return uint8_t((seed = seed * 1103515245 + 12345) >> 16); };
    Bytes noise(100000), text, runs, far;
    for (uint8_t& b : noise)
        b = random();
    static const char* const kWords[] = {"disc ", "title ", "clip ", "stream ", "Velmora ", "segment\n"};
    while (text.size() < 200000) {
        const std::string w = kWords[random() % 6];
        text.insert(text.end(), w.begin(), w.end());
    }
    runs.assign(70000, 'a');
    runs.insert(runs.end(), 300, 'b');
    for (int k = 0; k < 3; ++k)
        far.insert(far.end(), noise.begin(), noise.begin() + 32000);
    struct Case {
        const char* name;
        const Bytes* input;
    };
    const Bytes empty;
    const Case inputs[] = {{"empty", &empty}, {"noise", &noise}, {"text", &text}, {"runs", &runs}, {"far", &far}};
    for (const Case& c : inputs)
        for (int level : {0, 1, 6, 9})
            for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE}) {
                SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(level) + " strategy " +
                             std::to_string(strategy));
                const Bytes z = deflated(*c.input, level, strategy);
                const auto back = zlib_inflate(z.data(), z.size(), c.input->size() + 1);
                ASSERT_TRUE(back);
                EXPECT_EQ(*back, *c.input);
            }
}

// A stream cut short, with a byte changed, with a wrong check sum or a
// preset dictionary, or longer than the limit gives nothing, and never
// reads or writes out of bounds (the sanitizer builds run this too).
TEST(Inflate, RefusesWhatIsNotAWholeSoundStream)
{
    Bytes text;
    for (int k = 0; k < 400; ++k) {
        const std::string line = "presentation graphics segment " + std::to_string(k * 7919 % 1000) + "\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    const Bytes z = deflated(text, 9, Z_DEFAULT_STRATEGY);
    ASSERT_TRUE(zlib_inflate(z.data(), z.size(), text.size()));
    EXPECT_FALSE(zlib_inflate(z.data(), z.size(), text.size() - 1));
    for (size_t cut = 0; cut < z.size(); ++cut)
        EXPECT_FALSE(zlib_inflate(z.data(), cut, text.size())) << cut;
    Bytes bad = z;
    bad.back() ^= 1; // Adler-32
    EXPECT_FALSE(zlib_inflate(bad.data(), bad.size(), text.size()));
    bad = z;
    bad[1] |= 0x20; // FDICT
    EXPECT_FALSE(zlib_inflate(bad.data(), bad.size(), text.size()));
    bad = z;
    bad[0] = 0x79; // not deflate
    EXPECT_FALSE(zlib_inflate(bad.data(), bad.size(), text.size()));
    // Any changed byte: refused or, rarely, some other bytes; never a fault.
    for (size_t at = 2; at < z.size(); ++at)
        for (uint8_t flip : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
            bad = z;
            bad[at] ^= flip;
            if (const auto out = zlib_inflate(bad.data(), bad.size(), text.size())) {
                EXPECT_LE(out->size(), text.size());
            }
        }
}

} // namespace
} // namespace velmora
