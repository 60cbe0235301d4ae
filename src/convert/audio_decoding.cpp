#include "convert/audio_decoding.h"

#include "common/stream_type.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/intreadwrite.h>
}

namespace velmora::convert {

namespace {

// A step of the input clock beyond this (or backwards beyond a second) is a
// jump of the clock, not a gap in the audio: the frames start anew on it.
constexpr int64_t kMaxGapTicks = 10 * 90000;
constexpr int64_t kMaxBackTicks = 90000;
// The copy of a payload handed to libavcodec keeps its room up to this size.
constexpr size_t kKeptPaddedRoom = size_t(1) << 20;
// Timing differences below half an AC-3 frame are left alone.
constexpr int64_t kTolerance = kAc3Samples / 2;

// a - b on the 33-bit clock as the nearest signed distance.
int64_t pts_diff(int64_t a, int64_t b) { return clock::pts_difference(uint64_t(a), uint64_t(b)); }

// The PCM decoder of a Matroska PCM track: integers are signed but for
// 8-bit little-endian ones, which are unsigned as in WAVE files.
AVCodecID pcm_codec(const std::string& id, int bits)
{
    if (id == "A_PCM/INT/LIT")
        return bits == 8    ? AV_CODEC_ID_PCM_U8
               : bits == 16 ? AV_CODEC_ID_PCM_S16LE
               : bits == 24 ? AV_CODEC_ID_PCM_S24LE
               : bits == 32 ? AV_CODEC_ID_PCM_S32LE
                            : AV_CODEC_ID_NONE;
    if (id == "A_PCM/INT/BIG")
        return bits == 8    ? AV_CODEC_ID_PCM_S8
               : bits == 16 ? AV_CODEC_ID_PCM_S16BE
               : bits == 24 ? AV_CODEC_ID_PCM_S24BE
               : bits == 32 ? AV_CODEC_ID_PCM_S32BE
                            : AV_CODEC_ID_NONE;
    if (id == "A_PCM/FLOAT/IEEE")
        return bits == 32 ? AV_CODEC_ID_PCM_F32LE : bits == 64 ? AV_CODEC_ID_PCM_F64LE : AV_CODEC_ID_NONE;
    return AV_CODEC_ID_NONE;
}

} // namespace

AudioDecoding::AudioDecoding(const EsEntry& input)
{
    const uint8_t type = input.stream_type();
    AVCodecID packet_codec = AV_CODEC_ID_NONE;
    if (input.program_stream_lpcm) {
        // A DVD's LPCM packet: substream id, frame count and first access
        // unit pointer, which go, then the decoder's own 3-byte header.
        packet_codec = AV_CODEC_ID_PCM_DVD;
        skip_bytes_ = 4;
    } else if (type == 0 && !input.mp4_codec.empty()) {
        // MP4 audio comes a sample a packet, named by libavformat's codec
        // name, set up from its sample entry.
        const AVCodecDescriptor* codec = avcodec_descriptor_get_by_name(input.mp4_codec.c_str());
        packet_codec = codec ? codec->id : AV_CODEC_ID_NONE;
        if (packet_codec == AV_CODEC_ID_NONE || input.channels <= 0 || input.sample_rate <= 0)
            fail("no decoder for this MP4 codec");
    } else if (type == 0 && !input.matroska_codec.empty()) {
        // Matroska audio comes packet by packet: no parser, the decoder
        // set up from the track's CodecPrivate.
        const std::string& id = input.matroska_codec;
        packet_codec = id == "A_VORBIS"            ? AV_CODEC_ID_VORBIS
                       : id == "A_OPUS"            ? AV_CODEC_ID_OPUS
                       : id == "A_FLAC"            ? AV_CODEC_ID_FLAC
                       : id.rfind("A_AAC", 0) == 0 ? AV_CODEC_ID_AAC
                       : id == "A_TRUEHD"          ? AV_CODEC_ID_TRUEHD
                                                   : pcm_codec(id, input.bits_per_sample);
        // TrueHD's major syncs carry its set-up, PCM's is the track's own.
        const bool set_up = packet_codec == AV_CODEC_ID_TRUEHD ? true
                            : id.rfind("A_PCM/", 0) == 0       ? input.channels > 0 && input.sample_rate > 0
                                                               : !input.decoder_config.empty();
        if (packet_codec == AV_CODEC_ID_NONE || !set_up)
            fail("no decoder for this Matroska codec");
    } else {
        switch (type) {
        case stream_type::audio_mpeg1:
        case stream_type::audio_mpeg2:
            parser_id_ = AV_CODEC_ID_MP2; // the MPEG audio parser serves every layer
            break;
        case stream_type::audio_aac_adts: parser_id_ = AV_CODEC_ID_AAC; break;
        case stream_type::audio_aac_latm: parser_id_ = AV_CODEC_ID_AAC_LATM; break;
        // Dolby Digital Plus and TrueHD without an AC-3 core (the parser
        // joins each independent E-AC-3 frame with its dependent ones), and
        // Dolby Digital or DTS at a rate other than 48 kHz.
        case stream_type::audio_ac3plus: parser_id_ = AV_CODEC_ID_EAC3; break;
        case stream_type::audio_ac3: parser_id_ = AV_CODEC_ID_AC3; break;
        case stream_type::audio_truhd: parser_id_ = AV_CODEC_ID_TRUEHD; break;
        case stream_type::audio_dts:
        case stream_type::audio_dtshd:
        case stream_type::audio_dtshd_master: parser_id_ = AV_CODEC_ID_DTS; break;
        default: fail("no decoder for this stream type");
        }
        parser_ = av_parser_init(parser_id_);
        parse_context_ = avcodec_alloc_context3(nullptr);
        if (parse_context_)
            parse_context_->codec_id = parser_id_;
        if (!parser_ || !parse_context_)
            fail("out of memory");
    }
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!packet_ || !frame_)
        fail("out of memory");
    if (packet_codec != AV_CODEC_ID_NONE)
        open_packet_decoder(packet_codec, input);

