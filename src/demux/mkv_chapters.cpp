#include "demux/mkv_chapters.h"

#include <algorithm>

namespace velmora {

namespace {

// Deeper nesting is damage or a hostile file: no editor writes it.
constexpr int kMostNesting = 16;
constexpr size_t kMostChapters = 10000;
constexpr size_t kMostNameBytes = 1024;
// 2^33 ticks of 90 kHz, the longest time a PTS holds.
constexpr uint64_t kMostStartNs = (uint64_t(1) << 33) / 9 * 100000;

void read_atom(MkvDemuxer& file, const EbmlElement& atom, int depth, std::vector<ChapterMark>& marks)
{
    if (depth > kMostNesting)
        return;
    uint64_t start_ns = 0;
    bool hidden = false, enabled = true, elsewhere = false, named = false;
    std::string name;
    std::vector<EbmlElement> nested;
    for (const EbmlElement& f : file.children(atom)) {
        switch (f.id) {
        case ebml::kChapterTimeStart: start_ns = file.read_uint(f); break;
        case ebml::kChapterFlagHidden: hidden = file.read_uint(f) != 0; break;
        case ebml::kChapterFlagEnabled: enabled = f.size == 0 || file.read_uint(f) != 0; break;
        case ebml::kChapterSegmentUid: elsewhere = f.size > 0; break;
        case ebml::kChapterAtom: nested.push_back(f); break;
        case ebml::kChapterDisplay:
            if (named)
                break;
            for (const EbmlElement& d : file.children(f))
                if (d.id == ebml::kChapString) {
                    const std::vector<uint8_t> text = file.read_data(d, kMostNameBytes);
                    name.assign(text.begin(), std::find(text.begin(), text.end(), uint8_t(0)));
                    named = true;
                    break;
                }
            break;
        default: break;
        }
    }
    // A nested atom is shown or hidden by its own flag, whatever its parent's.
    if (!hidden && enabled && !elsewhere && start_ns <= kMostStartNs && marks.size() < kMostChapters)
        marks.push_back({int64_t(start_ns / 100000 * 9 + start_ns % 100000 * 9 / 100000), std::move(name)});
    for (const EbmlElement& n : nested)
        read_atom(file, n, depth + 1, marks);
}

} // namespace

std::vector<ChapterMark> read_mkv_chapters(MkvDemuxer& file, const EbmlElement& chapters)
{
    std::vector<EbmlElement> editions;
    for (const EbmlElement& e : file.children(chapters))
        if (e.id == ebml::kEditionEntry)
            editions.push_back(e);
    if (editions.empty())
        return {};
    const EbmlElement* chosen = &editions.front();
    for (const EbmlElement& edition : editions) {
        const std::vector<EbmlElement> fields = file.children(edition);
        if (std::any_of(fields.begin(), fields.end(), [&](const EbmlElement& f) {
                return f.id == ebml::kEditionFlagDefault && file.read_uint(f) != 0;
            })) {
            chosen = &edition;
            break;
        }
    }
    std::vector<ChapterMark> marks;
    for (const EbmlElement& atom : file.children(*chosen))
        if (atom.id == ebml::kChapterAtom)
            read_atom(file, atom, 0, marks);
    std::stable_sort(marks.begin(), marks.end(),
                     [](const ChapterMark& a, const ChapterMark& b) { return a.start_90k < b.start_90k; });
    return marks;
}

std::vector<ChapterMark> matroska_chapters(Demuxer& input)
{
    auto* mkv = dynamic_cast<MkvDemuxer*>(&input);
    return mkv && mkv->chapters_element ? read_mkv_chapters(*mkv, *mkv->chapters_element) : std::vector<ChapterMark>{};
}

} // namespace velmora
