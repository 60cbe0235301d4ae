/*
 * Reads an MP4 file through libavformat, with the bytes supplied by the caller's InputReader
 * through two callbacks. Opening builds the I/O and format contexts, copies tracks and chapters
 * out of them, checks the sample tables against the file size and, if no duration is given,
 * measures one. After that next() hands out one sample at a time, and rewind() builds the contexts
 * anew. Failures inside the callbacks or the library are kept aside as text, in failure_ and
 * last_logged_error, and thrown as Error once control is back in C++.
 */
#include "mp4/ffmpeg_mp4_source.h"

#include "common/error.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

namespace velmora {

namespace {

// libavformat's reads come through a buffer of this size; a sample larger
// than it is read straight into its packet.
constexpr int kIoBuffer = 64 << 10;

// The last error libavformat logged on this thread while a file was opened
// or read: its reason is more telling than the error code's.
thread_local std::string last_logged_error;

std::string error_text(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The tag holds its first character in the lowest byte: 0x31637661 gives 0x61, 0x76, 0x63, 0x31,
// so "avc1". Unprintable bytes become dots, which keeps the text fit for messages.
std::string four_characters(uint32_t tag)
{
    std::string s;
    for (int k = 0; k < 4; ++k) {
        const char c = char((tag >> (8 * k)) & 0xFF);
        s += c >= 0x20 && c <= 0x7E ? c : '.';
    }
    return s;
}

class FfmpegMp4Source final : public MediaSource {
public:
    // The order matters: describe() needs the open format context and fills kept_, which
    // measure_duration() needs when it ends with rewind().
    explicit FfmpegMp4Source(InputReader& input) : input_(input)
    {
        packet_ = av_packet_alloc();
        if (!packet_)
            throw Error("out of memory");
        // (A constructor that gives up runs no destructor.)
        try {
            open();
            describe();
            check_sample_tables();
            if (duration_us_ == 0)
                measure_duration();
        } catch (...) {
            close();
            av_packet_free(&packet_);
            throw;
        }
    }
    ~FfmpegMp4Source() override
    {
        close();
        av_packet_free(&packet_);
    }
    // Not copyable: io_ holds this object's address for its callbacks, and the contexts and the
    // packet are freed by one owner.
    FfmpegMp4Source(const FfmpegMp4Source&) = delete;
    FfmpegMp4Source& operator=(const FfmpegMp4Source&) = delete;

    const std::vector<MediaTrack>& tracks() const override { return tracks_; }
    const std::vector<MediaChapter>& chapters() const override { return chapters_; }
    int64_t duration_us() const override { return duration_us_; }

    bool next(MediaSample& sample) override
    {
        // Releases the previous sample's bytes. sample.data points into packet_, so a caller must
        // be done with it, or have copied it, before the next call.
        av_packet_unref(packet_);
        last_logged_error.clear();
        const int r = av_read_frame(format_, packet_);
        // Looked at before r, because libavformat may turn a failed read into an ordinary end of
        // file. It stays set until open() clears it, so further calls throw too until a rewind().
        if (failure_)
            throw Error(*failure_);
        if (r == AVERROR_EOF)
            return false;
        if (r < 0)
            throw Error("the MP4 file cannot be read on after byte " + std::to_string(position_) + ": " +
                        (last_logged_error.empty() ? error_text(r) : last_logged_error));
        // A sample the file holds fewer bytes of than its table says.
        if (packet_->flags & AV_PKT_FLAG_CORRUPT)
            throw Error("the MP4 file is cut short: a sample of track " + std::to_string(packet_->stream_index + 1) +
                        " at byte " + std::to_string(packet_->pos) + " ends past the end of the file");
        sample = MediaSample{};
        sample.track = size_t(packet_->stream_index);
        // A missing timestamp leaves the field as MediaSample sets it, so libavformat's marker
        // value does not reach the caller as a time.
        if (packet_->pts != AV_NOPTS_VALUE)
            sample.pts = packet_->pts;
        if (packet_->dts != AV_NOPTS_VALUE)
            sample.dts = packet_->dts;
        sample.duration = packet_->duration;
        sample.key = packet_->flags & AV_PKT_FLAG_KEY;
        sample.data = packet_->data;
        sample.size = size_t(packet_->size);
        sample.position = packet_->pos;
        return true;
    }

    // A fresh start: the same samples in the same order as the first read.
    void rewind() override
    {
        // The new contexts know nothing of the earlier track choice, so it has to be applied
        // again; tracks_ and chapters_ stay as first described.
        close();
        open();
        apply_kept();
    }

    void keep_only(const std::vector<size_t>& tracks) override
    {
        // The list replaces the earlier one, and an empty list discards every track. It takes
        // effect from the current position on; reading does not start over.
        kept_ = tracks;
        apply_kept();
    }

private:
    static int read_packet(void* opaque, uint8_t* to, int size)
    {
        // A short read is fine: position_ moves by what was got. Zero bytes must be told as
        // AVERROR_EOF, since libavformat does not take 0 as the end.
        auto* self = static_cast<FfmpegMp4Source*>(opaque);
        try {
            const size_t got = self->input_.read(self->position_, to, size_t(size));
            self->position_ += got;
            return got == 0 ? AVERROR_EOF : int(got);
        } catch (const std::exception& e) {
            // (No exception may cross libavformat's C code.)
            self->failure_ = e.what();
            return AVERROR(EIO);
        }
    }

    static int64_t seek(void* opaque, int64_t offset, int whence)
    {
        auto* self = static_cast<FfmpegMp4Source*>(opaque);
        try {
            const int64_t size = int64_t(self->input_.size());
            // AVSEEK_FORCE is a flag that may be added to whence, so it is masked off first.
            // AVSEEK_SIZE asks for the file's size and must not move position_.
            switch (whence & ~AVSEEK_FORCE) {
            case AVSEEK_SIZE: return size;
            case SEEK_SET: break;
            case SEEK_CUR: offset += int64_t(self->position_); break;
            case SEEK_END: offset += size; break;
            default: return AVERROR(EINVAL);
            }
            if (offset < 0)
                return AVERROR(EINVAL);
            self->position_ = uint64_t(offset);
            return offset;
        } catch (const std::exception& e) {
            self->failure_ = e.what();
            return AVERROR(EIO);
        }
    }

    void open()
    {
        // A damaged sample table can make libavformat ask for gigabytes of
        // index before it has read a sample; no real file needs a single
        // block that large (a day of 60 Hz video indexes in a few hundred MB).
        static std::once_flag capped;
        // The limit, 512 MiB for one block, holds for libavutil's allocations in the whole
        // process, not just for this file.
        std::call_once(capped, [] { av_max_alloc(size_t(512) << 20); });
        position_ = 0;
        failure_.reset();
        auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBuffer));
        if (!buffer)
            throw Error("out of memory");
        // From here the buffer belongs to io_, and libavformat may replace it with another, so
        // close() frees io_->buffer and not this pointer. The 0 makes the context read-only.
        io_ = avio_alloc_context(buffer, kIoBuffer, 0, this, read_packet, nullptr, seek);
        if (!io_) {
            av_free(buffer);
            throw Error("out of memory");
        }
        format_ = avformat_alloc_context();
        if (!format_) {
            close();
            throw Error("out of memory");
        }
        format_->pb = io_;
        // Tells libavformat that pb is ours: avformat_close_input() then leaves it alone, and
        // close() has to free it.
        format_->flags |= AVFMT_FLAG_CUSTOM_IO;
        last_logged_error.clear();
        // The core told the kind by the file's first box: no probing.
        const int r = avformat_open_input(&format_, "", av_find_input_format("mov"), nullptr);
        if (r < 0) {
            format_ = nullptr; // freed by the failed open
            // The most telling reason first: the input's own exception, then the line libavformat
            // logged, then the bare error code.
            const std::string why = failure_                    ? *failure_
                                    : last_logged_error.empty() ? error_text(r)
                                                                : last_logged_error;
            close();
            throw Error("the MP4 file cannot be read: " + why);
        }
    }

