// velmora-cli author FILE [--program N] [+ FILE]... [SUBTITLE-FILE...]... -o FOLDER [--chapters MINUTES]
//                   [--chapters-at TIMES] [--exclude PID[,PID...]] [--language PID=CODE]
//                   [--subtitle-charset NAME] [--subtitle-style STYLE] [--replace]

#include "common/iso639.h"
#include "author/author.h"
#include "cli/commands.h"
#include "cli/disc_run.h"
#include "job/medium.h"
#include "textsub/subtitle_style.h"
#include "textsub/text_encoding.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace velmora::cli {

namespace {

// Goes to stdout for --help, and to stderr after an unknown option or when no file or no output
// folder was named.
constexpr const char* kUsage =
    "usage: velmora-cli author FILE [--program N] [+ FILE]... [SUBTITLE-FILE...]... -o FOLDER\n"
    "                          [--chapters MINUTES] [--chapters-at TIMES] [--exclude PID[,PID...]]\n"
    "                          [--language PID=CODE]... [--subtitle-charset NAME] [--subtitle-style STYLE]\n"
    "                          [--keep-audio-as-is] [--strict] [--replace]\n"
    "                          [--keep-video-as-is | --video-quality N | --fit-disc BD-25|BD-50|DVD-5|DVD-9]\n"
    "A subtitle file (.srt, .ass, .ssa, .vtt, .sup) joins the title of the video before it, timed from\n"
    "the title's start.\n";

// Takes a word only if strtol consumes the whole of it: "0x1100" gives 4352, "12abc" fails. Range
// is left to the callers, and `value` may be overwritten even when the result is false.
bool parse_number(std::string_view word, long& value)
{
    // strtol needs a terminated string, and the view may be a slice of a longer word, such as one
    // PID of a list.
    const std::string s(word);
    // Without this test an empty word would pass as 0, since strtol would stop at once on the
    // terminator.
    if (s.empty())
        return false;
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an older error would make a good
    // number fail.
    errno = 0;
    value = std::strtol(s.c_str(), &end, 0); // decimal, or 0x hexadecimal
    return errno == 0 && end && *end == '\0';
}

// Returns 0 to go on or 2 as the exit status, the convention of the parse functions below. A
// program number has 16 bits, and 0 in a PAT stands for the network PID, not for a program.
int check_program(const char* command, long program)
{
    if (program >= 1 && program <= 0xFFFF)
        return 0;
    std::fprintf(stderr, "velmora-cli %s: --program needs a program number from 1 to 65535\n", command);
    return 2;
}

// "FILE:program=N": the file and N, or nothing when the word does not end so.
std::optional<std::pair<std::string_view, long>> file_with_program(std::string_view word)
{
    constexpr std::string_view suffix = ":program=";
    // The last occurrence counts, so a path may itself contain the suffix text. In
    // "a.ts:program=3" it is found at 4, giving "a.ts" and 3; at 0 there would be no file name
    // left.
    const size_t at = word.rfind(suffix);
    long program = 0;
    if (at == std::string_view::npos || at == 0 || !parse_number(word.substr(at + suffix.size()), program))
        return std::nullopt;
    return std::pair{word.substr(0, at), program};
}

} // namespace

