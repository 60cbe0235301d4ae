// Subtitle files that join a title: what the request carries of them, read
// and checked once for both front ends.

#include "job/job_request.h"

#include "author/author.h"
#include "common/error.h"
#include "common/iso639.h"
#include "demux/probe.h"
#include "textsub/subtitle_language.h"
#include "textsub/subtitle_style.h"
#include "textsub/text_encoding.h"
#include "textsub/text_readers.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace velmora::job {

namespace fs = std::filesystem;

namespace {

constexpr uint16_t kFirstSidePid = 0x1F00;

} // namespace

bool is_side_language(const std::string& code) { return is_language_code(code) && is_iso639_2_code(code); }

bool is_sup_file(const std::string& path)
{
    std::string extension = fs::path(path).extension().string();
    // The cast keeps bytes above 0x7F from reaching tolower as negative values, which is
    // undefined; "film.SUP" becomes ".sup" and matches.
    for (char& c : extension)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".sup";
}

bool is_side_subtitle_file(const std::string& path)
{
    return is_sup_file(path) || textsub::subtitle_format_of(path).has_value();
}

std::variant<SideSubtitle, JobFailure> read_side_subtitle(const std::string& path, const std::string& charset,
                                                          const std::string& language, const std::string& style)
{
    using Problem = JobFailure::Problem;
    // With an error code the filesystem queries report failure through their result instead of
    // throwing, since these checks stand outside the try block below.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return JobFailure::make(Problem::input, path, fs::exists(path, ec) ? "not a regular file" : "no such file");
    if (!language.empty() && !is_side_language(language))
        return JobFailure::make(Problem::streams, path, "\"" + language + "\" is not an ISO 639-2 language code");
    if (!charset.empty() && !textsub::is_known_charset(charset))
        return JobFailure::make(Problem::streams, path,
                                "the character set \"" + charset + "\" is none of " + textsub::kKnownCharsetsText);
    SideSubtitle subtitle;
    subtitle.path = path;
    subtitle.language = language;
    subtitle.charset = charset;
    subtitle.style = style;
    try {
        if (is_sup_file(path)) {
            // Opened just to learn whether it can be; the result is dropped, track is not set here
            // and the style text is not parsed.
            open_sup_file(path);
        } else {
            textsub::TextReadOptions options;
            options.charset = charset;
            // A try of its own, so that a bad style is reported as a streams problem without a
            // path and not, by the outer handlers, as a fault of the input file.
            try {
                options.style = textsub::parse_subtitle_style(style);
            } catch (const std::exception& e) {
                return JobFailure::make(Problem::streams, "", std::string("the subtitle style: ") + e.what());
            }
            subtitle.track = std::make_shared<const textsub::TextTrack>(textsub::read_subtitle_file(path, options));
        }
    } catch (const FileError& e) {
        return JobFailure::make(Problem::input, path, e.reason);
    } catch (const std::exception& e) {
        return JobFailure::make(Problem::input, path, innermost_text(e));
    }
    return subtitle;
}

// Returns the k-th PID, counted from 0, that no catalogue stream uses, from kFirstSidePid up. If
// the catalogue has 0x1F01, k = 0 gives 0x1F00 and k = 1 gives 0x1F02, because a used PID advances
// pid but not n. Without a catalogue it is kFirstSidePid + k. The same catalogue must be passed
// for each k, or two subtitles could get the same PID.
uint16_t side_subtitle_pid(const InputCatalogue* catalogue, size_t k)
{
    uint16_t pid = kFirstSidePid;
    for (size_t n = 0;; ++pid) {
        const bool used = catalogue && std::any_of(catalogue->streams.begin(), catalogue->streams.end(),
                                                   [pid](const StreamInfo& s) { return s.pid == pid; });
        if (used)
            continue;
        if (n++ == k)
            return pid;
    }
}

std::string side_subtitle_language(const SideSubtitle& subtitle)
{
    // A language given in the request wins over one read from the file name.
    return subtitle.language.empty() ? textsub::language_from_file_name(subtitle.path) : subtitle.language;
}

} // namespace velmora::job
