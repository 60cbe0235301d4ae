#pragma once
// What a container that an outside library reads for us (ISO base media:
// MP4, MOV, M4V, through libavformat in the MP4 module) hands the core: its
// tracks, its chapters, and its samples in the file's order, each with the
// times its sample table and edit lists give it. The core turns them into
// PES packets (Mp4Demuxer); the library's reads of the file go through the
// core's InputReader.

#include "demux/input_reader.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

struct MediaTrack {
    enum class Kind { video, audio, subtitle, other };
    Kind kind = Kind::other;
    // The codec as libavformat names it ("h264", "aac", "pcm_s24le", ...),
    // and the sample entry's four characters ("avc1", "mp4a", "sowt").
    std::string codec;
    std::string sample_entry;
    // The decoder's set-up the sample entry carries: avcC, the
    // AudioSpecificConfig, the ALAC cookie, FLAC's STREAMINFO, OpusHead.
    std::vector<uint8_t> config;
    // Seconds per unit of the track's times: num / den.
    int64_t time_base_num = 1, time_base_den = 90000;
    std::string language; // ISO 639-2 as the file gives it ("und" for none)
    int width = 0, height = 0;
    int channels = 0, sample_rate = 0, bits_per_sample = 0;
    // The turn of the picture the display matrix asks for, in degrees (90
    // and 270: a phone held upright).
    int rotation = 0;
    // Of the whole sample table, where the library read one: the shortest
    // and the longest step between two decode times (time-base units, 0
    // when not known).
    int64_t shortest_step = 0, longest_step = 0;
    // A cover picture or a chapter track: no stream of the title.
    bool not_media = false;
};

// One sample; its bytes stay valid until the next read.
struct MediaSample {
    size_t track = 0;
    // Time-base units after the edit lists; none where the file gives none.
    std::optional<int64_t> pts, dts;
    int64_t duration = 0;
    bool key = false;
    const uint8_t* data = nullptr;
    size_t size = 0;
    int64_t position = -1; // of its bytes in the file, -1 when not known
};

struct MediaChapter {
    int64_t start = 0; // num / den seconds
    int64_t time_base_num = 1, time_base_den = 1000;
    std::string name;
};

class MediaSource {
public:
    virtual ~MediaSource() = default;
    virtual const std::vector<MediaTrack>& tracks() const = 0;
    virtual const std::vector<MediaChapter>& chapters() const = 0;
    // The container's duration in microseconds, 0 when not known.
    virtual int64_t duration_us() const = 0;
    // The next sample in the file's order; false at the end. Raises Error
    // with a one-line reason for an input that cannot be read on.
    virtual bool next(MediaSample& sample) = 0;
    // Reads from the first sample again.
    virtual void rewind() = 0;
    // Reads the samples of these tracks only (their bytes are not read).
    virtual void keep_only(const std::vector<size_t>& tracks) = 0;
};

// Opens the container on `input`, which must outlive the source; raises
// Error saying why it cannot.
using MediaSourceFactory = std::function<std::unique_ptr<MediaSource>(InputReader& input)>;

// The process-wide reader of ISO base media files; empty until a program
// installs one (the MP4 module's loader, or a test).
void set_mp4_source_factory(MediaSourceFactory factory);
const MediaSourceFactory& mp4_source_factory();

// Why an MP4 file is refused where no factory is installed.
inline constexpr const char* kNoMp4ReaderText =
    "MP4 and MOV files are read by the MP4 module (velmora_mp4, which needs FFmpeg's libavformat), and it is not "
    "installed";

} // namespace velmora
