/*
 * Joins the two stages behind one interface: payloads go into the decoding stage and come out as
 * PCM blocks, which the caller passes to the encoding stage for AC-3 frames.
 */
#include "convert/ffmpeg_audio_converter.h"

#include "convert/ac3_encoding.h"
#include "convert/audio_decoding.h"

namespace velmora {

namespace {

// The two stages of one stream, which may run on two threads: each keeps to
// its own state.
class FfmpegAudioConverter : public AudioConverter {
public:
    explicit FfmpegAudioConverter(const EsEntry& input)
        : decoding_(input), encoding_(converted_channels(input.channels))
    {
    }

    void decode(const uint8_t* data, size_t size, std::optional<uint64_t> pts, std::vector<PcmBlock>& out) override
    {
        decoding_.decode(data, size, pts, out);
    }
    void discard_at_end(int64_t ns) override { decoding_.discard_at_end(ns); }
    void finish_decoding(std::vector<PcmBlock>& out) override { decoding_.finish_decoding(out); }

    void encode(const PcmBlock& block, std::vector<Ac3Frame>& out) override { encoding_.encode(block, out); }
    void finish_encoding(std::vector<Ac3Frame>& out) override { encoding_.finish_encoding(out); }
    void restart_encoding() override { encoding_.restart_encoding(); }

private:
    // Declared, and so constructed, before the encoding stage: when that one's constructor throws,
    // this stage is destroyed again before the exception reaches the caller.
    convert::AudioDecoding decoding_;
    convert::Ac3Encoding encoding_;
};

} // namespace

std::unique_ptr<AudioConverter> make_ffmpeg_audio_converter(const EsEntry& input)
{
    return std::make_unique<FfmpegAudioConverter>(input);
}

} // namespace velmora
