// The converter's clock: the first AC-3 frame at the first input frame's PTS,
// every later one on the input's clock, holes filled with silence, a jump of
// the clock followed. The MPEG audio is made with FFmpeg's MP2 encoder.

#include "author/audio_conversion.h"
#include "common/error.h"
#include "common/stream_type.h"
#include "convert/ffmpeg_audio_converter.h"
#include "common/audio_frame.h"
#include "support/run_command.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

namespace velmora {
namespace {

constexpr int64_t kMp2Ticks = 1152 * 90000 / 48000; // 2160
constexpr uint64_t kStart = 900000;                 // 10 s

// `count` MP2 frames (stereo, 192 kbit/s) of a 440 Hz tone that starts at
// sample `onset`.
std::vector<std::vector<uint8_t>> mp2_frames(int count, int rate = 48000, int onset = 0)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP2);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->sample_rate = rate;
    c->sample_fmt = AV_SAMPLE_FMT_S16;
    c->bit_rate = 192000;
    c->thread_count = 1;
    av_channel_layout_default(&c->ch_layout, 2);
    EXPECT_EQ(avcodec_open2(c, codec, nullptr), 0);
    AVFrame* f = av_frame_alloc();
    AVPacket* p = av_packet_alloc();
    std::vector<std::vector<uint8_t>> frames;
    for (int k = 0; k < count + 4 && int(frames.size()) < count; ++k) {
        f->nb_samples = 1152;
        f->format = AV_SAMPLE_FMT_S16;
        f->sample_rate = rate;
        av_channel_layout_copy(&f->ch_layout, &c->ch_layout);
        av_frame_get_buffer(f, 0);
        auto* s = reinterpret_cast<int16_t*>(f->data[0]);
        for (int i = 0; i < 1152; ++i) {
            const int n = k * 1152 + i - onset;
            s[2 * i] = s[2 * i + 1] = n < 0 ? 0 : int16_t(8000 * std::sin(2 * M_PI * 440 * n / double(rate)));
        }
        f->pts = k * 1152;
        avcodec_send_frame(c, f);
        av_frame_unref(f);
        while (avcodec_receive_packet(c, p) == 0) {
            frames.emplace_back(p->data, p->data + p->size);
            av_packet_unref(p);
        }
    }
    av_packet_free(&p);
    av_frame_free(&f);
    avcodec_free_context(&c);
    return frames;
}

struct Fed {
    size_t frame; // index of the first MP2 frame of the PES
    size_t count; // frames in it
    int64_t pts;  // -1: no PTS
};

// The first sample (of the first channel) that is not near silence, in a
// stream decoded frame by frame; -1 if none.
int64_t first_sound(const char* decoder_name, const std::vector<std::vector<uint8_t>>& frames)
{
    const AVCodec* decoder = avcodec_find_decoder_by_name(decoder_name);
    AVCodecContext* c = avcodec_alloc_context3(decoder);
    c->thread_count = 1;
    EXPECT_EQ(avcodec_open2(c, decoder, nullptr), 0);
    AVPacket* p = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    int64_t at = 0, found = -1;
    for (const auto& bytes : frames) {
        p->data = const_cast<uint8_t*>(bytes.data());
        p->size = int(bytes.size());
        avcodec_send_packet(c, p);
        while (found < 0 && avcodec_receive_frame(c, f) == 0) {
            for (int i = 0; i < f->nb_samples && found < 0; ++i) {
                EXPECT_EQ(f->format, AV_SAMPLE_FMT_FLTP);
                const float v = reinterpret_cast<const float*>(f->data[0])[i];
                if (std::fabs(v) > 0.02f)
                    found = at + i;
            }
            at += f->nb_samples;
            av_frame_unref(f);
        }
    }
    av_frame_free(&f);
    av_packet_free(&p);
    avcodec_free_context(&c);
    return found;
}

// Feeds the frames as PES payloads and returns the AC-3 frames.
std::vector<Ac3Frame> convert(const std::vector<std::vector<uint8_t>>& mp2, const std::vector<Fed>& pes)
{
    EsEntry input = EsEntry::made_up(0x03, 0x101);
    input.channels = 2;
    auto converter = make_ffmpeg_audio_converter(input);
    std::vector<Ac3Frame> out;
    for (const Fed& f : pes) {
        std::vector<uint8_t> payload;
        for (size_t k = f.frame; k < f.frame + f.count; ++k)
            payload.insert(payload.end(), mp2[k].begin(), mp2[k].end());
        converter->convert(payload.data(), payload.size(),
                           f.pts >= 0 ? std::optional<uint64_t>(uint64_t(f.pts)) : std::nullopt, out);
    }
    converter->finish(out);
    return out;
}