// Adds to what `pids` already holds, so repeated options accumulate. On a bad item it returns
// false with the items before it already inserted. An empty list is accepted and adds nothing; an
// empty item between two commas fails in parse_number. `words`, if given, keeps each PID as the
// user spelled it.
bool parse_pids(std::string_view list, std::set<uint16_t>& pids, std::map<uint16_t, std::string>* words)
{
    while (!list.empty()) {
        const size_t comma = list.find(',');
        long pid = 0;
        // A PID has 13 bits, hence the limit 0x1FFF. When no comma is left, substr up to npos
        // takes the rest of the list.
        if (!parse_number(list.substr(0, comma), pid) || pid < 0 || pid > 0x1FFF)
            return false;
        pids.insert(uint16_t(pid));
        if (words)
            (*words)[uint16_t(pid)] = std::string(list.substr(0, comma));
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return true;
}

int missing_value(const char* command, std::string_view option)
{
    std::fprintf(stderr, "velmora-cli %s: %.*s needs a value (velmora-cli help %s lists the options)\n", command,
                 int(option.size()), option.data(), command);
    return 2;
}

// Three outcomes: nothing when the word is no video option, so that the caller tries its other
// options; 0 when it was taken; otherwise the exit status. An option with a value moves `i` onto
// that value, and the caller's loop then steps past it.
std::optional<int> parse_video_word(const char* command, int argc, char** argv, int& i, VideoChoice& video)
{
    const std::string_view word = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (word == "--keep-video-as-is") {
        video.keep_as_is = true;
        return 0;
    }
    // Must come before the value is used: building a string_view from a null pointer is undefined.
    if ((word == "--video-quality" || word == "--fit-disc") && !value)
        return missing_value(command, word);
    if (word == "--video-quality") {
        long q = 0;
        if (!parse_number(value, q) || q < 0 || q > 51) {
            std::fprintf(stderr, "velmora-cli %s: --video-quality needs a number from 0 (best) to 51\n", command);
            return 2;
        }
        video.quality = int(q);
        ++i;
        return 0;
    }
    if (word == "--fit-disc") {
        long bytes = 0;
        // Medium names are tried first; only a word without a known capacity is read as a number,
        // which must be at least 1048576.
        if (const std::optional<uint64_t> capacity = job::medium_capacity(value)) {
            video.fit_bytes = *capacity;
            video.fit_name = value;
        } else if (parse_number(value, bytes) && bytes >= (1 << 20)) {
            // A size in bytes: a medium of any other size.
            video.fit_bytes = uint64_t(bytes);
            video.fit_name = std::string(value) + " bytes";
        } else {
            std::fprintf(stderr, "velmora-cli %s: --fit-disc needs BD-25, BD-50, DVD-5, DVD-9 or a size in bytes\n",
                         command);
            return 2;
        }
        ++i;
        return 0;
    }
    return std::nullopt;
}

int parse_chapters(const char* command, const char* value, long& chapters)
{
    if (!value || !parse_number(value, chapters)) {
        std::fprintf(stderr, "velmora-cli %s: --chapters needs a whole number of minutes\n", command);
        return 2;
    }
    // Tested apart from the parsing, so that 0 or a negative number gets its own message rather
    // than "needs a whole number".
    if (chapters < 1) {
        std::fprintf(stderr, "velmora-cli %s: %s\n", command, kChapterIntervalTooSmall);
        return 2;
    }
    if (chapters > 100000)
        chapters = 100000; // beyond any title's length
    return 0;
}

int parse_chapters_at(const char* command, const char* value, std::vector<int64_t>& times)
{
    if (!value) {
        std::fprintf(stderr, "velmora-cli %s: --chapters-at needs a list of times like 0:00,12:30,1:05:00.5\n",
                     command);
        return 2;
    }
    std::variant<std::vector<int64_t>, std::string> parsed = job::parse_chapter_list(value);
    // The variant holds either the times or the text of the error; get_if gives null when it holds
    // the times. `times` is replaced only on success, so a later list takes the place of an
    // earlier one.
    if (const std::string* bad = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "velmora-cli %s: --chapters-at: %s\n", command, bad->c_str());
        return 2;
    }
    times = std::get<std::vector<int64_t>>(std::move(parsed));
    return 0;
}

