#include "author/remux.h"

#include "demux/progress.h"

namespace velmora {

namespace {

RemuxContext* g_current = nullptr;

} // namespace

RemuxContext::RemuxContext() { g_current = this; }

RemuxContext::~RemuxContext()
{
    if (g_current == this)
        g_current = nullptr;
}

RemuxContext* current_remux_context() { return g_current; }

void on_input_pcr(uint64_t pcr)
{
    RemuxContext* context = g_current;
    if (!context || !context->muxer)
        return;
    context->muxer->advance_clock(int64_t(pcr));
    const Demuxer* d = context->demuxer;
    if (!d)
        return;
    int64_t total = (d->last_pcr - d->first_pcr) / kClockRate;
    if (total <= 0)
        total = 1;
    const int64_t remaining = pcr_distance(d->last_pcr, int64_t(pcr)) / kClockRate;
    if (remaining == context->last_remaining)
        return;
    context->last_remaining = remaining;
    int64_t percent = (total - remaining) * 100 / total;
    percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    report(2, int(percent), "Create blu-ray folder...");
}

void remux_title(RemuxContext& context, const std::filesystem::path& out_dir, const std::vector<uint16_t>& pids,
                 int chapter_minutes, int title_index, Demuxer& demuxer)
{
    context.demuxer = &demuxer;
    std::vector<EsEntry> in_streams;
    for (const EsEntry& e : demuxer.streams)
        for (uint16_t pid : pids)
            if (e.pid() == pid) {
                in_streams.push_back(e);
                break;
            }

    ClipWriter clip(out_dir, chapter_minutes, title_index);
    context.muxer = std::make_unique<BdavMuxer>(out_dir / "BDMV" / "STREAM" / (five_digits(title_index) + ".m2ts"),
                                                in_streams);
    BdavMuxer& muxer = *context.muxer;
    // A demultiplexer that reports no clock references (graphics-stream
    // files) is timed from its time stamps, so that packets never pile up.
    const bool timed_from_pts = demuxer.kind == InputKind::GraphicsStream || demuxer.first_pcr < 0;
    muxer.set_timed_from_pts(timed_from_pts);
    if (demuxer.first_pcr >= 0)
        muxer.set_clock_origin(demuxer.first_pcr);

    demuxer.seek_to_pcr(-1);
    demuxer.set_pcr_callback(on_input_pcr);
    demuxer.set_pts_callback([](uint64_t, int) {});
    try {
        for (;;) {
            PesBatch batch = demuxer.read_pes_batch();
            if (batch.empty())
                break;
            for (PesPacket& p : batch)
                muxer.write_pes(std::move(p));
        }
    } catch (...) {
        demuxer.set_pcr_callback(nullptr);
        demuxer.set_pts_callback(nullptr);
        throw;
    }
    demuxer.set_pcr_callback(nullptr);
    demuxer.set_pts_callback(nullptr);
    muxer.finish();
    clip.write_clip_and_playlist(muxer.entry_points(), muxer.out_streams(), muxer.packets_written(),
                                 muxer.clip_times());
}

} // namespace velmora
