// Matroska attachments: the fonts an ASS track names, which the file carries.

#include "demux/mkv_demuxer.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace velmora {

namespace {

// A font is larger than a few bytes and far smaller than this (a CJK face
// is some tens of MB); the file's fonts together stay below the total.
constexpr size_t kMaxFontBytes = size_t(64) << 20;
constexpr size_t kMaxFontsBytes = size_t(256) << 20;
constexpr size_t kMaxName = 1024;

bool ends_with(std::string_view s, std::string_view end)
{
    return s.size() >= end.size() && std::equal(end.rbegin(), end.rend(), s.rbegin(), [](char a, char b) {
               return a == (b >= 'A' && b <= 'Z' ? char(b - 'A' + 'a') : b);
           });
}

// Fonts by their MIME type (those muxers write for TrueType, OpenType and
// collections), or by their name where the type says nothing.
bool is_font(std::string_view mime, std::string_view name)
{
    constexpr std::string_view kFontTypes[] = {"application/x-truetype-font",
                                               "application/x-font-ttf",
                                               "application/x-font-otf",
                                               "application/vnd.ms-opentype",
                                               "application/font-sfnt",
                                               "font/ttf",
                                               "font/otf",
                                               "font/sfnt",
                                               "font/collection"};
    if (std::find(std::begin(kFontTypes), std::end(kFontTypes), mime) != std::end(kFontTypes))
        return true;
    return ends_with(name, ".ttf") || ends_with(name, ".otf") || ends_with(name, ".ttc");
}

std::string text_of(const std::vector<uint8_t>& d) { return std::string(d.begin(), std::find(d.begin(), d.end(), 0)); }

} // namespace

void MkvDemuxer::read_attachments(const EbmlElement& attachments)
{
    size_t total = 0;
    for (const textsub::FontAttachment& f : fonts)
        total += f.bytes.size();
    for (const EbmlElement& file : children(attachments)) {
        if (file.id != ebml::kAttachedFile)
            continue;
        std::string name, mime;
        std::optional<EbmlElement> data;
        for (const EbmlElement& f : children(file)) {
            if (f.id == ebml::kFileName)
                name = text_of(read_data(f, kMaxName));
            else if (f.id == ebml::kFileMimeType)
                mime = text_of(read_data(f, kMaxName));
            else if (f.id == ebml::kFileData)
                data = f;
        }
        if (!data || !is_font(mime, name))
            continue;
        if (data->size > kMaxFontBytes || total + data->size > kMaxFontsBytes) {
            notices.push_back("the attached font \"" + name + "\" is larger than fonts are (" +
                              std::to_string(data->size) + " bytes): not used");
            continue;
        }
        textsub::FontAttachment font;
        font.name = name;
        font.bytes = read_data(*data, kMaxFontBytes);
        total += font.bytes.size();
        fonts.push_back(std::move(font));
    }
}

} // namespace velmora
