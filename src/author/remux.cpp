#include "author/remux.h"

#include "author/audio_conversion.h"
#include "author/video_encoding.h"
#include "author/dvb_subtitles/subtitle_conversion.h"
#include "author/title_parts.h"
#include "common/bounded_queue.h"
#include "common/clock.h"
#include "common/error.h"
#include "common/pooled_thread.h"
#include "common/stream_type.h"
#include "common/video_formats.h"
#include "demux/probe.h"
#include "demux/stream_details.h"
#include "demux/ts_demuxer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace velmora {

namespace {

// One read of the demultiplexer: the clock references it passed, then the
// PES packets it completed. Handed over in this order, the muxer sees what
// it saw when it read the demultiplexer itself.
struct DemuxStep {
    std::vector<uint64_t> pcrs;
    PesBatch pes;
    std::vector<std::optional<StartCodeScan>> scans; // one per packet of pes
    // Per packet of pes: its index in its ConvertedStream (the packet itself
    // went there), or -1.
    std::vector<int64_t> converted;
};
struct DemuxChunk {
    std::vector<DemuxStep> steps;
    bool last = false;        // the input ended (or failed) with these steps
    std::exception_ptr error; // raised by the read after the steps
    size_t bytes = 0;
};

// Steps go over in chunks of about this size, so that the threads meet seldom,
constexpr size_t kChunkBytes = 1 << 20;
constexpr size_t kChunkSteps = 512;
// and the reader waits while this much is read ahead.
constexpr size_t kMaxAheadBytes = 8 << 20;
// Read on the muxer's thread, a chunk is small enough to be still in this
// processor's cache when the muxer goes over it.
constexpr size_t kChunkBytesHere = 64 << 10;

// The converted stream of each PID, or null.
using ConversionsByPid = std::array<ConvertedStream*, 0x2000>;

// Reads the demultiplexer in chunks of steps, and looks for the start codes
// of the first video stream there, while the packets just assembled are
// still in that processor's cache: on a thread of its own, ahead of the
// muxer, or on the muxer's thread as it asks for each chunk.
class DemuxAhead {
public:
    // `conversions` has each of `converted`'s streams at its PIDs. Unless
    // they are fed by a reader of their own, the packets of those PIDs go to
    // them from here.
    DemuxAhead(Demuxer& demuxer, bool own_thread, std::optional<uint16_t> video_pid, uint8_t video_type,
               const ConversionsByPid& conversions, const std::vector<std::unique_ptr<ConvertedStream>>& converted,
               bool fed)
        : demuxer_(demuxer), video_pid_(video_pid), video_type_(video_type), conversions_(conversions),
          converted_(converted), fed_(fed), chunk_bytes_(own_thread ? kChunkBytes : kChunkBytesHere)
    {
        demuxer_.set_pcr_callback([this](uint64_t pcr) { step_->pcrs.push_back(pcr); });
        if (own_thread)
            thread_ = PooledThread([this] { run(); });
    }
    ~DemuxAhead()
    {
        queue_.close();
        if (thread_.joinable())
            thread_.join();
        demuxer_.set_pcr_callback(nullptr);
    }
    DemuxAhead(const DemuxAhead&) = delete;
    DemuxAhead& operator=(const DemuxAhead&) = delete;

    // The reader hands over a last chunk before it ends, and the queue
    // closes only with this object: there is always one to wait for.
    DemuxChunk next() { return thread_.joinable() ? std::move(*queue_.pop()) : read_chunk(); }

private:
    void run()
    {
        for (;;) {
            DemuxChunk chunk = read_chunk();
            const bool last = chunk.last;
            const size_t bytes = chunk.bytes;
            if (!queue_.push(std::move(chunk), bytes) || last)
                break;
        }
    }

