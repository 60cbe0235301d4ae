// MPEG-2 video sequence headers and sequence extensions (ISO/IEC 13818-2 6.2.2).

#include "demux/es_parsers.h"

#include "common/error.h"
#include "common/stream_type.h"
#include "demux/es_parser_parts.h"

namespace velmora {

namespace {

// The data starts after the start code, so bit 0 is the first bit of the horizontal size and the
// offsets below count from there.
constexpr SyncPattern mpeg2_sequence_sync{{0x00, 0x00, 0x01, 0xB3}, {0xFF, 0xFF, 0xFF, 0xFF}, 4, 4};
// extension_start_code followed by extension_start_code_identifier 1; the
// data starts with the identifier byte.
constexpr SyncPattern mpeg2_extension_sync{{0x00, 0x00, 0x01, 0xB5, 0x10}, {0xFF, 0xFF, 0xFF, 0xFF, 0xF0}, 5, 4};

// Being noreturn, it lets the overrides below end without a return value.
[[noreturn]] void not_implemented() { throw Error("The method or operation is not implemented."); }

} // namespace

ExtensionBlock::ExtensionBlock(const uint8_t* payload, size_t length, size_t start)
    : EsParser(payload, length, start, mpeg2_extension_sync)
{
}

// The base class would answer 0 here. These overrides throw instead, so the block must not be
// passed to apply_video; Mpeg2VideoParser asks it for is_valid and bits_at.
int ExtensionBlock::video_format_code() const { not_implemented(); }
int ExtensionBlock::frame_rate_code() const { not_implemented(); }
int ExtensionBlock::aspect_code() const { not_implemented(); }
int ExtensionBlock::sampling_code() const { not_implemented(); }
int ExtensionBlock::presentation_code() const { not_implemented(); }
std::vector<uint8_t> ExtensionBlock::make_descriptor() const { not_implemented(); }

// ---- Mpeg2VideoParser ----

Mpeg2VideoParser::Mpeg2VideoParser(const uint8_t* payload, size_t length, size_t start)
    : EsParser(payload, length, start, mpeg2_sequence_sync), extension(payload, length, start)
{
}

// The identifier (4 bits) and the profile and level (8 bits) come first, hence bit 12. Without an
// extension, or with one cut off before that bit, the video counts as interlaced.
bool Mpeg2VideoParser::progressive() const
{
    // progressive_sequence of the sequence extension
    return extension.is_valid() && extension.bits_at(12, 1) != 0;
}

int Mpeg2VideoParser::video_format_code() const
{
    // 32 bits cover both sizes (12 + 12), the aspect code (4) and the rate code (4).
    if (!has_bits(0, 32))
        return 0;
    switch (vertical_size()) {
    case 1080:
    // 1088 is 1080 rounded up to whole macroblock rows: 68 rows of 16 lines.
    case 1088: return progressive() ? video_format::p1080 : video_format::i1080;
    case 576: return progressive() ? video_format::p576 : video_format::i576;
    case 720: return video_format::p720;
    case 480: return progressive() ? video_format::p480 : video_format::i480;
    default: return 0;
    }
}

int Mpeg2VideoParser::frame_rate_code() const
{
    if (!has_bits(0, 32))
        return 0;
    uint32_t f = bits_at(28, 4); // frame_rate_code: same numbering as the clip files
    // Codes 5 (30 Hz) and 8 (60 Hz) give 0, which leaves the entry's rate as it was.
    return f == 1 || f == 2 || f == 3 || f == 4 || f == 6 || f == 7 ? int(f) : 0;
}

int Mpeg2VideoParser::aspect_code() const
{
    if (!has_bits(0, 32))
        return 0;
    switch (bits_at(24, 4)) { // aspect_ratio_information
    // Code 1 means square samples, so the height has to tell the picture shape.
    case 1: {
        int v = vertical_size();
        return v == 1080 || v == 1088 || v == 720 ? aspect_ratio::a16_9 : aspect_ratio::a4_3;
    }
    case 2: return aspect_ratio::a4_3;
    case 3: return aspect_ratio::a16_9;
    default: return 0;
    }
}

std::vector<uint8_t> Mpeg2VideoParser::make_descriptor() const
{
    // An empty result leaves an entry without descriptors undescribed, so a later payload is
    // parsed again.
    if (!has_bits(0, 32))
        return {};
    return es::hdmv_video_descriptor(stream_type::video_mpeg2, video_format_code(), frame_rate_code(), aspect_code());
}

} // namespace velmora