// PES packets of three frames each over [from, to), with their PTS.
void add_pes(std::vector<Fed>& pes, size_t from, size_t to, int64_t first_pts, bool every_pts = true, int rate = 48000)
{
    for (size_t k = from; k < to; k += 3)
        pes.push_back({k, std::min<size_t>(3, to - k),
                       every_pts || k == from ? first_pts + int64_t(k - from) * 1152 * 90000 / rate : -1});
}

TEST(FfmpegAudioConverter, FramesFollowTheFirstInputTimeOneFrameApart)
{
    const auto mp2 = mp2_frames(60);
    for (bool every_pts : {true, false}) {
        SCOPED_TRACE(every_pts ? "a PTS on every packet" : "one PTS only");
        std::vector<Fed> pes;
        add_pes(pes, 0, 60, kStart, every_pts);
        const auto out = convert(mp2, pes);
        // 60 × 1152 samples make 45 AC-3 frames of 1536.
        ASSERT_EQ(out.size(), 45u);
        for (size_t k = 0; k < out.size(); ++k) {
            EXPECT_EQ(out[k].pts, kStart + 2880 * k) << k;
            const auto frame = ac3_frame(out[k].bytes.data(), out[k].bytes.size());
            ASSERT_TRUE(frame);
            EXPECT_EQ(frame->length, out[k].bytes.size());
            EXPECT_EQ(frame->sample_rate, 48000);
        }
        // Stereo at 256 kbit/s: 1024-byte frames.
        EXPECT_EQ(out[0].bytes.size(), 1024u);
    }
}

TEST(FfmpegAudioConverter, AHoleBecomesSilenceAndAJumpStartsAnew)
{
    const auto mp2 = mp2_frames(90);
    {
        // Frames 30-59 missing (0.72 s): the frames after the hole stay on
        // the input's clock, the count of frames is that of the whole time.
        std::vector<Fed> pes;
        add_pes(pes, 0, 30, kStart);
        add_pes(pes, 60, 90, kStart + 60 * kMp2Ticks);
        const auto out = convert(mp2, pes);
        ASSERT_EQ(out.size(), (90u * 1152 + 1535) / 1536); // the last one padded
        for (size_t k = 0; k < out.size(); ++k)
            EXPECT_EQ(out[k].pts, kStart + 2880 * k) << k;
    }
    {
        // The input clock jumps by an hour after frame 45: the AC-3 frames
        // after it start at the first PTS after the jump.
        constexpr int64_t kJump = 3600 * 90000;
        std::vector<Fed> pes;
        add_pes(pes, 0, 45, kStart);
        add_pes(pes, 45, 90, kStart + kJump + 45 * kMp2Ticks);
        const auto out = convert(mp2, pes);
        size_t k = 0;
        while (k < out.size() && out[k].pts < kStart + uint64_t(kJump)) {
            EXPECT_EQ(out[k].pts, kStart + 2880 * k);
            ++k;
        }
        // 45 frames before: 33.75 AC-3 frames, the last one padded.
        EXPECT_EQ(k, 34u);
        ASSERT_LT(k, out.size());
        const uint64_t restart = out[k].pts;
        EXPECT_EQ(restart, kStart + uint64_t(kJump) + 45 * kMp2Ticks);
        for (size_t j = k; j < out.size(); ++j)
            EXPECT_EQ(out[j].pts, restart + 2880 * (j - k));
        EXPECT_EQ(out.size() - k, 34u);
    }
    {
        // Across the wrap of the 33-bit clock: frames go on, wrapped.
        const int64_t near_wrap = (int64_t(1) << 33) - 10 * kMp2Ticks;
        std::vector<Fed> pes;
        add_pes(pes, 0, 30, near_wrap);
        const auto out = convert(mp2, pes);
        ASSERT_EQ(out.size(), 30u * 1152 / 1536 + 1);
        for (size_t k = 0; k < out.size(); ++k)
            EXPECT_EQ(out[k].pts, (uint64_t(near_wrap) + 2880 * k) % (uint64_t(1) << 33)) << k;
    }
}