    // The next chunk; the last one, with the error, when a read fails.
    DemuxChunk read_chunk()
    {
        DemuxChunk chunk;
        try {
            for (;;) {
                DemuxStep& step = chunk.steps.emplace_back();
                step_ = &step;
                step.pes = demuxer_.read_pes_batch();
                step.scans.reserve(step.pes.size());
                step.converted.reserve(step.pes.size());
                for (PesPacket& p : step.pes) {
                    chunk.bytes += p.bytes.size();
                    step.scans.push_back(p.pid == video_pid_ ? scan_start_codes(p, video_type_) : std::nullopt);
                    // Converted audio starts converting here, ahead of the
                    // muxer, unless it is fed from further ahead.
                    ConvertedStream* c = conversions_[p.pid & 0x1FFF];
                    step.converted.push_back(!c     ? -1
                                             : fed_ ? int64_t(met_[p.pid & 0x1FFF]++)
                                                    : int64_t(c->submit(std::move(p))));
                }
                chunk.last = step.pes.empty();
                if (chunk.last || chunk.bytes >= chunk_bytes_ || chunk.steps.size() >= kChunkSteps)
                    break;
            }
        } catch (...) {
            chunk.error = std::current_exception();
            chunk.last = true;
        }
        // The muxer may ask for the converted packets once it has the chunk.
        if (!fed_)
            for (const auto& c : converted_)
                c->hand_over();
        return chunk;
    }

    Demuxer& demuxer_;
    const std::optional<uint16_t> video_pid_;
    const uint8_t video_type_;
    const ConversionsByPid& conversions_;
    const std::vector<std::unique_ptr<ConvertedStream>>& converted_;
    const bool fed_;
    const size_t chunk_bytes_;
    DemuxStep* step_ = nullptr;                      // the step being read, which the clock references join
    std::array<uint64_t, 0x2000> met_{};             // when fed: the packets of each PID so far
    BoundedQueue<DemuxChunk> queue_{kMaxAheadBytes}; // a push fails once the muxer stopped reading
    PooledThread thread_;                            // last: it starts once everything above exists
};

// Reads the converted streams from an input of its own and feeds their
// conversions, ahead of the muxer by up to half a minute of audio rather
// than by the read-ahead's 8 MiB (milliseconds at the muxer's pace): a
// conversion thread the host holds up for a moment no longer holds up the
// muxer. It reads the same file as the demultiplexer, the same way, so it
// meets the same packets of those PIDs in the same order.
class ConversionFeeder {
public:
    ConversionFeeder(std::string path, const ConversionsByPid& conversions,
                     const std::vector<std::unique_ptr<ConvertedStream>>& converted)
        : path_(std::move(path)), conversions_(conversions), converted_(converted)
    {
        for (const auto& c : converted_)
            c->will_be_fed();
        thread_ = PooledThread([this] { run(); });
    }
    ~ConversionFeeder()
    {
        for (const auto& c : converted_)
            c->stop_feeding();
        thread_.join();
    }
    ConversionFeeder(const ConversionFeeder&) = delete;
    ConversionFeeder& operator=(const ConversionFeeder&) = delete;

private:
    void run()
    {
        try {
            std::unique_ptr<Demuxer> input = open_input(path_);
            std::vector<uint16_t> pids;
            for (const auto& c : converted_)
                pids.push_back(c->pid());
            input->keep_only(pids);
            input->seek_to_pcr(-1);
            if (input->reader)
                input->reader->read_by_copy();
            // Each stream's packets go over a few at a time, under one lock.
            std::vector<std::vector<PesPacket>> pending(converted_.size());
            const auto index_of = [this](const ConvertedStream* c) {
                return size_t(
                    std::find_if(converted_.begin(), converted_.end(), [c](const auto& s) { return s.get() == c; }) -
                    converted_.begin());
            };
            for (;;) {
                PesBatch batch = input->read_pes_batch();
                if (batch.empty())
                    break;
                for (PesPacket& p : batch) {
                    ConvertedStream* c = conversions_[p.pid & 0x1FFF];
                    if (!c)
                        continue;
                    std::vector<PesPacket>& waiting = pending[index_of(c)];
                    waiting.push_back(std::move(p));
                    if (waiting.size() >= kPacketsPerFeed && !c->feed(waiting))
                        return; // stopped
                }
            }
            for (size_t k = 0; k < converted_.size(); ++k)
                if (!pending[k].empty() && !converted_[k]->feed(pending[k]))
                    return;
            for (const auto& c : converted_)
                c->end_feed();
        } catch (...) {
            for (const auto& c : converted_)
                c->end_feed(std::current_exception());
        }
    }

