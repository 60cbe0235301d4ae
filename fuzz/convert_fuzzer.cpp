// The audio converter over payloads of any codec it takes: the decoder (with
// the parser for a transport stream's audio, the track's set-up for
// Matroska's), the resampler, the timing and the AC-3 encoder, as one
// converted stream's decoding and encoding stages run them.

#include "common/error.h"
#include "convert/ffmpeg_audio_converter.h"
#include "convert_inputs.h"

#include <cstdint>
#include <optional>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace {

using namespace velmora;

constexpr size_t kHeader = 5;
// Blocks encoded per input: a time stamp a few seconds on fills the gap with
// silence, hundreds of blocks whose encoding would take the target's time;
// the encoding stage's own paths are all in the first few (and its
// samples are what the decoders made of the input).
constexpr size_t kMaxEncoded = 3;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    av_log_set_level(AV_LOG_QUIET);
    if (size < kHeader)
        return 0;
    const fuzz::ConvertCodec& codec = fuzz::kConvertCodecs[data[0] % std::size(fuzz::kConvertCodecs)];
    EsEntry input = EsEntry::made_up(codec.stream_type, 0x1100);
    input.matroska_codec = codec.matroska_codec;
    input.program_stream_lpcm = codec.dvd_lpcm;
    input.channels = data[1] % 8 + 1;
    input.sample_rate = fuzz::kConvertRates[data[2] % std::size(fuzz::kConvertRates)];
    input.bits_per_sample = fuzz::kConvertBits[data[3] % std::size(fuzz::kConvertBits)];
    size_t at = kHeader;
    const size_t config = std::min<size_t>(data[4], size - at);
    input.decoder_config.assign(data + at, data + at + config);
    at += config;
    try {
        const std::unique_ptr<AudioConverter> converter = make_ffmpeg_audio_converter(input);
        std::vector<PcmBlock> blocks;
        std::vector<Ac3Frame> frames;
        size_t encoded = 0;
        while (at + 3 <= size) {
            const uint8_t flags = data[at];
            size_t length = size_t(data[at + 1]) << 8 | data[at + 2];
            at += 3;
            std::optional<uint64_t> pts;
            if ((flags & fuzz::kConvertHasPts) && at + 4 <= size) {
                pts = uint64_t(data[at]) << 24 | uint64_t(data[at + 1]) << 16 | uint64_t(data[at + 2]) << 8 |
                      data[at + 3];
                at += 4;
            }
            length = std::min(length, size - at);
            if (flags & fuzz::kConvertDiscard)
                converter->discard_at_end(20000000);
            if (flags & fuzz::kConvertRestart)
                converter->restart_encoding();
            // The payload in memory of its own size, as a PES packet's is.
            const std::vector<uint8_t> payload(data + at, data + at + length);
            at += length;
            blocks.clear();
            converter->decode(payload.data(), payload.size(), pts, blocks);
            for (const PcmBlock& b : blocks)
                if (encoded++ < kMaxEncoded)
                    converter->encode(b, frames);
            frames.clear();
        }
        blocks.clear();
        converter->finish_decoding(blocks);
        for (const PcmBlock& b : blocks)
            if (encoded++ < kMaxEncoded)
                converter->encode(b, frames);
        converter->finish_encoding(frames);
    } catch (const Error&) {
        // A refused input or set-up is a correct result.
    }
    return 0;
}