    void close()
    {
        // The format context goes first because it still refers to io_. Both pointers are null
        // afterwards, so a second call, as when open() fails within the constructor, does nothing.
        if (format_)
            avformat_close_input(&format_);
        if (io_) {
            av_freep(&io_->buffer);
            avio_context_free(&io_);
        }
    }

    void apply_kept()
    {
        // Tracks are matched by stream index, which is also their index in tracks_. A discarded
        // stream's samples are passed over by av_read_frame().
        for (unsigned k = 0; k < format_->nb_streams; ++k)
            format_->streams[k]->discard =
                std::find(kept_.begin(), kept_.end(), size_t(k)) != kept_.end() ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }

    void describe()
    {
        tracks_.clear();
        for (unsigned k = 0; k < format_->nb_streams; ++k) {
            const AVStream* st = format_->streams[k];
            const AVCodecParameters* par = st->codecpar;
            MediaTrack t;
            t.kind = par->codec_type == AVMEDIA_TYPE_VIDEO      ? MediaTrack::Kind::video
                     : par->codec_type == AVMEDIA_TYPE_AUDIO    ? MediaTrack::Kind::audio
                     : par->codec_type == AVMEDIA_TYPE_SUBTITLE ? MediaTrack::Kind::subtitle
                                                                : MediaTrack::Kind::other;
            t.codec = avcodec_get_name(par->codec_id);
            t.sample_entry = four_characters(par->codec_tag);
            if (par->extradata && par->extradata_size > 0)
                t.config.assign(par->extradata, par->extradata + par->extradata_size);
            t.time_base_num = st->time_base.num;
            t.time_base_den = st->time_base.den;
            if (const AVDictionaryEntry* language = av_dict_get(st->metadata, "language", nullptr, 0))
                t.language = language->value;
            t.width = par->width;
            t.height = par->height;
            t.channels = par->ch_layout.nb_channels;
            t.sample_rate = par->sample_rate;
            // The container's sample size is preferred; the codec's raw one stands in when it is
            // absent.
            t.bits_per_sample = par->bits_per_coded_sample > 0 ? par->bits_per_coded_sample : par->bits_per_raw_sample;
            size_t matrix_size = 0;
            if (const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &matrix_size);
                matrix && matrix_size >= 9 * sizeof(int32_t)) {
                const double angle = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
                // A degenerate matrix gives NaN, which lround cannot turn into a useful number.
                // Adding 360 brings negative angles into 0..359: -90 becomes 270.
                if (std::isfinite(angle))
                    t.rotation = int((std::lround(angle) % 360 + 360) % 360);
            }
            if (t.kind == MediaTrack::Kind::video) {
                const int n = avformat_index_get_entries_count(st);
                std::optional<int64_t> last;
                // Steps are in the track's time base, and a shortest_step of 0 means none yet.
                // Timestamps 0, 1001, 2002, 4004 give a shortest step of 1001 and a longest of
                // 2002; equal or falling timestamps are not counted.
                for (int i = 0; i < n; ++i) {
                    const AVIndexEntry* e = avformat_index_get_entry(const_cast<AVStream*>(st), i);
                    if (last && e->timestamp > *last) {
                        const int64_t step = e->timestamp - *last;
                        t.shortest_step = t.shortest_step ? std::min(t.shortest_step, step) : step;
                        t.longest_step = std::max(t.longest_step, step);
                    }
                    last = e->timestamp;
                }
            }
            // A cover picture; QuickTime chapter tracks libavformat reads
            // as the chapters and leaves out.
            t.not_media = (st->disposition & AV_DISPOSITION_ATTACHED_PIC) ||
                          (t.kind != MediaTrack::Kind::video && t.kind != MediaTrack::Kind::audio &&
                           st->discard == AVDISCARD_ALL);
            tracks_.push_back(std::move(t));
        }
        chapters_.clear();
        for (unsigned k = 0; k < format_->nb_chapters; ++k) {
            const AVChapter* c = format_->chapters[k];
            MediaChapter chapter;
            chapter.start = c->start;
            chapter.time_base_num = c->time_base.num;
            chapter.time_base_den = c->time_base.den;
            if (const AVDictionaryEntry* title = av_dict_get(c->metadata, "title", nullptr, 0))
                chapter.name = title->value;
            chapters_.push_back(std::move(chapter));
        }
        // libavformat gives this duration in microseconds already. 0 stands for unknown and makes
        // the constructor measure it.
        duration_us_ = format_->duration != AV_NOPTS_VALUE && format_->duration > 0 ? format_->duration : 0;
        // The media tracks are the starting choice that rewind() applies, until keep_only()
        // replaces it.
        for (size_t k = 0; k < tracks_.size(); ++k)
            if (!tracks_[k].not_media)
                kept_.push_back(k);
    }