// The encoder's priming is taken out: a tone that starts 0.25 s in is heard
// in the AC-3 stream where the input's decoder puts it, to the sample, and
// the first frame is still presented at the input's first PTS.
TEST(FfmpegAudioConverter, SoundStartsWhereTheInputPutsIt)
{
    for (int rate : {48000, 44100}) {
        SCOPED_TRACE(rate);
        const auto mp2 = mp2_frames(40, rate, rate / 4);
        std::vector<Fed> pes;
        add_pes(pes, 0, 40, kStart, true, rate);
        const auto out = convert(mp2, pes);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out[0].pts, kStart);
        std::vector<std::vector<uint8_t>> ac3;
        for (const Ac3Frame& f : out)
            ac3.push_back(f.bytes);
        const int64_t in = first_sound("mp2float", mp2), heard = first_sound("ac3", ac3);
        ASSERT_GT(in, 0);
        ASSERT_GT(heard, 0);
        // In 48 kHz samples after the first PTS: within one sample of the input's time.
        EXPECT_NEAR(double(heard), double(in) * 48000 / rate, 48000.0 / rate) << in << " " << heard;
    }
}

// libavcodec reads up to 64 bytes past the end of what it is given (its
// parser copies a frame's end with them): the converter must hand it
// nothing that ends where its memory does. Each payload here ends against a
// page that cannot be read; a frame split over two payloads makes the
// parser join them.
TEST(FfmpegAudioConverter, ReadsNothingPastAPayload)
{
    const auto mp2 = mp2_frames(8);
    const size_t frame = mp2[0].size();
    std::vector<uint8_t> stream;
    for (const auto& f : mp2)
        stream.insert(stream.end(), f.begin(), f.end());
    struct Case {
        const char* what;
        std::vector<size_t> cuts; // the payloads' ends in the frames' bytes
    };
    const Case cases[] = {
        {"whole frames", {3 * frame, 8 * frame}},
        {"a frame's second half alone", {frame + frame / 2, 2 * frame, 8 * frame}},
        {"frames cut in the middle", {frame / 3, 2 * frame + 7, 5 * frame - 1, 8 * frame}},
    };
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t room = (stream.size() + page - 1) / page * page;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                void* mapped = mmap(nullptr, room + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (mapped == MAP_FAILED || mprotect(static_cast<uint8_t*>(mapped) + room, page, PROT_NONE) != 0)
                    std::exit(2);
                uint8_t* end = static_cast<uint8_t*>(mapped) + room;
                EsEntry input = EsEntry::made_up(0x03, 0x101);
                input.channels = 2;
                auto converter = make_ffmpeg_audio_converter(input);
                std::vector<Ac3Frame> out;
                size_t from = 0;
                for (size_t cut : c.cuts) {
                    uint8_t* payload = end - (cut - from);
                    std::memcpy(payload, stream.data() + from, cut - from);
                    converter->convert(payload, cut - from, from == 0 ? std::optional<uint64_t>(kStart) : std::nullopt,
                                       out);
                    from = cut;
                }
                converter->finish(out);
                std::exit(out.empty() ? 3 : 0);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// AAC of more channels than an AVFrame has data pointers (broadcasts send
// up to 22.2): every plane reaches the resampler, and each channel its
// place. Sixteen channels in ADTS frames with their program config element,
// a tone on the centre only: the AC-3 5.1 has it in its centre and nowhere
// else. (The planes past the eighth were read from past an array of eight:
// fuzz/corpus/convert/many_channels_planes_past_eight read a null one.)
TEST(FfmpegAudioConverter, EveryPlaneOfAudioOfManyChannelsIsConverted)
{
    av_log_set_level(AV_LOG_QUIET);
    const velmora::test::ScratchFolder folder("convert", "many_channels");
    const std::filesystem::path adts = folder.path / "centre.aac";
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 "
                             "-af 'pan=hexadecagonal|c2=c0' -c:a aac -threads 1 -f adts " +
                             velmora::test::quoted(adts);
    ASSERT_EQ(velmora::test::run(make).status, 0);
    std::ifstream in(adts, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(bytes.size(), 1000u);

    EsEntry input = EsEntry::made_up(stream_type::audio_aac_adts, 0x101);
    input.channels = 16;
    auto converter = make_ffmpeg_audio_converter(input);
    std::vector<Ac3Frame> out;
    for (size_t at = 0; at < bytes.size(); at += 2000)
        converter->convert(bytes.data() + at, std::min<size_t>(2000, bytes.size() - at),
                           at == 0 ? std::optional<uint64_t>(kStart) : std::nullopt, out);
    converter->finish(out);
    ASSERT_GT(out.size(), 20u);

    // The loudest sample of each channel of the AC-3 5.1 (FL FR FC LFE SL SR), decoded.
    const AVCodec* ac3 = avcodec_find_decoder(AV_CODEC_ID_AC3);
    AVCodecContext* d = avcodec_alloc_context3(ac3);
    ASSERT_EQ(avcodec_open2(d, ac3, nullptr), 0);
    AVPacket* p = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    std::vector<float> peak(6, 0.0f);
    for (Ac3Frame& frame : out) {
        p->data = frame.bytes.data();
        p->size = int(frame.bytes.size());
        ASSERT_EQ(avcodec_send_packet(d, p), 0);
        while (avcodec_receive_frame(d, f) == 0) {
            ASSERT_EQ(f->ch_layout.nb_channels, 6);
            for (size_t ch = 0; ch < 6; ++ch)
                for (int i = 0; i < f->nb_samples; ++i)
                    peak[ch] = std::max(peak[ch], std::fabs(reinterpret_cast<const float*>(f->extended_data[ch])[i]));
            av_frame_unref(f);
        }
    }
    av_packet_free(&p);
    av_frame_free(&f);
    avcodec_free_context(&d);
    constexpr size_t kCentre = 2;
    for (size_t ch = 0; ch < 6; ++ch) {
        if (ch == kCentre)
            EXPECT_GT(peak[ch], 0.05f) << "channel " << ch;
        else
            EXPECT_LT(peak[ch], 0.01f) << "channel " << ch;
    }
}

// A converter whose decoder cannot be opened gives back all it took before
// it gave up. (Under the address sanitizer, whose allocator the C library's
// count does not see, its leak check at exit tells.)
TEST(FfmpegAudioConverter, ASetUpThatFailsKeepsNoMemory)
{
    struct Case {
        const char* codec;
        std::vector<uint8_t> config;
    };
    const Case cases[] = {
        {"A_VORBIS", {0x02, 0x1E, 0x01, 'n', 'o', 't', ' ', 'v', 'o', 'r', 'b', 'i', 's'}},
        {"A_OPUS",
         {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 0x01, 0x02, 0x38, 0x01, 0x80, 0xBB, 0, 0, 0, 0, 0x01, 0x00}},
    };
    av_log_set_level(AV_LOG_QUIET); // (the decoders say why they refuse)
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec);
        EsEntry input = EsEntry::made_up(0, 0x101);
        input.matroska_codec = c.codec;
        input.decoder_config = c.config;
        input.channels = 2;
        input.sample_rate = 48000;
        const auto attempt = [&] {
            try {
                make_ffmpeg_audio_converter(input);
                ADD_FAILURE() << "set up";
            } catch (const Error& e) {
                EXPECT_STREQ(e.what(), "audio conversion: the audio decoder cannot be opened");
            }
        };
        // (The allocator's count settles after the first hundred: FFmpeg's
        // tables, the C library's caches.)
        for (int k = 0; k < 100; ++k)
            attempt();
        const auto before = int64_t(mallinfo2().uordblks);
        for (int k = 0; k < 500; ++k)
            attempt();
        EXPECT_LT(int64_t(mallinfo2().uordblks) - before, 16384);
    }
}

// An MPEG audio PES packet of frames [from, from + count) at `pts`.
PesPacket mp2_pes(const std::vector<std::vector<uint8_t>>& mp2, size_t from, size_t count, uint64_t pts)
{
    PesPacket p;
    p.pid = 0x101;
    // Reserved first: GCC 12 at -O3 warns falsely (-Warray-bounds) when a small braced vector grows.
    size_t size = 14;
    for (size_t j = from; j < from + count; ++j)
        size += mp2[j].size();
    p.bytes.reserve(size);
    p.bytes = {0, 0, 1, 0xC0, 0, 0, 0x84, 0x80, 0x05, 0x21, 0, 1, 0, 1};
    p.bytes[9] = uint8_t(0x21 | ((pts >> 29) & 0x0E));
    p.bytes[10] = uint8_t(pts >> 22);
    p.bytes[11] = uint8_t(((pts >> 14) & 0xFE) | 1);
    p.bytes[12] = uint8_t(pts >> 7);
    p.bytes[13] = uint8_t(((pts << 1) & 0xFE) | 1);
    for (size_t j = from; j < from + count; ++j)
        p.bytes.insert(p.bytes.end(), mp2[j].begin(), mp2[j].end());
    p.set_packet_length();
    return p;
}

ConvertedStream stereo_stream(size_t encoders)
{
    EsEntry input = EsEntry::made_up(0x03, 0x101);
    input.channels = 2;
    std::vector<std::unique_ptr<AudioConverter>> converters;
    for (size_t k = 0; k < encoders; ++k)
        converters.push_back(make_ffmpeg_audio_converter(input));
    return ConvertedStream(std::move(converters), 0x101);
}

// The same with the encoders after the first made as the stream needs them;
// `made` counts them.
ConvertedStream stereo_stream_made_late(size_t encoders, std::atomic<int>& made)
{
    EsEntry input = EsEntry::made_up(0x03, 0x101);
    input.channels = 2;
    return ConvertedStream(
        make_ffmpeg_audio_converter(input), encoders,
        [input, &made] {
            ++made;
            return make_ffmpeg_audio_converter(input);
        },
        0x101);
}

// The threaded stream hands back the frames of each packet taken, as PES
// packets of one frame each with their PTS, and the rest at the end.
TEST(ConvertedStream, FramesOfEachPacketAsPacketsOfOneFrame)
{
    const auto mp2 = mp2_frames(30);
    EsEntry input = EsEntry::made_up(0x03, 0x101);
    input.channels = 2;
    ConvertedStream stream(make_ffmpeg_audio_converter(input), 0x101);
    std::vector<PesPacket> out;
    for (size_t k = 0; k < 30; k += 3) {
        const uint64_t index = stream.submit(mp2_pes(mp2, k, 3, kStart + k * kMp2Ticks));
        EXPECT_EQ(index, k / 3);
        // Taken every other packet: both packets' frames come.
        if (index % 2 == 1) {
            const auto got = stream.take(index);
            out.insert(out.end(), got.begin(), got.end());
        }
    }
    const auto rest = stream.finish();
    out.insert(out.end(), rest.begin(), rest.end());
    ASSERT_EQ(out.size(), 30u * 1152 / 1536 + 1);
    for (size_t k = 0; k < out.size(); ++k) {
        const auto header = parse_pes_header(out[k]);
        ASSERT_TRUE(header && header->has_pts());
        EXPECT_EQ(header->pts(), kStart + 2880 * k);
        EXPECT_EQ(out[k].stream_id(), 0xBD);
        EXPECT_EQ(out[k].pid, 0x101);
        EXPECT_TRUE(out[k].is_complete());
        const auto frame = ac3_frame(out[k].bytes.data() + header->length(), out[k].bytes.size() - header->length());
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->length, out[k].bytes.size() - header->length());
    }
}

