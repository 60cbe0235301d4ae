/*
 * Writes the clip information and the playlist that describe a stream file, with a backup copy of
 * each. write_clip_and_playlist() brings the times to 45 kHz, builds the contents in memory and
 * only then writes. If a TitlePlaylist was given, the playlist is built just to see whether it can
 * be, and the clip is added to the shared one instead. The constructors settle which output is
 * used and check the arguments.
 */
#include "author/clip_writer.h"

#include <cstdio>

#include "author/byte_writer.h"
#include "author/clip_info_clpi.h"
#include "author/playlist_mpls.h"
#include "author/title_playlist.h"
#include "common/clock.h"
#include "common/error.h"
#include "common/stream_type.h"

namespace velmora {

namespace {

// A 90 kHz PTS as a 45 kHz playlist and clip time.
uint32_t to_45khz(uint64_t pts) { return clock::time_45khz(pts); }

} // namespace

StreamClass stream_class(uint8_t stream_type)
{
    if (stream_type::is_bd_video(stream_type))
        return StreamClass::video;
    // MPEG audio counts as audio, so that the playlist can refuse it by name.
    if (stream_type::is_bd_audio(stream_type) || stream_type == stream_type::audio_mpeg1 ||
        stream_type == stream_type::audio_mpeg2)
        return StreamClass::audio;
    // Interactive graphics and text subtitles end up as other, which the clip information leaves
    // out.
    return stream_type == stream_type::sub_pg ? StreamClass::graphics : StreamClass::other;
}

std::string five_digits(int number)
{
    // Five digits is a minimum width: 7 gives "00007", but a longer number is not cut.
    // check_arguments() keeps the title index within range.
    char text[16];
    std::snprintf(text, sizeof text, "%05d", number);
    return text;
}

// out_dir is copied before it is moved from, and out_ points at what owned_ holds, so the members
// must be declared in this order. Copies of the writer share the output, which keeps out_ valid in
// them.
ClipWriter::ClipWriter(std::filesystem::path out_dir, int chapter_minutes, int title_index)
    : out_dir_(out_dir), owned_(std::make_shared<FolderOutput>(std::move(out_dir))), out_(owned_.get()),
      chapter_minutes_(chapter_minutes), title_index_(title_index)
{
    check_arguments();
}

// The output and the playlist are borrowed and must outlive the writer. A null playlist means that
// the title gets its own.
ClipWriter::ClipWriter(TreeOutput& out, int chapter_minutes, int title_index, TitlePlaylist* playlist)
    : out_(&out), chapter_minutes_(chapter_minutes), title_index_(title_index), playlist_(playlist)
{
    check_arguments();
}

void ClipWriter::check_arguments() const
{
    // The chapter loop advances by the interval: below one minute it would not end.
    if (chapter_minutes_ < 1)
        throw Error("chapter interval below 1 minute");
    // Clip and playlist names are five digits.
    if (title_index_ < 0 || title_index_ > 99999)
        throw Error("title index out of range");
}

void ClipWriter::write_clip_and_playlist(const std::vector<EntryPoint>& entry_points,
                                         const std::vector<EsEntry>& out_streams, uint64_t packet_count,
                                         const ClipTimes& times, uint32_t recording_rate) const
{
    // The clip information stores the count in 32 bits; the casts below rely on this check.
    if (packet_count > UINT32_MAX)
        throw Error("stream file too large");
    uint32_t start_time = 0;
    uint32_t end_time = 0;
    // The fallback when no times are given. The last entry point is where its picture starts, so
    // this end falls short of the real one. Without entry points both times stay 0.
    if (!entry_points.empty()) {
        start_time = to_45khz(entry_points.front().pts);
        end_time = to_45khz(entry_points.back().pts);
    }
    // Each given time replaces its fallback on its own, so a caller may pass just one of them.
    if (times.start_pts)
        start_time = to_45khz(*times.start_pts);
    if (times.end_pts)
        end_time = to_45khz(*times.end_pts);

    // Both files are built before either is written: an unsupported stream
    // leaves no half-described title.
    std::vector<uint32_t> entry_times;
    entry_times.reserve(entry_points.size());
    for (const EntryPoint& ep : entry_points)
        entry_times.push_back(to_45khz(ep.pts));
    if (playlist_) {
        // A stream the playlist cannot list is refused before the clip is described.
        build_playlist_mpls(out_streams, title_index_, start_time, end_time, chapter_minutes_, entry_times);
        const std::vector<uint8_t> clpi = build_clip_info_clpi(entry_points, out_streams, uint32_t(packet_count),
                                                               start_time, end_time, recording_rate);
        const std::string clpi_name = five_digits(title_index_) + ".clpi";
        out_->write_file("BDMV/CLIPINF/" + clpi_name, clpi, "create clpi error");
        write_backup_file(*out_, "BDMV/BACKUP/CLIPINF/" + clpi_name, clpi);
        // Comes after the clip file is written: if that fails, the shared playlist does not name a
        // clip without its description. entry_times is not used again and can be moved.
        playlist_->add_item({title_index_, out_streams, start_time, end_time, std::move(entry_times)});
        return;
    }
    const std::vector<uint8_t> mpls =
        build_playlist_mpls(out_streams, title_index_, start_time, end_time, chapter_minutes_, entry_times);
    const std::vector<uint8_t> clpi =
        build_clip_info_clpi(entry_points, out_streams, uint32_t(packet_count), start_time, end_time, recording_rate);

    const std::string mpls_name = five_digits(title_index_) + ".mpls";
    const std::string clpi_name = five_digits(title_index_) + ".clpi";
    // An error in a main file ends the call, while a failed backup is passed over.
    out_->write_file("BDMV/PLAYLIST/" + mpls_name, mpls, "create mpls error");
    write_backup_file(*out_, "BDMV/BACKUP/PLAYLIST/" + mpls_name, mpls);
    out_->write_file("BDMV/CLIPINF/" + clpi_name, clpi, "create clpi error");
    write_backup_file(*out_, "BDMV/BACKUP/CLIPINF/" + clpi_name, clpi);
}

} // namespace velmora
