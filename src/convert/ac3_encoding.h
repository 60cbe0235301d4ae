#pragma once
// The converter's encoding stage: blocks of samples to AC-3 frames, each
// presented at its block's PTS. The encoder is opened with the first block:
// a stream that decodes to nothing sets none up.

#include "author/audio_converter.h"
#include "convert/ffmpeg_objects.h"

#include <cstdint>
#include <deque>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace velmora::convert {

class Ac3Encoding {
public:
    // The AC-3 stream's channels (1 to 6); raises Error when FFmpeg has no AC-3 encoder.
    explicit Ac3Encoding(int channels);
    ~Ac3Encoding() { av_channel_layout_uninit(&out_layout_); }
    Ac3Encoding(const Ac3Encoding&) = delete;
    Ac3Encoding& operator=(const Ac3Encoding&) = delete;

    // As AudioConverter's.
    void encode(const PcmBlock& block, std::vector<Ac3Frame>& out);
    void finish_encoding(std::vector<Ac3Frame>& out);
    void restart_encoding();

private:
    void open_encoder();
    void send_frame(std::vector<Ac3Frame>& out);
    void receive_packets(std::vector<Ac3Frame>& out);

    AVChannelLayout out_layout_{};
    CodecContext encoder_;
    Packet encoded_; // the encoding stage's
    Frame out_frame_;
    int64_t samples_sent_ = 0;
    std::deque<int64_t> pending_pts_; // of frames sent and not yet received
    int priming_ = 0;                 // the encoder's delay in samples
    std::vector<float> carry_;        // the next frame to send, planar, without its last `priming_` samples
    std::vector<float> silence_;      // a block of it, for the blocks that hold none
    int64_t held_pts_ = 0;
    bool held_ = false;
};

} // namespace velmora::convert
