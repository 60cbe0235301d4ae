#pragma once
// What the converter's two stages share: the AC-3 stream's constants, the
// failure they raise, and FFmpeg's objects, each freed with its own function.

#include "common/clock.h"
#include "common/error.h"

#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/vorbis_parser.h>
#include <libswresample/swresample.h>
}

namespace velmora::convert {

inline constexpr int kOutRate = 48000;
inline constexpr int kAc3Samples = 1536;   // samples per AC-3 frame
inline constexpr int64_t kAc3Ticks = 2880; // the same at 90 kHz
inline constexpr auto kPtsWrap = int64_t(clock::kPtsWrap);

[[noreturn]] inline void fail(const char* what) { throw Error(std::string("audio conversion: ") + what); }

// An FFmpeg object, freed with its own function when its owner goes (also
// when a constructor gives up half way), and handed to the library as its
// pointer.
template <class T, void (*Free)(T*)>
class Owned {
public:
    Owned() = default;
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
    // Where an allocator that gives its object back through a T** puts it.
    T** fill()
    {
        reset();
        return &p_;
    }

private:
    T* p_ = nullptr;
};

inline void free_context(AVCodecContext* c) { avcodec_free_context(&c); }
inline void free_packet(AVPacket* p) { av_packet_free(&p); }
inline void free_frame(AVFrame* f) { av_frame_free(&f); }
inline void free_resampler(SwrContext* s) { swr_free(&s); }
inline void free_vorbis(AVVorbisParseContext* v) { av_vorbis_parse_free(&v); }

using CodecContext = Owned<AVCodecContext, free_context>;
using Packet = Owned<AVPacket, free_packet>;
using Frame = Owned<AVFrame, free_frame>;

} // namespace velmora::convert
