// Subtitle files that join a title: what the request carries of them, read
// and checked once for both front ends.

#include "job/job_request.h"

#include "author/author.h"
#include "common/error.h"
#include "demux/probe.h"
#include "textsub_stub/core_half.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace velmora::job {

namespace fs = std::filesystem;

namespace {

constexpr uint16_t kFirstSidePid = 0x1F00;

} // namespace

bool is_sup_file(const std::string& path)
{
    std::string extension = fs::path(path).extension().string();
    for (char& c : extension)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".sup";
}

bool is_side_subtitle_file(const std::string& path)
{
    return is_sup_file(path) || textsub::side_file_format(path).has_value();
}

std::variant<SideSubtitle, JobFailure> read_side_subtitle(const std::string& path, const std::string& charset,
                                                          const std::string& language)
{
    using Problem = JobFailure::Problem;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return JobFailure::make(Problem::input, path, fs::exists(path, ec) ? "not a regular file" : "no such file");
    if (!language.empty() && !is_language_code(language))
        return JobFailure::make(Problem::streams, path, "\"" + language + "\" is not an ISO 639-2 language code");
    SideSubtitle subtitle;
    subtitle.path = path;
    subtitle.language = language;
    subtitle.charset = charset;
    try {
        if (is_sup_file(path)) {
            open_sup_file(path);
        } else {
            subtitle.track = std::make_shared<const textsub::TextTrack>(textsub::read_subtitle_file(path, charset));
        }
    } catch (const std::exception& e) {
        return JobFailure::make(Problem::input, path, innermost_text(e));
    }
    return subtitle;
}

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
    if (!subtitle.language.empty())
        return subtitle.language;
    const std::string named = textsub::language_from_file_name(subtitle.path);
    return named.empty() ? "und" : named;
}

} // namespace velmora::job
