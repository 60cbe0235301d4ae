// The DVB subtitle conversion over display sets of outside data: the first
// byte picks the title's picture size, whether the descriptor names the
// page, and whether the records are DVD subpicture units instead; then records of a 16-bit length and one PES data field each (data
// identifier, stream id, segments), 40 ms to 600 ms apart, with the clock
// passing between them.

#include "author/dvb_subtitles/subtitle_conversion.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace velmora;

constexpr int kSizes[4][2] = {{0, 0}, {720, 576}, {1920, 1080}, {1280, 720}};

PesPacket pes(uint64_t pts, const uint8_t* data, size_t size)
{
    PesPacket p;
    p.pid = 0x0105;
    p.bytes = {0x00, 0x00, 0x01, 0xBD, 0x00, 0x00, 0x81, 0x80, 0x05};
    p.bytes.insert(p.bytes.end(), {uint8_t(0x21 | ((pts >> 29) & 0x0E)), uint8_t(pts >> 22),
                                   uint8_t(((pts >> 14) & 0xFE) | 1), uint8_t(pts >> 7), uint8_t((pts << 1) | 1)});
    p.bytes.insert(p.bytes.end(), data, data + size);
    p.set_packet_length();
    return p;
}

// What the conversion hands the muxer is whole PES packets of one segment.
void check(const std::vector<PesPacket>& out)
{
    for (const PesPacket& p : out) {
        const std::optional<PesHeader> h = parse_pes_header(p);
        if (!h || !h->has_pts() || p.bytes.size() < h->length() + 3)
            __builtin_trap();
        const uint8_t* s = p.bytes.data() + h->length();
        const size_t length = (size_t(s[1]) << 8) | s[2];
        if (length + 3 != p.bytes.size() - h->length())
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int* video = kSizes[data[0] & 3];
    EsEntry e = EsEntry::made_up(0x06, 0x0105);
    if (data[0] & 0x10) {
        // A Matroska VobSub track: each record one DVD subpicture unit.
        static const std::string kIdx =
            "size: 720x576\npalette: 000000, ffffff, 808080, 101010, 202020, 303030, "
            "404040, 505050, 606060, 707070, 909090, a0a0a0, b0b0b0, c0c0c0, d0d0d0, e0e0e0\n";
        e = EsEntry::made_up(0, 0x0105);
        e.matroska_codec = "S_VOBSUB";
        e.decoder_config.assign(kIdx.begin(), kIdx.end());
    } else if (data[0] & 4) {
        e.es_bytes[4] = 10;
        e.es_bytes.insert(e.es_bytes.end(), {0x59, 0x08, 'd', 'e', 'u', 0x10, 0x00, 0x01, 0x00, 0x02});
    }
    DvbSubtitleConversion conversion(e, video[0], video[1]);
    uint64_t pts = (data[0] & 8) ? (uint64_t(1) << 33) - 90000 : 90000; // across the wrap, or not
    size_t at = 1;
    while (at + 2 <= size) {
        const size_t n = std::min((size_t(data[at]) << 8) | data[at + 1], size - at - 2);
        check(conversion.convert(pes(pts & ((uint64_t(1) << 33) - 1), data + at + 2, n)));
        pts += 3600 * (1 + (n % 15));
        check(conversion.advance(pts & ((uint64_t(1) << 33) - 1)));
        at += 2 + n;
    }
    check(conversion.finish());
    return 0;
}
