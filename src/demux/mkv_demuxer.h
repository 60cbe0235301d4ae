#pragma once
// Demultiplexer for Matroska files: walks the EBML element tree of the
// segment, keeps its clusters in time-code order and turns the frames of
// MPEG-2, H.264, VC-1, AC-3 and DTS tracks (and of the audio that is
// converted to AC-3: MPEG audio, AAC, Vorbis, Opus, FLAC) into PES packets
// built from fixed header templates, as if they came out of a transport
// stream. Every other track is listed, with its codec ID, and not read.

#include "common/pes_times.h"
#include "demux/decode_times.h"
#include "demux/demuxer.h"
#include "textsub/text_track.h"
#include "demux/mkv_avc.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

namespace ebml {
inline constexpr uint64_t kSegment = 0x18538067;
inline constexpr uint64_t kSeekHead = 0x114D9B74;
inline constexpr uint64_t kInfo = 0x1549A966;
inline constexpr uint64_t kTimecodeScale = 0x2AD7B1;
inline constexpr uint64_t kDuration = 0x4489;
inline constexpr uint64_t kCluster = 0x1F43B675;
inline constexpr uint64_t kTimecode = 0xE7;
inline constexpr uint64_t kBlockGroup = 0xA0;
inline constexpr uint64_t kBlock = 0xA1;
inline constexpr uint64_t kReferenceBlock = 0xFB;
inline constexpr uint64_t kDiscardPadding = 0x75A2; // ns of the block's end that are padding
inline constexpr uint64_t kSimpleBlock = 0xA3;
inline constexpr uint64_t kTracks = 0x1654AE6B;
inline constexpr uint64_t kTrackEntry = 0xAE;
inline constexpr uint64_t kCodecId = 0x86;
inline constexpr uint64_t kTrackNumber = 0xD7;
inline constexpr uint64_t kVideo = 0xE0;
inline constexpr uint64_t kAudio = 0xE1;
inline constexpr uint64_t kCodecPrivate = 0x63A2;
inline constexpr uint64_t kTrackUid = 0x73C5;
inline constexpr uint64_t kDefaultDuration = 0x23E383;
inline constexpr uint64_t kLanguage = 0x22B59C; // ISO 639-2, "eng" when absent
inline constexpr uint64_t kCodecDelay = 0x56AA; // ns the decoder's output starts late
inline constexpr uint64_t kSamplingFrequency = 0xB5;
inline constexpr uint64_t kChannels = 0x9F;
inline constexpr uint64_t kBitDepth = 0x6264;
inline constexpr uint64_t kPixelWidth = 0xB0;
inline constexpr uint64_t kPixelHeight = 0xBA;
// A track's content encodings (compression or encryption of its frames).
inline constexpr uint64_t kContentEncodings = 0x6D80;
inline constexpr uint64_t kContentEncoding = 0x6240;
inline constexpr uint64_t kContentEncodingScope = 0x5032;
inline constexpr uint64_t kContentEncodingType = 0x5033;
inline constexpr uint64_t kContentCompression = 0x5034;
inline constexpr uint64_t kContentCompAlgo = 0x4254;
inline constexpr uint64_t kContentCompSettings = 0x4255;
inline constexpr uint64_t kCues = 0x1C53BB6B;
inline constexpr uint64_t kTags = 0x1254C367;
inline constexpr uint64_t kChapters = 0x1043A770;
inline constexpr uint64_t kAttachments = 0x1941A469;
inline constexpr uint64_t kAttachedFile = 0x61A7;
inline constexpr uint64_t kFileName = 0x466E;
inline constexpr uint64_t kFileMimeType = 0x4660;
inline constexpr uint64_t kFileData = 0x465C;
inline constexpr uint64_t kBlockDuration = 0x9B;
inline constexpr uint64_t kBlockAdditions = 0x75A1;
inline constexpr uint64_t kBlockMore = 0xA6;
inline constexpr uint64_t kBlockAdditional = 0xA5;
} // namespace ebml

// One element header read at a file position. The ID keeps its length marker
// bits (the Segment is 0x18538067).
struct EbmlElement {
    uint64_t id = 0;
    uint64_t size = 0;    // data size
    int64_t position = 0; // of the header
    int64_t data = 0;     // of the data
    int64_t end() const { return data + int64_t(size); }
};

