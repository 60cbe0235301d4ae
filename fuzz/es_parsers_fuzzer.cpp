// The elementary-stream header parsers over one PES payload: the attribute
// pass for a stream type picked by the first byte (with or without program
// map descriptors already in the entry), then every parser on its own.

#include "common/error.h"
#include "demux/es_parsers.h"
#include "stream_types.h"

#include <cstdint>
#include <vector>

namespace {

using namespace velmora;

using fuzz::kStreamTypes;

void query(const EsParser& p)
{
    if (!p.is_valid())
        return;
    (void)p.video_format_code();
    (void)p.frame_rate_code();
    (void)p.aspect_code();
    (void)p.sampling_code();
    (void)p.presentation_code();
    (void)p.make_descriptor();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t type = kStreamTypes[data[0] % sizeof kStreamTypes];
    const uint8_t flags = data[1];
    data += 2;
    size -= 2;

    EsEntry entry = EsEntry::made_up(type, 0x1011);
    try {
        if (flags & 1) {
            // Descriptors from the program map table, as many bytes as the
            // flags say (the parser refuses more than it can carry).
            const size_t n = std::min<size_t>(size, flags >> 2);
            set_descriptors(entry, data, n);
        }
        if (flags & 2) {
            entry.video_format = 4;
            entry.frame_rate = 4;
        }
        // The probe calls it once per PES packet: twice shows that a second
        // payload over an already filled entry is safe too.
        parse_es_attributes(entry, data, size);
        parse_es_attributes(entry, data, size / 2);
        (void)entry.pid();
        (void)entry.es_info_length();
    } catch (const Error&) {
    }

    const size_t start = size ? flags % (size + 1) : 0;
    query(Ac3Parser(data, size, start));
    query(DtsParser(data, size, start));
    query(TrueHdParser(data, size, start));
    AvcParser avc(data, size, start);
    query(avc);
    (void)avc.map_height();
    Mpeg2VideoParser mpeg2(data, size, start);
    query(mpeg2);
    return 0;
}
