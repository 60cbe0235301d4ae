/*
 * Turns a title's play items and chapter choices into playlist bytes and writes them with a backup
 * copy. Candidate marks come from the item starts, the clip marks and either the user's times or a
 * fixed interval; all but the item starts are snapped to entry points, then the lot is thinned and
 * sorted. Three time scales meet here: title time, the offset from an item's IN, and the clip's
 * own 45 kHz time, which a mark finally carries. Items and marks must be added before build()
 * runs, as it uses what is held at that moment.
 */
#include "author/title_playlist.h"

#include "author/byte_writer.h"
#include "author/clip_writer.h"
#include "common/clock.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace velmora {

namespace {

constexpr uint32_t kBeforeIn = 0x80000000u; // an offset from IN this large is a time before it

struct Candidate {
    uint64_t title_time = 0; // 45 kHz from the title's start
    size_t item = 0;
    uint32_t offset = 0; // 45 kHz from the item's IN
    bool always = false;
};

uint32_t duration_of(const PlayItemClip& item) { return item.out_time - item.in_time; }

// The offset from IN of the last entry point at or before `offset` (or
// within the slack after it); none before the first.
std::optional<uint32_t> entry_at_or_before(const PlayItemClip& item, uint64_t offset)
{
    // Entry times must ascend, as the first one past the limit ends the search. In a long enough
    // item with entries at offsets 0, 22500 and 45000, an offset of 44800 gives 45000, which is
    // within the slack, while 44500 gives 22500.
    std::optional<uint32_t> found;
    for (uint32_t e : item.entry_times) {
        // The unsigned subtraction wraps for an entry before IN, so it comes out at kBeforeIn or
        // above and is skipped instead of ending the search.
        const uint32_t at = e - item.in_time;
        if (at >= kBeforeIn)
            continue;
        if (at > offset + kMarkSlack || at >= duration_of(item))
            break;
        found = at;
    }
    return found;
}

// The offset from IN of a time on the item's clip; none before IN (beyond
// the slack) or at or after OUT.
std::optional<uint32_t> offset_on_clip(const PlayItemClip& item, uint64_t pts)
{
    const uint32_t at = clock::time_45khz(pts) - item.in_time;
    // A time slightly before IN counts as IN itself: with IN at 90000, a time of 89700 gives 0 and
    // 89000 gives none.
    if (at >= kBeforeIn)
        return uint32_t(item.in_time - clock::time_45khz(pts)) <= kMarkSlack ? std::optional<uint32_t>(0)
                                                                             : std::nullopt;
    if (at >= duration_of(item))
        return std::nullopt;
    return at;
}

} // namespace

std::string chapter_time_text(int64_t ticks_90k)
{
    // A negative time reads as zero. 351045000 ticks are 3900500 ms, which gives "1:05:00" and
    // then ".5".
    const int64_t ms = std::max<int64_t>(0, ticks_90k) / 90;
    const int64_t s = ms / 1000, h = s / 3600, m = (s / 60) % 60;
    char text[48];
    if (h > 0)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(h), static_cast<long long>(m),
                      static_cast<long long>(s % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(m), static_cast<long long>(s % 60));
    std::string out = text;
    if (const int64_t frac = ms % 1000; frac != 0) {
        char digits[8];
        std::snprintf(digits, sizeof digits, ".%03lld", static_cast<long long>(frac));
        out += digits;
        // The fraction is not zero here, so another digit stops this loop before it reaches the
        // point or the seconds.
        while (out.back() == '0')
            out.pop_back();
    }
    return out;
}

