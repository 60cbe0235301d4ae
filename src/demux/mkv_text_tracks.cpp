// Matroska text subtitle tracks (S_TEXT/UTF8, S_TEXT/ASS, S_TEXT/SSA,
// S_TEXT/WEBVTT, D_WEBVTT/SUBTITLES), read whole by the scan: their blocks
// are few and small, and the renderer needs every cue to know what is on
// screen at each time.

#include "demux/mkv_demuxer.h"

#include "common/checked.h"
#include "demux/mkv_block_frames.h"
#include "demux/mkv_parts.h"
#include "textsub/text_encoding.h"
#include "textsub/text_readers.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace velmora {

namespace {

// A larger text block is damage, not a cue.
constexpr size_t kMaxTextBlock = size_t(1) << 20;
// How much of a cluster is put in view before its elements are listed.
constexpr size_t kClusterView = size_t(4) << 20;
// A cue without a duration (a SimpleBlock, no DefaultDuration) lasts to the
// next one of its track, this long at most, and the last one this long.
constexpr int64_t kLongestUntimedCue = 10000, kLastUntimedCue = 5000;

bool is_webm_vtt(std::string_view codec_id) { return codec_id == "D_WEBVTT/SUBTITLES"; }

// The format of a track's codec ID: S_TEXT/... as Matroska maps them,
// D_WEBVTT/... as WebM does (each block its cue's identifier and settings
// lines before the payload); none for any other.
std::optional<textsub::TextFormat> text_format(std::string_view codec_id)
{
    if (codec_id == "S_TEXT/UTF8")
        return textsub::TextFormat::srt;
    if (codec_id == "S_TEXT/ASS")
        return textsub::TextFormat::ass;
    if (codec_id == "S_TEXT/SSA")
        return textsub::TextFormat::ssa;
    if (codec_id == "S_TEXT/WEBVTT" || is_webm_vtt(codec_id))
        return textsub::TextFormat::webvtt;
    return std::nullopt;
}

// The first line of a text and the rest after it.
std::pair<std::string_view, std::string_view> first_line(std::string_view text)
{
    const size_t end = text.find('\n');
    if (end == std::string_view::npos)
        return {text, {}};
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return {line, text.substr(end + 1)};
}

const char* format_name(textsub::TextFormat f)
{
    switch (f) {
    case textsub::TextFormat::srt: return "SRT";
    case textsub::TextFormat::ass: return "ASS";
    case textsub::TextFormat::ssa: return "SSA";
    case textsub::TextFormat::webvtt: return "WebVTT";
    }
    return "";
}

int64_t ns_to_ms(int64_t ns) { return ns >= 0 ? (ns + 500000) / 1000000 : -((-ns + 500000) / 1000000); }

} // namespace

std::optional<textsub::TextTrack> MkvDemuxer::text_track(uint16_t pid, const textsub::SubtitleStyle& style) const
{
    const auto blocks =
        std::find_if(text_blocks.begin(), text_blocks.end(), [pid](const TextBlocks& b) { return b.pid == pid; });
    if (blocks == text_blocks.end())
        return std::nullopt;
    const Track& track = *find_track(blocks->track_number);
    textsub::TextTrack text;
    if (blocks->format == textsub::TextFormat::ass || blocks->format == textsub::TextFormat::ssa) {
        // The script's header as text with "\n" line ends (mkvmerge writes
        // "\r\n"), read as a side file's; each block is an event's chunk as
        // libass takes it.
        std::string header, not_text;
        try {
            header = textsub::decode_subtitle_text(
                         std::string_view(reinterpret_cast<const char*>(track.codec_private.data()),
                                          track.codec_private.size()))
                         .utf8;
        } catch (const std::exception& e) {
            not_text = std::string("the script's header (CodecPrivate) is not text: ") + e.what();
        }
        text = textsub::read_ass_header(header);
        if (!not_text.empty())
            text.problems.insert(text.problems.begin(), not_text);
        for (const TextCue& cue : blocks->cues)
            text.events.push_back({cue.start_ms, cue.duration_ms, cue.text});
    } else {
        text.format = blocks->format;
        text.header = textsub::default_header(style);
        int64_t order = 0;
        for (const TextCue& cue : blocks->cues)
            text.events.push_back(
                {cue.start_ms, cue.duration_ms,
                 textsub::event_chunk(order++, blocks->format == textsub::TextFormat::srt
                                                   ? textsub::srt_text_to_ass(cue.text)
                                                   : textsub::webvtt_cue_to_ass(cue.text, cue.settings, style))});
    }
    const EsEntry& es = streams[track.stream_index];
    text.language = es.language.empty() ? "eng" : es.language; // Matroska's default
    text.fonts.insert(text.fonts.end(), fonts.begin(), fonts.end());
    text.problems.insert(text.problems.begin(), blocks->problems.begin(), blocks->problems.end());
    textsub::finish_events(text);
    return text;
}

