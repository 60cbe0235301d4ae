#include "convert/ffmpeg_audio_converter.h"

#include "common/clock.h"
#include "common/error.h"
#include "common/stream_type.h"

#include <cstring>
#include <deque>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

namespace velmora {

namespace {

constexpr int kOutRate = 48000;
constexpr int kAc3Samples = 1536;  // samples per AC-3 frame
constexpr int64_t kAc3Ticks = 2880; // the same at 90 kHz
constexpr auto kPtsWrap = int64_t(clock::kPtsWrap);
// A step of the input clock beyond this (or backwards beyond a second) is a
// jump of the clock, not a gap in the audio: the frames start anew on it.
constexpr int64_t kMaxGapTicks = 10 * 90000;
constexpr int64_t kMaxBackTicks = 90000;
// Timing differences below half an AC-3 frame are left alone.
constexpr int64_t kTolerance = kAc3Samples / 2;

// a - b on the 33-bit clock as the nearest signed distance.
int64_t pts_diff(int64_t a, int64_t b) { return clock::pts_difference(uint64_t(a), uint64_t(b)); }

[[noreturn]] void fail(const char* what) { throw Error(std::string("audio conversion: ") + what); }

class FfmpegAudioConverter : public AudioConverter {
public:
    explicit FfmpegAudioConverter(const EsEntry& input)
    {
        const uint8_t type = input.stream_type();
        switch (type) {
        case stream_type::audio_mpeg1:
        case stream_type::audio_mpeg2:
            parser_id_ = AV_CODEC_ID_MP2; // the MPEG audio parser serves every layer
            break;
        case stream_type::audio_aac_adts: parser_id_ = AV_CODEC_ID_AAC; break;
        case stream_type::audio_aac_latm: parser_id_ = AV_CODEC_ID_AAC_LATM; break;
        default: fail("no decoder for this stream type");
        }
        parser_ = av_parser_init(parser_id_);
        parse_context_ = avcodec_alloc_context3(nullptr);
        packet_ = av_packet_alloc();
        encoded_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        out_frame_ = av_frame_alloc();
        if (!parser_ || !parse_context_ || !packet_ || !encoded_ || !frame_ || !out_frame_)
            fail("out of memory");

        const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AC3);
        if (!encoder)
            fail("FFmpeg has no AC-3 encoder");
        encoder_ = avcodec_alloc_context3(encoder);
        if (!encoder_)
            fail("out of memory");
        const int channels = converted_channels(input.channels);
        av_channel_layout_default(&out_layout_, channels);
        if (av_channel_layout_copy(&encoder_->ch_layout, &out_layout_) < 0)
            fail("out of memory");
        encoder_->sample_rate = kOutRate;
        encoder_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        encoder_->bit_rate = converted_bit_rate(channels);
        encoder_->time_base = AVRational{1, kOutRate};
        encoder_->thread_count = 1; // the same bytes on every machine
        if (avcodec_open2(encoder_, encoder, nullptr) < 0)
            fail("the AC-3 encoder cannot be opened");
        fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels, 4 * kAc3Samples);
        if (!fifo_)
            fail("out of memory");
    }

    ~FfmpegAudioConverter() override
    {
        av_audio_fifo_free(fifo_);
        swr_free(&swr_);
        avcodec_free_context(&decoder_);
        avcodec_free_context(&encoder_);
        avcodec_free_context(&parse_context_);
        av_parser_close(parser_);
        av_packet_free(&packet_);
        av_packet_free(&encoded_);
        av_frame_free(&frame_);
        av_frame_free(&out_frame_);
        av_channel_layout_uninit(&out_layout_);
        av_channel_layout_uninit(&swr_in_layout_);
    }

    void decode(const uint8_t* payload, size_t size, std::optional<uint64_t> pts, std::vector<PcmBlock>& out) override
    {
        blocks_ = &out;
        int64_t p = pts ? int64_t(*pts) : AV_NOPTS_VALUE;
        while (size > 0) {
            uint8_t* frame = nullptr;
            int frame_size = 0;
            const int chunk = size > (1 << 20) ? (1 << 20) : int(size);
            const int used = av_parser_parse2(parser_, parse_context_, &frame, &frame_size, payload, chunk, p, p, 0);
            if (used < 0)
                break;
            payload += used;
            size -= size_t(used);
            p = AV_NOPTS_VALUE; // the PES time belongs to the first frame that starts in it
            if (frame_size > 0)
                decode_frame(frame, frame_size, parser_->pts, parser_->duration);
            if (used == 0 && frame_size == 0)
                break;
        }
        blocks_ = nullptr;
    }

