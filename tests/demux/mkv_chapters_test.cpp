// A Matroska file's chapters as the catalogue lists them.

#include "demux/mkv_chapters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace velmora {
namespace {

using Bytes = std::vector<uint8_t>;

// An EBML element: the ID as written, an 8-byte size, the data.
Bytes el(uint64_t id, const Bytes& data)
{
    Bytes out;
    const int id_length = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
    for (int i = id_length - 1; i >= 0; --i)
        out.push_back(uint8_t(id >> (8 * i)));
    out.push_back(0x01);
    for (int i = 6; i >= 0; --i)
        out.push_back(uint8_t(data.size() >> (8 * i)));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes uint_el(uint64_t id, uint64_t v)
{
    Bytes data;
    for (int i = 7; i >= 0; --i)
        data.push_back(uint8_t(v >> (8 * i)));
    return el(id, data);
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes display(const std::string& name)
{
    return el(ebml::kChapterDisplay, el(ebml::kChapString, Bytes(name.begin(), name.end())));
}

Bytes atom(uint64_t start_ns, const std::string& name, const Bytes& more = {})
{
    return el(ebml::kChapterAtom, join({uint_el(ebml::kChapterTimeStart, start_ns), display(name), more}));
}

std::vector<ChapterMark> chapters_of(const Bytes& chapters)
{
    const Bytes file = join({el(0x1A45DFA3, {}), el(ebml::kSegment, el(ebml::kChapters, chapters))});
    MkvDemuxer mkv(InputKind::Matroska, memory_reader(file));
    mkv.scan();
    if (!mkv.chapters_element)
        return {};
    return read_mkv_chapters(mkv, *mkv.chapters_element);
}

std::vector<std::pair<int64_t, std::string>> listed(const std::vector<ChapterMark>& marks)
{
    std::vector<std::pair<int64_t, std::string>> out;
    for (const ChapterMark& m : marks)
        out.emplace_back(m.start_90k, m.name);
    return out;
}

constexpr uint64_t kSecondNs = 1000000000;

// The default edition's atoms, nested ones among them, in time order; a
// hidden one, a disabled one and one that plays another segment are left out.
TEST(MkvChapters, TheDefaultEditionFlattenedWithoutHiddenAtoms)
{
    const Bytes other_edition = el(ebml::kEditionEntry, atom(1 * kSecondNs, "Other"));
    const Bytes chosen =
        el(ebml::kEditionEntry,
           join({uint_el(ebml::kEditionFlagDefault, 1),
                 atom(10 * kSecondNs, "Ten",
                      join({atom(12 * kSecondNs + 500000000, "Inner", atom(13 * kSecondNs, "Innermost")),
                            atom(11 * kSecondNs, "Hidden", uint_el(ebml::kChapterFlagHidden, 1))})),
                 atom(0, "Start"),
                 // Hidden itself, its nested atom is shown.
                 atom(20 * kSecondNs, "Hidden too",
                      join({uint_el(ebml::kChapterFlagHidden, 1), atom(21 * kSecondNs, "Shown")})),
                 atom(30 * kSecondNs, "Off", uint_el(ebml::kChapterFlagEnabled, 0)),
                 atom(40 * kSecondNs, "Elsewhere", el(ebml::kChapterSegmentUid, Bytes(16, 7))),
                 el(ebml::kChapterAtom, uint_el(ebml::kChapterTimeStart, 50 * kSecondNs + 1))}));
    EXPECT_EQ(listed(chapters_of(join({other_edition, chosen}))),
              (std::vector<std::pair<int64_t, std::string>>{{0, "Start"},
                                                            {900000, "Ten"},
                                                            {1125000, "Inner"},
                                                            {1170000, "Innermost"},
                                                            {1890000, "Shown"},
                                                            {4500000, ""}}));
    // Without a default, the first edition.
    EXPECT_EQ(listed(chapters_of(join({other_edition, el(ebml::kEditionEntry, atom(0, "Second"))}))),
              (std::vector<std::pair<int64_t, std::string>>{{90000, "Other"}}));
}

// Damage ends the list where it is; atoms nested beyond reason are not read.
TEST(MkvChapters, DamageAndDepthEndTheList)
{
    Bytes cut = el(ebml::kEditionEntry, join({atom(kSecondNs, "One"), atom(2 * kSecondNs, "Two")}));
    cut.resize(cut.size() - 3);
    EXPECT_TRUE(chapters_of(cut).empty()); // the edition runs past its parent: not read

    Bytes deep = atom(0, "deepest");
    for (int i = 0; i < 40; ++i)
        deep = atom(uint64_t(i) * kSecondNs, "level", deep);
    EXPECT_EQ(chapters_of(el(ebml::kEditionEntry, deep)).size(), 17u);
    EXPECT_TRUE(chapters_of({}).empty());
}

} // namespace
} // namespace velmora
