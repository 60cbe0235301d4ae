/*
 * Works out when a track's picture changes from the events' times and text alone. change_times
 * gathers starts, ends and the offsets from karaoke_times, then sorts them and drops repeats;
 * shown_after takes such a sorted list and tells for each time whether an event covers it. Both
 * pass over events whose duration is zero or less, so they agree on what is shown.
 */
#include "textsub/cue_times.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace velmora::textsub {

std::vector<int64_t> karaoke_times(const TextEvent& event)
{
    std::vector<int64_t> times;
    std::string_view text = event.chunk;
    // The text is the chunk's ninth field.
    for (int field = 0; field < 8; ++field) {
        // Eight commas are passed, so commas in the text itself stay; a chunk with fewer gives no
        // times.
        const size_t comma = text.find(',');
        if (comma == std::string_view::npos)
            return times;
        text.remove_prefix(comma + 1);
    }
    if (text.find("\\k") == std::string_view::npos && text.find("\\K") == std::string_view::npos)
        return times;
    int64_t at = 0; // centiseconds
    bool in_block = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '{')
            in_block = true;
        else if (c == '}')
            in_block = false;
        if (!in_block || c != '\\' || i + 1 >= text.size() || (text[i + 1] != 'k' && text[i + 1] != 'K'))
            continue;
        size_t n = i + 2;
        if (n < text.size() && (text[n] == 'f' || text[n] == 'o'))
            ++n;
        if (n >= text.size() || text[n] < '0' || text[n] > '9')
            continue; // \kt, or no duration
        int64_t cs = 0;
        // The bound is tested before each digit, so one duration stays below 1000000000 however
        // many digits are written.
        while (n < text.size() && text[n] >= '0' && text[n] <= '9' && cs < 100000000)
            cs = cs * 10 + (text[n++] - '0');
        // The syllable before this tag ends where this one starts.
        if (at > 0 && at * 10 < event.duration_ms && (times.empty() || times.back() < at * 10))
            times.push_back(at * 10);
        // With {\k50}a{\k30}b{\k20}c in an event of 1000 ms, the sum is 0, 50 and 80 at the three
        // tags, which gives 500 and 800. A \k0 leaves the sum as it was, so the next tag adds no
        // second entry.
        at += cs;
    }
    return times;
}

std::vector<int64_t> change_times(const TextTrack& track)
{
    std::vector<int64_t> times;
    times.reserve(track.events.size() * 2);
    for (const TextEvent& e : track.events) {
        if (e.duration_ms <= 0)
            continue;
        times.push_back(e.start_ms);
        times.push_back(e.start_ms + e.duration_ms);
        for (int64_t k : karaoke_times(e))
            times.push_back(e.start_ms + k);
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    return times;
}

std::vector<bool> shown_after(const TextTrack& track, const std::vector<int64_t>& times)
{
    // The covered stretches, joined, in order; then one walk over both.
    std::vector<std::pair<int64_t, int64_t>> spans;
    spans.reserve(track.events.size());
    for (const TextEvent& e : track.events)
        if (e.duration_ms > 0)
            spans.emplace_back(e.start_ms, e.start_ms + e.duration_ms);
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<int64_t, int64_t>> joined;
    for (const auto& s : spans) {
        if (!joined.empty() && s.first <= joined.back().second)
            joined.back().second = std::max(joined.back().second, s.second);
        else
            joined.push_back(s);
    }
    std::vector<bool> shown(times.size(), false);
    size_t k = 0;
    for (size_t i = 0; i < times.size(); ++i) {
        // k does not go back, so `times` must rise. Events 1000-3000, 2000-4000 and 5000-6000 join
        // into 1000-4000 and 5000-6000; 3000 is then shown and 4000 is not, since an end lies
        // outside its span.
        while (k < joined.size() && joined[k].second <= times[i])
            ++k;
        shown[i] = k < joined.size() && joined[k].first <= times[i];
    }
    return shown;
}

} // namespace velmora::textsub
