#pragma once
// Expected file contents for the byte-exact tests of the Blu-ray files.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::testing {

// Bytes from hex text such as "0B 77 00"; blanks and line breaks between
// the pairs are skipped.
inline std::vector<uint8_t> hex(std::string_view h)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < h.size();) {
        if (h[i] == ' ' || h[i] == '\n') {
            ++i;
            continue;
        }
        out.push_back(uint8_t(std::stoul(std::string(h.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return out;
}

// An expected file: zeros, with fields laid in at their offsets.
struct Layout {
    std::vector<uint8_t> bytes;
    explicit Layout(size_t size) : bytes(size, 0x00) {}
    void hex(size_t at, std::string_view h)
    {
        for (uint8_t b : testing::hex(h))
            bytes.at(at++) = b;
    }
    void text(size_t at, std::string_view s)
    {
        for (char c : s)
            bytes.at(at++) = uint8_t(c);
    }
    void be(size_t at, uint32_t v, int size)
    {
        for (int i = 0; i < size; ++i)
            bytes.at(at + size_t(i)) = uint8_t(v >> (8 * (size - 1 - i)));
    }
};

} // namespace velmora::testing
