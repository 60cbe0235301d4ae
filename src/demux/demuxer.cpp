/*
 * Supplies the defaults a demultiplexer starts from: no packets, no scan, and a seek that only
 * rewinds, plus shared helpers for PID selection, stream lookup, duration and progress.
 */
#include "demux/demuxer.h"

namespace velmora {

const char* input_kind_name(InputKind kind)
{
    switch (kind) {
    case InputKind::Ts188: return "Ts188";
    case InputKind::Ts192: return "Ts192";
    case InputKind::Ts204: return "Ts204";
    case InputKind::ProgramStream: return "ProgramStream";
    case InputKind::GraphicsStream: return "GraphicsStream";
    case InputKind::Matroska: return "Matroska";
    case InputKind::Mp4: return "Mp4";
    }
    return "Unknown";
}

// `input` is empty once moved, so the later members read through `source`, which the class must
// keep declaring first.
Demuxer::Demuxer(InputKind kind_, std::unique_ptr<InputReader> input, int block_size)
    : source(std::move(input)), file_size(int64_t(source->size())),
      reader(std::make_unique<BlockReader>(*source, block_size)), kind(kind_)
{
}

Demuxer::~Demuxer() = default;

PesBatch Demuxer::read_pes_batch() { return {}; }

void Demuxer::seek_to_pcr(int64_t pcr)
{
    if (pcr == -1)
        reader->seek(0);
}

std::optional<std::vector<uint8_t>> Demuxer::dtcp_descriptor() const { return std::nullopt; }

void Demuxer::scan() {}

void Demuxer::select_service(int) {}

void Demuxer::keep_only(const std::vector<uint16_t>& pids)
{
    // Each call replaces the earlier selection; an empty list keeps no PID, whereas an empty table
    // keeps them all.
    kept_pids.assign(0x2000, false);
    for (uint16_t pid : pids)
        kept_pids[pid & 0x1FFF] = true;
}

// The pointer goes into `streams` and dangles once that vector reallocates.
EsEntry* Demuxer::find_stream(int pid)
{
    for (EsEntry& e : streams)
        if (e.pid() == pid)
            return &e;
    return nullptr;
}

double Demuxer::stream_duration() const
{
    if (first_pcr == -1 && last_pcr == -1)
        return 0;
    // 54,000,000 ticks give 2 seconds.
    return double(pcr_distance(last_pcr, first_pcr)) * (1.0 / 27000000.0);
}

void Demuxer::report_progress(int percent)
{
    // Repeats are dropped, but a lower percentage than the last still goes through.
    if (!open_progress || percent == last_progress || percent <= 0 || percent > 100)
        return;
    last_progress = percent;
    open_progress(percent);
}

} // namespace velmora
