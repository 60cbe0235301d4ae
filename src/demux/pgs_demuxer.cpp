#include "demux/pgs_demuxer.h"

#include "common/bytes.h"
#include "common/clock.h"
#include "common/error.h"
#include "common/stream_type.h"

#include <algorithm>
#include <vector>

namespace velmora {

namespace {

constexpr int64_t kSearchLimit = 0x11A0000;
// "PG", PTS (4), DTS (4), segment_type (1), segment_length (2).
constexpr size_t kRecordHeader = 13;

bool is_p(uint8_t b) { return b == 'P' || b == 'p'; }
bool is_g(uint8_t b) { return b == 'G' || b == 'g'; }

// The 5-byte PES form of a time stamp with a 4-bit prefix.
void put_timestamp(std::vector<uint8_t>& out, unsigned prefix, uint64_t v)
{
    uint8_t field[5];
    clock::put_pes_time(field, v, prefix);
    out.insert(out.end(), field, field + 5);
}

} // namespace

PgsDemuxer::PgsDemuxer(InputKind kind_, std::unique_ptr<InputReader> input) : Demuxer(kind_, std::move(input)) {}

void PgsDemuxer::scan()
{
    // First record: the first "PG" pair within the search limit.
    std::vector<uint8_t> head(size_t(std::clamp<int64_t>(file_size, 0, kSearchLimit + 5)));
    head.resize(source->read(0, head.data(), head.size()));
    size_t at = 0;
    const size_t pair_limit = std::min<size_t>(head.size(), size_t(kSearchLimit));
    while (at + 1 < pair_limit && !(is_p(head[at]) && is_g(head[at + 1])))
        ++at;
    if (at + 1 >= pair_limit || at + 6 > head.size())
        throw Error("The specified file is too short");
    first_pcr = int64_t(bytes::be32(&head[at + 2])) * 300;

    // Last record: searched backwards from 10 bytes before the end. A pair
    // inside segment data is passed over when the record it would begin
    // does not fit in the file (the last record of a complete file ends
    // exactly at its end).
    constexpr int64_t kWindow = 1 << 16;
    const int64_t start = file_size - 10;
    const int64_t lowest = std::max<int64_t>(0, start - kSearchLimit);
    std::vector<uint8_t> window;
    bool found = false;
    for (int64_t hi = start + 1; hi > lowest && !found;) {
        const int64_t lo = std::max(lowest, hi - kWindow);
        const int64_t end = std::min(file_size, hi + int64_t(kRecordHeader));
        window.resize(size_t(end - lo));
        window.resize(source->read(uint64_t(lo), window.data(), window.size()));
        for (int64_t x = hi - 1; x >= lo && !found; --x) {
            const size_t i = size_t(x - lo);
            if (i + 2 > window.size() || !is_p(window[i]) || !is_g(window[i + 1]))
                continue;
            if (i + kRecordHeader > window.size())
                continue;
            const int64_t length = (int64_t(window[i + 11]) << 8) | window[i + 12];
            if (x + int64_t(kRecordHeader) + length > file_size)
                continue;
            last_pcr = int64_t(bytes::be32(&window[i + 2])) * 300;
            found = true;
        }
        hi = lo;
    }
    if (!found)
        last_pcr = first_pcr;

    streams.clear();
    streams.push_back(EsEntry::made_up(stream_type::sub_pg, kPgsPid));
    reader->seek(0);
}

PesBatch PgsDemuxer::read_pes_batch()
{
    uint8_t b = 0, previous = 0;
    bool have_previous = false;
    for (;;) {
        if (reader->read(&b, 0, 1) != 1)
            return {};
        if (have_previous && is_p(previous) && is_g(b))
            break;
        previous = b;
        have_previous = true;
    }
    uint8_t h[11];
    if (reader->read(h, 0, int(sizeof h)) != int(sizeof h))
        return {};
    // The record's time stamps are 90 kHz values and go into the PES header
    // as they are.
    const uint64_t pts = bytes::be32(h);
    const uint64_t dts = bytes::be32(h + 4);
    const size_t length = (size_t(h[9]) << 8) | h[10];
    const uint8_t header_data_length = dts == 0 ? 5 : 10;
    if (on_pts)
        on_pts(pts, kPgsPid);

    PesPacket packet;
    packet.pid = kPgsPid;
    auto& out = packet.bytes;
    // One allocation for the header, the segment's own 3 bytes and its data.
    out.reserve(9 + header_data_length + 3 + length);
    out = {0x00, 0x00, 0x01, 0xBD, 0x00, 0x00, 0x81, uint8_t(dts == 0 ? 0x80 : 0xC0), header_data_length};
    put_timestamp(out, dts == 0 ? 0x2 : 0x3, pts);
    if (dts != 0)
        put_timestamp(out, 0x1, dts);
    out.push_back(h[8]);
    out.push_back(h[9]);
    out.push_back(h[10]);
    const size_t at = out.size();
    out.resize(at + length);
    if (length > 0 && reader->read(out.data(), int(at), int(length)) != int(length))
        return {};
    // PES_packet_length counts from byte 6: g + 6 + the segment data. A
    // segment too long for the 16-bit field gets 0 there.
    packet.set_packet_length();
    PesBatch batch;
    batch.push_back(std::move(packet));
    return batch;
}

} // namespace velmora