// Handles one file word or a '+'. `join_next` carries the '+' over to the next call, and `joined`
// and `programs` are keyed by index into `files`. For "a.ts + b.ts" the files are a.ts and b.ts,
// and `joined` holds 1.
int add_file_word(const char* command, std::string_view word, bool& join_next, std::vector<std::string>& files,
                  std::set<size_t>& joined, std::map<size_t, long>* programs)
{
    if (word == "+") {
        if (files.empty() || join_next) {
            std::fprintf(stderr, "velmora-cli %s: a '+' stands between two files, to join them into one title\n",
                         command);
            return 2;
        }
        join_next = true;
        return 0;
    }
    // The size before the append is the index the new file will get, so this must precede
    // emplace_back.
    if (join_next)
        joined.insert(files.size());
    join_next = false;
    std::error_code ec;
    const auto with_program = programs ? file_with_program(word) : std::nullopt;
    // A file that really bears the whole name, suffix included, wins over the reading as a program
    // number. The error_code overload keeps exists from throwing.
    if (with_program && !std::filesystem::exists(std::string(word), ec)) {
        if (const int bad = check_program(command, with_program->second))
            return bad;
        (*programs)[files.size()] = with_program->second;
        word = with_program->first;
    }
    files.emplace_back(word);
    return 0;
}

// Called once all words are read: a '+' still pending then has no file after it.
int end_file_words(const char* command, bool join_next)
{
    if (!join_next)
        return 0;
    std::fprintf(stderr, "velmora-cli %s: a '+' stands between two files, to join them into one title\n", command);
    return 2;
}

int parse_language(const char* command, const char* value, std::map<uint16_t, std::string>& languages,
                   std::map<uint16_t, std::string>* words)
{
    const std::string_view word = value ? value : "";
    const size_t equals = word.find('=');
    long pid = 0;
    std::string code(equals == std::string_view::npos ? std::string_view() : word.substr(equals + 1));
    // The cast matters: tolower is undefined for a negative char, which a non-ASCII byte can be.
    for (char& c : code)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    // A missing value was turned into an empty word above, so it fails here for want of '='. Past
    // this test `value` is not null and can be printed. "0x1100=DEU" passes as PID 4352 with the
    // code "deu".
    if (equals == std::string_view::npos || !parse_number(word.substr(0, equals), pid) || pid < 0 || pid > 0x1FFF ||
        !is_language_code(code)) {
        std::fprintf(stderr, "velmora-cli %s: --language needs PID=CODE with an ISO 639-2 code, like 0x1100=deu\n",
                     command);
        return 2;
    }
    // Three letters are not yet a language: a player shows only the codes it knows.
    if (!is_iso639_2_code(code)) {
        std::fprintf(stderr,
                     "velmora-cli %s: --language %s: '%s' is no ISO 639-2 language code (qaa to qtz are "
                     "for languages it does not list)\n",
                     command, value, code.c_str());
        return 2;
    }
    languages[uint16_t(pid)] = code;
    if (words)
        (*words)[uint16_t(pid)] = value;
    return 0;
}

// Returns -1 when the word is not a subtitle option, 0 when it was taken, 2 on an error. It
// doesn't move past the value; the caller does so on 0.
int parse_subtitle_option(const char* command, std::string_view word, const char* value, DiscRun& run)
{
    if (word != "--subtitle-charset" && word != "--subtitle-style")
        return -1;
    if (!value || !*value) {
        std::fprintf(stderr, "velmora-cli %s: %.*s needs a value\n", command, int(word.size()), word.data());
        return 2;
    }
    if (word == "--subtitle-charset") {
        if (!textsub::is_known_charset(value)) {
            std::fprintf(stderr, "velmora-cli %s: --subtitle-charset %s: not a character set it reads (%s)\n", command,
                         value, textsub::kKnownCharsetsText);
            return 2;
        }
        run.subtitle_charset = value;
        return 0;
    }
    try {
        // Parsed only to catch a bad style before any work starts; the result is dropped and the
        // text itself is stored.
        textsub::parse_subtitle_style(value);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmora-cli %s: --subtitle-style: %s\n", command, e.what());
        return 2;
    }
    run.subtitle_style = value;
    return 0;
}

int parse_program(const char* command, const char* value, long& program)
{
    if (!value || !parse_number(value, program))
        program = 0;
    return check_program(command, program);
}

