#pragma once
// Audio that a Blu-ray disc cannot hold (MPEG audio, AAC; Vorbis, Opus and
// FLAC from Matroska), or that a standalone player may not play (Dolby
// Digital Plus or TrueHD without the AC-3 core, Dolby Digital or DTS at
// 44.1 kHz), is decoded and encoded to AC-3 while a title is authored. The
// core only sees this interface; the converter itself lives in a library of
// its own, and the programs install its factory.

#include "demux/es_entry.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

// One encoded AC-3 frame and its presentation time (90 kHz, 33 bits).
struct Ac3Frame {
    std::vector<uint8_t> bytes;
    uint64_t pts = 0;
};

// 1536 samples per channel of the AC-3 stream, planar, and the PTS of the
// frame they become. No samples: silence (a gap of seconds is hundreds of
// blocks of it).
struct PcmBlock {
    std::vector<float> samples;
    uint64_t pts = 0;
};

// Converts one input stream in two stages that may run on two threads:
// decoding (with resampling and the timing) into blocks of samples, and
// encoding them to AC-3. Timing: the first AC-3 frame is presented at the
// first input frame's PTS; every later one at its place on the input's clock,
// so that a gap or a damaged frame becomes silence of the same length and a
// jump of the input clock starts the AC-3 frames anew on the new clock.
class AudioConverter {
public:
    virtual ~AudioConverter() = default;
    // One PES payload of the input stream and the PES packet's PTS, if it
    // has one; appends the blocks completed so far, in order.
    virtual void decode(const uint8_t* payload, size_t size, std::optional<uint64_t> pts,
                        std::vector<PcmBlock>& out) = 0;
    // Appends the blocks still held at the end of the input.
    virtual void finish_decoding(std::vector<PcmBlock>& out) = 0;
    // The next payload's decoded audio ends this many ns early: the rest is
    // the encoder's padding.
    virtual void discard_at_end(int64_t ns) { (void)ns; }
    // Encodes one block; appends the AC-3 frames completed so far.
    virtual void encode(const PcmBlock& block, std::vector<Ac3Frame>& out) = 0;
    // Appends the frames still held at the end.
    virtual void finish_encoding(std::vector<Ac3Frame>& out) = 0;
    // Forgets the block held for the next frame, so that encoding goes on at
    // another place of the stream (encoders share a stream in stretches).
    // The first frame after it still leans on what came before and is
    // dropped by the caller.
    virtual void restart_encoding() = 0;

    // Both stages in turn, on one thread.
    void convert(const uint8_t* payload, size_t size, std::optional<uint64_t> pts, std::vector<Ac3Frame>& out)
    {
        std::vector<PcmBlock> blocks;
        decode(payload, size, pts, blocks);
        for (const PcmBlock& b : blocks)
            encode(b, out);
    }
    void finish(std::vector<Ac3Frame>& out)
    {
        std::vector<PcmBlock> blocks;
        finish_decoding(blocks);
        for (const PcmBlock& b : blocks)
            encode(b, out);
        finish_encoding(out);
    }
};

// The AC-3 stream a conversion writes: 48 kHz, the input's channels up to 5.1,
// 256 kbit/s up to two channels and 448 kbit/s above.
inline int converted_channels(int input_channels)
{
    return input_channels <= 0 ? 2 : input_channels > 6 ? 6 : input_channels;
}
inline int converted_bit_rate(int channels) { return converted_channels(channels) <= 2 ? 256000 : 448000; }

// Makes a converter for an input stream (stream_type 0x03, 0x04 MPEG audio,
// 0x0F AAC in ADTS, 0x11 AAC in LATM, 0x81 AC-3, 0x83 TrueHD, 0x84 E-AC-3,
// 0x82, 0x85 and 0x86 DTS, with the probe's channel count; or a
// Matroska track of stream_type 0 with its matroska_codec and
// decoder_config, one codec packet per PES payload); raises velmora::Error
// when it cannot.
using AudioConverterFactory = std::function<std::unique_ptr<AudioConverter>(const EsEntry& input)>;

// The process-wide factory; empty until a program installs one.
void set_audio_converter_factory(AudioConverterFactory factory);
const AudioConverterFactory& audio_converter_factory();

} // namespace velmora