std::vector<PlaylistMarkSpec> place_chapter_marks(const std::vector<PlayItemClip>& items, const TitleChapters& chapters,
                                                  const std::vector<ClipMark>& clip_marks,
                                                  std::vector<std::string>* notices)
{
    std::vector<uint64_t> starts; // of each item on the title's time
    uint64_t total = 0;
    for (const PlayItemClip& item : items) {
        starts.push_back(total);
        total += duration_of(item);
    }
    std::vector<Candidate> candidates;
    // Offset 0 is exempt from the last-second rule, so an item shorter than a second still gets
    // its start mark.
    const auto add = [&](size_t item, uint32_t offset, bool always) {
        // A chapter in the last second is no chapter (and `check` fails it).
        if (offset != 0 && uint64_t(offset) + kLeastMarkDistance > duration_of(items[item]))
            return;
        candidates.push_back({starts[item] + offset, item, offset, always});
    };
    const auto add_snapped = [&](size_t item, uint64_t offset, bool always) {
        if (const std::optional<uint32_t> at = entry_at_or_before(items[item], offset))
            add(item, *at, always);
    };
    // A time from the title's start, on the item that holds it.
    const auto add_title_time = [&](uint64_t t) {
        // Searched from the last item back, so a time exactly on a boundary belongs to the item
        // that starts there, not to the one that ends.
        for (size_t j = items.size(); j-- > 0;)
            if (t >= starts[j]) {
                add_snapped(j, t - starts[j], false);
                return;
            }
    };

    for (size_t j = 0; j < items.size(); ++j)
        add(j, 0, true);
    bool file_chapters = false;
    for (const ClipMark& m : clip_marks) {
        if (m.item >= items.size())
            continue;
        // Set before the mark is placed, so a file chapter that falls outside its clip still turns
        // the interval marks off.
        file_chapters = file_chapters || !m.part_start;
        if (!m.part_start && !chapters.at_90k.empty())
            continue;
        if (const std::optional<uint32_t> at = offset_on_clip(items[m.item], m.pts))
            add_snapped(m.item, *at, m.part_start);
    }
    if (!chapters.at_90k.empty()) {
        for (int64_t t : chapters.at_90k) {
            const uint64_t at = uint64_t(std::max<int64_t>(0, t)) / 2;
            if (at >= total) {
                if (notices)
                    notices->push_back("the chapter mark at " + chapter_time_text(t) + " is after the title's end (" +
                                       chapter_time_text(int64_t(total) * 2) + "): left out");
                continue;
            }
            add_title_time(at);
        }
    } else if (!file_chapters && chapters.chapter_minutes >= 1) {
        const uint64_t step = uint64_t(chapters.chapter_minutes) * ticks_per_minute;
        // Starts one step in, as the first item's start is already a mark.
        for (uint64_t t = step; t + min_chapter_ticks <= total; t += step)
            add_title_time(t);
    }

    // The marks that are always kept, then the others in time order where
    // no kept mark is within a second.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        // Putting these first lets the others be measured against them even when they are later:
        // with a part start at 450000, a chapter at 449000 gives way to it.
        return a.always != b.always ? a.always : a.title_time < b.title_time;
    });
    std::vector<Candidate> kept;
    for (const Candidate& c : candidates) {
        const bool near = std::any_of(kept.begin(), kept.end(), [&](const Candidate& k) {
            const uint64_t d = c.title_time > k.title_time ? c.title_time - k.title_time : k.title_time - c.title_time;
            // An always-kept mark drops out only where another has the very same time, such as an
            // item's start and a part start snapped to it. Two of them half a second apart both
            // stay.
            return c.always ? d == 0 : d < kLeastMarkDistance;
        });
        if (!near)
            kept.push_back(c);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Candidate& a, const Candidate& b) { return a.title_time < b.title_time; });
    std::vector<PlaylistMarkSpec> marks;
    // A mark is stored on the clip's time, not the title's: IN 90000 and offset 45000 give 135000.
    for (const Candidate& c : kept)
        marks.push_back({uint16_t(c.item), items[c.item].in_time + c.offset});
    return marks;
}

TitlePlaylist::TitlePlaylist(int title_index, TitleChapters chapters)
    : title_index_(title_index), chapters_(std::move(chapters))
{
}

// The marks are placed anew on each call, so a second build() with the same list appends its
// notices again.
std::vector<uint8_t> TitlePlaylist::build(std::vector<std::string>* notices) const
{
    std::vector<PlayItemSpec> specs;
    for (const PlayItemClip& item : items_)
        specs.push_back({item.clip, item.streams, item.in_time, item.out_time, 1});
    return build_playlist_mpls(specs, place_chapter_marks(items_, chapters_, marks_, notices));
}

void TitlePlaylist::write(TreeOutput& out, std::vector<std::string>* notices) const
{
    // Built once before either file is written, so an error from build() comes before any output
    // and both copies get the same bytes.
    const std::vector<uint8_t> mpls = build(notices);
    const std::string name = five_digits(title_index_) + ".mpls";
    out.write_file("BDMV/PLAYLIST/" + name, mpls, "create mpls error");
    write_backup_file(out, "BDMV/BACKUP/PLAYLIST/" + name, mpls);
}

} // namespace velmora
