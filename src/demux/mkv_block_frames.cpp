// The frames of a Matroska block: its lacing, and the content encoding of
// its track (header stripping, zlib) undone; each frame timed.

#include "demux/mkv_block_frames.h"

#include "common/checked.h"
#include "demux/mkv_frame_lengths.h"
#include "demux/mkv_parts.h"

#include <algorithm>
#include <utility>

#include <zlib.h>

namespace velmora {

namespace mkv {

// Turns the raw bytes of a block into frames with offsets, lengths and start times. parse_block
// drives the work: it reads the block header, has split_laces cut the body into laces, rebuilds
// the frames where the track's encoding changed them (through inflate_frame for zlib), and then
// gives out times. Offsets always count from the start of BlockBytes::data, so a caller has to
// read the frames through that pointer after the call, because a rebuild moves it to the restored
// copy.
bool inflate_frame(const uint8_t* data, size_t size, size_t limit, std::vector<uint8_t>& out)
{
    // (Blocks are at most kMaxBlock long: every size fits zlib's.)
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = const_cast<Bytef*>(data); // zlib only reads it
    z.avail_in = uInt(size);
    const size_t start = out.size();
    int result = Z_OK;
    // Room for one byte past the limit tells a frame that is too long.
    while (result == Z_OK && out.size() - start <= limit) {
        const size_t have = out.size();
        // The output doubles, by at least 64 KiB a step, but is capped at one byte past the limit.
        // The loop condition keeps this at 1 or more, so inflate always has room to write.
        const size_t more = std::min(std::max(have - start, size_t(64) << 10), limit + 1 - (have - start));
        out.resize(have + more);
        z.next_out = out.data() + have;
        z.avail_out = uInt(more);
        result = inflate(&z, Z_NO_FLUSH);
        // Trimmed to what inflate wrote, so that out.size() counts real output in the loop
        // condition and in the next step.
        out.resize(have + (more - z.avail_out));
    }
    inflateEnd(&z);
    // Input that runs out early ends the loop with a code other than Z_STREAM_END, so a truncated
    // frame fails here too.
    if (result == Z_STREAM_END && out.size() - start <= limit)
        return true;
    out.resize(start);
    return false;
}

std::optional<ParsedBlock> parse_block(BlockBytes& block_bytes, uint64_t cluster_time, uint64_t scale,
                                       const std::function<const MkvDemuxer::Track*(uint64_t)>& find)
{
    const uint8_t* data = block_bytes.data;
    const size_t size = block_bytes.size;
    const auto number = read_vint(data, size);
    // After the track number come two bytes of relative time and one of flags.
    if (!number || size < number->first + 3)
        return std::nullopt;
    const size_t at = number->first;
    // Signed, so a frame can precede its cluster's time: 0xFFF6 is -10, and with a cluster time of
    // 1000 the block is at 990.
    const int16_t relative = int16_t((data[at] << 8) | data[at + 1]);
    const uint8_t flags = data[at + 2];
    const size_t body = at + 3;
    ParsedBlock block;
    block.track_number = number->second;
    block.key = flags & 0x80;
    const MkvDemuxer::Track* track = find(number->second);
    // An unwanted track is not an error: the result has its number and key flag but no frames.
    if (!track)
        return block;

    std::vector<std::pair<size_t, size_t>> laces;
    const int lacing = (flags >> 1) & 3;
    if (lacing == 0) {
        laces.emplace_back(body, size - body);
    } else {
        auto split = split_laces(data + body, size - body, lacing);
        if (!split)
            return std::nullopt;
        // split_laces counts from the lace count byte; adding body makes the offsets count from
        // the block's start.
        for (auto& [offset, length] : *split)
            laces.emplace_back(body + offset, length);
    }
    if (const std::vector<uint8_t>& header = track->stripped_header; !header.empty() || track->zlib) {
        // The block header is copied first, so the rebuilt block keeps its layout and its frames
        // still start at body.
        std::vector<uint8_t> restored(data, data + body);
        std::vector<std::pair<size_t, size_t>> frames;
        for (const auto& [offset, length] : laces) {
            const size_t start = restored.size();
            if (track->zlib) {
                // The whole block stays within the bound of a stored one.
                const size_t room = kMaxBlock > restored.size() ? kMaxBlock - restored.size() : 0;
                if (!inflate_frame(data + offset, length, room, restored))
                    continue;
            } else {
                restored.insert(restored.end(), header.begin(), header.end());
                restored.insert(restored.end(), data + offset, data + offset + length);
            }
            frames.emplace_back(start, restored.size() - start);
        }
        // The local data pointer moves along with block_bytes, since the new offsets are valid
        // only in the restored bytes and the timing loop below reads frame headers through it.
        block_bytes.restored = std::move(restored);
        block_bytes.data = data = block_bytes.restored.data();
        block_bytes.size = block_bytes.restored.size();
        laces = std::move(frames);
    }
    const auto units = checked_add<int64_t>(cluster_time, relative);
    int64_t t = checked_time(units ? checked_mul<int64_t>(*units, scale) : std::nullopt);
    // Converted audio is decoded packet by packet, and starts where its
    // decoder's delay ends.
    if (track->packets)
        t = checked_time(checked_sub<int64_t>(t, int64_t(track->codec_delay)));
    // Negative means the length of the frame before is unknown. Once that happens it stays so for
    // the rest of the block, as the branch below skips the update. With known lengths of 32 ms,
    // three laces start at t, t + 32 ms and t + 64 ms.
    int64_t last_duration = -1;
    for (const auto& [offset, length] : laces) {
        if (!block.frames.empty() && last_duration < 0) {
            if (track->packets)
                block.frames.push_back({offset, length, kNoTime});
            else
                block.frames.back().length += length; // laces are contiguous
            continue;
        }
        if (!block.frames.empty())
            t = checked_time(checked_add<int64_t>(t, last_duration));
        block.frames.push_back({offset, length, t});
        // An audio frame's own header before the track's DefaultDuration.
        last_duration = audio_frame_ns(track->stream_type, data + offset, length);
        if (last_duration < 0 && track->default_duration > 0)
            last_duration = int64_t(track->default_duration);
    }
    return block;
}

} // namespace mkv

// --- lacing --------------------------------------------------------------------

std::optional<std::vector<std::pair<size_t, size_t>>> split_laces(const uint8_t* data, size_t size, int lacing)
{
    if (size < 1)
        return std::nullopt;
    // The byte holds the count less one, and sizes are stored for all laces but the last, which
    // takes what remains.
    const size_t count = size_t(data[0]) + 1;
    size_t at = 1;
    std::vector<size_t> sizes;
    size_t total = 0;
    if (lacing == 1) { // Xiph: each size as a run of 255s and a last byte below 255
        for (size_t i = 0; i + 1 < count; ++i) {
            size_t s = 0;
            for (;;) {
                if (at >= size)
                    return std::nullopt;
                const uint8_t b = data[at++];
                s += b;
                // A size of 520 is stored as 255, 255, 10; an exact 255 needs a 0 after it.
                if (b != 255)
                    break;
            }
            sizes.push_back(s);
            total += s;
        }
    } else if (lacing == 3) { // EBML: the first size, then signed differences
        int64_t previous = 0;
        for (size_t i = 0; i + 1 < count; ++i) {
            const auto v = read_vint(data + at, size - at);
            if (!v)
                return std::nullopt;
            at += v->first;
            int64_t s;
            if (i == 0) {
                // Checked while still unsigned, so a huge value cannot turn negative in the cast.
                if (v->second > size)
                    return std::nullopt;
                s = int64_t(v->second);
            } else {
                // The bias centres the range on zero and depends on the bytes used: 63 for one
                // byte, 8191 for two. A one-byte 60 after a size of 500 means -3, so 497.
                const int64_t bias = (int64_t(1) << (7 * v->first - 1)) - 1;
                s = previous + (int64_t(v->second) - bias);
            }
            if (s < 0 || uint64_t(s) > size)
                return std::nullopt;
            previous = s;
            sizes.push_back(size_t(s));
            total += size_t(s);
        }
    } else if (lacing == 2) { // fixed: equal sizes
        if ((size - at) % count != 0)
            return std::nullopt;
        sizes.assign(count - 1, (size - at) / count);
        total = (size - at) / count * (count - 1);
    } else {
        return std::nullopt;
    }
    // Without this check the subtraction for the last lace would wrap around.
    if (total > size - at)
        return std::nullopt;
    sizes.push_back(size - at - total);
    std::vector<std::pair<size_t, size_t>> frames;
    for (size_t s : sizes) {
        frames.emplace_back(at, s);
        at += s;
    }
    return frames;
}

} // namespace velmora
