#pragma once
// Video a Blu-ray disc cannot hold as it is (HEVC, VP9, AV1; H.264 of a
// format, level or profile no player takes) is decoded and encoded to H.264
// for the disc while a title is authored. The core only sees this
// interface; the encoder itself lives in a library module of its own
// (src/encode), and the programs install its factory.

#include "common/disc_video.h"
#include "demux/es_entry.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// How the pictures are encoded: by quality, or at an average rate in two
// passes over the input.
struct VideoEncodeSettings {
    int quality = 20;       // x264's constant rate factor, where bit_rate is 0
    int64_t bit_rate = 0;   // average bits per second of the two passes
    int pass = 0;           // 0: one pass; 1 or 2: that pass of two
    std::string stats_path; // the first pass's statistics: written by pass 1, read by pass 2
    int threads = 0;        // the encoder's threads; 0: as many as the machine's processors suit
    bool operator==(const VideoEncodeSettings&) const = default;
};

// One access unit of the disc's H.264 (start-code form, its access unit
// delimiter first) and its times on the input's clock (90 kHz, 33 bits).
struct EncodedPicture {
    std::vector<uint8_t> bytes;
    uint64_t pts = 0;
    uint64_t dts = 0;
};

// Decodes one input video stream and encodes it for the disc. The first
// pictures decide the disc format (target()); every picture after that is
// put on that format's frame grid (repeated or dropped where the input's
// rate differs or varies), scaled to fit, converted to 8-bit 4:2:0 BT.709
// (HDR tone-mapped), and encoded with the disc's limits: level 4.1, its
// buffer and rate, a random-access picture (IDR) every second.
class VideoEncoder {
public:
    virtual ~VideoEncoder() = default;
    // One PES payload of the input stream and the PES packet's times (90
    // kHz, 33 bits); appends the pictures completed so far, in decode order.
    virtual void encode(const uint8_t* payload, size_t size, std::optional<uint64_t> pts, std::optional<uint64_t> dts,
                        std::vector<EncodedPicture>& out) = 0;
    // Appends the pictures still held at the end of the input.
    virtual void finish(std::vector<EncodedPicture>& out) = 0;
    // The disc format, once the first pictures are decoded.
    virtual std::optional<DiscVideoTarget> target() const = 0;
    // Input pictures decoded so far.
    virtual uint64_t pictures_decoded() const = 0;
    // Once `*abandon` is set (from any thread), encode() and finish() raise
    // velmora::Error at their next picture: a job's stop ends the encoding
    // within a picture's time, however many pictures one call would make.
    virtual void watch(const std::atomic<bool>* abandon) = 0;
    // What the title's log should say of the encoding (HDR tone-mapped,
    // pictures that did not decode, frames repeated or dropped).
    virtual std::vector<std::string> notices() const = 0;
};

// Makes an encoder for a video stream of the probe (its stream_type, or a
// Matroska track's matroska_codec with its decoder_config); raises
// velmora::Error when it cannot.
using VideoEncoderFactory =
    std::function<std::unique_ptr<VideoEncoder>(const EsEntry& input, const VideoEncodeSettings& settings)>;

// The process-wide factory; empty until a program installs one.
void set_video_encoder_factory(VideoEncoderFactory factory);
const VideoEncoderFactory& video_encoder_factory();

} // namespace velmora