    const int channels = converted_channels(input.channels);
    av_channel_layout_default(&out_layout_, channels);
    fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels, 4 * kAc3Samples);
    if (!fifo_)
        fail("out of memory");
}

// (The FFmpeg objects free themselves. The layouts are set after the
// constructor, or hold nothing to free until then: a default layout
// allocates nothing.)
AudioDecoding::~AudioDecoding()
{
    av_channel_layout_uninit(&out_layout_);
    av_channel_layout_uninit(&swr_in_layout_);
}

void AudioDecoding::decode(const uint8_t* data, size_t size, std::optional<uint64_t> pts, std::vector<PcmBlock>& out)
{
    // libavcodec reads up to AV_INPUT_BUFFER_PADDING_SIZE bytes past the
    // end of what it is given (the parser copies a frame's end with
    // them), and a PES packet's bytes end where its memory does: they go
    // to it from a copy with zeros after them. (Audio packets are a few
    // kilobytes: the copy costs nothing next to the decoding; the room
    // of a damaged one, which may be megabytes, is not kept.)
    if (padded_.capacity() > kKeptPaddedRoom && size < kKeptPaddedRoom)
        padded_ = {};
    padded_.assign(data, data + size);
    padded_.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const uint8_t* payload = padded_.data();
    blocks_ = &out;
    if (!parser_) {
        // One PES payload is one packet of the codec.
        if (size > skip_bytes_ && size <= (size_t(1) << 26))
            decode_frame(payload + skip_bytes_, int(size - skip_bytes_), pts ? int64_t(*pts) : AV_NOPTS_VALUE, 0);
        blocks_ = nullptr;
        return;
    }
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

void AudioDecoding::finish_decoding(std::vector<PcmBlock>& out)
{
    blocks_ = &out;
    if (!parser_) {
        // What the decoder still holds, then what the resampler holds.
        if (decoder_ && avcodec_send_packet(decoder_, nullptr) >= 0)
            receive_frames();
        end_segment();
        blocks_ = nullptr;
        return;
    }
    // What the parser still holds, then what the resampler holds.
    uint8_t* frame = nullptr;
    int frame_size = 0;
    av_parser_parse2(parser_, parse_context_, &frame, &frame_size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (frame_size > 0)
        decode_frame(frame, frame_size, parser_->pts, parser_->duration);
    end_segment();
    blocks_ = nullptr;
}

void AudioDecoding::open_decoder(const uint8_t* frame, int size)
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
    // The TrueHD decoder maps its channels onto the layout the parser
    // read from the major sync.
    if (id == AV_CODEC_ID_TRUEHD && parse_context_->ch_layout.nb_channels > 0) {
        if (av_channel_layout_copy(&decoder_->ch_layout, &parse_context_->ch_layout) < 0)
            fail("out of memory");
        decoder_->sample_rate = parse_context_->sample_rate;
    }
    if (avcodec_open2(decoder_, codec, nullptr) < 0)
        fail("the audio decoder cannot be opened");
}

void AudioDecoding::open_packet_decoder(AVCodecID id, const EsEntry& input)
{
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec)
        fail("FFmpeg has no decoder for this audio");
    decoder_ = avcodec_alloc_context3(codec);
    if (!decoder_)
        fail("out of memory");
    const std::vector<uint8_t>& config = input.decoder_config;
    decoder_->extradata = static_cast<uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!decoder_->extradata)
        fail("out of memory");
    if (!config.empty()) // TrueHD and PCM have no set-up
        std::memcpy(decoder_->extradata, config.data(), config.size());
    decoder_->extradata_size = int(config.size());
    if (input.channels > 0)
        av_channel_layout_default(&decoder_->ch_layout, input.channels);
    decoder_->sample_rate = input.sample_rate;
    // Frames then carry their packet's time, moved on past the samples
    // the decoder drops at the start (Opus's pre-skip).
    decoder_->pkt_timebase = AVRational{1, 90000};
    decoder_->thread_count = 1;
    if (avcodec_open2(decoder_, codec, nullptr) < 0)
        fail("the audio decoder cannot be opened");
    // A Vorbis packet's length of time is told by its mode: the first
    // packet decodes to nothing, yet the next one's samples start after it.
    if (id == AV_CODEC_ID_VORBIS && !(vorbis_ = av_vorbis_parse_init(config.data(), int(config.size()))))
        fail("the Vorbis headers cannot be read");
    // The Opus decoder's first samples (OpusHead's pre-skip) are not
    // part of the sound; the decoder drops them when told so.
    if (id == AV_CODEC_ID_OPUS && config.size() >= 12 && std::memcmp(config.data(), "OpusHead", 8) == 0)
        pre_skip_ = AV_RL16(config.data() + 10);
}

