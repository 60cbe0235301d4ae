/*
 * Picks the frame size and the palette out of the text line by line, ignoring lines it does not
 * know. A missing size, or one outside 1 to 4096, leaves the struct's defaults, while a missing
 * palette fails the whole parse.
 */
#include "demux/vobsub_idx.h"

#include <cstdio>
#include <string>

namespace velmora {

std::optional<VobSubIdx> parse_vobsub_idx(const std::vector<uint8_t>& codec_private)
{
    const std::string text(codec_private.begin(), codec_private.end());
    VobSubIdx idx;
    bool have_palette = false;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        int w = 0, h = 0;
        if (std::sscanf(line.c_str(), "size: %dx%d", &w, &h) == 2 && w > 0 && h > 0 && w <= 4096 && h <= 4096) {
            idx.width = w;
            idx.height = h;
        } else if (line.rfind("palette:", 0) == 0) {
            size_t p = 8, count = 0;
            while (count < 16) {
                while (p < line.size() && (line[p] == ' ' || line[p] == ','))
                    ++p;
                unsigned rgb = 0;
                int used = 0;
                // Exactly six characters must be consumed, so "fff," ends the list early.
                if (p >= line.size() || std::sscanf(line.c_str() + p, "%6x%n", &rgb, &used) != 1 || used != 6)
                    break;
                idx.palette[count++] = rgb;
                p += size_t(used);
            }
            // The last palette line decides: a short one after a full one makes the parse fail.
            have_palette = count == 16;
        }
    }
    if (!have_palette)
        return std::nullopt;
    return idx;
}

} // namespace velmora