void MkvDemuxer::read_text_tracks()
{
    text_blocks.clear();
    fonts.clear();
    struct TextRead {
        TextBlocks blocks;
        bool webm = false;
        std::vector<bool> timed; // per cue: its duration was given
    };
    std::vector<TextRead> reads;
    for (const auto& [number, track] : tracks)
        if (const auto format = text_format(track.codec_id); format && track.unreadable_encoding.empty()) {
            TextRead& r = reads.emplace_back();
            r.blocks.pid = streams[track.stream_index].pid();
            r.blocks.track_number = number;
            r.blocks.format = *format;
            r.webm = is_webm_vtt(track.codec_id);
        }
    if (reads.empty())
        return;
    for (const EbmlElement& list : attachment_lists_)
        read_attachments(list);

    for (const auto& [cluster_time, cluster] : clusters) {
        // (The cluster's element headers then come from the view.)
        data_in_place(cluster, kClusterView);
        for (const EbmlElement& child : children(cluster)) {
            std::optional<EbmlElement> block;
            std::optional<uint64_t> duration;
            std::string additions;
            if (child.id == ebml::kSimpleBlock) {
                block = child;
            } else if (child.id == ebml::kBlockGroup) {
                for (const EbmlElement& g : children(child)) {
                    if (g.id == ebml::kBlock)
                        block = g;
                    else if (g.id == ebml::kBlockDuration)
                        duration = read_uint(g);
                    else if (g.id == ebml::kBlockAdditions)
                        for (const EbmlElement& more : children(g))
                            if (more.id == ebml::kBlockMore)
                                for (const EbmlElement& m : children(more))
                                    if (m.id == ebml::kBlockAdditional) {
                                        const auto d = read_data(m, kMaxTextBlock);
                                        additions.assign(d.begin(), d.end());
                                    }
                }
            }
            if (!block || block->size > kMaxTextBlock)
                continue;
            const auto head = read_data(*block, 16);
            const auto number = read_vint(head.data(), head.size());
            if (!number || head.size() < number->first + 3)
                continue;
            TextRead* read = nullptr;
            for (TextRead& r : reads)
                if (r.blocks.track_number == number->second)
                    read = &r;
            if (!read)
                continue;
            const Track& track = *find_track(read->blocks.track_number);
            const std::vector<uint8_t> data = read_data(*block, kMaxTextBlock);
            const size_t body = number->first + 3;
            const int16_t relative = int16_t((data[number->first] << 8) | data[number->first + 1]);
            const auto units = checked_add<int64_t>(int64_t(cluster_time), relative);
            const auto ns = units ? checked_mul<int64_t>(*units, timecode_scale) : std::nullopt;
            if (!ns || *ns > kMaxTimeNs || *ns < -kMaxTimeNs)
                continue;
            std::vector<std::pair<size_t, size_t>> frames = {{body, data.size() - body}};
            if (const int lacing = (data[number->first + 2] >> 1) & 3; lacing != 0) {
                auto laces = split_laces(data.data() + body, data.size() - body, lacing);
                if (!laces)
                    continue;
                frames.clear();
                for (const auto& [offset, length] : *laces)
                    frames.emplace_back(body + offset, length);
            }
            const auto dns = duration ? checked_mul<int64_t>(*duration, timecode_scale) : std::nullopt;
            const bool timed = (dns && *dns <= kMaxTimeNs) || track.default_duration > 0;
            const int64_t length_ns = dns && *dns <= kMaxTimeNs ? *dns : int64_t(track.default_duration);
            for (const auto& [offset, length] : frames) {
                std::vector<uint8_t> text;
                if (track.zlib) {
                    if (!mkv::inflate_frame(data.data() + offset, length, kMaxTextBlock, text)) {
                        char line[96];
                        std::snprintf(line, sizeof line, "the cue at %.3f s does not inflate (zlib): left out",
                                      double(*ns) / 1e9);
                        read->blocks.problems.push_back(line);
                        continue;
                    }
                } else {
                    text = track.stripped_header;
                    text.insert(text.end(), data.begin() + ptrdiff_t(offset),
                                data.begin() + ptrdiff_t(offset + length));
                }
                TextCue cue;
                cue.start_ms = ns_to_ms(*ns);
                cue.duration_ms = ns_to_ms(length_ns);
                const std::string_view frame(reinterpret_cast<const char*>(text.data()), text.size());
                if (read->webm) {
                    // The cue's identifier, its settings, then its payload.
                    const auto [identifier, after_identifier] = first_line(frame);
                    const auto [settings, payload] = first_line(after_identifier);
                    cue.settings = settings;
                    cue.text = payload;
                } else {
                    cue.text = frame;
                    // (A WebVTT cue's BlockAdditional: its settings, then its identifier.)
                    cue.settings = first_line(additions).first;
                }
                read->blocks.cues.push_back(std::move(cue));
                read->timed.push_back(timed);
            }
        }
    }

    for (TextRead& r : reads) {
        // A cue whose block gives no length lasts to the next one.
        std::vector<TextCue>& cues = r.blocks.cues;
        for (size_t k = 0; k < cues.size(); ++k)
            if (!r.timed[k])
                cues[k].duration_ms = k + 1 < cues.size() ? std::clamp<int64_t>(cues[k + 1].start_ms - cues[k].start_ms,
                                                                                0, kLongestUntimedCue)
                                                          : kLastUntimedCue;
        text_blocks.push_back(std::move(r.blocks));
        const TextBlocks& blocks = text_blocks.back();
        EsEntry& es = streams[find_track(blocks.track_number)->stream_index];
        es.text_format = format_name(blocks.format);
        es.text_cues = int(text_track(blocks.pid)->events.size());
    }
}

} // namespace velmora