// One frame of the input as the parser cut it (or one packet of a
// Matroska track); `duration` in samples at the input rate, or 0.
void AudioDecoding::decode_frame(const uint8_t* data, int size, int64_t pts, int duration)
{
    if (!decoder_)
        open_decoder(data, size);
    if (pts != AV_NOPTS_VALUE && parser_)
        next_pts_ = double(pts & (kPtsWrap - 1));
    packet_->data = const_cast<uint8_t*>(data);
    packet_->size = size;
    packet_->pts = parser_ ? AV_NOPTS_VALUE : pts;
    int packet_samples = 0;
    if (!parser_) {
        // Frames of packets without a time follow on from the last one.
        if (pts != AV_NOPTS_VALUE && next_pts_ < 0)
            next_pts_ = double(pts & (kPtsWrap - 1));
        if (vorbis_)
            packet_samples = std::max(0, av_vorbis_parse_frame(vorbis_, data, size));
        // The decoder drops samples at the start and the end when told so.
        const int64_t rate = decoder_->sample_rate > 0 ? decoder_->sample_rate : 48000;
        // (At most 10 s: the product stays far inside 64 bits.)
        const int64_t end_samples =
            discard_ns_ > 0 ? std::min<int64_t>(discard_ns_, 10000000000) * rate / 1000000000 : 0;
        discard_ns_ = 0;
        if (pre_skip_ > 0 || end_samples > 0) {
            uint8_t* skip = av_packet_new_side_data(packet_, AV_PKT_DATA_SKIP_SAMPLES, 10);
            if (!skip)
                fail("out of memory");
            AV_WL32(skip, uint32_t(pre_skip_));
            AV_WL32(skip + 4, uint32_t(end_samples));
            pre_skip_ = 0;
        }
    }
    const int sent = avcodec_send_packet(decoder_, packet_);
    av_packet_free_side_data(packet_);
    const bool decoded = sent >= 0 && receive_frames();
    if (!decoded && packet_samples > 0 && next_pts_ >= 0 && decoder_->sample_rate > 0)
        next_pts_ += double(packet_samples) * 90000.0 / decoder_->sample_rate;
    // A damaged frame still takes its time: the next one is placed after
    // it, and the hole becomes silence.
    if (!decoded && next_pts_ >= 0 && duration > 0 && parse_context_ && parse_context_->sample_rate > 0)
        next_pts_ += double(duration) * 90000.0 / parse_context_->sample_rate;
}