// The frames of a block's laced data (`lacing` 1 Xiph, 2 fixed, 3 EBML) as
// (offset, length) pairs into data; none when the lace sizes do not fit.
std::optional<std::vector<std::pair<size_t, size_t>>> split_laces(const uint8_t* data, size_t size, int lacing);

class MkvDemuxer : public Demuxer {
public:
    struct Track {
        uint64_t number = 0;
        std::string codec_id;
        std::vector<uint8_t> codec_private;
        std::optional<EbmlElement> video, audio;
        uint64_t default_duration = 0; // ns, 0 when absent
        size_t stream_index = 0;       // into streams
        uint8_t stream_type = 0;
        std::optional<AvcConfig> avc;
        std::string language;
        uint64_t codec_delay = 0; // ns
        int channels = 0, sample_rate = 0, bit_depth = 0;
        // The bytes a header-stripping content encoding took from the start
        // of each frame; what makes the frames unreadable here ("" if nothing).
        std::vector<uint8_t> stripped_header;
        bool zlib = false; // each frame a zlib stream
        std::string unreadable_encoding;
        // Audio that is converted packet by packet (Vorbis, Opus, FLAC, AAC, TrueHD, PCM):
        // each frame, laced or not, becomes a PES packet of its own.
        bool packets = false;
        // Video a disc does not carry (HEVC, VP9, AV1), read frame by frame
        // (with `packets`) for the encoder; its set-up is CodecPrivate.
        bool encoded_video = false;
        int width = 0, height = 0; // PixelWidth, PixelHeight
        // Video: the grid its pictures are shown on (file times in 90 kHz
        // ticks, before kShownLater), made by the scan from its first frames.
        VideoGrid frame_grid;
    };

    MkvDemuxer(InputKind kind, std::unique_ptr<InputReader> input);

    // Every frame is shown this much later than the file says (90 kHz), so
    // that its packets, which arrive from the file's time on, are there by
    // then (the clock references are the file's times).
    static constexpr uint64_t kShownLater = uint64_t(ArrivalSchedule::kLead / 300);

    // The times of the first frames of a video track the scan reads for its
    // frame grid.
    static constexpr size_t kTimedFrames = 240;

    PesBatch read_pes_batch() override;
    void seek_to_pcr(int64_t pcr) override;
    void scan() override;
    std::optional<textsub::TextTrack> text_track(uint16_t pid, const textsub::SubtitleStyle& style = {}) const override;

    // The element at pos that ends by `end`, a cluster without its size
    // given one; none where no element can be read (damage).
    std::optional<EbmlElement> element_within(int64_t pos, int64_t end);
    std::vector<EbmlElement> children(const EbmlElement& parent);
    // The block of a cluster's child: a SimpleBlock, or a BlockGroup's Block.
    std::optional<EbmlElement> block_of(const EbmlElement& child);
    // The first `limit` bytes of the element's data, copied.
    std::vector<uint8_t> read_data(const EbmlElement& e, size_t limit);
    // The same in place (valid until the next view of the input, or the
    // next call where the input gave no view).
    std::pair<const uint8_t*, size_t> data_in_place(const EbmlElement& e, size_t limit);
    uint64_t read_uint(const EbmlElement& e);
    // The 27 MHz value of a time code in TimecodeScale units.
    int64_t to_27mhz(int64_t timecode) const;

    std::vector<std::pair<uint64_t, EbmlElement>> clusters; // time code, Cluster
    size_t next_cluster = 0;
    std::vector<std::pair<uint64_t, Track>> tracks; // track number, track
    uint64_t timecode_scale = 1000000;              // ns per time-code unit
    std::optional<EbmlElement> chapters_element;    // the segment's Chapters (mkv_chapters.h reads it)
    // A text subtitle track's cues as its blocks hold them, read whole by the
    // scan (mkv_text_tracks.cpp); text_track makes the track of them.
    struct TextCue {
        int64_t start_ms = 0, duration_ms = 0;
        std::string text;     // an SRT cue's lines, a WebVTT cue's payload, an ASS event's fields
        std::string settings; // a WebVTT cue's settings ("line:10% align:start")
    };
    struct TextBlocks {
        uint16_t pid = 0;
        uint64_t track_number = 0;
        textsub::TextFormat format = textsub::TextFormat::srt;
        std::vector<TextCue> cues;
        std::vector<std::string> problems; // cues the blocks do not give, one line each
    };
    std::vector<TextBlocks> text_blocks;
    // The fonts among the file's attachments (mkv_attachments.cpp), which
    // every text track carries.
    std::vector<textsub::FontAttachment> fonts;

private:
    // The font attachments of an Attachments element.
    void read_attachments(const EbmlElement& attachments);
    // Every block of the text tracks, into text_blocks.
    void read_text_tracks();
    std::vector<EbmlElement> attachment_lists_; // the scan's Attachments elements

