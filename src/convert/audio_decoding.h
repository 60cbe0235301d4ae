#pragma once
// The converter's decoding stage: each payload of the input through its
// parser and decoder (or, from Matroska, a codec packet a payload),
// resampled to 48 kHz on the input's clock, as blocks of 1536 samples per
// channel of the AC-3 stream: a gap becomes silence, a jump of the clock
// starts a new segment of blocks.

#include "author/audio_converter.h"
#include "convert/ffmpeg_objects.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
}

namespace velmora::convert {

class AudioDecoding {
public:
    // Raises Error when the stream has no decoder here.
    explicit AudioDecoding(const EsEntry& input);
    ~AudioDecoding();
    AudioDecoding(const AudioDecoding&) = delete;
    AudioDecoding& operator=(const AudioDecoding&) = delete;

    // As AudioConverter's.
    void decode(const uint8_t* data, size_t size, std::optional<uint64_t> pts, std::vector<PcmBlock>& out);
    void discard_at_end(int64_t ns) { discard_ns_ = ns; }
    void finish_decoding(std::vector<PcmBlock>& out);

private:
    void open_decoder(const uint8_t* frame, int size);
    void open_packet_decoder(AVCodecID id, const EsEntry& input);
    void decode_frame(const uint8_t* data, int size, int64_t pts, int duration);
    bool receive_frames();
    void place(int64_t pts, AVFrame* frame);
    void start_segment(int64_t pts);
    void end_segment();
    void configure_resampler(const AVFrame* frame);
    void resample(AVFrame* frame);
    void drain_resampler();
    void write_samples(uint8_t** planes, int count);
    void push_silence(int64_t count);
    void encode_ready();
    void put_block(PcmBlock block);

    AVCodecID parser_id_ = AV_CODEC_ID_NONE;
    Owned<AVCodecParserContext, av_parser_close> parser_; // none for Matroska audio, which comes packet by packet
    Owned<AVVorbisParseContext, free_vorbis> vorbis_;
    int pre_skip_ = 0;       // samples the decoder is still to drop at the start
    size_t skip_bytes_ = 0;  // bytes before the codec's packet in each PES payload
    int64_t discard_ns_ = 0; // to drop from the end of the next packet
    CodecContext parse_context_;
    CodecContext decoder_;
    Owned<SwrContext, free_resampler> swr_;
    AVChannelLayout swr_in_layout_{};
    int swr_in_rate_ = 0;
    int swr_in_format_ = -1;
    AVChannelLayout out_layout_{};
    Owned<AVAudioFifo, av_audio_fifo_free> fifo_;
    Packet packet_; // the decoding stage's
    Frame frame_;
    std::vector<PcmBlock>* blocks_ = nullptr; // where decode puts its blocks
    std::vector<uint8_t> padded_;             // the payload being decoded, padded for libavcodec
    double next_pts_ = -1;                    // 90 kHz time of the next input frame, -1 before the first PTS
    bool anchored_ = false;
    int64_t segment_start_ = 0;   // PTS of the segment's first AC-3 frame
    int64_t segment_samples_ = 0; // 48 kHz samples written in the segment, silence included
    int64_t segment_frames_ = 0;  // AC-3 frames sent in the segment
    int64_t skip_samples_ = 0;    // input samples still to drop where the input overlapped
};

} // namespace velmora::convert