// Places every frame the decoder has ready; false when there was none.
bool AudioDecoding::receive_frames()
{
    bool decoded = false;
    for (;;) {
        const int r = avcodec_receive_frame(decoder_, frame_);
        if (r < 0)
            break;
        decoded = true;
        if (!parser_ && frame_->pts != AV_NOPTS_VALUE)
            next_pts_ = double(frame_->pts & (kPtsWrap - 1));
        if (next_pts_ >= 0 && frame_->sample_rate > 0) {
            place(int64_t(next_pts_), frame_);
            next_pts_ += double(frame_->nb_samples) * 90000.0 / frame_->sample_rate;
            if (next_pts_ >= double(kPtsWrap))
                next_pts_ -= double(kPtsWrap);
        }
        av_frame_unref(frame_);
    }
    return decoded;
}

// Puts a decoded frame at its place on the output's sample count.
void AudioDecoding::place(int64_t pts, AVFrame* frame)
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

void AudioDecoding::start_segment(int64_t pts)
{
    anchored_ = true;
    segment_start_ = pts;
    segment_samples_ = 0;
    segment_frames_ = 0;
    skip_samples_ = 0;
}

// Resamples the rest of the old segment and sends it, padded to a whole
// frame with silence.
void AudioDecoding::end_segment()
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

