#pragma once
// Audio that a Blu-ray disc cannot hold (MPEG audio, AAC) is decoded and
// encoded to AC-3 while a title is authored. The core only sees this
// interface; the converter itself lives in a library of its own, and the
// programs install its factory.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

// One encoded AC-3 frame and its presentation time (90 kHz).
struct Ac3Frame {
    std::vector<uint8_t> bytes;
    uint64_t pts = 0;
};

class AudioConverter {
public:
    virtual ~AudioConverter() = default;
    // One PES payload of the input stream and the PES packet's PTS, if it has
    // one. Returns the AC-3 frames that are complete so far, in order.
    virtual std::vector<Ac3Frame> convert(const uint8_t* payload, size_t size, std::optional<uint64_t> pts) = 0;
    // The frames still held at the end of the input.
    virtual std::vector<Ac3Frame> finish() = 0;
    // Channels and rate of the AC-3 written (for the clip information).
    virtual int channels() const = 0;
};

// Makes a converter for a stream of this input stream_type (0x03, 0x04 MPEG
// audio, 0x0F AAC in ADTS, 0x11 AAC in LATM); null when it cannot.
using AudioConverterFactory = std::function<std::unique_ptr<AudioConverter>(uint8_t stream_type)>;

// The process-wide factory; empty until a program installs one.
void set_audio_converter_factory(AudioConverterFactory factory);
const AudioConverterFactory& audio_converter_factory();

} // namespace velmora