    // A fragmented file that gives no duration: its fragments' tables are
    // read (their samples are not), and the latest end of a sample counts.
    void measure_duration()
    {
        for (unsigned k = 0; k < format_->nb_streams; ++k)
            format_->streams[k]->discard = AVDISCARD_ALL;
        while (av_read_frame(format_, packet_) >= 0)
            av_packet_unref(packet_);
        for (unsigned k = 0; k < format_->nb_streams; ++k) {
            AVStream* st = format_->streams[k];
            const int n = avformat_index_get_entries_count(st);
            // The last sample's length is taken from the step before it, so two entries are
            // needed.
            if (n < 2 || st->time_base.den <= 0)
                continue;
            const int64_t last = avformat_index_get_entry(st, n - 1)->timestamp;
            // With entries at 0, 512 and 1024 in a time base of 1/12800, the end is 1024 + 512 =
            // 1536, which is 120000 microseconds.
            const int64_t end = last + (last - avformat_index_get_entry(st, n - 2)->timestamp);
            duration_us_ = std::max(duration_us_, av_rescale_q(end, st->time_base, AVRational{1, 1000000}));
        }
        // The loop above used up the input and discarded every stream; this brings back the first
        // sample and the kept tracks.
        rewind();
    }

    // Every sample the tables list must lie within the file.
    void check_sample_tables()
    {
        const int64_t size = int64_t(input_.size());
        for (unsigned k = 0; k < format_->nb_streams; ++k) {
            AVStream* st = format_->streams[k];
            const int n = avformat_index_get_entries_count(st);
            for (int i = 0; i < n; ++i) {
                const AVIndexEntry* e = avformat_index_get_entry(st, i);
                // Written as a subtraction so that a huge position cannot overflow a sum; the test
                // before it keeps size - e->pos from being negative. In a file of 1000 bytes, a
                // sample of 20 at byte 990 fails, as 20 > 10.
                if (e->pos < 0 || e->pos > size || e->size > size - e->pos)
                    throw Error("the MP4 file's sample table points past its end: sample " + std::to_string(i + 1) +
                                " of track " + std::to_string(k + 1) + " is at byte " + std::to_string(e->pos) +
                                ", and the file has " + std::to_string(size) + " bytes");
            }
        }
    }

    // Held by reference, so the reader must outlive this source.
    InputReader& input_;
    uint64_t position_ = 0;
    std::optional<std::string> failure_; // of a read of the input, for after libavformat returns
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::vector<MediaTrack> tracks_;
    std::vector<MediaChapter> chapters_;
    std::vector<size_t> kept_;
    int64_t duration_us_ = 0;
};

// libavformat's own lines would break up the program's output; an error's
// text is kept for the refusal that follows it.
void keep_errors(void*, int level, const char* format, va_list arguments)
{
    // A higher level is a less serious message, so warnings and chatter are dropped here.
    if (level > AV_LOG_ERROR)
        return;
    // Longer messages are cut to 511 characters by vsnprintf.
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // A later error replaces an earlier one, and the readers clear it before each library call
    // whose failure they report, so an old line is not blamed.
    last_logged_error = line;
}

} // namespace

std::unique_ptr<MediaSource> open_ffmpeg_mp4_source(InputReader& input)
{
    // The static makes the callback be installed once, before the first file is opened, even with
    // several threads here; it applies to the whole process.
    static const bool quiet = (av_log_set_callback(keep_errors), true);
    (void)quiet;
    return std::make_unique<FfmpegMp4Source>(input);
}

} // namespace velmora