    // Where the Segment's header is (its ID 18 53 80 67 first).
    std::optional<int64_t> find_segment();
    void read_tracks(const EbmlElement& tracks_element);
    void read_content_encodings(const EbmlElement& encodings, Track& track);
    uint64_t cluster_timecode(const EbmlElement& cluster);
    // A cluster's Timecode (none without one); `damage` is set to where its
    // elements stop before its end.
    std::optional<uint64_t> listed_cluster_time(const EbmlElement& cluster, std::optional<int64_t>& damage);
    // True when a cluster begins as one: a Timecode, SimpleBlock or
    // BlockGroup first (after a CRC-32), and a Timecode in it.
    bool starts_cluster(const EbmlElement& cluster);
    // The first cluster at or after `from` that fits by `end` and starts as one.
    std::optional<EbmlElement> find_cluster(int64_t from, int64_t end);
    // The notice of damage at a byte, and where reading went on (none: nowhere).
    void report_damage(int64_t at, const std::optional<EbmlElement>& resumed);
    const Track* find_track(uint64_t number) const;
    // The track if its frames are read (a disc holds them, or they are converted).
    const Track* read_track(uint64_t number) const;
    // Adds the PES packets of one block to the batch.
    // discard_ns: the block's DiscardPadding, for the last of its frames.
    void read_block(const EbmlElement& block, bool simple, bool key_in_group, uint64_t cluster_time, int64_t discard_ns,
                    PesBatch& batch);
    // The segments of one presentation-graphics block, a PES packet each.
    void add_graphics_segments(const uint8_t* frame, size_t size, uint16_t pid, int64_t start_ns, PesBatch& batch);
    // The latest end of a frame in the cluster, in time-code units.
    int64_t last_frame_end(const EbmlElement& cluster);
    // Reads the first times of each video track and gives it its frame grid.
    void time_video_tracks();
    // Ticks (90 kHz) a time of the file may be off: its TimecodeScale.
    int64_t precision_ticks() const;
    // The presentation time (ticks, unwrapped, before kShownLater) of a frame
    // of a track: the grid point nearest the file's time for video, the
    // running clock of exact frame lengths for audio, the file's time for the
    // rest. file_ns: the time the file gives (none for a laced frame it does
    // not time); block_start: the block's first frame. None: not known.
    std::optional<int64_t> frame_ticks(const Track& track, std::optional<int64_t> file_ns, bool block_start,
                                       const uint8_t* frame, size_t size);
    void reset_clocks();

    // The PES packets of the next cluster (or part of a large one).
    PesBatch read_cluster_batch();
    // The decode times of a video packet's stream (made when `add` is set),
    // or null for a packet of another stream.
    DecodeTimes* decode_times_of(const PesPacket& p, bool add);
    // The clock reference of the packet's arrival, and those of the idle
    // time before it.
    void send_arrival(const PesPacket& p, const PesTimes& t);

    // What times each stream's frames (by stream index): the clock of an
    // audio stream, and the grid indices of a video stream's last pictures,
    // so that no two share a time.
    struct StreamClock {
        AudioClock audio;
        std::deque<int64_t> recent;
        std::vector<int64_t> recent_sorted; // the same in order, to look them up
    };
    std::vector<StreamClock> clocks_;

    // data_in_place's bytes where the input gave no view.
    std::vector<uint8_t> in_place_copy_;

    // The cluster being read, resumed where a full batch stopped.
    std::vector<EbmlElement> current_children_;
    size_t next_child_ = 0;
    uint64_t current_time_ = 0;
    bool in_cluster_ = false;

    // Packets read and not handed out, in the file's order: a video frame
    // waits for the frames after it that tell its decode time.
    std::deque<PesPacket> held_;
    size_t held_bytes_ = 0;
    std::vector<std::pair<uint16_t, DecodeTimes>> decode_times_; // per video PID
    bool clusters_done_ = false;
    ArrivalSchedule arrival_;
    std::optional<int64_t> last_decode_;   // 90 kHz, unwrapped
    std::optional<int64_t> last_pcr_sent_; // 27 MHz, unwrapped
};

} // namespace velmora
