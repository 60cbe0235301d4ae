/*
 * Decodes one video stream, fits its pictures to a disc format and encodes them as H.264 with
 * libx264, giving the packets times on the input's clock. Payloads reach the decoder directly or
 * through a parser; the first pictures are held until decide() has chosen the format and opened
 * the encoder, and from then on place() puts each picture on a grid of equal slots. A picture is
 * written only when a later one, or the end, shows how long it lasts, so finish() must follow the
 * last encode(). convert() does the scaling and colour work for both whole frames and single
 * fields.
 */
#include "encode/ffmpeg_video_encoder.h"

#include "common/clock.h"
#include "common/error.h"
#include "common/stream_type.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace velmora {

namespace {

[[noreturn]] void fail(const std::string& what) { throw Error("video encoding: " + what); }

// An FFmpeg object, freed with its own function when its owner goes.
template <class T, void (*Free)(T*)>
class Owned {
public:
    Owned() = default;
    explicit Owned(T* p) : p_(p) {}
    Owned(Owned&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    // Swapping leaves the old object with the moved-from owner, which frees it later. place()
    // relies on this: its by-value frame takes over the picture that was current and frees it on
    // return.
    Owned& operator=(Owned&& other) noexcept
    {
        std::swap(p_, other.p_);
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { reset(); }
    Owned& operator=(T* p)
    {
        reset();
        p_ = p;
        return *this;
    }
    void reset()
    {
        if (p_)
            Free(p_);
        p_ = nullptr;
    }
    operator T*() const { return p_; }
    T* operator->() const { return p_; }

private:
    T* p_ = nullptr;
};

// Owned needs a plain function from T* to void, while several of FFmpeg's take a pointer to the
// pointer and null it. Here that nulls only the wrapper's own copy, so reset() has to clear p_
// itself.
void free_context(AVCodecContext* c) { avcodec_free_context(&c); }
void free_packet(AVPacket* p) { av_packet_free(&p); }
void free_frame(AVFrame* f) { av_frame_free(&f); }
void free_parser(AVCodecParserContext* p) { av_parser_close(p); }
void free_scaler(SwsContext* s) { sws_freeContext(s); }

using CodecContext = Owned<AVCodecContext, free_context>;
using Packet = Owned<AVPacket, free_packet>;
using Frame = Owned<AVFrame, free_frame>;
using Parser = Owned<AVCodecParserContext, free_parser>;
using Scaler = Owned<SwsContext, free_scaler>;

// The decoder of a stream, and whether its PES payloads are a byte stream
// that a parser cuts into pictures (start codes), or one picture each.
struct Decoding {
    const AVCodec* codec = nullptr;
    bool parsed = true;
};

Decoding decoding_for(const EsEntry& e)
{
    struct Row {
        const char* matroska_codec;
        uint8_t stream_type;
        AVCodecID id;
        bool parsed;
    };
    static constexpr Row kRows[] = {
        {"V_MPEGH/ISO/HEVC", 0, AV_CODEC_ID_HEVC, false},
        {"V_VP9", 0, AV_CODEC_ID_VP9, false},
        {"V_VP8", 0, AV_CODEC_ID_VP8, false},
        {"V_AV1", 0, AV_CODEC_ID_AV1, false},
        {"", stream_type::video_h264, AV_CODEC_ID_H264, true},
        {"", stream_type::video_hevc, AV_CODEC_ID_HEVC, true},
        {"", stream_type::video_mpeg2, AV_CODEC_ID_MPEG2VIDEO, true},
        {"", stream_type::video_mpeg1, AV_CODEC_ID_MPEG1VIDEO, true},
        {"", stream_type::video_vc1, AV_CODEC_ID_VC1, true},
        {"", 0x10, AV_CODEC_ID_MPEG4, true},
    };
    // A stream of type 0 is matched by its Matroska codec name and must have one; any other is
    // matched by its type alone. With no match the result has a null codec, which the constructor
    // reports.
    for (const Row& r : kRows) {
        const bool match = e.stream_type() == 0 ? !e.matroska_codec.empty() && e.matroska_codec == r.matroska_codec
                                                : r.stream_type == e.stream_type();
        if (!match)
            continue;
        Decoding d;
        d.parsed = r.parsed;
        // AV1 in software is dav1d's (libavcodec's own decoder only drives hardware).
        if (r.id == AV_CODEC_ID_AV1)
            for (const char* name : {"libdav1d", "libaom-av1"})
                if ((d.codec = avcodec_find_decoder_by_name(name)))
                    break;
        if (!d.codec)
            d.codec = avcodec_find_decoder(r.id);
        return d;
    }
    return {};
}

constexpr int64_t kTicks = 90000;

// HDR: light from PQ (SMPTE ST 2084) or HLG (ARIB STD-B67) code values, in
// units of SDR white (100 cd/m2).
double pq_to_light(double v)
{
    constexpr double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32,
                     c3 = 2392.0 / 4096 * 32;
    // Negative code values are raised to 0 because pow() of a negative base with a fractional
    // exponent gives NaN. The same goes for p - c1, which is negative near black and so yields
    // light 0. At v = 1, p and the quotient are both 1 and the result is 100.
    const double p = std::pow(std::max(v, 0.0), 1 / m2);
    return 100 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1); // 10000 cd/m2 at 1
}
double hlg_to_light(double v)
{
    constexpr double a = 0.17883277, b = 0.28466892, c = 0.55991073;
    // The two branches meet at v = 0.5, where both give 1/12 of full scene light. At v = 1 the
    // scene value is 1 and the result 10, the level tone_map() uses as its peak.
    const double scene = v <= 0.5 ? v * v / 3 : (std::exp((v - c) / a) + b) / 12;
    // The reference display's system gamma 1.2 at 1000 cd/m2 (BT.2100), on
    // each component: close enough for a preview of the grade.
    return 10 * std::pow(scene, 1.2);
}
// BT.709's transfer of light 0..1.
double bt709_code(double l)
{
    l = std::clamp(l, 0.0, 1.0);
    // The straight piece replaces the power curve where that is steepest, near black. Both give
    // about 0.081 at light 0.018, so there is no step between them.
    return l < 0.018 ? 4.5 * l : 1.099 * std::pow(l, 0.45) - 0.099;
}

} // namespace

std::string disc_x264_params(const DiscVideoTarget& t, const VideoEncodeSettings& s)
{
    // Rounds the frame rate up to whole frames, so that a group of pictures lasts about one second
    // at most: 30000/1001 gives 31000 / 1001 = 30, and 25/1 gives 25. open_encoder() works out
    // gop_size the same way; change the two together.
    const int keyint = (t.rate_num + t.rate_den - 1) / t.rate_den;
    const bool sd = t.height < 720;
    const char* primaries = !sd ? "bt709" : t.height == 576 ? "bt470bg" : "smpte170m";
    const char* transfer = !sd ? "bt709" : "smpte170m";
    const char* matrix = !sd ? "bt709" : t.height == 576 ? "bt470bg" : "smpte170m";
    char text[512];
    std::snprintf(text, sizeof text,
                  "bluray-compat=1:level=4.1:vbv-maxrate=%d:vbv-bufsize=%d:keyint=%d:min-keyint=1:ref=%d:bframes=3:"
                  "b-pyramid=strict:open-gop=0:slices=%d:aud=1:nal-hrd=vbr:force-cfr=1:colorprim=%s:transfer=%s:"
                  "colormatrix=%s:sar=%d/%d",
                  int(disc_video::kMaxBitRate / 1000), int(disc_video::kBufferBits / 1000), keyint, t.max_ref_frames,
                  t.slices, primaries, transfer, matrix, t.sar_num, t.sar_den);
    std::string p = text;
    // Whole frames in a stream that has to look interlaced are coded as progressive ones with only
    // the flags set. Real fields are coded top field first, which matches field_order in
    // open_encoder() and top_field_first in encode_output().
    if (t.scan == DiscVideoTarget::Scan::frames_in_fields)
        p += ":fake-interlaced=1:pic-struct=1";
    else if (t.interlaced_stream())
        p += ":tff=1";
    if (s.threads > 0)
        p += ":threads=" + std::to_string(s.threads) + ":lookahead-threads=" + std::to_string(s.threads);
    if (s.pass > 0)
        p += ":pass=" + std::to_string(s.pass) + ":stats=" + s.stats_path;
    return p;
}

namespace {

class FfmpegVideoEncoder final : public VideoEncoder {
public:
    // Sets up the decoding half only; the encoder waits until decide() has seen pictures. A turn
    // that is no multiple of 90 degrees is dropped to 0. When a check here throws, the members
    // already built free what they own.
    FfmpegVideoEncoder(const EsEntry& input, const VideoEncodeSettings& settings)
        : settings_(settings), rate_code_(input.frame_rate),
          rotation_(input.rotation % 90 == 0 ? input.rotation % 360 : 0)
    {
        const Decoding d = decoding_for(input);
        if (!d.codec)
            fail("no decoder for " +
                 (input.matroska_codec.empty() ? std::string("this stream type") : input.matroska_codec));
        // Checked before any decoding, so that a missing encoder is reported at once.
        // open_encoder() looks it up again much later and relies on this check having passed.
        if (!avcodec_find_encoder_by_name("libx264"))
            fail("libavcodec has no libx264 encoder (Debian: libavcodec with libx264)");
        decoder_ = avcodec_alloc_context3(d.codec);
        packet_ = av_packet_alloc();
        decoded_frame_ = av_frame_alloc();
        out_packet_ = av_packet_alloc();
        if (!decoder_ || !packet_ || !decoded_frame_ || !out_packet_)
            fail("out of memory");
        decoder_->pkt_timebase = AVRational{1, int(kTicks)};
        decoder_->thread_count = settings.threads > 0 ? settings.threads : std::min(4, encoder_threads());
        if (!input.decoder_config.empty()) {
            decoder_->extradata =
                static_cast<uint8_t*>(av_mallocz(input.decoder_config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!decoder_->extradata)
                fail("out of memory");
            std::memcpy(decoder_->extradata, input.decoder_config.data(), input.decoder_config.size());
            decoder_->extradata_size = int(input.decoder_config.size());
        }
        if (avcodec_open2(decoder_, d.codec, nullptr) < 0)
            fail(std::string("the ") + d.codec->name + " decoder cannot be opened");
        if (d.parsed) {
            parser_ = av_parser_init(d.codec->id);
            if (!parser_)
                fail(std::string("no parser for ") + d.codec->name);
        }
    }

    void encode(const uint8_t* payload, size_t size, std::optional<uint64_t> pts, std::optional<uint64_t> dts,
                std::vector<EncodedPicture>& out) override
    {
        // Each unwrap() call sets the reference for the next, so a DTS is measured against the PTS
        // that came with it. Without a DTS the PTS stands in for it.
        const int64_t p = pts ? unwrap(*pts) : AV_NOPTS_VALUE;
        const int64_t d = dts ? unwrap(*dts) : p;
        // libavcodec reads past the end of what it is given.
        input_.assign(payload, payload + size);
        input_.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        if (!parser_) {
            send(input_.data(), size, p, d, out);
            return;
        }
        const uint8_t* at = input_.data();
        size_t left = size;
        int64_t next_pts = p, next_dts = d;
        while (left > 0) {
            uint8_t* unit = nullptr;
            int unit_size = 0;
            const int used =
                av_parser_parse2(parser_, decoder_, &unit, &unit_size, at, int(left), next_pts, next_dts, 0);
            if (used < 0)
                break;
            at += used;
            left -= size_t(used);
            // The payload's times are handed over once, with its first bytes. Given again with the
            // later bytes, they could put the same time on several pictures; receive_frames()
            // works out a time for a picture that has none.
            next_pts = next_dts = AV_NOPTS_VALUE;
            if (unit_size > 0)
                send_parsed(unit, size_t(unit_size), out);
        }
    }

    // Empties each stage in stream order: the parser, which keeps its last picture until it sees
    // the next one or the end, then the decoder, the held pictures, the grid and the encoder.
    // Decoder and encoder take no more input after their null packet or frame, so end_segment()
    // must come before the last encode_frame().
    void finish(std::vector<EncodedPicture>& out) override
    {
        if (parser_) {
            uint8_t* unit = nullptr;
            int unit_size = 0;
            av_parser_parse2(parser_, decoder_, &unit, &unit_size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (unit_size > 0)
                send_parsed(unit, size_t(unit_size), out);
        }
        avcodec_send_packet(decoder_, nullptr);
        receive_frames(out);
        // A stream of fewer than kDecidePictures pictures never fills held_ in receive_frames(),
        // so its format is decided here. With no picture at all there is no target and no encoder
        // to drain.
        if (!target_ && !held_.empty())
            decide(out);
        if (!target_)
            return;
        end_segment(out);
        encode_frame(nullptr, out);
    }

    std::optional<DiscVideoTarget> target() const override { return target_; }
    // The flag is only borrowed and must outlive the encoding. show_current() reads it before each
    // slot and throws when it is set, so it has no effect while pictures are merely decoded or
    // held.
    void watch(const std::atomic<bool>* abandon) override { abandon_ = abandon; }
    uint64_t pictures_decoded() const override { return pictures_decoded_; }

    std::vector<std::string> notices() const override
    {
        std::vector<std::string> n;
        char text[256];
        if (hdr_)
            n.push_back("the video is HDR (" + hdr_name_ +
                        "): it is tone-mapped to SDR (BT.709) for the disc, and its highlights are rolled off");
        if (rotation_ != 0) {
            std::snprintf(text, sizeof text, "the video is turned by %d degrees, as its file says to show it",
                          rotation_);
            n.push_back(text);
        }
        if (decode_errors_ > 0) {
            std::snprintf(text, sizeof text, "%llu pictures of the video did not decode (damaged input)",
                          static_cast<unsigned long long>(decode_errors_));
            n.push_back(text);
        }
        if (target_ && (repeated_ > 0 || dropped_ > 0)) {
            std::snprintf(text, sizeof text,
                          "the video's pictures are put on the disc's %.3f frames/s: %llu repeated and %llu left "
                          "out where its own times differ (the sound is untouched)",
                          double(target_->rate_num) / target_->rate_den, static_cast<unsigned long long>(repeated_),
                          static_cast<unsigned long long>(dropped_));
            n.push_back(text);
        }
        return n;
    }

private:
    // As many as the machine has processors, up to kMaxThreads: x264's
    // memory grows with its threads (frames in flight), its speed hardly
    // past that.
    static int encoder_threads()
    {
        const unsigned n = std::thread::hardware_concurrency();
        return std::clamp(int(n), 1, kMaxThreads);
    }
    static constexpr int kMaxThreads = 8;

    // Turns a wrapping clock value into one that keeps counting, measured against the last value
    // seen. A last_input_ of -1 means there is none yet, and then the value is only masked. PTS
    // and DTS share this one reference.
    int64_t unwrap(uint64_t t)
    {
        last_input_ = last_input_ < 0 ? int64_t(t & clock::kPtsMask) : clock::unwrap_pts(t, last_input_);
        return last_input_;
    }

    void send_parsed(uint8_t* unit, size_t size, std::vector<EncodedPicture>& out)
    {
        // (The parser's buffer is padded as the decoder needs.)
        send(unit, size, parser_->pts, parser_->dts, out);
    }

    void send(uint8_t* data, size_t size, int64_t pts, int64_t dts, std::vector<EncodedPicture>& out)
    {
        packet_->data = data;
        packet_->size = int(size);
        packet_->pts = pts;
        packet_->dts = dts;
        const int sent = avcodec_send_packet(decoder_, packet_);
        // packet_ only borrows the caller's bytes. Clearing the fields keeps it from pointing at a
        // buffer that the next payload or parser call will overwrite.
        packet_->data = nullptr;
        packet_->size = 0;
        if (sent < 0 && sent != AVERROR(EAGAIN))
            ++decode_errors_;
        receive_frames(out);
    }

    void receive_frames(std::vector<EncodedPicture>& out)
    {
        for (;;) {
            const int got = avcodec_receive_frame(decoder_, decoded_frame_);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return;
            if (got < 0) {
                ++decode_errors_;
                return;
            }
            if (decoded_frame_->decode_error_flags || (decoded_frame_->flags & AV_FRAME_FLAG_CORRUPT))
                ++decode_errors_;
            ++pictures_decoded_;
            Frame frame(av_frame_alloc());
            if (!frame)
                fail("out of memory");
            av_frame_move_ref(frame, decoded_frame_);
            int64_t t = frame->best_effort_timestamp;
            if (t == AV_NOPTS_VALUE)
                t = frame->pts;
            // A picture without any time goes one step after the last one, and at least one tick,
            // so that place() does not take it for a time that stands still. The very first one
            // gets 0.
            if (t == AV_NOPTS_VALUE)
                t = have_time_ ? last_time_ + std::max<int64_t>(last_step_, 1) : 0;
            // (A jump of the clock is no picture's length.)
            if (have_time_ && t > last_time_ && t - last_time_ <= kMaxGap)
                last_step_ = t - last_time_;
            last_time_ = t;
            have_time_ = true;
            if (!target_) {
                held_.emplace_back(std::move(frame), t);
                if (held_.size() >= kDecidePictures)
                    decide(out);
                continue;
            }
            place(std::move(frame), t, out);
        }
    }

    // The disc format, from the first pictures: their size and shape, the
    // rate the stream names (else the one their times show), and whether
    // they are interlaced.
    void decide(std::vector<EncodedPicture>& out)
    {
        const AVFrame& first = *held_.front().first;
        double rate = 0;
        // The rate code of the stream comes first. Codes not listed here, 5 among them, leave the
        // rate at 0, so that the decoder's own rate is tried next and the held pictures' times
        // last.
        for (const auto& [code, hz] : {std::pair(1, 24000.0 / 1001), std::pair(2, 24.0), std::pair(3, 25.0),
                                       std::pair(4, 30000.0 / 1001), std::pair(6, 50.0), std::pair(7, 60000.0 / 1001)})
            if (code == rate_code_)
                rate = hz;
        if (rate == 0 && decoder_->framerate.num > 0 && decoder_->framerate.den > 0)
            rate = av_q2d(decoder_->framerate);
        // A rate above 120 is not believed and is measured from the held pictures instead. The
        // median step is taken, so that one gap does not spoil it: steps of 3600, 3600, 3600 and
        // 90000 ticks give 90000 / 3600 = 25. Without two different times, 25 is assumed.
        if (rate == 0 || rate > 120) {
            std::vector<int64_t> times;
            for (const auto& h : held_)
                times.push_back(h.second);
            std::sort(times.begin(), times.end());
            std::vector<int64_t> steps;
            for (size_t k = 1; k < times.size(); ++k)
                if (times[k] > times[k - 1])
                    steps.push_back(times[k] - times[k - 1]);
            std::sort(steps.begin(), steps.end());
            rate = steps.empty() ? 25 : double(kTicks) / double(steps[steps.size() / 2]);
        }
        // Turned pictures: the container's word, else the display matrix
        // the codec gives.
        if (const AVFrameSideData* sd =
                rotation_ ? nullptr : av_frame_get_side_data(&first, AV_FRAME_DATA_DISPLAYMATRIX)) {
            // av_display_rotation_get() counts counterclockwise and rotation_ clockwise, hence the
            // minus. An angle of 90 becomes -90 and, after the two remainders, 270.
            const double angle = av_display_rotation_get(reinterpret_cast<const int32_t*>(sd->data));
            if (!std::isnan(angle))
                rotation_ = ((int(std::lround(-angle)) % 360) + 360) % 360;
            if (rotation_ % 90 != 0)
                rotation_ = 0;
        }
        const bool turned = rotation_ == 90 || rotation_ == 270;
        const int width = turned ? first.height : first.width, height = turned ? first.width : first.height;
        AVRational sar = first.sample_aspect_ratio;
        if (turned)
            std::swap(sar.num, sar.den);
        // Turning makes a field's lines into columns, so a turned picture can no longer be split
        // into two fields and is handled as progressive.
        const bool interlaced = first.interlaced_frame != 0 && !turned;
        target_ = choose_disc_video(width, height, sar.num, sar.den, rate, interlaced);
        hdr_ = first.color_trc == AVCOL_TRC_SMPTE2084 || first.color_trc == AVCOL_TRC_ARIB_STD_B67;
        hdr_name_ = first.color_trc == AVCOL_TRC_SMPTE2084 ? "PQ" : "HLG";
        if (hdr_) {
            // Both tables have an entry for every 16-bit value, so tone_map() needs no pow() per
            // pixel. to_light_ leads from a code value to light in units of SDR white; to_code_
            // leads from light 0..1, scaled to 65535, to a BT.709 code value.
            for (int k = 0; k < 65536; ++k) {
                const double v = k / 65535.0;
                to_light_[size_t(k)] = float(first.color_trc == AVCOL_TRC_SMPTE2084 ? pq_to_light(v) : hlg_to_light(v));
                to_code_[size_t(k)] = uint16_t(std::lround(bt709_code(k / 65535.0) * 65535));
            }
        }
        // The place() calls below can already encode, so the encoder, the slot rate and out_frame_
        // have to be ready before them. target_ comes earlier still, because open_encoder() and
        // the slot rate read it.
        open_encoder();
        slot_num_ = int64_t(target_->rate_num) * (target_->scan == DiscVideoTarget::Scan::fields_of_frames ? 2 : 1);
        slot_den_ = target_->rate_den;
        out_frame_ = av_frame_alloc();
        if (!out_frame_)
            fail("out of memory");
        out_frame_->format = AV_PIX_FMT_YUV420P;
        out_frame_->width = target_->width;
        out_frame_->height = target_->height;
        if (av_frame_get_buffer(out_frame_, 0) < 0)
            fail("out of memory");
        // In time order (a stream's first pictures may come out of it).
        std::stable_sort(held_.begin(), held_.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
        // After the sort the front is the earliest picture, so slot 0 falls on it and place() sees
        // no step back among the held ones. segments_ needs this first entry before any packet
        // comes out, since frame_time() looks its stretch up there.
        origin_ = held_.front().second;
        segments_.push_back({0, origin_});
        for (auto& [frame, t] : held_)
            place(std::move(frame), t, out);
        held_.clear();
    }

    void open_encoder()
    {
        const DiscVideoTarget& t = *target_;
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        encoder_ = avcodec_alloc_context3(codec);
        if (!encoder_)
            fail("out of memory");
        encoder_->width = t.width;
        encoder_->height = t.height;
        encoder_->pix_fmt = AV_PIX_FMT_YUV420P;
        // The time base is one output frame, so a frame's pts is simply its running number from
        // next_frame_. encode_frame() turns it back into clock ticks.
        encoder_->time_base = AVRational{t.rate_den, t.rate_num};
        encoder_->framerate = AVRational{t.rate_num, t.rate_den};
        encoder_->sample_aspect_ratio = AVRational{t.sar_num, t.sar_den};
        encoder_->gop_size = (t.rate_num + t.rate_den - 1) / t.rate_den;
        encoder_->max_b_frames = 3;
        encoder_->refs = t.max_ref_frames;
        encoder_->rc_max_rate = disc_video::kMaxBitRate;
        encoder_->rc_buffer_size = int(disc_video::kBufferBits);
        encoder_->thread_count = settings_.threads > 0 ? settings_.threads : encoder_threads();
        const bool sd = t.height < 720;
        encoder_->color_primaries = !sd ? AVCOL_PRI_BT709 : t.height == 576 ? AVCOL_PRI_BT470BG : AVCOL_PRI_SMPTE170M;
        encoder_->color_trc = sd ? AVCOL_TRC_SMPTE170M : AVCOL_TRC_BT709;
        encoder_->colorspace = !sd ? AVCOL_SPC_BT709 : t.height == 576 ? AVCOL_SPC_BT470BG : AVCOL_SPC_SMPTE170M;
        encoder_->color_range = AVCOL_RANGE_MPEG;
        if (t.interlaced_stream() && t.scan != DiscVideoTarget::Scan::frames_in_fields) {
            encoder_->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
            encoder_->field_order = AV_FIELD_TT;
        }
        if (settings_.bit_rate > 0)
            encoder_->bit_rate = settings_.bit_rate;
        av_opt_set(encoder_->priv_data, "preset", "medium", 0);
        av_opt_set_int(encoder_->priv_data, "forced-idr", 1, 0);
        if (settings_.bit_rate <= 0)
            av_opt_set_double(encoder_->priv_data, "crf", settings_.quality, 0);
        av_opt_set(encoder_->priv_data, "x264-params", disc_x264_params(t, settings_).c_str(), 0);
        if (avcodec_open2(encoder_, codec, nullptr) < 0)
            fail("the H.264 encoder (libx264) cannot be opened with the disc's settings");
    }

    // Worked out from n each time, not by adding steps, so that rounding does not pile up. Adding
    // slot_num_ before dividing by twice its value rounds to the nearest tick: at 24000/1001 a
    // slot is 3753.75 ticks long and slot 1 lands at origin_ + 3754.
    int64_t slot_time(int64_t n) const { return origin_ + (n * kTicks * slot_den_ * 2 + slot_num_) / (2 * slot_num_); }
    // The input's time of output frame n: on the stretch of the grid it
    // belongs to (a DTS before the first frame of one, on the one before).
    int64_t frame_time(int64_t n) const
    {
        // Finds the first stretch that starts after n and steps back to the one holding n. With
        // stretches starting at frames 0 and 100, frame 99 uses the first and frame 100 the
        // second. The list is in order because next_frame_ never goes down.
        auto s = std::upper_bound(segments_.begin(), segments_.end(), n,
                                  [](int64_t v, const Segment& seg) { return v < seg.first_frame; });
        const Segment& seg = s == segments_.begin() ? segments_.front() : *(s - 1);
        return seg.origin + frame_ticks(n - seg.first_frame);
    }
    int64_t slot_half() const { return kTicks * slot_den_ / (2 * slot_num_); }
    // Length of n output frames in ticks, rounded alike for both signs because an encoder's first
    // DTS can be negative: at 24000/1001, 1 gives 3754 and -1 gives -3754. It counts frames,
    // whereas slot_time() counts slots, of which fields_of_frames has two per frame.
    int64_t frame_ticks(int64_t n) const
    {
        const int64_t num = target_->rate_num, den = target_->rate_den;
        const int64_t twice = n * kTicks * den * 2;
        return (twice >= 0 ? twice + num : twice - num) / (2 * num);
    }

    // The picture that shows at the end of a stretch of the grid is shown
    // for as long as the one before it; a top field waiting for its bottom
    // one gets the same picture.
    void end_segment(std::vector<EncodedPicture>& out)
    {
        if (!current_)
            return;
        // After a jump last_step_ is still the step from before it, as receive_frames() ignores
        // steps back or beyond kMaxGap. With 25 slots a second from origin 0, a last picture at
        // 7200 and a step of 3600 end at 10800: slot 2 (7200 + 1800) still shows it, slot 3 does
        // not.
        const int64_t end = current_time_ + std::max<int64_t>(last_step_, 1);
        while (slot_time(next_slot_) + slot_half() < end)
            show_current(out);
        if (current_shown_ == 0)
            ++dropped_;
        if (field_pending_)
            put_field(current_, 1, out);
    }

    // Each slot of the disc's grid shows the latest picture at or before
    // it (within half a slot): pictures are repeated or left out where the
    // input's times are not the grid's. A jump of the input's clock (or a
    // gap longer than kMaxGap) starts the grid anew at the new time, as the
    // muxer starts a new time base there.
    void place(Frame frame, int64_t t, std::vector<EncodedPicture>& out)
    {
        if (current_ && (t - current_time_ > kMaxGap || current_time_ - t > kMaxBack)) {
            // This has to come first, while origin_ and next_slot_ still describe the old grid.
            // next_frame_ runs on, so that the encoder sees rising frame numbers across the jump.
            // Dropping current_ further down keeps the old picture from being measured against the
            // new grid.
            end_segment(out);
            origin_ = t;
            next_slot_ = 0;
            segments_.push_back({next_frame_, t});
            ++jumps_;
            force_idr_ = true;
            current_.reset();
        }
        if (current_) {
            if (t <= current_time_) {
                // A time that does not move on: the newer picture stands for it.
                if (current_shown_ == 0)
                    ++dropped_;
            } else {
                // With 25 slots a second from origin 0, a picture at 0 followed by one at 3600
                // gets slot 0 only, since 1800 is below 3600 but 5400 is not. Followed by one at
                // 1800 it gets none and counts as left out, and the newer picture can take slot 0.
                while (slot_time(next_slot_) + slot_half() < t)
                    show_current(out);
                if (current_shown_ == 0)
                    ++dropped_;
            }
        }
        current_ = std::move(frame);
        current_time_ = t;
        current_shown_ = 0;
    }

    void show_current(std::vector<EncodedPicture>& out)
    {
        if (abandon_ && abandon_->load(std::memory_order_relaxed))
            fail("stopped");
        const bool fields = target_->scan == DiscVideoTarget::Scan::fields_of_frames;
        // Pictures shown twice by design (720p25 as 720p50) are no repeats.
        const double input_rate = double(kTicks) / double(std::max<int64_t>(last_step_, 1));
        // The number of slots one picture should fill: 50 slots a second and a step of 3600 ticks,
        // or 25 pictures a second, give 2, so a third showing is the first to count as a repeat.
        const int by_design =
            int(std::max<int64_t>(1, std::llround(double(slot_num_) / double(slot_den_) / input_rate)));
        if (++current_shown_ > by_design)
            ++repeated_;
        if (fields)
            put_field(current_, int(next_slot_ & 1), out);
        else
            put_frame(current_, out);
        ++next_slot_;
    }

    // The picture as the disc's: turned, scaled into its place, converted
    // (and tone-mapped); `field` -1 for the whole frame, 0 or 1 for the
    // top or bottom field of the output frame from a whole input picture.
    void put_frame(AVFrame* in, std::vector<EncodedPicture>& out)
    {
        begin_output_frame();
        const DiscVideoTarget& t = *target_;
        // The two fields of an interlaced frame show different moments. Scaling the whole frame at
        // once would blend their lines, so each field is scaled by itself.
        if (t.scan == DiscVideoTarget::Scan::interlaced) {
            // Each field of the input to the same field of the output.
            for (int f = 0; f < 2; ++f)
                convert(*in, f, f);
        } else {
            convert(*in, -1, -1);
        }
        encode_output();
        flush_output(out);
    }

    // Field 0 starts a new output frame and field 1 completes and encodes it, so the calls must
    // alternate and begin with 0. show_current() gets this from the slot number, which starts at 0
    // in each stretch. field_pending_ marks a frame that has only its top field, which
    // end_segment() fills up.
    void put_field(AVFrame* in, int field, std::vector<EncodedPicture>& out)
    {
        if (field == 0)
            begin_output_frame();
        convert(*in, -1, field);
        field_pending_ = field == 0;
        if (field == 1) {
            encode_output();
            flush_output(out);
        }
    }

    void begin_output_frame()
    {
        // The encoder may still hold a reference to the buffer of the frame sent before. This
        // gives out_frame_ a buffer of its own in that case, so that drawing the next picture does
        // not change one still waiting to be encoded.
        if (av_frame_make_writable(out_frame_) < 0)
            fail("out of memory");
        const DiscVideoTarget& t = *target_;
        // Luma 16 with chroma 128 is black in limited range. convert() writes only inside the
        // active area, so the bars stay as painted here.
        if (t.active_width != t.width || t.active_height != t.height) {
            for (int y = 0; y < t.height; ++y)
                std::memset(out_frame_->data[0] + y * out_frame_->linesize[0], 16, size_t(t.width));
            for (int p = 1; p < 3; ++p)
                for (int y = 0; y < t.height / 2; ++y)
                    std::memset(out_frame_->data[p] + y * out_frame_->linesize[p], 128, size_t(t.width / 2));
        }
    }

    // A turned picture, as 16-bit 4:4:4 YUV (kept for the next picture).
    const AVFrame& turned(const AVFrame& in)
    {
        const int w = in.width, h = in.height;
        const bool swap = rotation_ == 90 || rotation_ == 270;
        if (!upright_) {
            upright_ = av_frame_alloc();
            plain_ = av_frame_alloc();
            if (!upright_ || !plain_)
                fail("out of memory");
            plain_->format = upright_->format = AV_PIX_FMT_YUV444P16;
            plain_->width = w, plain_->height = h;
            upright_->width = swap ? h : w, upright_->height = swap ? w : h;
            if (av_frame_get_buffer(plain_, 0) < 0 || av_frame_get_buffer(upright_, 0) < 0)
                fail("out of memory");
        }
        plain_scaler_ = sws_getCachedContext(plain_scaler_.release_for_cache(), w, h, AVPixelFormat(in.format), w, h,
                                             AV_PIX_FMT_YUV444P16, SWS_POINT, nullptr, nullptr, nullptr);
        if (!plain_scaler_)
            fail("the picture's format cannot be converted");
        sws_scale(plain_scaler_, in.data, in.linesize, 0, h, plain_->data, plain_->linesize);
        for (int p = 0; p < 3; ++p) {
            const auto* src = plain_->data[p];
            auto* dst = upright_->data[p];
            const int sl = plain_->linesize[p], dl = upright_->linesize[p];
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Finds a source pixel's place after a clockwise turn. At 90 degrees, in a
                    // picture 4 wide and 2 high, (0, 0) goes to (1, 0), the top right corner of a
                    // result 2 wide and 4 high. The copy below moves 2 bytes because samples are
                    // 16 bits.
                    int dx = x, dy = y;
                    if (rotation_ == 90)
                        dx = h - 1 - y, dy = x;
                    else if (rotation_ == 180)
                        dx = w - 1 - x, dy = h - 1 - y;
                    else if (rotation_ == 270)
                        dx = y, dy = w - 1 - x;
                    std::memcpy(dst + dy * dl + dx * 2, src + y * sl + x * 2, 2);
                }
        }
        upright_->color_trc = in.color_trc;
        upright_->colorspace = in.colorspace;
        upright_->color_range = in.color_range;
        return *upright_;
    }

    // Scales the input (or one field of it: `from` 0 or 1) into the active
    // area of the output frame (or of one field: `to`).
    void convert(const AVFrame& raw, int from, int to)
    {
        const AVFrame& in = rotation_ ? turned(raw) : raw;
        const DiscVideoTarget& t = *target_;
        // With an odd height the top field has the extra line: 5 lines give 3 for field 0 and 2
        // for field 1. A field is read in place, by starting at its first line and doubling the
        // stride.
        const int in_h = from < 0 ? in.height : (in.height - from + 1) / 2;
        const int out_w = t.active_width, out_h = to < 0 ? t.active_height : t.active_height / 2;
        const uint8_t* src[4] = {};
        int src_stride[4] = {};
        for (int p = 0; p < 4 && in.data[p]; ++p) {
            src[p] = in.data[p] + (from > 0 ? in.linesize[p] : 0);
            src_stride[p] = in.linesize[p] * (from < 0 ? 1 : 2);
        }
        uint8_t* dst[4] = {};
        int dst_stride[4] = {};
        for (int p = 0; p < 3; ++p) {
            const int sub = p == 0 ? 0 : 1;
            const int y0 = t.active_y >> sub, x0 = t.active_x >> sub;
            dst[p] = out_frame_->data[p] + y0 * out_frame_->linesize[p] + x0 + (to > 0 ? out_frame_->linesize[p] : 0);
            dst_stride[p] = out_frame_->linesize[p] * (to < 0 ? 1 : 2);
        }
        const AVPixelFormat format = AVPixelFormat(in.format);
        // 8-bit 4:2:0 of the active area's size, of the disc's colours: its
        // lines as they are (a field: every other line of the frame).
        const bool same_space = t.height >= 720
                                    ? in.colorspace == AVCOL_SPC_BT709 || in.colorspace == AVCOL_SPC_UNSPECIFIED
                                    : in.colorspace != AVCOL_SPC_BT709 && in.colorspace != AVCOL_SPC_BT2020_NCL;
        // Taking the lines as they are keeps the samples unchanged. When a field is written, out_h
        // counts only that field's lines, so the whole input must have twice as many: 576 lines
        // for an out_h of 288.
        if (!hdr_ && format == AV_PIX_FMT_YUV420P && in.color_range != AVCOL_RANGE_JPEG && same_space &&
            in.width == out_w && in.height == (to < 0 && from < 0 ? out_h : out_h * 2)) {
            // (A field from a whole frame takes the frame's lines of that field.)
            const int step = from < 0 && to >= 0 ? 2 : 1;
            const int first = from < 0 && to > 0 ? 1 : 0;
            for (int p = 0; p < 3; ++p) {
                const int sub = p == 0 ? 0 : 1;
                const int rows = out_h >> sub;
                const int width = out_w >> sub;
                for (int y = 0; y < rows; ++y)
                    std::memcpy(dst[p] + y * dst_stride[p], src[p] + (y * step + first) * src_stride[p], size_t(width));
            }
            return;
        }
        // A matrix named by the input wins. Without a known one the height decides: 720 lines or
        // more are read as BT.709, fewer as BT.601.
        const int src_space = in.colorspace == AVCOL_SPC_BT2020_NCL || in.colorspace == AVCOL_SPC_BT2020_CL
                                  ? SWS_CS_BT2020
                              : in.colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709
                              : in.colorspace == AVCOL_SPC_BT470BG || in.colorspace == AVCOL_SPC_SMPTE170M ||
                                      in.colorspace == AVCOL_SPC_FCC || in.colorspace == AVCOL_SPC_SMPTE240M
                                  ? SWS_CS_ITU601
                              : in.height >= 720 ? SWS_CS_ITU709
                                                 : SWS_CS_ITU601;
        const int src_full = in.color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
                             format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
        const int dst_space = t.height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
        if (!hdr_) {
            // The scaler and its colour set-up are kept for as long as this key stays the same.
            // The output matrix is not part of it, because it follows from the disc format, which
            // does not change once decided.
            const ScalerKey key{in.width, in_h, int(format), out_w, out_h, src_space, src_full};
            if (!scaler_ || !(key == scaler_key_)) {
                scaler_ = sws_getCachedContext(scaler_.release_for_cache(), in.width, in_h, format, out_w, out_h,
                                               AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
                if (!scaler_)
                    fail(std::string("pictures of ") +
                         (av_get_pix_fmt_name(format) ? av_get_pix_fmt_name(format) : "?") + " cannot be converted");
                sws_setColorspaceDetails(scaler_, sws_getCoefficients(src_space), src_full,
                                         sws_getCoefficients(dst_space), 0, 0, 1 << 16, 1 << 16);
                scaler_key_ = key;
            }
            sws_scale(scaler_, src, src_stride, 0, in_h, dst, dst_stride);
            return;
        }
        // HDR: to 16-bit RGB of the input's primaries and code values, each
        // pixel to light, its brightest component rolled off, BT.2020 to
        // BT.709 primaries, BT.709's transfer, then to the disc's YUV.
        if (!rgb_ || rgb_->width != out_w || rgb_->height != out_h) {
            rgb_ = av_frame_alloc();
            if (!rgb_)
                fail("out of memory");
            rgb_->format = AV_PIX_FMT_RGB48;
            rgb_->width = out_w, rgb_->height = out_h;
            if (av_frame_get_buffer(rgb_, 0) < 0)
                fail("out of memory");
        }
        const ScalerKey key{in.width, in_h, int(format), out_w, out_h, SWS_CS_BT2020, src_full};
        if (!scaler_ || !(key == scaler_key_)) {
            scaler_ = sws_getCachedContext(scaler_.release_for_cache(), in.width, in_h, format, out_w, out_h,
                                           AV_PIX_FMT_RGB48, SWS_BICUBIC, nullptr, nullptr, nullptr);
            back_ = sws_getCachedContext(back_.release_for_cache(), out_w, out_h, AV_PIX_FMT_RGB48, out_w, out_h,
                                         AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
            if (!scaler_ || !back_)
                fail("HDR pictures cannot be converted");
            // The RGB stage is full range, so that code values span the whole of the 0..65535
            // tables. Only back_ goes to the limited range of the output.
            sws_setColorspaceDetails(scaler_, sws_getCoefficients(SWS_CS_BT2020), src_full,
                                     sws_getCoefficients(SWS_CS_BT2020), 1, 0, 1 << 16, 1 << 16);
            sws_setColorspaceDetails(back_, sws_getCoefficients(dst_space), 1, sws_getCoefficients(dst_space), 0, 0,
                                     1 << 16, 1 << 16);
            scaler_key_ = key;
        }
        sws_scale(scaler_, src, src_stride, 0, in_h, rgb_->data, rgb_->linesize);
        // Works in place on rgb_, so it has to run after the first scaling has filled the frame
        // and before back_ reads it.
        tone_map();
        const uint8_t* rgb[4] = {rgb_->data[0]};
        const int rgb_stride[4] = {rgb_->linesize[0]};
        sws_scale(back_, rgb, rgb_stride, 0, out_h, dst, dst_stride);
    }

    // The extended Reinhard curve on the largest component, white at 1 (SDR
    // white, 100 cd/m2) and the peak at kPeak (1000 cd/m2): hues stay, and
    // what is brighter than SDR white is rolled off into the highlights.
    void tone_map()
    {
        static constexpr float kPeak = 10;
        // BT.2020 to BT.709 primaries, on light (ITU-R BT.2087).
        static constexpr float m[3][3] = {
            {1.6605f, -0.5876f, -0.0728f}, {-0.1246f, 1.1329f, -0.0083f}, {-0.0182f, -0.1006f, 1.1187f}};
        for (int y = 0; y < rgb_->height; ++y) {
            auto* row = reinterpret_cast<uint16_t*>(rgb_->data[0] + y * rgb_->linesize[0]);
            for (int x = 0; x < rgb_->width; ++x) {
                uint16_t* px = row + 3 * x;
                const float r = to_light_[px[0]], g = to_light_[px[1]], b = to_light_[px[2]];
                const float peak = std::max({r, g, b, 1e-6f});
                // Light 10 gives 10 * 1.1 / 11 = 1, and light 1 gives 1.01 / 2 = 0.505, so SDR
                // white lands at about half of full light. Light above the peak comes out above 1
                // and is cut by the clamp below.
                const float mapped = peak * (1 + peak / (kPeak * kPeak)) / (1 + peak);
                const float k = mapped / peak;
                const float c[3] = {r * k, g * k, b * k};
                for (int i = 0; i < 3; ++i) {
                    // Colours outside BT.709 give negative components: pure BT.2020 red has a
                    // green of -0.1246 times its light, which becomes 0 here. The clamp also keeps
                    // the table index within 0..65535.
                    const float l = std::clamp(m[i][0] * c[0] + m[i][1] * c[1] + m[i][2] * c[2], 0.0f, 1.0f);
                    px[i] = to_code_[size_t(std::lround(l * 65535))];
                }
            }
        }
    }

    void encode_output()
    {
        const DiscVideoTarget& t = *target_;
        out_frame_->pts = next_frame_++;
        out_frame_->interlaced_frame = t.interlaced_stream() && t.scan != DiscVideoTarget::Scan::frames_in_fields;
        out_frame_->top_field_first = 1;
        out_frame_->pict_type = force_idr_ ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        force_idr_ = false;
        encode_frame(out_frame_, pending_out_);
    }

    void flush_output(std::vector<EncodedPicture>& out)
    {
        for (EncodedPicture& p : pending_out_)
            out.push_back(std::move(p));
        pending_out_.clear();
    }

    // Sends one frame, or null to start draining, and collects the packets that are ready. The
    // encoder delays frames to reorder them, so a call can yield none or several. EAGAIN means it
    // wants more input, AVERROR_EOF that draining is done.
    void encode_frame(AVFrame* frame, std::vector<EncodedPicture>& out)
    {
        if (avcodec_send_frame(encoder_, frame) < 0)
            fail("the H.264 encoder refused a picture");
        for (;;) {
            const int got = avcodec_receive_packet(encoder_, out_packet_);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                break;
            if (got < 0)
                fail("the H.264 encoder failed");
            EncodedPicture p;
            p.bytes.assign(out_packet_->data, out_packet_->data + out_packet_->size);
            // The DTS on the time base of its own PTS: a stretch of the grid
            // starts with an IDR picture, so no picture refers across it.
            const int64_t pts = frame_time(out_packet_->pts);
            p.pts = clock::wrap_pts(uint64_t(pts));
            // The distance between the two frame numbers is turned into ticks and taken off the
            // mapped PTS. At 25 frames a second, a packet with pts 4 and dts 2 gets a DTS 14400 -
            // 7200 = 7200 ticks before its PTS.
            p.dts = clock::wrap_pts(uint64_t(pts - (frame_ticks(out_packet_->pts) - frame_ticks(out_packet_->dts))));
            out.push_back(std::move(p));
            av_packet_unref(out_packet_);
        }
        if (!frame)
            flush_output(out);
    }

    static constexpr size_t kDecidePictures = 8;

    const VideoEncodeSettings settings_;
    const std::atomic<bool>* abandon_ = nullptr;
    const int rate_code_;
    CodecContext decoder_;
    Parser parser_;
    Packet packet_;
    Frame decoded_frame_;
    std::vector<uint8_t> input_;
    int64_t last_input_ = -1;
    uint64_t pictures_decoded_ = 0;
    uint64_t decode_errors_ = 0;
    int64_t last_time_ = 0, last_step_ = 0;
    bool have_time_ = false;
    std::vector<std::pair<Frame, int64_t>> held_; // before the format is decided
    std::optional<DiscVideoTarget> target_;
    int rotation_ = 0;
    bool hdr_ = false;
    std::string hdr_name_;
    std::vector<float> to_light_ = std::vector<float>(65536);
    std::vector<uint16_t> to_code_ = std::vector<uint16_t>(65536);
    CodecContext encoder_;
    Packet out_packet_;
    Frame out_frame_, rgb_, upright_, plain_;
    // Unlike Owned, assignment frees nothing here, since sws_getCachedContext() itself reuses or
    // frees the context it is given. Ownership is therefore given up with release_for_cache() for
    // the call and taken again from its result; assigning without that would leak the old context.
    struct CachedScaler {
        SwsContext* p = nullptr;
        ~CachedScaler() { sws_freeContext(p); }
        SwsContext* release_for_cache()
        {
            SwsContext* q = p;
            p = nullptr;
            return q;
        }
        CachedScaler& operator=(SwsContext* q)
        {
            p = q;
            return *this;
        }
        operator SwsContext*() const { return p; }
        bool operator!() const { return !p; }
    };
    CachedScaler scaler_, back_, plain_scaler_;
    struct ScalerKey {
        int in_w = 0, in_h = 0, format = -1, out_w = 0, out_h = 0, space = 0, full = 0;
        bool operator==(const ScalerKey&) const = default;
    };
    ScalerKey scaler_key_;
    // The grid: slot n at origin_ + n slots; the picture that shows now.
    // Each stretch of it: its first output frame and its origin.
    struct Segment {
        int64_t first_frame;
        int64_t origin;
    };
    std::vector<Segment> segments_;
    uint64_t jumps_ = 0;
    bool force_idr_ = false;
    static constexpr int64_t kMaxGap = 10 * kTicks, kMaxBack = kTicks;
    int64_t origin_ = 0;
    int64_t slot_num_ = 25, slot_den_ = 1;
    int64_t next_slot_ = 0;
    // Counts output frames over the whole stream, while next_slot_ starts again at 0 after a clock
    // jump.
    int64_t next_frame_ = 0;
    Frame current_;
    int64_t current_time_ = 0;
    // Slots that current_ has filled so far; a picture replaced while this is 0 was never shown
    // and counts as dropped.
    int current_shown_ = 0;
    bool field_pending_ = false;
    uint64_t repeated_ = 0, dropped_ = 0;
    std::vector<EncodedPicture> pending_out_;
};

} // namespace

// Throws at once when the stream has no decoder or libx264 is missing. A failure to open the
// encoder shows only later, from encode() or finish(), because its settings depend on the decoded
// pictures.
std::unique_ptr<VideoEncoder> make_ffmpeg_video_encoder(const EsEntry& input, const VideoEncodeSettings& settings)
{
    return std::make_unique<FfmpegVideoEncoder>(input, settings);
}

} // namespace velmora
