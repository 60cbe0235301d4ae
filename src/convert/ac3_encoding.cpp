#include "convert/ac3_encoding.h"

#include <algorithm>
#include <cstring>

namespace velmora::convert {

Ac3Encoding::Ac3Encoding(int channels)
{
    encoded_ = av_packet_alloc();
    out_frame_ = av_frame_alloc();
    if (!encoded_ || !out_frame_)
        fail("out of memory");
    if (!avcodec_find_encoder(AV_CODEC_ID_AC3))
        fail("FFmpeg has no AC-3 encoder");
    av_channel_layout_default(&out_layout_, channels);
}

// The encoder delays its input by its priming (initial_padding, 256
// samples): what it is given at sample k comes out at k + 256. So each
// frame is sent the last samples of its own block and the first 256 of
// the next, and frame n decodes to block n at block n's PTS. Only the
// first 256 samples of the stream, where the priming sits, are lost.
void Ac3Encoding::encode(const PcmBlock& block, std::vector<Ac3Frame>& out)
{
    if (!encoder_)
        open_encoder();
    const size_t channels = size_t(out_layout_.nb_channels);
    if (!block.samples.empty() && block.samples.size() < channels * kAc3Samples)
        fail("a block of samples is short");
    if (block.samples.empty() && silence_.size() < channels * kAc3Samples)
        silence_.assign(channels * kAc3Samples, 0.0f);
    const float* samples = block.samples.empty() ? silence_.data() : block.samples.data();
    if (held_) {
        for (size_t c = 0; c < channels; ++c)
            std::memcpy(carry_.data() + c * kAc3Samples + size_t(kAc3Samples - priming_), samples + c * kAc3Samples,
                        size_t(priming_) * sizeof(float));
        send_frame(out);
    }
    carry_.resize(channels * kAc3Samples);
    for (size_t c = 0; c < channels; ++c)
        std::memcpy(carry_.data() + c * kAc3Samples, samples + c * kAc3Samples + size_t(priming_),
                    size_t(kAc3Samples - priming_) * sizeof(float));
    held_pts_ = int64_t(block.pts);
    held_ = true;
}

void Ac3Encoding::finish_encoding(std::vector<Ac3Frame>& out)
{
    if (held_) {
        // The last frame ends in silence where a next block would begin.
        const size_t channels = size_t(out_layout_.nb_channels);
        for (size_t c = 0; c < channels; ++c)
            std::fill_n(carry_.data() + c * kAc3Samples + size_t(kAc3Samples - priming_), size_t(priming_), 0.0f);
        send_frame(out);
        held_ = false;
    }
    if (encoder_ && avcodec_send_frame(encoder_, nullptr) >= 0)
        receive_packets(out);
}

void Ac3Encoding::restart_encoding()
{
    if (!pending_pts_.empty())
        fail("the AC-3 encoder holds frames back");
    held_ = false;
}

void Ac3Encoding::open_encoder()
{
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AC3);
    if (!encoder)
        fail("FFmpeg has no AC-3 encoder");
    encoder_ = avcodec_alloc_context3(encoder);
    if (!encoder_)
        fail("out of memory");
    encoder_->sample_rate = kOutRate;
    encoder_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder_->bit_rate = converted_bit_rate(out_layout_.nb_channels);
    encoder_->time_base = AVRational{1, kOutRate};
    encoder_->thread_count = 1; // the same bytes on every machine
    const char* failure = nullptr;
    if (av_channel_layout_copy(&encoder_->ch_layout, &out_layout_) < 0)
        failure = "out of memory";
    else if (avcodec_open2(encoder_, encoder, nullptr) < 0)
        failure = "the AC-3 encoder cannot be opened";
    else if (priming_ = encoder_->initial_padding; priming_ < 0 || priming_ >= kAc3Samples)
        failure = "the AC-3 encoder's delay is not understood";
    if (failure) {
        encoder_.reset(); // not kept half set up: the next block would take it
        fail(failure);
    }
}

// The held frame (carry_) to the encoder, to be presented at held_pts_.
void Ac3Encoding::send_frame(std::vector<Ac3Frame>& out)
{
    av_frame_unref(out_frame_);
    out_frame_->nb_samples = kAc3Samples;
    out_frame_->format = AV_SAMPLE_FMT_FLTP;
    out_frame_->sample_rate = kOutRate;
    if (av_channel_layout_copy(&out_frame_->ch_layout, &out_layout_) < 0 || av_frame_get_buffer(out_frame_, 0) < 0)
        fail("out of memory");
    for (int c = 0; c < out_layout_.nb_channels; ++c)
        std::memcpy(out_frame_->data[c], carry_.data() + size_t(c) * kAc3Samples, kAc3Samples * sizeof(float));
    out_frame_->pts = samples_sent_;
    samples_sent_ += kAc3Samples;
    pending_pts_.push_back(held_pts_);
    if (avcodec_send_frame(encoder_, out_frame_) < 0)
        fail("the AC-3 encoder failed");
    receive_packets(out);
}

void Ac3Encoding::receive_packets(std::vector<Ac3Frame>& out)
{
    while (avcodec_receive_packet(encoder_, encoded_) >= 0) {
        Ac3Frame f;
        f.bytes.assign(encoded_->data, encoded_->data + encoded_->size);
        if (!pending_pts_.empty()) {
            f.pts = uint64_t(pending_pts_.front());
            pending_pts_.pop_front();
        }
        out.push_back(std::move(f));
        av_packet_unref(encoded_);
    }
}

} // namespace velmora::convert
