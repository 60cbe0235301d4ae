// velmora-cli author FILE... -o FOLDER [--chapters MINUTES] [--exclude PID[,PID...]]

#include "author/author.h"
#include "cli/commands.h"
#include "cli/progress_bar.h"
#include "common/error.h"
#include "demux/probe.h"
#include "demux/progress.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace velmora::cli {

namespace {

constexpr const char* kUsage =
    "usage: velmora-cli author FILE... -o FOLDER [--chapters MINUTES] [--exclude PID[,PID...]]\n"
    "                          [--program N] [--keep-audio-as-is]\n";

// The file being authored, for the probe's message.
std::string g_current_file;

void print_no_streams(const char* text)
{
    std::fprintf(stderr, "velmora-cli: %s: %s\n", g_current_file.c_str(), text);
}

bool parse_number(std::string_view word, long& value)
{
    const std::string s(word);
    if (s.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(s.c_str(), &end, 0); // decimal, or 0x hexadecimal
    return errno == 0 && end && *end == '\0';
}

bool parse_pids(std::string_view list, std::set<uint16_t>& pids)
{
    while (!list.empty()) {
        const size_t comma = list.find(',');
        long pid = 0;
        if (!parse_number(list.substr(0, comma), pid) || pid < 0 || pid > 0x1FFF)
            return false;
        pids.insert(uint16_t(pid));
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return true;
}

} // namespace

int cmd_author(int argc, char** argv)
{
    std::vector<std::string> files;
    std::string folder;
    long chapters = 5;
    std::set<uint16_t> excluded;
    long program = 0;
    bool keep_audio_as_is = false;
    for (int i = 0; i < argc; ++i) {
        const std::string_view word = argv[i];
        const bool has_value = i + 1 < argc;
        if (word == "-o" || word == "--output") {
            if (!has_value) {
                std::fputs(kUsage, stderr);
                return 2;
            }
            folder = argv[++i];
        } else if (word == "--chapters") {
            if (!has_value || !parse_number(argv[i + 1], chapters)) {
                std::fprintf(stderr, "velmora-cli author: --chapters needs a whole number of minutes\n");
                return 2;
            }
            ++i;
            if (chapters < 1) {
                std::fprintf(stderr, "velmora-cli author: %s\n", kChapterIntervalTooSmall);
                return 2;
            }
            if (chapters > 100000)
                chapters = 100000; // beyond any title's length
        } else if (word == "--exclude") {
            if (!has_value || !parse_pids(argv[i + 1], excluded)) {
                std::fprintf(stderr, "velmora-cli author: --exclude needs PIDs like 0x1100,257\n");
                return 2;
            }
            ++i;
        } else if (word == "--program") {
            if (!has_value || !parse_number(argv[i + 1], program) || program < 1 || program > 0xFFFF) {
                std::fprintf(stderr, "velmora-cli author: --program needs a program number from 1 to 65535\n");
                return 2;
            }
            ++i;
        } else if (word == "--keep-audio-as-is") {
            keep_audio_as_is = true;
        } else if (word == "-h" || word == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (word.size() > 1 && word[0] == '-') {
            std::fprintf(stderr, "velmora-cli author: unknown option '%s'\n", argv[i]);
            std::fputs(kUsage, stderr);
            return 2;
        } else {
            files.emplace_back(word);
        }
    }
    if (files.empty() || folder.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::error_code ec;
    if (std::filesystem::exists(folder, ec) && !std::filesystem::is_directory(folder, ec)) {
        std::fprintf(stderr, "velmora-cli: %s: not a folder\n", folder.c_str());
        return 1;
    }

    // Every input is probed before anything is written, so that a bad file
    // stops the run with nothing on disk.
    set_message_hook(print_no_streams);
    std::vector<std::unique_ptr<InputCatalogue>> catalogues;
    for (const std::string& file : files) {
        g_current_file = file;
        if (!std::filesystem::is_regular_file(file, ec)) {
            std::fprintf(stderr, "velmora-cli: %s: %s\n", file.c_str(),
                         std::filesystem::exists(file, ec) ? "not a regular file" : "no such file");
            return 1;
        }
        InputCatalogue* catalogue = nullptr;
        try {
            if (probe_input(file, catalogue, int(program)) != 0) {
                release_input(nullptr);
                return 1;
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "velmora-cli: %s: %s\n", file.c_str(), innermost_text(e).c_str());
            release_input(nullptr);
            return 1;
        }
        for (StreamInfo& s : catalogue->streams)
            if (excluded.count(s.pid))
                s.selected = 0;
        // The driver takes the choice from this catalogue; it is released
        // here, the driver probes again.
        auto kept = std::make_unique<InputCatalogue>(*catalogue);
        release_input(catalogue);
        catalogues.push_back(std::move(kept));
    }

    std::vector<AuthorJob> jobs(files.size());
    AuthorJobList list;
    for (size_t k = 0; k < files.size(); ++k) {
        jobs[k].input_path = files[k];
        jobs[k].chapter_minutes = int(chapters);
        jobs[k].catalogue = catalogues[k].get();
        jobs[k].program_number = int(program);
        jobs[k].keep_audio_as_is = keep_audio_as_is;
        list.jobs.push_back(&jobs[k]);
    }

    ProgressBar bar;
    std::set<int> completed;
    set_progress_callback([&](int kind, int value, const char* text) {
        if (kind == kStreamNotice) {
            bar.finish();
            std::fprintf(stderr, "velmora-cli: %s: %s\n", g_current_file.c_str(), text);
            return 0;
        }
        if (kind == 2 && std::strncmp(text, "Start author index ", 19) == 0 && value >= 0 &&
            size_t(value) < files.size())
            g_current_file = files[size_t(value)];
        const bool title_step = kind == 2 && (std::strncmp(text, "Start author index ", 19) == 0 ||
                                              std::strncmp(text, "Author index ", 13) == 0);
        if (kind == 2 && std::strncmp(text, "Author index ", 13) == 0)
            completed.insert(value);
        // The two per-title texts carry the title index, not a percentage.
        bar.update(title_step ? -1 : value, text);
        return 0;
    });
    int status = 0;
    try {
        author_titles(folder, list);
    } catch (const TitleError& e) {
        bar.finish();
        std::fprintf(stderr, "velmora-cli: %s: %s\n", e.input_path.c_str(), innermost_text(e).c_str());
        status = 1;
    } catch (const std::exception& e) {
        bar.finish();
        std::fprintf(stderr, "velmora-cli: %s: %s\n", folder.c_str(), innermost_text(e).c_str());
        status = 1;
    }
    set_progress_callback(nullptr);
    bar.finish();
    set_message_hook(nullptr);
    if (status == 0 && completed.size() != files.size())
        status = 1; // a skipped input has been named by the probe's message
    if (status == 0)
        std::printf("authored %zu title%s into %s\n", files.size(), files.size() == 1 ? "" : "s", folder.c_str());
    return status;
}

} // namespace velmora::cli
