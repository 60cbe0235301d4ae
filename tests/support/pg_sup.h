#pragma once
// Presentation-graphics display sets written as a .sup file: each segment
// behind a record header of "PG", a 32-bit PTS and a 32-bit DTS (90 kHz).

#include "author/dvb_subtitles/pg_display_set.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

namespace velmora::test {

inline void append_sup(std::vector<uint8_t>& out, const pg::DisplaySet& set, uint32_t pts)
{
    for (const std::vector<uint8_t>& s : pg::build_segments(set)) {
        out.insert(out.end(),
                   {'P', 'G', uint8_t(pts >> 24), uint8_t(pts >> 16), uint8_t(pts >> 8), uint8_t(pts), 0, 0, 0, 0});
        out.insert(out.end(), s.begin(), s.end());
    }
}

inline bool write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// A PG run-length decoder: the bitmap of an object's coded lines.
inline std::vector<uint8_t> run_length_decode(const std::vector<uint8_t>& coded, int width, int height)
{
    std::vector<uint8_t> pixels;
    size_t i = 0;
    for (int y = 0; y < height && i < coded.size(); ++y) {
        std::vector<uint8_t> line;
        while (i < coded.size()) {
            const uint8_t b = coded[i++];
            if (b != 0) {
                line.push_back(b);
                continue;
            }
            const uint8_t f = coded[i++];
            if (f == 0)
                break;
            size_t n = f & 0x3F;
            if (f & 0x40)
                n = (n << 8) | coded[i++];
            const uint8_t colour = (f & 0x80) ? coded[i++] : 0;
            line.insert(line.end(), n, colour);
        }
        line.resize(size_t(width), 0xEE); // a wrong length shows as 0xEE
        pixels.insert(pixels.end(), line.begin(), line.end());
    }
    pixels.resize(size_t(width) * size_t(height), 0xEE);
    return pixels;
}

} // namespace velmora::test