int parse_exclude(const char* command, const char* value, DiscRun& run)
{
    if (value && parse_pids(value, run.excluded, &run.exclude_words))
        return 0;
    std::fprintf(stderr, "velmora-cli %s: --exclude needs PIDs like 0x1100,257\n", command);
    return 2;
}

// "a.ts --program 2 b.ts" sets programs[0] to 2 and leaves b.ts alone; "--program 2 a.ts" sets
// run.program. Given after a file, it replaces a number from that file's ":program=" suffix.
int parse_input_program(const char* command, const char* value, DiscRun& run)
{
    long program = 0;
    if (const int bad = parse_program(command, value, program))
        return bad;
    // Bound to the file before it; before any file, every file's.
    if (run.files.empty())
        run.program = program;
    else
        run.programs[run.files.size() - 1] = program;
    return 0;
}

// Fills `run` word by word and returns nothing when it is ready to be run; any value returned is
// the exit status, 0 after --help. argv[0] is already the first word to parse.
std::optional<int> parse_author(int argc, char** argv, DiscRun& run)
{
    run.command = "author";
    run.kind = job::OutputKind::folder;
    bool join_next = false;
    bool files_only = false; // after "--"
    for (int i = 0; i < argc; ++i) {
        const std::string_view word = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (word == "--" && !files_only) {
            files_only = true;
        } else if (files_only) {
            // After "--" a word such as "-x.ts" is a file, but '+' still joins and the program
            // suffix is still read.
            if (const int bad = add_file_word("author", word, join_next, run.files, run.joined, &run.programs))
                return bad;
        } else if (word == "-o" || word == "--output") {
            if (!value)
                return missing_value("author", word);
            run.output = argv[++i];
        } else if (word == "--chapters") {
            if (const int bad = parse_chapters("author", value, run.chapters))
                return bad;
            ++i;
        } else if (word == "--chapters-at") {
            if (const int bad = parse_chapters_at("author", value, run.chapters_at))
                return bad;
            ++i;
        } else if (word == "--exclude") {
            if (const int bad = parse_exclude("author", value, run))
                return bad;
            ++i;
        } else if (word == "--language") {
            if (const int bad = parse_language("author", value, run.languages, &run.language_words))
                return bad;
            ++i;
        } else if (word == "--program") {
            if (const int bad = parse_input_program("author", value, run))
                return bad;
            // The helper has refused a null value by now, so there is a word to skip.
            ++i;
        } else if (const std::optional<int> video = parse_video_word("author", argc, argv, i, run.video)) {
            // The condition asks whether the word was a video option, not whether the status is
            // nonzero; 0 therefore enters the branch and the loop goes on.
            if (*video)
                return *video;
        } else if (const int subtitle = parse_subtitle_option("author", word, value, run); subtitle >= 0) {
            if (subtitle > 0)
                return subtitle;
            ++i;
        } else if (word == "--keep-audio-as-is") {
            run.keep_audio_as_is = true;
        } else if (word == "--strict") {
            run.strict = true;
        } else if (word == "--replace") {
            run.replace = true;
        } else if (word == "-h" || word == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (word.size() > 1 && word[0] == '-') {
            // A lone "-" is too short for this branch and is taken as a file name.
            std::fprintf(stderr, "velmora-cli author: unknown option '%s'\n", argv[i]);
            std::fputs(kUsage, stderr);
            return 2;
        } else if (const int bad = add_file_word("author", word, join_next, run.files, run.joined, &run.programs)) {
            // The call in the condition does the adding; this branch is reached only when it
            // failed.
            return bad;
        }
    }
    if (const int bad = end_file_words("author", join_next))
        return bad;
    if (run.files.empty() || run.output.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    return std::nullopt;
}

int cmd_author(int argc, char** argv)
{
    DiscRun run;
    if (const std::optional<int> status = parse_author(argc, argv, run))
        return *status;
    return run_disc(run);
}

} // namespace velmora::cli