    static constexpr size_t kPacketsPerFeed = 16;

    const std::string path_;
    const ConversionsByPid& conversions_;
    const std::vector<std::unique_ptr<ConvertedStream>>& converted_;
    PooledThread thread_;
};

} // namespace

void on_input_pcr(RemuxContext& context, uint64_t pcr)
{
    if (!context.muxer)
        return;
    context.muxer->advance_clock(int64_t(pcr));
    if (!context.demuxer)
        return;
    int64_t total = (context.last_pcr - context.first_pcr) / kClockRate;
    if (total <= 0)
        total = 1;
    const int64_t remaining = pcr_distance(context.last_pcr, int64_t(pcr)) / kClockRate;
    if (remaining == context.last_remaining)
        return;
    context.last_remaining = remaining;
    int64_t percent = (total - remaining) * 100 / total;
    percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    if (!context.encoding) {
        context.job.report(ProgressKind::authoring, int(percent), "Create blu-ray folder...");
        return;
    }
    // The encoder sets the pace: its pictures per second, and the time left
    // at the pace so far.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - context.started).count();
    const int64_t left = percent > 0 ? int64_t(elapsed * double(100 - percent) / double(percent)) : -1;
    char text[128];
    if (left >= 0)
        std::snprintf(text, sizeof text, "Create blu-ray folder... (encoding video: %.1f frames/s, %d:%02d:%02d left)",
                      context.encoding->pictures_per_second(), int(left / 3600), int(left / 60 % 60), int(left % 60));
    else
        std::snprintf(text, sizeof text, "Create blu-ray folder... (encoding video: %.1f frames/s)",
                      context.encoding->pictures_per_second());
    context.job.report(ProgressKind::authoring, int(percent), text);
}

