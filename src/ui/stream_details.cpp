/*
 * Builds a comma-separated text from a stream's entry. The language is dug out of the raw
 * descriptor bytes and starts the text; the coded attributes are then looked up in tables and
 * appended in a fixed order. A value with no table entry leaves no gap or stray comma.
 */
#include "ui/stream_details.h"

#include "demux/demuxer.h"

#include <algorithm>

namespace velmora::ui {
namespace {

constexpr uint8_t kLanguageDescriptor = 0x0A; // ISO_639_language_descriptor
constexpr size_t kEsHeader = 5;

struct CodeText {
    int code;
    const char* text;
};

constexpr CodeText kPresentations[] = {
    {audio_presentation::mono, "mono"},
    {audio_presentation::stereo, "stereo"},
    {audio_presentation::multi_channel, "multi-channel"},
};
constexpr CodeText kSamplingRates[] = {
    {sampling_frequency::f48k, "48 kHz"}, {sampling_frequency::f96k, "96 kHz"}, {sampling_frequency::f192k, "192 kHz"}};

void append(std::string& out, const char* text)
{
    if (text)
        out += (out.empty() ? "" : ", ") + std::string(text);
}

template <size_t N>
void append(std::string& out, const CodeText (&table)[N], int code)
{
    for (const CodeText& row : table)
        if (row.code == code) {
            out += (out.empty() ? "" : ", ") + std::string(row.text);
            return;
        }
}

bool printable(uint8_t c) { return c >= 0x20 && c < 0x7F; }

} // namespace

std::string stream_language(const EsEntry& entry)
{
    const std::vector<uint8_t>& b = entry.es_bytes;
    // The descriptors end where the declared length says or where the bytes run out, whichever
    // comes first, so an overlong length cannot cause a read past the vector.
    const size_t end = std::min(b.size(), kEsHeader + static_cast<size_t>(entry.es_info_length()));
    for (size_t i = kEsHeader; i + 2 <= end;) {
        const uint8_t tag = b[i];
        const size_t length = b[i + 1];
        // A descriptor running past the end stops the walk, as no later position can be trusted to
        // start one.
        if (i + 2 + length > end)
            break;
        // With the bytes 0A 04 64 65 75 00 at i = 5, length is 4 and bytes 7 to 9 give "deu". A
        // descriptor that is too short or unprintable is stepped over.
        if (tag == kLanguageDescriptor && length >= 3 && printable(b[i + 2]) && printable(b[i + 3]) &&
            printable(b[i + 4]))
            return std::string(b.begin() + static_cast<std::ptrdiff_t>(i + 2),
                               b.begin() + static_cast<std::ptrdiff_t>(i + 5));
        i += 2 + length;
    }
    return {};
}

std::string stream_details(const EsEntry& entry)
{
    std::string out = stream_language(entry);
    append(out, video_code_name(kVideoFormatNames, entry.video_format));
    // The null check comes first because a std::string cannot be built from a null pointer.
    if (const char* rate = video_code_name(kFrameRateNames, entry.frame_rate))
        append(out, (std::string(rate) + " fps").c_str());
    append(out, video_code_name(kAspectRatioNames, entry.aspect_ratio));
    append(out, kPresentations, entry.audio_presentation);
    append(out, kSamplingRates, entry.sampling_frequency);
    return out;
}

std::vector<std::string> catalogue_details(const InputCatalogue& catalogue, Demuxer* input)
{
    std::vector<std::string> details;
    for (const StreamInfo& stream : catalogue.streams) {
        const EsEntry* entry = input ? input->find_stream(stream.pid) : nullptr;
        // A stream without an entry still gets an empty text, keeping indexes in step with
        // catalogue.streams.
        details.push_back(entry ? stream_details(*entry) : std::string());
    }
    return details;
}

} // namespace velmora::ui