// Encoders take the stream in stretches, each set up by the block before
// its own; an AC-3 frame depends only on its block and the edges of the
// blocks beside it, so the frames are those of one encoder run from the
// start, byte for byte, for any number of encoders. Lengths around the
// stretches' edges, and one with a hole (silence blocks) and a clock jump.
// Each packet's frames are taken as soon as it is handed over: a frame never
// waits for input that comes after its packet. Encoders made as the stream
// needs them give the same; a stream shorter than a stretch makes none.
TEST(ConvertedStream, EncodersInTurnGiveTheFramesOfOne)
{
    constexpr size_t n = ConvertedStream::kStretchBlocks;
    struct Case {
        size_t blocks; // of the input, as whole AC-3 blocks
        bool hole_and_jump;
    };
    for (const Case c : {Case{1, false}, Case{n - 1, false}, Case{n, false}, Case{n + 1, false}, Case{3 * n, false},
                         Case{3 * n + 2, true}}) {
        const size_t frames = c.blocks * 4 / 3; // 1152-sample MP2 frames
        const auto mp2 = mp2_frames(int(frames));
        std::vector<Fed> fed;
        if (c.hole_and_jump) {
            const size_t a = frames / 3, b = 2 * frames / 3;
            add_pes(fed, 0, a, int64_t(kStart));
            add_pes(fed, a, b, int64_t(kStart + (a + 20) * kMp2Ticks)); // 20 frames missing
            add_pes(fed, b, frames, int64_t(kStart + 3600 * 90000));    // the clock jumps an hour
        } else {
            add_pes(fed, 0, frames, int64_t(kStart));
        }
        const std::vector<Ac3Frame> one = convert(mp2, fed);
        for (size_t encoders : {1, 2, 3, 4}) {
            // 4: three, the second and third made late.
            const bool late = encoders == 4;
            SCOPED_TRACE(testing::Message() << c.blocks << " blocks, " << encoders << " encoders");
            std::atomic<int> made{0};
            ConvertedStream stream = late ? stereo_stream_made_late(3, made) : stereo_stream(encoders);
            std::vector<PesPacket> out;
            for (const Fed& f : fed) {
                const auto got = stream.take(stream.submit(mp2_pes(mp2, f.frame, f.count, uint64_t(f.pts))));
                out.insert(out.end(), got.begin(), got.end());
            }
            const auto rest = stream.finish();
            out.insert(out.end(), rest.begin(), rest.end());
            if (late && c.blocks < n) {
                EXPECT_EQ(made.load(), 0);
            } else if (late && c.blocks >= 3 * n) {
                EXPECT_EQ(made.load(), 2);
            }
            ASSERT_EQ(out.size(), one.size());
            for (size_t k = 0; k < out.size(); ++k) {
                const auto header = parse_pes_header(out[k]);
                ASSERT_TRUE(header && header->has_pts());
                EXPECT_EQ(header->pts(), one[k].pts) << "frame " << k;
                EXPECT_TRUE(std::equal(one[k].bytes.begin(), one[k].bytes.end(),
                                       out[k].bytes.begin() + std::ptrdiff_t(header->length()), out[k].bytes.end()))
                    << "frame " << k;
            }
        }
    }
}