namespace {

constexpr size_t kEncodersPerStream = 3;

// The entry a converted stream has on the disc: AC-3 at 48 kHz, the
// input's language kept.
void make_converted_entry(EsEntry& e)
{
    const int channels = converted_channels(e.channels);
    e.es_bytes.resize(5);
    e.es_bytes[0] = 0x81;
    e.es_bytes[3] = 0xF0;
    e.es_bytes[4] = 0x00;
    // The input's descriptors describe the old codec; its language stays.
    if (e.language.size() == 3) {
        e.es_bytes[4] = 6;
        for (uint8_t b : {uint8_t(0x0A), uint8_t(4), uint8_t(e.language[0]), uint8_t(e.language[1]),
                          uint8_t(e.language[2]), uint8_t(0)})
            e.es_bytes.push_back(b);
    }
    e.audio_presentation = channels == 1   ? audio_presentation::mono
                           : channels == 2 ? audio_presentation::stereo
                                           : audio_presentation::multi_channel;
    e.sampling_frequency = sampling_frequency::f48k;
    e.channels = channels;
    e.sample_rate = 48000;
}

// A picture format the disc's format does not have is said before the
// stream is written: only a new encoding can mend it. (A video of which
// nothing could be read is left to the picture check at the end.)
void warn_of_video_format(const JobContext& job, const std::vector<EsEntry>& in_streams)
{
    const auto video = std::find_if(in_streams.begin(), in_streams.end(),
                                    [](const EsEntry& e) { return stream_type::is_bd_video(e.stream_type()); });
    if (video == in_streams.end() || (video->video_format == 0 && video->width == 0))
        return;
    const EsEntry& e = *video;
    if (const auto problem = not_blu_ray_video(e.video_format, e.frame_rate, e.width, e.height)) {
        const std::string text = stream_label(e) + " is " + *problem +
                                 ", which is not a Blu-ray video format: a standalone player may refuse the title "
                                 "(Blu-ray video is " +
                                 kBluRayVideoFormatsText + ")";
        job.report(ProgressKind::stream_notice, -1, text.c_str());
    }
    // Blu-ray's H.264 goes up to level 4.1 (its buffer and its rate).
    if (e.stream_type() == stream_type::video_h264 && e.avc_level > 41) {
        const std::string text = stream_label(e) + " is H.264 of level " + std::to_string(e.avc_level / 10) + "." +
                                 std::to_string(e.avc_level % 10) +
                                 ", above the 4.1 of Blu-ray video: a standalone player may refuse the title";
        job.report(ProgressKind::stream_notice, -1, text.c_str());
    }
}

// The streams the title converts on their way to the muxer, each by its
// PID: audio to AC-3, DVB subtitles and VobSub to presentation graphics;
// its text subtitles, rendered into presentation graphics; and video a disc
// cannot hold, encoded anew as H.264.
struct TitleConversions {
    std::vector<std::unique_ptr<ConvertedStream>> audio;
    ConversionsByPid audio_of{};
    std::vector<std::unique_ptr<DvbSubtitleConversion>> subtitles;
    std::array<DvbSubtitleConversion*, 0x2000> subtitles_of{};
    std::unique_ptr<EncodedVideo> video;
    uint16_t video_pid = 0x2000;          // none
    std::unique_ptr<TitleSubtitles> text; // null: none
};

// Encoded pictures, each with its start codes scanned as the muxer's first
// video stream's are.
void write_encoded(BdavMuxer& muxer, std::vector<PesPacket> pictures)
{
    for (PesPacket& p : pictures) {
        const std::optional<StartCodeScan> scan = scan_start_codes(p, stream_type::video_h264);
        muxer.write_pes(std::move(p), scan);
    }
}

// Video encoded anew starts first: its first pictures decide the disc
// format the muxer and the clip information are given.
void start_video_encoding(const JobContext& job, const Demuxer& demuxer, std::vector<EsEntry>& in_streams,
                          const TitleStreams& title, TitleConversions& c)
{
    if (!title.encoded_video)
        return;
    for (EsEntry& e : in_streams) {
        if (e.pid() != *title.encoded_video)
            continue;
        const VideoEncoderFactory& factory = video_encoder_factory();
        if (!factory)
            throw Error("no video encoder is installed");
        if (demuxer.source_path.empty())
            throw Error("video is encoded from its file, and this input was opened without one");
        c.video = std::make_unique<EncodedVideo>(factory(e, title.video_settings), demuxer.source_path, e.pid(), job);
        c.video_pid = e.pid();
        make_encoded_entry(e, c.video->target());
    }
}

// The demultiplexer's streams of the selected PIDs, in its order.
std::vector<EsEntry> selected_streams(const Demuxer& demuxer, const std::vector<uint16_t>& pids)
{
    std::vector<EsEntry> in_streams;
    for (const EsEntry& e : demuxer.streams)
        for (uint16_t pid : pids)
            if (e.pid() == pid) {
                in_streams.push_back(e);
                break;
            }
    return in_streams;
}

// Conversions start before the muxer sees the streams as AC-3.
void start_audio_conversions(std::vector<EsEntry>& in_streams, const std::vector<uint16_t>& converted,
                             TitleConversions& c)
{
    for (EsEntry& e : in_streams) {
        if (std::find(converted.begin(), converted.end(), e.pid()) == converted.end())
            continue;
        const AudioConverterFactory& factory = audio_converter_factory();
        if (!factory)
            throw Error("no audio converter is installed");
        // The AC-3 encoder is the conversion's slow stage: three share the
        // stream. Each stretch starts an encoder afresh, so the frames do not
        // depend on how many there are (one and six give the same bytes);
        // more measured no faster. The second and third are set up once the
        // stream gets that far.
        c.audio.push_back(std::make_unique<ConvertedStream>(
            factory(e), kEncodersPerStream, [factory, input = e] { return factory(input); }, e.pid()));
        c.audio_of[e.pid() & 0x1FFF] = c.audio.back().get();
        make_converted_entry(e);
    }
}

// DVB subtitles become PG on the title's picture size.
void start_subtitle_conversions(std::vector<EsEntry>& in_streams, TitleConversions& c)
{
    int video_width = 0, video_height = 0;
    for (const EsEntry& e : in_streams)
        if (e.width > 0 && e.height > 0) {
            video_width = e.width;
            video_height = e.height;
            break;
        }
    for (EsEntry& e : in_streams) {
        if ((!is_dvb_subtitle(e) || is_teletext(e)) && !is_vobsub(e))
            continue;
        c.subtitles.push_back(std::make_unique<DvbSubtitleConversion>(e, video_width, video_height));
        c.subtitles_of[e.pid() & 0x1FFF] = c.subtitles.back().get();
        make_graphics_entry(e);
    }
}

// The title's muxer, on the input's clock, and the input read from its start.
BdavMuxer& start_muxer(RemuxContext& context, TreeOutput& out, int title_index, const std::vector<EsEntry>& in_streams,
                       Demuxer& demuxer, bool encoded)
{
    context.muxer = std::make_unique<BdavMuxer>(out, "BDMV/STREAM/" + five_digits(title_index) + ".m2ts", in_streams);
    BdavMuxer& muxer = *context.muxer;
    // A demultiplexer that reports no clock references (graphics-stream
    // files) is timed from its time stamps, so that packets never pile up.
    const bool timed_from_pts = demuxer.kind == InputKind::GraphicsStream || demuxer.first_pcr < 0;
    muxer.set_timed_from_pts(timed_from_pts);
    if (demuxer.first_pcr >= 0)
        muxer.set_clock_origin(demuxer.first_pcr);

    demuxer.seek_to_pcr(-1);
    // Beside an encoder's frames in flight, the page cache's 32 MiB windows
    // would be a tenth of the run's memory; the muxer's reader copies
    // instead, as the encoder's own does.
    if (encoded && demuxer.reader)
        demuxer.reader->read_by_copy();
    context.first_pcr = demuxer.first_pcr;
    context.last_pcr = demuxer.last_pcr;
    demuxer.set_pts_callback([](uint64_t, int) {});
    return muxer;
}

// One read of the demultiplexer into the muxer: its clock references, then
// its packets, each through its conversion where it has one.
void mux_step(RemuxContext& context, DemuxStep& step, const TitleConversions& c)
{
    BdavMuxer& muxer = *context.muxer;
    for (uint64_t pcr : step.pcrs) {
        // Encoded pictures decoded by this clock reference go before it:
        // across a jump of the input's clock they stay on the time base they
        // belong to.
        if (c.video)
            write_encoded(muxer, c.video->take_through((pcr / 300) & clock::kPtsMask));
        on_input_pcr(context, pcr);
        // A page that timed out is cleared when the clock gets there.
        for (const auto& s : c.subtitles)
            for (PesPacket& q : s->advance((pcr / 300) & ((uint64_t(1) << 33) - 1)))
                muxer.write_pes(std::move(q));
        if (c.text)
            c.text->advance(pcr, muxer);
    }
    for (size_t i = 0; i < step.pes.size(); ++i) {
        context.job.throw_if_stopped();
        if (DvbSubtitleConversion* s = c.subtitles_of[step.pes[i].pid & 0x1FFF]) {
            for (PesPacket& q : s->convert(step.pes[i]))
                muxer.write_pes(std::move(q));
            continue;
        }
        // An input picture of the encoded stream: the pictures encoded by its
        // decode time take its place.
        if (step.pes[i].pid == c.video_pid) {
            if (c.text)
                c.text->note(step.pes[i]);
            if (const std::optional<PesHeader> h = parse_pes_header(step.pes[i]); h && h->has_pts())
                write_encoded(muxer, c.video->take_through(h->has_dts() ? h->dts() : h->pts()));
            continue;
        }
        // The AC-3 frames of a converted packet take its place.
        if (step.converted[i] >= 0) {
            for (PesPacket& frame :
                 c.audio_of[step.pes[i].pid & 0x1FFF]->take(uint64_t(step.converted[i]), step.pes[i].bytes.size()))
                muxer.write_pes(std::move(frame));
            continue;
        }
        if (c.text)
            c.text->note(step.pes[i]);
        muxer.write_pes(std::move(step.pes[i]), step.scans[i]);
    }
}

// The whole input into the muxer; `fed`: the converted streams have a
// reader of their own. The demultiplexer's callbacks are taken back,
// whatever happens.
void mux_input(RemuxContext& context, Demuxer& demuxer, const TitleConversions& c, bool fed)
{
    BdavMuxer& muxer = *context.muxer;
    // A transport or program stream is demultiplexed on this thread: its
    // packets are only gathered, and handing each byte over to another
    // processor costs more time than reading ahead saves. So it does with
    // conversions fed by their own reader. A Matroska or MP4 file's samples take
    // work of their own, which a thread ahead takes off the muxer; and
    // conversions without a reader of their own must get their packets
    // ahead of the muxer.
    const bool read_ahead =
        demuxer.kind == InputKind::Matroska || demuxer.kind == InputKind::Mp4 || (!c.audio.empty() && !fed);
    try {
        // (The encoded stream's pictures are scanned as they come from the encoder.)
        const std::optional<uint16_t> scanned =
            c.video && muxer.first_video_pid() == c.video_pid ? std::nullopt : muxer.first_video_pid();
        DemuxAhead ahead(demuxer, read_ahead, scanned, muxer.first_video_type(), c.audio_of, c.audio, fed);
        for (;;) {
            DemuxChunk chunk = ahead.next();
            for (DemuxStep& step : chunk.steps)
                mux_step(context, step, c);
            if (chunk.error)
                std::rethrow_exception(chunk.error);
            if (chunk.last)
                break;
        }
    } catch (...) {
        demuxer.set_pcr_callback(nullptr);
        demuxer.set_pts_callback(nullptr);
        throw;
    }
    demuxer.set_pcr_callback(nullptr);
    demuxer.set_pts_callback(nullptr);
}

// The conversions' last packets, then the end of the stream file.
void finish_muxer(RemuxContext& context, const TitleConversions& c)
{
    BdavMuxer& muxer = *context.muxer;
    if (c.video)
        write_encoded(muxer, c.video->finish());
    for (const auto& s : c.audio)
        for (PesPacket& frame : s->finish())
            muxer.write_pes(std::move(frame));
    for (const auto& s : c.subtitles)
        for (PesPacket& q : s->finish())
            muxer.write_pes(std::move(q));
    if (c.text)
        c.text->finish(muxer);
    // A title without a picture plays as nothing: no stream file for it.
    if (muxer.entry_points().empty())
        throw Error(kNoPictureText);
    muxer.finish();
    // What the disc cannot fix is said (a notice about the title, value -1),
    // and what a strict player would refuse it for, from the muxer's model.
    for (const std::string& warning : muxer.warnings())
        context.job.report(ProgressKind::stream_notice, -1, warning.c_str());
    for (const std::string& failure : muxer.player_check_failures()) {
        const std::string text = kFailsPlayerCheckText + failure;
        if (context.strict)
            throw Error(text.c_str());
        context.job.report(ProgressKind::player_check, -1, text.c_str());
    }
}

// Streams the title's service took on while it was recorded: none of the
// disc's tracks, which its start set, carries them.
void report_late_streams(const JobContext& job, const TsDemuxer& ts, const std::vector<EsEntry>& in_streams)
{
    for (const TsDemuxer::LateStream& late : ts.late_streams)
        if (std::any_of(in_streams.begin(), in_streams.end(),
                        [&](const EsEntry& e) { return e.program_number == late.program_number; })) {
            char at[64];
            std::snprintf(at, sizeof at, "%.1f s", late.at);
            std::string text = late.label + " is not written: the service's streams changed at " + at +
                               ", and it continues none of those the recording starts with";
            if (late.new_type >= 0) {
                char type[16];
                std::snprintf(type, sizeof type, "0x%02X", late.new_type);
                text = late.label + " ends at " + at + ": the service's table gives its PID a stream of type " + type +
                       " from there on, which is not written";
            }
            job.report(ProgressKind::stream_notice, -1, text.c_str());
        }
}

// Damage the input's transport layer showed over the whole read: what it
// cost the title is said, once a kind.
void report_transport_damage(const JobContext& job, const TsDemuxer& ts)
{
    if (const uint64_t n = ts.error_packets(); n > 0) {
        const std::string text = std::to_string(n) + (n == 1 ? " transport packet is" : " transport packets are") +
                                 " marked as damaged (transport_error_indicator) and left out: the title has "
                                 "gaps there";
        job.report(ProgressKind::stream_notice, -1, text.c_str());
    }
    if (const uint64_t n = ts.bad_crc_sections(); n > 0) {
        const std::string text = std::to_string(n) + (n == 1 ? " table section" : " table sections") +
                                 " (PAT, PMT, SDT or VCT) with a wrong CRC " + (n == 1 ? "was" : "were") + " ignored";
        job.report(ProgressKind::stream_notice, -1, text.c_str());
    }
}

// A title under a second is said with its length (the playlist's, from
// its first picture to the end of its last): a recording that short is
// most likely not the one meant, and a player shows it as a blink.
void report_short_title(const JobContext& job, const BdavMuxer& muxer)
{
    const ClipTimes times = muxer.clip_times();
    const uint64_t start = times.start_pts.value_or(muxer.entry_points().front().pts);
    const uint64_t end = times.end_pts.value_or(muxer.entry_points().back().pts);
    const double seconds = double((end - start) & ((uint64_t(1) << 33) - 1)) / 90000;
    if (seconds < 1.0) {
        char text[96];
        std::snprintf(text, sizeof text, "the title is only %.2f s long: check that the recording is complete",
                      seconds);
        job.report(ProgressKind::stream_notice, -1, text);
    }
}

} // namespace

