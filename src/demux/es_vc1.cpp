// VC-1 advanced-profile sequence headers (SMPTE 421M).

#include "demux/es_parsers.h"

#include "demux/es_parser_parts.h"

namespace velmora {

namespace {

// Data begins right after the start code, so the bit numbers below count from the first bit of the
// sequence header.
constexpr SyncPattern vc1_sequence_sync{{0x00, 0x00, 0x01, 0x0F}, {0xFF, 0xFF, 0xFF, 0xFF}, 4, 4};

constexpr uint8_t vc1_registration[] = {0x05, 0x05, 0x56, 0x43, 0x2D, 0x31, 0xFF}; // "VC-1"

} // namespace

// Uses the base parser directly for its search and bit reads. Each early return keeps the fields
// already written, so a header cut short still contributes what came before the cut.
void es::apply_vc1_sequence_header(EsEntry& entry, const uint8_t* payload, size_t length)
{
    EsParser r(payload, length, 0, vc1_sequence_sync);
    // 47 bits reach through the display extension flag at bit 46, so the fixed part below needs no
    // further checks.
    if (!r.is_valid() || !r.has_bits(0, 47))
        return;
    // The fields hold half the size less one: 959 gives 1920 and 539 gives 1080.
    int coded_width = int(r.bits_at(16, 12) + 1) * 2;  // MAX_CODED_WIDTH
    int coded_height = int(r.bits_at(28, 12) + 1) * 2; // MAX_CODED_HEIGHT
    bool interlace = r.bits_at(41, 1) != 0;
    bool display_ext = r.bits_at(46, 1) != 0;

    // Written before the height is judged, so a picture size without a format code still gets its
    // registration.
    if (!entry.has_descriptors())
        set_descriptors(entry, vc1_registration, sizeof vc1_registration);

    switch (coded_height) {
    case 480: entry.video_format = interlace ? video_format::i480 : video_format::p480; break;
    case 576: entry.video_format = interlace ? video_format::i576 : video_format::p576; break;
    case 720:
        // There is no interlaced 720 format to pick, so the entry's value stays.
        if (!interlace)
            entry.video_format = video_format::p720;
        break;
    case 1080: entry.video_format = interlace ? video_format::i1080 : video_format::p1080; break;
    default: break;
    }

    if (!display_ext)
        return;
    // DISP_HORIZ_SIZE and DISP_VERT_SIZE (14 bits each) end at bit 75.
    r.seek_bits(75);
    bool aspect_flag = r.read_flag();
    if (aspect_flag) {
        uint32_t ar = r.read_bits(4);
        // The explicit sizes aren't used, but they have to be consumed or the frame rate flags
        // would be read from the wrong bits.
        if (ar == 15)
            r.read_bits(16); // ASPECT_HORIZ_SIZE, ASPECT_VERT_SIZE
        // Bits past the end read as 0, so nothing is decided from a cut-off field.
        if (r.overrun())
            return;
        if (ar == 1) {
            // Square samples: the coded size tells the picture shape.
            if ((coded_width == 1920 && coded_height == 1080) || (coded_width == 1280 && coded_height == 720))
                entry.aspect_ratio = aspect_ratio::a16_9;
            else if (coded_width == 640 && coded_height == 480)
                entry.aspect_ratio = aspect_ratio::a4_3;
        } else if ((ar >= 2 && ar <= 5) || ar == 10 || ar == 11) {
            entry.aspect_ratio = aspect_ratio::a4_3;
        } else if ((ar >= 6 && ar <= 9) || ar == 12 || ar == 13) {
            entry.aspect_ratio = aspect_ratio::a16_9;
        }
    }
    // Reading the second bit is harmless when the first is clear, because the function then
    // returns. A set second flag means the rate is coded in another form, which leaves the entry's
    // rate alone.
    bool frame_rate_flag = r.read_flag();
    bool frame_rate_ind = r.read_flag();
    if (r.overrun() || !frame_rate_flag || frame_rate_ind)
        return;
    uint32_t nr = r.read_bits(8); // FRAMERATENR: 24, 25, 30, 50, 60 thousand
    uint32_t dr = r.read_bits(4); // FRAMERATEDR: 1000 or 1001
    if (r.overrun() || nr < 1 || nr > 5)
        return;
    struct Pair {
        uint32_t nr, dr;
        int code;
    };
    // 1 and 2 mean 24000 / 1001, or 23.976. Plain 30 (3, 1) and 60 (5, 1) have no row.
    constexpr Pair pairs[] = {{1, 2, frame_rate::r23_976}, {1, 1, frame_rate::r24}, {2, 1, frame_rate::r25},
                              {3, 2, frame_rate::r29_97},  {4, 1, frame_rate::r50}, {5, 2, frame_rate::r59_94}};
    // A rate without a row therefore clears an earlier one, and parse_es_attributes goes on
    // reading later payloads.
    entry.frame_rate = 0;
    for (const Pair& p : pairs)
        if (p.nr == nr && p.dr == dr)
            entry.frame_rate = p.code;
}

} // namespace velmora
