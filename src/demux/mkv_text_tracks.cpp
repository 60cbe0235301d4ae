// Matroska text subtitle tracks (S_TEXT/UTF8, S_TEXT/ASS, S_TEXT/SSA,
// S_TEXT/WEBVTT, D_WEBVTT/SUBTITLES), read whole by the scan: their blocks
// are few and small, and the renderer needs every cue to know what is on
// screen at each time.

#include "demux/mkv_demuxer.h"

#include "common/checked.h"
#include "demux/mkv_parts.h"
#include "textsub_stub/core_half.h"

#include <algorithm>
#include <cstdio>

namespace velmora {

namespace {

// A larger text block is damage, not a cue.
constexpr size_t kMaxTextBlock = size_t(1) << 20;
// How much of a cluster is put in view before its elements are listed.
constexpr size_t kClusterView = size_t(4) << 20;
// A cue without a duration (a SimpleBlock, no DefaultDuration) lasts to the
// next one of its track, this long at most, and the last one this long.
constexpr int64_t kLongestUntimedCue = 10000, kLastUntimedCue = 5000;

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

struct TextRead {
    uint64_t number = 0;
    textsub::TextFormat format = textsub::TextFormat::srt;
    std::vector<textsub::MatroskaCue> cues;
    std::vector<bool> timed; // per cue: its duration was given
    std::vector<std::string> problems;
};

} // namespace

const textsub::TextTrack* MkvDemuxer::text_track(uint16_t pid) const
{
    for (const auto& [p, track] : text_tracks)
        if (p == pid)
            return &track;
    return nullptr;
}

void MkvDemuxer::read_text_tracks()
{
    text_tracks.clear();
    fonts.clear();
    std::vector<TextRead> reads;
    for (const auto& [number, track] : tracks)
        if (const auto format = textsub::matroska_text_format(track.codec_id);
            format && track.unreadable_encoding.empty())
            reads.push_back(TextRead{number, *format, {}, {}, {}});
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
                if (r.number == number->second)
                    read = &r;
            if (!read)
                continue;
            const Track& track = *find_track(read->number);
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
                    if (!inflate_frame(data.data() + offset, length, kMaxTextBlock, text)) {
                        char line[96];
                        std::snprintf(line, sizeof line, "the cue at %.3f s does not inflate (zlib): left out",
                                      double(*ns) / 1e9);
                        read->problems.push_back(line);
                        continue;
                    }
                } else {
                    text = track.stripped_header;
                    text.insert(text.end(), data.begin() + ptrdiff_t(offset),
                                data.begin() + ptrdiff_t(offset + length));
                }
                textsub::MatroskaCue cue;
                cue.start_ms = ns_to_ms(*ns);
                cue.duration_ms = ns_to_ms(length_ns);
                cue.data.assign(text.begin(), text.end());
                cue.additions = additions;
                read->cues.push_back(std::move(cue));
                read->timed.push_back(timed);
            }
        }
    }

    for (TextRead& r : reads) {
        // A cue whose block gives no length lasts to the next one.
        for (size_t k = 0; k < r.cues.size(); ++k)
            if (!r.timed[k])
                r.cues[k].duration_ms =
                    k + 1 < r.cues.size()
                        ? std::clamp<int64_t>(r.cues[k + 1].start_ms - r.cues[k].start_ms, 0, kLongestUntimedCue)
                        : kLastUntimedCue;
        const Track& track = *find_track(r.number);
        EsEntry& es = streams[track.stream_index];
        textsub::TextTrack text = textsub::matroska_text_track(r.format, track.codec_private, r.cues);
        text.language = es.language.empty() ? "eng" : es.language; // Matroska's default
        text.fonts = fonts;
        text.problems.insert(text.problems.begin(), r.problems.begin(), r.problems.end());
        es.text_format = format_name(r.format);
        es.text_cues = int(text.events.size());
        text_tracks.emplace_back(es.pid(), std::move(text));
    }
}

} // namespace velmora
