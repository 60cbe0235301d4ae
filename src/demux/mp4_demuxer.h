#pragma once
// Demultiplexer for ISO base media files (MP4, MOV, M4V): the container is
// read by the installed MediaSource (the MP4 module, over libavformat),
// which gives each sample its decode and presentation times after the edit
// lists; this turns the samples into PES packets as if they came out of a
// transport stream. H.264 samples (length-prefixed NAL units) become start
// code form with an access unit delimiter, and the parameter sets before
// each IDR picture; PCM a disc holds becomes Blu-ray LPCM in 5 ms frames;
// audio a disc does not hold goes to the converter a sample a packet. MP4
// has no clock: video times are put on a frame grid, and the clock
// references are the arrival schedule's, as for Matroska.

#include "demux/decode_times.h"
#include "demux/demuxer.h"
#include "demux/media_source.h"
#include "demux/mkv_demuxer.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// Where the top-level boxes of an ISO base media file say it is damaged:
// no movie box (a recording never closed), or a box that runs past the end
// of the file (one cut short). Empty for a file that is whole; the text is
// the reason of the refusal.
std::string mp4_box_damage(InputReader& input);

// The 4-byte Blu-ray LPCM header of a PES payload of `payload_bytes` of
// samples (big-endian, channels rounded up to an even count).
// channel_assignment and sampling_frequency as the clip information codes.
void put_lpcm_header(uint8_t* to, size_t payload_bytes, int channel_assignment, int sampling_frequency,
                     int bits_per_sample);

class Mp4Demuxer : public Demuxer {
public:
    // Every sample is shown this much later than the file says (90 kHz),
    // as for Matroska: its packets arrive from the file's time on.
    static constexpr int64_t kShownLater = int64_t(MkvDemuxer::kShownLater);
    // The first video samples whose times fit the frame grid.
    static constexpr size_t kTimedFrames = MkvDemuxer::kTimedFrames;

    Mp4Demuxer(InputKind kind, std::unique_ptr<InputReader> input);
    ~Mp4Demuxer() override;

    PesBatch read_pes_batch() override;
    void seek_to_pcr(int64_t pcr) override;
    void scan() override;

    // The file's chapters (a chapter track or Nero chapters): 90 kHz ticks
    // from the start of its presentation, and their names.
    struct Chapter {
        int64_t start_90k = 0;
        std::string name;
    };
    std::vector<Chapter> chapters;
    // The length of its presentation (the container's duration).
    double presentation_seconds = 0;

    // How a track becomes a stream.
    enum class Carriage {
        none,     // listed, not read
        video,    // H.264 or MPEG-2 video
        frames,   // AC-3, E-AC-3, DTS, MPEG audio: the sample's frames as they are
        lpcm,     // PCM repacked as Blu-ray LPCM
        converted // audio decoded and encoded to AC-3, a sample a packet
    };
    struct Track {
        MediaTrack media;
        Carriage carriage = Carriage::none;
        size_t stream_index = 0;
        std::optional<AvcConfig> avc;
        std::vector<uint8_t> sequence_header; // MPEG-2's, for key frames without one
        VideoGrid grid;                       // file ticks
        // The shortest and longest step between the first pictures' times.
        int64_t shortest_shown = 0, longest_shown = 0;
        int64_t precision = 1; // ticks one unit of the time base may be off
        // PCM: bytes a sample of one channel, little-endian, channels in the
        // payload, the LPCM codes; the samples waiting for a whole frame.
        int pcm_bytes = 0;
        bool pcm_little_endian = false;
        int lpcm_channels = 0, lpcm_assignment = 0, lpcm_frequency = 0;
        std::vector<uint8_t> pcm_pending;
        std::optional<int64_t> pcm_start; // ticks of the first pending sample's frame run
        int64_t pcm_samples = 0;          // samples since pcm_start
    };
    std::vector<Track> tracks;

private:
    void add_track(const MediaTrack& media, uint16_t pid);
    void time_video_tracks();
    void warn_of_video(const Track& track);
    int64_t to_ticks(const Track& track, int64_t units) const;
    // Adds the PES packets of one sample to ready_.
    void take_sample(const MediaSample& sample);
    void add_lpcm(Track& track, const MediaSample& sample, int64_t pts_ticks);
    void flush_lpcm(Track& track);
    void send_arrival(const PesPacket& p);
    void restart();

    std::unique_ptr<MediaSource> media_;
    std::deque<PesPacket> ready_;
    bool samples_done_ = false;
    // Ticks added to every time of the file before kShownLater: the file's
    // earliest time (a decode time before the first picture is shown, the
    // audio's priming) comes no earlier than 0.
    int64_t origin_ = 0;
    ArrivalSchedule arrival_;
    std::optional<int64_t> last_decode_;   // 90 kHz
    std::optional<int64_t> last_pcr_sent_; // 27 MHz
};

} // namespace velmora