// A reader of its own feeds the stream ahead of the muxer, but never more
// than kMaxPacketsAhead packets ahead (one taken may still be on its way);
// the frames are those the stream gives when the packets are submitted.
// A reader held at that limit is let go when the feeding stops.
TEST(ConvertedStream, AFedStreamKeepsItsReaderWithinItsLead)
{
    constexpr uint64_t lead = ConvertedStream::kMaxPacketsAhead;
    const size_t count = size_t(lead) + 64;
    const auto mp2 = mp2_frames(int(count));
    std::vector<size_t> sizes;
    for (size_t k = 0; k < count; ++k)
        sizes.push_back(mp2_pes(mp2, k, 1, kStart + k * kMp2Ticks).bytes.size());

    ConvertedStream fed = stereo_stream(3);
    fed.will_be_fed();
    std::atomic<uint64_t> taken{0};
    std::atomic<uint64_t> too_far{0};
    std::thread reader([&] {
        for (size_t k = 0; k < count; ++k) {
            if (!fed.feed(mp2_pes(mp2, k, 1, kStart + k * kMp2Ticks)))
                return;
            if (k >= taken.load() + lead + 1)
                too_far = k;
        }
        fed.end_feed();
    });
    std::vector<PesPacket> out;
    for (size_t k = 0; k < count; ++k) {
        auto got = fed.take(k, sizes[k]);
        taken = k + 1;
        out.insert(out.end(), got.begin(), got.end());
    }
    auto rest = fed.finish();
    out.insert(out.end(), rest.begin(), rest.end());
    reader.join();
    EXPECT_EQ(too_far.load(), 0u);

    ConvertedStream submitted = stereo_stream(1);
    std::vector<PesPacket> expected;
    for (size_t k = 0; k < count; ++k) {
        auto got = submitted.take(submitted.submit(mp2_pes(mp2, k, 1, kStart + k * kMp2Ticks)));
        expected.insert(expected.end(), got.begin(), got.end());
    }
    rest = submitted.finish();
    expected.insert(expected.end(), rest.begin(), rest.end());
    ASSERT_EQ(out.size(), expected.size());
    for (size_t k = 0; k < out.size(); ++k)
        EXPECT_TRUE(out[k].bytes == expected[k].bytes) << "frame " << k;

    // Nothing taken: the reader stops at the limit until told to stop.
    ConvertedStream held = stereo_stream(1);
    held.will_be_fed();
    uint64_t accepted = 0;
    std::thread stuck([&] {
        for (size_t k = 0; k < count && held.feed(mp2_pes(mp2, k, 1, kStart + k * kMp2Ticks)); ++k)
            ++accepted;
    });
    held.stop_feeding();
    stuck.join();
    EXPECT_LE(accepted, lead);
}

} // namespace
} // namespace velmora