void AudioDecoding::configure_resampler(const AVFrame* frame)
{
    if (swr_ && frame->sample_rate == swr_in_rate_ && frame->format == swr_in_format_ &&
        av_channel_layout_compare(&frame->ch_layout, &swr_in_layout_) == 0)
        return;
    if (swr_)
        drain_resampler(); // the layout or rate changed: finish with the old one
    swr_.reset();
    AVChannelLayout in_layout{};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels == 0)
        av_channel_layout_default(&in_layout, frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : 2);
    else if (av_channel_layout_copy(&in_layout, &frame->ch_layout) < 0)
        fail("out of memory");
    if (swr_alloc_set_opts2(swr_.fill(), &out_layout_, AV_SAMPLE_FMT_FLTP, kOutRate, &in_layout,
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

void AudioDecoding::resample(AVFrame* frame)
{
    // A decoder may hand out a frame of damaged input that holds no
    // samples, or has no channels or rate: nothing to resample (the
    // resampler would read planes that are not there).
    if (frame->nb_samples <= 0 || frame->sample_rate <= 0 || frame->ch_layout.nb_channels <= 0 || !frame->extended_data)
        return;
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
    if (av_samples_alloc_array_and_samples(&planes, nullptr, out_layout_.nb_channels, room, AV_SAMPLE_FMT_FLTP, 0) < 0)
        fail("out of memory");
    // Offsetting the input planes by the skipped samples. (Every plane:
    // AAC and Opus give more than the AVFrame's eight data pointers, up
    // to 24 and 255 channels, in extended_data.)
    const int bytes_per_sample = av_get_bytes_per_sample(AVSampleFormat(frame->format));
    const bool planar = av_sample_fmt_is_planar(AVSampleFormat(frame->format));
    const int plane_count = planar ? frame->ch_layout.nb_channels : 1;
    const int step = planar ? bytes_per_sample : bytes_per_sample * frame->ch_layout.nb_channels;
    // Every plane of the frame (more than AVFrame::data holds, beyond 8 channels).
    std::vector<const uint8_t*> in(static_cast<size_t>(plane_count));
    for (int c = 0; c < plane_count; ++c) {
        if (!frame->extended_data[c]) {
            av_freep(&planes[0]);
            av_freep(&planes);
            return;
        }
        in[size_t(c)] = frame->extended_data[c] + size_t(offset) * size_t(step);
    }
    const int got = swr_convert(swr_, planes, room, in.data(), in_count);
    if (got > 0)
        write_samples(planes, got);
    av_freep(&planes[0]);
    av_freep(&planes);
}

void AudioDecoding::drain_resampler()
{
    for (;;) {
        const int room = swr_get_out_samples(swr_, 0);
        if (room <= 0)
            return;
        uint8_t** planes = nullptr;
        if (av_samples_alloc_array_and_samples(&planes, nullptr, out_layout_.nb_channels, room, AV_SAMPLE_FMT_FLTP, 0) <
            0)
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

void AudioDecoding::write_samples(uint8_t** planes, int count)
{
    if (av_audio_fifo_write(fifo_, reinterpret_cast<void**>(planes), count) < count)
        fail("out of memory");
    segment_samples_ += count;
    encode_ready();
}

void AudioDecoding::push_silence(int64_t count)
{
    std::vector<float> zeros(kAc3Samples, 0.0f);
    std::vector<void*> planes(size_t(out_layout_.nb_channels), zeros.data());
    const auto through_fifo = [&](int n) {
        if (av_audio_fifo_write(fifo_, planes.data(), n) < n)
            fail("out of memory");
        segment_samples_ += n;
        count -= n;
        encode_ready();
    };
    // Up to the next block's start through the FIFO, then whole blocks
    // of silence straight away (a gap of seconds is hundreds of them),
    // then the rest.
    if (const int held = av_audio_fifo_size(fifo_); held > 0 && count > 0)
        through_fifo(int(std::min<int64_t>(count, kAc3Samples - held)));
    while (count >= kAc3Samples && av_audio_fifo_size(fifo_) == 0) {
        segment_samples_ += kAc3Samples;
        count -= kAc3Samples;
        put_block(PcmBlock{}); // silence
    }
    while (count > 0)
        through_fifo(int(std::min<int64_t>(count, kAc3Samples)));
}

// Whole blocks of the FIFO become PcmBlocks for the encoding stage.
void AudioDecoding::encode_ready()
{
    const int channels = out_layout_.nb_channels;
    while (av_audio_fifo_size(fifo_) >= kAc3Samples) {
        PcmBlock block;
        block.samples.resize(size_t(channels) * kAc3Samples);
        std::vector<void*> planes(static_cast<size_t>(channels), nullptr);
        for (int c = 0; c < channels; ++c)
            planes[size_t(c)] = block.samples.data() + size_t(c) * kAc3Samples;
        av_audio_fifo_read(fifo_, planes.data(), kAc3Samples);
        put_block(std::move(block));
    }
}

// The next block of the segment, at its place.
void AudioDecoding::put_block(PcmBlock block)
{
    block.pts = uint64_t((segment_start_ + segment_frames_ * kAc3Ticks) % kPtsWrap);
    ++segment_frames_;
    if (blocks_)
        blocks_->push_back(std::move(block));
}

} // namespace velmora::convert