void remux_title(RemuxContext& context, const std::filesystem::path& out_dir, Demuxer& demuxer,
                 const TitleStreams& title)
{
    FolderOutput out(out_dir);
    remux_title(context, out, demuxer, title);
}

void remux_title(RemuxContext& context, TreeOutput& out, Demuxer& demuxer, const TitleStreams& title)
{
    context.demuxer = &demuxer;
    std::vector<EsEntry> in_streams = selected_streams(demuxer, title.pids);
    TitleConversions conversions;
    start_video_encoding(context.job, demuxer, in_streams, title, conversions);
    context.encoding = conversions.video.get();
    // (Gone from the context before the stage itself, however the title ends.)
    struct ForgetEncoding {
        RemuxContext& context;
        ~ForgetEncoding() { context.encoding = nullptr; }
    } forget_encoding{context};
    context.started = std::chrono::steady_clock::now();
    warn_of_video_format(context.job, in_streams);
    start_audio_conversions(in_streams, title.converted, conversions);
    start_subtitle_conversions(in_streams, conversions);
    // Text tracks and subtitle files become PG streams rendered on the title's picture size.
    conversions.text = std::make_unique<TitleSubtitles>(context.job, demuxer, in_streams, title.side_subtitles,
                                                        title.subtitle_style, title.span);
    if (conversions.text->empty())
        conversions.text.reset();
    ClipWriter clip(out, title.chapter_minutes, title.title_index, context.playlist);
    BdavMuxer& muxer = start_muxer(context, out, title.title_index, in_streams, demuxer, conversions.video != nullptr);
    // Converted streams are fed by a reader of their own where the input can
    // be opened again (a file the probe opened by name).
    std::optional<ConversionFeeder> feeder;
    if (!conversions.audio.empty() && !demuxer.source_path.empty())
        feeder.emplace(demuxer.source_path, conversions.audio_of, conversions.audio);
    mux_input(context, demuxer, conversions, feeder.has_value());
    finish_muxer(context, conversions);
    clip.write_clip_and_playlist(muxer.entry_points(), muxer.out_streams(), muxer.packets_written(), muxer.clip_times(),
                                 muxer.recording_rate());
    for (const auto& c : conversions.subtitles)
        for (const std::string& warning : c->warnings())
            context.job.report(ProgressKind::stream_notice, -1, warning.c_str());
    if (conversions.video)
        for (const std::string& notice : conversions.video->notices())
            context.job.report(ProgressKind::stream_notice, -1, notice.c_str());
    if (conversions.text)
        conversions.text->report(context.job);
    // Damage the demultiplexer read past (a hole in a Matroska file).
    for (const std::string& notice : demuxer.notices)
        context.job.report(ProgressKind::stream_notice, -1, notice.c_str());
    for (const TsDemuxer* ts : transport_stream_parts(demuxer)) {
        report_late_streams(context.job, *ts, in_streams);
        report_transport_damage(context.job, *ts);
    }
    report_short_title(context.job, muxer);
}

} // namespace velmora