    void finish_decoding(std::vector<PcmBlock>& out) override
    {
        blocks_ = &out;
        // What the parser still holds, then what the resampler holds.
        uint8_t* frame = nullptr;
        int frame_size = 0;
        av_parser_parse2(parser_, parse_context_, &frame, &frame_size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (frame_size > 0)
            decode_frame(frame, frame_size, parser_->pts, parser_->duration);
        end_segment();
        blocks_ = nullptr;
    }

    void encode(const PcmBlock& block, std::vector<Ac3Frame>& out) override
    {
        av_frame_unref(out_frame_);
        out_frame_->nb_samples = kAc3Samples;
        out_frame_->format = AV_SAMPLE_FMT_FLTP;
        out_frame_->sample_rate = kOutRate;
        if (av_channel_layout_copy(&out_frame_->ch_layout, &out_layout_) < 0 || av_frame_get_buffer(out_frame_, 0) < 0)
            fail("out of memory");
        const int channels = out_layout_.nb_channels;
        for (int c = 0; c < channels; ++c)
            if (block.samples.size() >= size_t(channels) * kAc3Samples)
                std::memcpy(out_frame_->data[c], block.samples.data() + size_t(c) * kAc3Samples,
                            kAc3Samples * sizeof(float));
        out_frame_->pts = samples_sent_;
        samples_sent_ += kAc3Samples;
        pending_pts_.push_back(int64_t(block.pts));
        if (avcodec_send_frame(encoder_, out_frame_) < 0)
            fail("the AC-3 encoder failed");
        receive_packets(out);
    }

    void finish_encoding(std::vector<Ac3Frame>& out) override
    {
        if (avcodec_send_frame(encoder_, nullptr) >= 0)
            receive_packets(out);
    }

private:
    void open_decoder(const uint8_t* frame, int size)
    {
        AVCodecID id = parser_id_;
        if (parser_id_ == AV_CODEC_ID_MP2 && size >= 2) {
            // layer bits of the MPEG audio header: 3 is Layer I, 1 Layer III
            const int layer = (frame[1] >> 1) & 3;
            id = layer == 3 ? AV_CODEC_ID_MP1 : layer == 1 ? AV_CODEC_ID_MP3 : AV_CODEC_ID_MP2;
        }
        // The floating-point MPEG audio decoders are twice as fast as the
        // fixed-point ones, and their samples are what the encoder takes.
        const char* float_decoder = id == AV_CODEC_ID_MP1   ? "mp1float"
                                    : id == AV_CODEC_ID_MP2 ? "mp2float"
                                    : id == AV_CODEC_ID_MP3 ? "mp3float"
                                                            : nullptr;
        const AVCodec* codec = float_decoder ? avcodec_find_decoder_by_name(float_decoder) : nullptr;
        if (!codec)
            codec = avcodec_find_decoder(id);
        if (!codec)
            fail("FFmpeg has no decoder for this audio");
        decoder_ = avcodec_alloc_context3(codec);
        if (!decoder_)
            fail("out of memory");
        decoder_->thread_count = 1;
        if (avcodec_open2(decoder_, codec, nullptr) < 0)
            fail("the audio decoder cannot be opened");
    }

    // One frame of the input as the parser cut it; `duration` in samples at
    // the input rate, or 0.
    void decode_frame(const uint8_t* data, int size, int64_t pts, int duration)
    {
        if (!decoder_)
            open_decoder(data, size);
        if (pts != AV_NOPTS_VALUE)
            next_pts_ = double(pts & (kPtsWrap - 1));
        packet_->data = const_cast<uint8_t*>(data);
        packet_->size = size;
        const int sent = avcodec_send_packet(decoder_, packet_);
        bool decoded = false;
        while (sent >= 0) {
            const int r = avcodec_receive_frame(decoder_, frame_);
            if (r < 0)
                break;
            decoded = true;
            if (next_pts_ >= 0 && frame_->sample_rate > 0) {
                place(int64_t(next_pts_), frame_);
                next_pts_ += double(frame_->nb_samples) * 90000.0 / frame_->sample_rate;
                if (next_pts_ >= double(kPtsWrap))
                    next_pts_ -= double(kPtsWrap);
            }
            av_frame_unref(frame_);
        }
        // A damaged frame still takes its time: the next one is placed after
        // it, and the hole becomes silence.
        if (!decoded && next_pts_ >= 0 && duration > 0 && parse_context_->sample_rate > 0)
            next_pts_ += double(duration) * 90000.0 / parse_context_->sample_rate;
    }

    // Puts a decoded frame at its place on the output's sample count.
    void place(int64_t pts, AVFrame* frame)
    {
        if (!anchored_) {
            start_segment(pts);
        } else {
            const int64_t d = pts_diff(pts, segment_start_);
            const int64_t have = segment_samples_ + (swr_ ? swr_get_delay(swr_, kOutRate) : 0);
            const int64_t want = d * kOutRate / 90000;
            if (d - have * 90000 / kOutRate > kMaxGapTicks || d - have * 90000 / kOutRate < -kMaxBackTicks) {
                end_segment();
                start_segment(pts);
            } else if (want - have > kTolerance) {
                push_silence(want - have);
            } else if (have - want > kTolerance) {
                // The input went back in time: skip what would overlap.
                skip_samples_ = (have - want) * frame->sample_rate / kOutRate;
            }
        }
        resample(frame);
    }

    void start_segment(int64_t pts)
    {
        anchored_ = true;
        segment_start_ = pts;
        segment_samples_ = 0;
        segment_frames_ = 0;
        skip_samples_ = 0;
    }

    // Resamples the rest of the old segment and sends it, padded to a whole
    // frame with silence.
    void end_segment()
    {
        if (!anchored_)
            return;
        if (swr_) {
            drain_resampler();
        }
        if (const int left = av_audio_fifo_size(fifo_) % kAc3Samples; left > 0)
            push_silence(kAc3Samples - left);
        encode_ready();
    }

    void configure_resampler(const AVFrame* frame)
    {
        if (swr_ && frame->sample_rate == swr_in_rate_ && frame->format == swr_in_format_ &&
            av_channel_layout_compare(&frame->ch_layout, &swr_in_layout_) == 0)
            return;
        if (swr_)
            drain_resampler(); // the layout or rate changed: finish with the old one
        swr_free(&swr_);
        AVChannelLayout in_layout{};
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels == 0)
            av_channel_layout_default(&in_layout, frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : 2);
        else if (av_channel_layout_copy(&in_layout, &frame->ch_layout) < 0)
            fail("out of memory");
        if (swr_alloc_set_opts2(&swr_, &out_layout_, AV_SAMPLE_FMT_FLTP, kOutRate, &in_layout,
                                AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
            swr_init(swr_) < 0) {
            av_channel_layout_uninit(&in_layout);
            fail("the resampler cannot be set up");
        }
        av_channel_layout_uninit(&swr_in_layout_);
        av_channel_layout_copy(&swr_in_layout_, &frame->ch_layout);
        av_channel_layout_uninit(&in_layout);
        swr_in_rate_ = frame->sample_rate;
        swr_in_format_ = frame->format;
    }

    void resample(AVFrame* frame)
    {
        configure_resampler(frame);
        int offset = 0;
        if (skip_samples_ > 0) {
            if (skip_samples_ >= frame->nb_samples) {
                skip_samples_ -= frame->nb_samples;
                return;
            }
            offset = int(skip_samples_);
            skip_samples_ = 0;
        }
        const int in_count = frame->nb_samples - offset;
        const int room = swr_get_out_samples(swr_, in_count);
        if (room <= 0)
            return;
        uint8_t** planes = nullptr;
        if (av_samples_alloc_array_and_samples(&planes, nullptr, out_layout_.nb_channels, room, AV_SAMPLE_FMT_FLTP,
                                               0) < 0)
            fail("out of memory");
        // Offsetting the input planes by the skipped samples.
        const uint8_t* in[AV_NUM_DATA_POINTERS] = {};
        const int bytes_per_sample = av_get_bytes_per_sample(AVSampleFormat(frame->format));
        const bool planar = av_sample_fmt_is_planar(AVSampleFormat(frame->format));
        const int plane_count = planar ? frame->ch_layout.nb_channels : 1;
        const int step = planar ? bytes_per_sample : bytes_per_sample * frame->ch_layout.nb_channels;
        for (int c = 0; c < plane_count && c < AV_NUM_DATA_POINTERS; ++c)
            in[c] = frame->extended_data[c] + size_t(offset) * size_t(step);
        const int got = swr_convert(swr_, planes, room, in, in_count);
        if (got > 0)
            write_samples(planes, got);
        av_freep(&planes[0]);
        av_freep(&planes);
    }

    void drain_resampler()
    {
        for (;;) {
            const int room = swr_get_out_samples(swr_, 0);
            if (room <= 0)
                return;
            uint8_t** planes = nullptr;
            if (av_samples_alloc_array_and_samples(&planes, nullptr, out_layout_.nb_channels, room,
                                                   AV_SAMPLE_FMT_FLTP, 0) < 0)
                fail("out of memory");
            const int got = swr_convert(swr_, planes, room, nullptr, 0);
            if (got > 0)
                write_samples(planes, got);
            av_freep(&planes[0]);
            av_freep(&planes);
            if (got <= 0)
                return;
        }
    }

    void write_samples(uint8_t** planes, int count)
    {
        if (av_audio_fifo_write(fifo_, reinterpret_cast<void**>(planes), count) < count)
            fail("out of memory");
        segment_samples_ += count;
        encode_ready();
    }

    void push_silence(int64_t count)
    {
        std::vector<float> zeros(kAc3Samples, 0.0f);
        std::vector<void*> planes(size_t(out_layout_.nb_channels), zeros.data());
        while (count > 0) {
            const int n = count > kAc3Samples ? kAc3Samples : int(count);
            if (av_audio_fifo_write(fifo_, planes.data(), n) < n)
                fail("out of memory");
            segment_samples_ += n;
            count -= n;
            encode_ready();
        }
    }

    // Whole blocks of the FIFO become PcmBlocks for the encoding stage.
    void encode_ready()
    {
        const int channels = out_layout_.nb_channels;
        while (av_audio_fifo_size(fifo_) >= kAc3Samples) {
            PcmBlock block;
            block.samples.resize(size_t(channels) * kAc3Samples);
            std::vector<void*> planes(static_cast<size_t>(channels), nullptr);
            for (int c = 0; c < channels; ++c)
                planes[size_t(c)] = block.samples.data() + size_t(c) * kAc3Samples;
            av_audio_fifo_read(fifo_, planes.data(), kAc3Samples);
            block.pts = uint64_t((segment_start_ + segment_frames_ * kAc3Ticks) % kPtsWrap);
            ++segment_frames_;
            if (blocks_)
                blocks_->push_back(std::move(block));
        }
    }

    void receive_packets(std::vector<Ac3Frame>& out)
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

    AVCodecID parser_id_ = AV_CODEC_ID_NONE;
    AVCodecParserContext* parser_ = nullptr;
    AVCodecContext* parse_context_ = nullptr;
    AVCodecContext* decoder_ = nullptr;
    AVCodecContext* encoder_ = nullptr;
    SwrContext* swr_ = nullptr;
    AVChannelLayout swr_in_layout_{};
    int swr_in_rate_ = 0;
    int swr_in_format_ = -1;
    AVChannelLayout out_layout_{};
    AVAudioFifo* fifo_ = nullptr;
    AVPacket* packet_ = nullptr;  // the decoding stage's
    AVPacket* encoded_ = nullptr; // the encoding stage's
    AVFrame* frame_ = nullptr;
    AVFrame* out_frame_ = nullptr;
    std::vector<PcmBlock>* blocks_ = nullptr; // where decode puts its blocks

    double next_pts_ = -1; // 90 kHz time of the next input frame, -1 before the first PTS
    bool anchored_ = false;
    int64_t segment_start_ = 0;   // PTS of the segment's first AC-3 frame
    int64_t segment_samples_ = 0; // 48 kHz samples written in the segment, silence included
    int64_t segment_frames_ = 0;  // AC-3 frames sent in the segment
    int64_t skip_samples_ = 0;    // input samples still to drop where the input overlapped
    // The encoding stage's own state (it may run on another thread).
    int64_t samples_sent_ = 0;
    std::deque<int64_t> pending_pts_; // of frames sent and not yet received
};

} // namespace

std::unique_ptr<AudioConverter> make_ffmpeg_audio_converter(const EsEntry& input)
{
    return std::make_unique<FfmpegAudioConverter>(input);
}

} // namespace velmora
