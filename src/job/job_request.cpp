/*
 * Builds and edits a job request: it probes files into input choices, places them in titles, and
 * reads the user's chapter times. Titles refer to inputs by position, so the functions that add or
 * remove an input change both lists together. Bad chapter text and unusable files come back as
 * values the caller can show, not as exceptions.
 */
#include "job/job_request.h"

#include "common/error.h"

#include <algorithm>
#include <optional>

#include <system_error>

namespace velmora::job {

namespace fs = std::filesystem;

void add_title(JobRequest& request, InputChoice input, int chapter_minutes)
{
    // The input goes in first, so that size() - 1 is its own index.
    request.inputs.push_back(std::move(input));
    request.titles.push_back({{request.inputs.size() - 1}, chapter_minutes, {}});
}

void join_to_last_title(JobRequest& request, InputChoice input)
{
    // back() is undefined on an empty list, so add_title has to come before the first join.
    request.inputs.push_back(std::move(input));
    request.titles.back().inputs.push_back(request.inputs.size() - 1);
}

namespace {

// A whole number of at most `digits` digits, none empty.
std::optional<int64_t> digits_value(std::string_view s, size_t digits)
{
    // The digit cap also keeps the sum below from overflowing; refusing an empty text refuses
    // "1:", ":30" and "5." too.
    if (s.empty() || s.size() > digits)
        return std::nullopt;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// One item: [[H:]M:]S[.fraction], 90 kHz.
std::optional<int64_t> chapter_time(std::string_view item)
{
    int64_t fraction = 0; // 90 kHz
    if (const size_t dot = item.find('.'); dot != std::string_view::npos) {
        const std::string_view digits = item.substr(dot + 1);
        if (!digits_value(digits, 9))
            return std::nullopt;
        int64_t ticks = 0, power = 1;
        for (char c : digits) {
            // At most nine digits, so ticks * 90000 stays below 9e13. For ".5": (5 * 90000 + 5) /
            // 10 = 45000. A fraction such as .999999999 rounds up to 90000, a full second, which
            // the final sum carries.
            ticks = ticks * 10 + (c - '0');
            power *= 10;
        }
        // Rounded to the nearest tick.
        fraction = (ticks * 90000 + power / 2) / power;
        item = item.substr(0, dot);
    }
    std::vector<std::string_view> fields;
    for (size_t at = 0;;) {
        const size_t colon = item.find(':', at);
        fields.push_back(item.substr(at, colon == std::string_view::npos ? colon : colon - at));
        if (colon == std::string_view::npos)
            break;
        at = colon + 1;
    }
    if (fields.size() > 3)
        return std::nullopt;
    int64_t seconds = 0;
    for (size_t k = 0; k < fields.size(); ++k) {
        // The first field may be any number; those after it are two digits below 60.
        const std::optional<int64_t> v = digits_value(fields[k], k == 0 ? 6 : 2);
        if (!v || (k > 0 && (*v >= 60 || fields[k].size() != 2)))
            return std::nullopt;
        // Each further field moves the earlier ones up by 60: "1:05:00" goes 1, 65, 3900 seconds,
        // and with ".5" the result is 351045000.
        seconds = seconds * 60 + *v;
    }
    return seconds * 90000 + fraction;
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

} // namespace

std::variant<std::vector<int64_t>, std::string> parse_chapter_list(std::string_view text)
{
    std::vector<int64_t> times;
    // Blank text is an empty list, not an error; an empty item between or after commas is refused
    // below.
    if (trimmed(text).empty())
        return times;
    for (size_t at = 0;;) {
        const size_t comma = text.find(',', at);
        const std::string_view item = trimmed(text.substr(at, comma == std::string_view::npos ? comma : comma - at));
        const std::optional<int64_t> t = chapter_time(item);
        if (!t) {
            // (Appended: GCC 12 at -O3 warns falsely of a literal + a temporary.)
            std::string bad(1, '"');
            bad += item;
            bad += "\" is not a time like 12:30, 1:05:00.5 or 90";
            return bad;
        }
        times.push_back(*t);
        if (comma == std::string_view::npos)
            break;
        at = comma + 1;
    }
    std::sort(times.begin(), times.end());
    // unique drops only neighbours, hence the sort first. "90" and "1:30" are both 8100000 and
    // leave one mark.
    times.erase(std::unique(times.begin(), times.end()), times.end());
    return times;
}

void leave_out_input(JobRequest& request, size_t k)
{
    if (k >= request.inputs.size())
        return;
    request.inputs.erase(request.inputs.begin() + static_cast<std::ptrdiff_t>(k));
    for (TitleChoice& title : request.titles) {
        // Erased before the shift: afterwards the old k + 1 would be k and be taken out as well.
        // With titles {0, 1} and {2}, leaving out 1 gives {0} and {1}.
        std::erase(title.inputs, k);
        for (size_t& i : title.inputs)
            i -= i > k ? 1 : 0;
    }
    std::erase_if(request.titles, [](const TitleChoice& title) { return title.inputs.empty(); });
}

std::set<uint16_t> selected_tracks(const InputCatalogue& catalogue)
{
    std::set<uint16_t> tracks;
    // Zero and negative marks both count as not selected.
    for (const StreamInfo& s : catalogue.streams)
        if (s.selected > 0)
            tracks.insert(s.pid);
    return tracks;
}

std::variant<InputChoice, JobFailure> probe_choice(const std::string& path, int program_number,
                                                   const JobContext* context)
{
    using Problem = JobFailure::Problem;
    // With an error code these checks report trouble as false instead of throwing outside the try
    // below.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return JobFailure::make(Problem::input, path, fs::exists(path, ec) ? "not a regular file" : "no such file");
    ProbedInput probed;
    try {
        probed = probe_input(path, program_number, context ? context->open_progress() : OpenProgress{});
    } catch (const std::exception& e) {
        return JobFailure::make(Problem::input, path, innermost_text(e));
    }
    if (!probed.catalogue)
        return JobFailure::make(Problem::no_streams, path, probed.no_streams);
    InputChoice choice;
    choice.path = path;
    // The number as asked, so 0 stays 0 whichever service the probe took.
    choice.program_number = program_number;
    choice.tracks = selected_tracks(*probed.catalogue);
    choice.catalogue = std::make_shared<const InputCatalogue>(*probed.catalogue);
    // Moved last, because the tracks and the catalogue copy above are still read from the probe.
    choice.probe = std::make_shared<KeptProbe>(std::move(probed), program_number);
    return choice;
}

} // namespace velmora::job
