#pragma once
// A Matroska file's chapters (its Chapters element): the atoms of the
// default edition, nested ones flattened, hidden and disabled ones left out,
// as the probe's catalogue lists them.

#include "demux/mkv_demuxer.h"
#include "demux/probe.h"

#include <vector>

namespace velmora {

namespace ebml {
inline constexpr uint64_t kEditionEntry = 0x45B9;
inline constexpr uint64_t kEditionFlagDefault = 0x45DB;
inline constexpr uint64_t kChapterAtom = 0xB6;
inline constexpr uint64_t kChapterTimeStart = 0x91; // ns, not in TimecodeScale units
inline constexpr uint64_t kChapterFlagHidden = 0x98;
inline constexpr uint64_t kChapterFlagEnabled = 0x4598;
inline constexpr uint64_t kChapterSegmentUid = 0x6E67; // the chapter plays another segment
inline constexpr uint64_t kChapterDisplay = 0x80;
inline constexpr uint64_t kChapString = 0x85;
} // namespace ebml

// The chapters of the edition marked default (else the first), in time
// order: an atom's time start and the string of its first display. Atoms
// that another segment plays (ChapterSegmentUID) are left out as well.
// What does not read as an element ends its list there.
std::vector<ChapterMark> read_mkv_chapters(MkvDemuxer& file, const EbmlElement& chapters);
// The same for any scanned input: a Matroska file's chapters, else none.
std::vector<ChapterMark> matroska_chapters(Demuxer& input);

} // namespace velmora
