#include "demux/ps_demuxer.h"

#include "common/stream_type.h"
#include "common/clock.h"
#include "common/audio_frame.h"

#include <algorithm>
#include <cstring>

namespace velmora {

namespace {

// How much of the file the stream list and the first SCR are taken from, and
// how far back from the end the last SCR is looked for.
constexpr int64_t kScanSize = 0x11A0000;
// SCRs closer together than this (40 ms) are not all reported: a pack
// comes every few hundred microseconds, but the disc's clock references may
// be no more than 100 ms apart (ISO/IEC 13818-1 2.7.2).
constexpr int64_t kScrReportStep = 27000000 / 25;
constexpr int64_t kNoScrReported = -27000000;
// Bytes removed from a private-stream-1 audio payload: substream id,
// number_of_frame_headers and the 16-bit first_access_unit_pointer.
constexpr size_t kAudioSubstreamHeader = 4;
constexpr uint8_t kVc1Registration[] = {0x05, 0x05, 0x56, 0x43, 0x2D, 0x31, 0xFF}; // "VC-1"

struct Classified {
    uint8_t stream_type = 0; // 0: not listed
    bool cut_ac3 = false;
    bool cut_dts = false;
};

Classified classify_substream(uint8_t s)
{
    if (s >= 0x20 && s <= 0x3F)
        return {stream_type::sub_pg};
    if (s >= 0x80 && s <= 0x87)
        return {stream_type::audio_ac3, true};
    if (s >= 0x88 && s <= 0x8F)
        return {stream_type::audio_dtshd, false, true};
    if (s >= 0xC0 && s <= 0xCF)
        return {stream_type::audio_ac3plus, true};
    if (s >= 0xA0 && s <= 0xA7)
        return {stream_type::audio_lpcm};
    if (s >= 0xB0 && s <= 0xB7)
        return {stream_type::audio_truhd};
    return {};
}

// Stores a 33-bit value in a 5-byte PTS/DTS field, keeping its 4-bit prefix.
void store_timestamp(uint8_t* b, uint64_t v) { clock::put_pes_time(b, v, b[0] >> 4); }

// 90 kHz ticks of a count of samples, without the product samples x 90000,
// which a long run of tiny frames without a PTS would overflow.
uint64_t samples_to_90khz(int64_t samples, int rate)
{
    return uint64_t(samples / rate) * 90000 + uint64_t(samples % rate) * 90000 / uint64_t(rate);
}

} // namespace

int64_t pack_scr(const uint8_t* b)
{
    const int64_t base = (int64_t((b[0] >> 3) & 0x07) << 30) | (int64_t(b[0] & 0x03) << 28) | (int64_t(b[1]) << 20) |
                         (int64_t((b[2] >> 3) & 0x1F) << 15) | (int64_t(b[2] & 0x03) << 13) | (int64_t(b[3]) << 5) |
                         (b[4] >> 3);
    const int64_t extension = (int64_t(b[4] & 0x03) << 7) | (b[5] >> 1);
    return base * 300 + extension;
}

PsDemuxer::PsDemuxer(InputKind kind_, std::unique_ptr<InputReader> input) : Demuxer(kind_, std::move(input)) {}

void PsDemuxer::seek_to_pcr(int64_t pcr)
{
    Demuxer::seek_to_pcr(pcr);
    if (pcr == -1) {
        substream_buffers.clear();
        // Reading starts over, so the clock is reported again from the first
        // pack, not only once it passes where an earlier pass stopped.
        last_scr_reported = kNoScrReported;
    }
}

// --- scan --------------------------------------------------------------------

void PsDemuxer::scan()
{
    std::vector<uint8_t> head(size_t(std::clamp<int64_t>(file_size, 0, kScanSize)));
    head.resize(source->read(0, head.data(), head.size()));
    find_time_range(head);
    list_streams(head);
    reader->seek(0);
}

void PsDemuxer::find_time_range(const std::vector<uint8_t>& head)
{
    for (size_t i = 0; i + 10 <= head.size(); ++i)
        if (head[i] == 0 && head[i + 1] == 0 && head[i + 2] == 1 && head[i + 3] == 0xBA) {
            first_pcr = pack_scr(&head[i + 4]);
            break;
        }

    // The last pack header whose SCR is complete, looked for backwards in
    // windows from the end of the file.
    constexpr int64_t kWindow = 1 << 16;
    const int64_t lowest = std::max<int64_t>(0, file_size - 15 - kScanSize);
    std::vector<uint8_t> window;
    for (int64_t hi = file_size; hi > lowest;) {
        const int64_t lo = std::max(lowest, hi - kWindow);
        const int64_t end = std::min(file_size, hi + 9);
        window.resize(size_t(end - lo));
        window.resize(source->read(uint64_t(lo), window.data(), window.size()));
        for (int64_t x = hi - 1; x >= lo; --x) {
            const size_t at = size_t(x - lo);
            if (at + 10 > window.size())
                continue;
            if (window[at] == 0 && window[at + 1] == 0 && window[at + 2] == 1 && window[at + 3] == 0xBA) {
                last_pcr = pack_scr(&window[at + 4]);
                return;
            }
        }
        hi = lo;
    }
}

void PsDemuxer::add_stream(uint8_t key, uint8_t stream_type)
{
    for (const auto& [k, index] : stream_map)
        if (k == key)
            return;
    EsEntry entry = EsEntry::made_up(stream_type, key);
    entry.dvd_subpicture = stream_type == stream_type::sub_pg && key >= 0x20 && key <= 0x3F;
    entry.program_stream_lpcm = stream_type == stream_type::audio_lpcm && key >= 0xA0 && key <= 0xA7;
    if (stream_type == stream_type::video_vc1) {
        entry.es_bytes[4] = sizeof kVc1Registration;
        // One byte at a time: inserting the array makes GCC 12 at -O3 warn falsely (-Warray-bounds).
        for (const uint8_t byte : kVc1Registration)
            entry.es_bytes.push_back(byte);
    }
    stream_map.emplace_back(key, streams.size());
    streams.push_back(std::move(entry));
}

void PsDemuxer::list_streams(const std::vector<uint8_t>& head)
{
    stream_map.clear();
    streams.clear();
    const size_t n = head.size();
    uint32_t shift = 0xFFFFFFFF;
    for (size_t e = 0; e < n; ++e) {
        report_progress(int(uint64_t(e) * 50 / n));
        if ((shift & 0xFFFFFF) != 0x000001) {
            shift = (shift << 8) | head[e];
            continue;
        }
        shift = 0xFFFFFFFF;
        const uint8_t code = head[e];
        if (code == 0xBA) {
            if (e + 10 >= n)
                break;
            e += 10 + (head[e + 10] & 7);
            continue;
        }
        // Codes up to 0xB9 (the end code) carry no length.
        if (code <= 0xB9)
            continue;
        if (e + 2 >= n)
            break;
        const size_t length = (size_t(head[e + 1]) << 8) | head[e + 2];
        const size_t payload = e + 5 < n ? e + 6 + head[e + 5] : n;
        if (code == 0xBD) {
            if (payload < n)
                if (const uint8_t type = classify_substream(head[payload]).stream_type)
                    add_stream(head[payload], type);
        } else if (code >= 0xC0 && code <= 0xDF) {
            add_stream(code, stream_type::audio_mpeg2);
        } else if (code >= 0xE0 && code <= 0xEF) {
            if (payload + 4 > n)
                break;
            const uint8_t* p = &head[payload];
            if (p[2] == 0x00 && p[3] == 0x01)
                add_stream(code, stream_type::video_h264);
            else if (p[0] == 0x00 && p[1] == 0x00 && p[2] == 0x01)
                add_stream(code, stream_type::video_mpeg2);
        } else if (code == 0xFD) {
            const size_t start = e - 3;
            const size_t size = std::min(n - start, length + 6);
            if (const uint8_t ext = stream_id_extension(&head[start], size, 6))
                add_stream(ext, stream_type::video_vc1);
        }
        e += 2 + length;
        if (e >= n)
            break;
    }
}

// --- reading -----------------------------------------------------------------

bool PsDemuxer::read_exact(uint8_t* to, size_t count) { return reader->read(to, 0, int(count)) == int(count); }

bool PsDemuxer::skip(size_t count)
{
    uint8_t scratch[4096];
    while (count > 0) {
        const size_t n = std::min(count, sizeof scratch);
        if (!read_exact(scratch, n))
            return false;
        count -= n;
    }
    return true;
}

int PsDemuxer::next_start_code()
{
    uint32_t shift = 0xFFFFFFFF;
    uint8_t b;
    while (reader->read(&b, 0, 1) == 1) {
        if ((shift & 0xFFFFFF) == 0x000001)
            return b;
        shift = (shift << 8) | b;
    }
    return -1;
}

PesBatch PsDemuxer::read_pes_batch()
{
    for (;;) {
        const int code = next_start_code();
        if (code < 0)
            return {};
        if (code == 0xBA) {
            // SCR (6), program_mux_rate (3), stuffing length (1); the 0xFF
            // stuffing bytes pass in the search for the next start code.
            uint8_t h[10];
            if (!read_exact(h, sizeof h))
                return {};
            const int64_t scr = pack_scr(h);
            if (scr >= last_scr_reported && scr > last_scr_reported + kScrReportStep) {
                // A pause in the packs (less than the second that makes a clock
                // jump) still gets its clock references every 40 ms.
                if (on_pcr && last_scr_reported != kNoScrReported && scr - last_scr_reported < 27000000)
                    for (int64_t m = last_scr_reported + kScrReportStep; m + kScrReportStep / 4 < scr;
                         m += kScrReportStep)
                        on_pcr(uint64_t(m));
                if (on_pcr)
                    on_pcr(uint64_t(scr));
                last_scr_reported = scr;
            }
            continue;
        }
        if (code <= 0xB9)
            continue;
        uint8_t length_bytes[2];
        if (!read_exact(length_bytes, 2))
            return {};
        const size_t length = (size_t(length_bytes[0]) << 8) | length_bytes[1];
        if (code == 0xBB || code == 0xBC || code == 0xBE || code == 0xFF) {
            if (!skip(length))
                return {};
            continue;
        }
        PesPacket packet;
        packet.bytes = {0x00, 0x00, 0x01, uint8_t(code), length_bytes[0], length_bytes[1]};
        packet.bytes.resize(6 + length);
        if (!read_exact(packet.bytes.data() + 6, length))
            return {};
        const auto header = parse_pes_header(packet);
        if (code == 0xBD) {
            const auto substream = packet.first_payload_byte();
            if (!header || !substream || !cut_substream(packet, *substream))
                continue;
        } else if (code == 0xBF) {
            continue;
        } else if (code >= 0xC0 && code <= 0xEF) {
            packet.pid = uint16_t(code);
        } else if (code == 0xFD) {
            packet.pid = header ? stream_id_extension(packet.bytes.data(), packet.bytes.size(), 6) : 0;
        }
        if (on_pts)
            if (const auto h = parse_pes_header(packet); h && h->has_pts())
                on_pts(h->pts(), packet.pid);
        PesBatch batch;
        batch.push_back(std::move(packet));
        return batch;
    }
}

bool PsDemuxer::cut_substream(PesPacket& packet, uint8_t s)
{
    const Classified c = classify_substream(s);
    if (c.stream_type == 0)
        return false;
    packet.pid = s;
    if (!c.cut_ac3 && !c.cut_dts)
        return true; // LPCM, TrueHD and subpictures pass unchanged

    const size_t header_length = 9 + size_t(packet.bytes[8]);
    const PesHeader header{std::vector<uint8_t>(packet.bytes.begin(), packet.bytes.begin() + long(header_length))};
    SubstreamBuffer* buffer = nullptr;
    for (SubstreamBuffer& b : substream_buffers)
        if (b.id == s)
            buffer = &b;
    if (!buffer) {
        substream_buffers.push_back({s, {}});
        buffer = &substream_buffers.back();
    }
    std::vector<uint8_t>& data = buffer->bytes;
    const size_t carried = data.size();
    const size_t payload = std::min(packet.bytes.size(), header_length + kAudioSubstreamHeader);
    data.insert(data.end(), packet.bytes.begin() + long(payload), packet.bytes.end());

    packet.bytes.resize(header_length);
    const size_t sync_size = c.cut_dts ? 4 : 2;
    bool first_new_seen = false;
    bool have_output_time = false;
    uint64_t output_time = 0;
    size_t pos = 0;
    while (pos + sync_size <= data.size()) {
        const uint8_t* p = data.data() + pos;
        if (!(c.cut_dts ? is_dts_sync(p) : is_ac3_sync(p))) {
            ++pos;
            continue;
        }
        const auto frame = c.cut_dts ? dts_frame(p, data.size() - pos) : ac3_frame(p, data.size() - pos);
        if (!frame) {
            ++pos; // not a usable header: look for the next sync word
            continue;
        }
        if (frame->length == 0 || frame->length > data.size() - pos)
            break; // the rest comes with the next packet
        // The packet's PTS belongs to the first frame that begins in it; the
        // frames carried over from before are timed on from the last PTS.
        if (!first_new_seen && pos >= carried) {
            first_new_seen = true;
            if (header.has_pts()) {
                buffer->clock_known = true;
                buffer->clock_pts = header.pts();
                buffer->clock_samples = 0;
                buffer->clock_rate = frame->sample_rate;
            }
        }
        if (buffer->clock_known && buffer->clock_rate != frame->sample_rate && frame->samples > 0) {
            buffer->clock_pts += samples_to_90khz(buffer->clock_samples, buffer->clock_rate);
            buffer->clock_samples = 0;
            buffer->clock_rate = frame->sample_rate;
        }
        if (packet.bytes.size() == header_length && buffer->clock_known) {
            have_output_time = true;
            output_time =
                (buffer->clock_pts + samples_to_90khz(buffer->clock_samples, buffer->clock_rate)) & clock::kPtsMask;
        }
        packet.append(p, frame->length);
        buffer->clock_samples += frame->samples;
        pos += frame->length;
    }
    // Without a sync word left, the loop stops with the last sync_size - 1
    // bytes kept: they may still begin one.
    data.erase(data.begin(), data.begin() + long(pos));

    if (packet.bytes.size() == header_length)
        return false;
    if (have_output_time && header.has_pts()) {
        store_timestamp(&packet.bytes[9], output_time);
        if (header.has_dts())
            store_timestamp(&packet.bytes[14], output_time);
    } else if (have_output_time && (packet.bytes[7] & 0xC0) == 0 && packet.bytes[8] <= 250) {
        // A packet without a PTS still gets the time of its first frame, so
        // that no audio packet is left for the next step to guess.
        const uint8_t pts[5] = {0x20, 0, 0, 0, 0};
        packet.bytes.insert(packet.bytes.begin() + 9, pts, pts + 5);
        packet.bytes[7] |= 0x80;
        packet.bytes[8] = uint8_t(packet.bytes[8] + 5);
        store_timestamp(&packet.bytes[9], output_time);
    }
    packet.set_packet_length();
    return true;
}

} // namespace velmora
