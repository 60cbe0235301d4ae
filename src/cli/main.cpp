// velmora-cli: the command-line tool over Velmora's core.

#include "app/application.h"
#include "app/memory_reuse.h"
#include "app/log.h"
#include "cli/commands.h"
#include "cli/run_options.h"
#ifdef VELMORA_HAS_CONVERT
#include "convert/convert_loader.h"
#include "mp4/mp4_loader.h"
#endif
#ifdef VELMORA_HAS_ENCODE
#include "encode/encode_loader.h"
#endif
#ifdef VELMORA_HAS_TEXTRENDER
#include "textrender/textrender_loader.h"
#endif

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// One row per command. The name is what the user types, the synopsis starts with that name because
// the usage and help printers put only the program's name before it, and run gets the words after
// the command. The help is data as well as text: takes_value reads it to learn which options have
// a value.
struct Command {
    const char* name;
    const char* synopsis;
    int (*run)(int argc, char** argv);
    const char* help; // what it does, and every option with its default
};

// The single source for lookup, usage and help, listed to the user in this order. The layout of
// the option lines matters: each starts with two spaces after a newline, and an option with a
// value has one space and then a capital letter after its long name. A line that loses its "\n" or
// its indent is no longer found by takes_value. Options that author and make share stand in both
// rows, since only the command's own help is searched.
constexpr Command kCommands[] = {
    {"probe", "probe FILE [--program N] [+ FILE]... [--json]", velmora::cli::cmd_probe,
     "Shows each file's kind, packet format, duration, size, services, streams and chapters;\n"
     "files with + between them as the one title they are joined into.\n"
     "  --json         the same as JSON (one object per file; docs/json.md)\n"
     "  --program N    the service of the file named before it to show as chosen (default: the first\n"
     "                 with video); before any file, every file's\n"},
    {"author",
     "author FILE [--program N] [+ FILE]... -o FOLDER [--chapters MINUTES] [--chapters-at TIMES] "
     "[--exclude PID[,PID...]] [--language PID=CODE]... [--subtitle-charset NAME] [--subtitle-style STYLE] "
     "[--keep-audio-as-is] [--keep-video-as-is | --video-quality N | --fit-disc DISC] [--strict] [--replace]",
     velmora::cli::cmd_author,
     "Authors the files into a BDMV folder, one title per file, in the order given; files with +\n"
     "between them are joined into one title (a chapter at each one's start); a subtitle file (.srt,\n"
     ".ass, .ssa, .vtt, .sup) joins the title of the video before it.\n"
     "  -o, --output FOLDER  the folder that gets BDMV and CERTIFICATE (created when missing)\n"
     "  --chapters MINUTES   a chapter mark every MINUTES minutes (default 5), where a file marks none\n"
     "  --chapters-at TIMES  chapter marks at these times of each title, e.g. 0:00,12:30,1:05:00.5\n"
     "                       (default: the file's own chapters, else every MINUTES)\n"
     "  --exclude PIDS       leave out these streams (decimal or 0x hex, comma separated)\n"
     "  --language PID=CODE  the ISO 639-2 language of a stream on the disc, e.g. 0x1100=deu; may be\n"
     "                       repeated (default: the recording's own, else eng)\n"
     "  --program N          the service of the broadcast recording named before it (default: the first\n"
     "                       with video); FILE:program=N says the same, unless a file of that whole\n"
     "                       name exists (a ':' may be part of a name): then that file is meant\n"
     "  --keep-audio-as-is   leave out audio a disc cannot hold instead of converting it to AC-3\n"
     "                       (audio a disc can hold, such as E-AC-3 without its core, is then copied)\n"
     "  --subtitle-charset NAME  the character set of subtitle files that are not UTF-8 or UTF-16 with\n"
     "                       a byte order mark, e.g. windows-1251 (default windows-1252)\n"
     "  --subtitle-style STYLE  SRT and WebVTT subtitles' look, e.g. font=DejaVu Sans,size=48,\n"
     "                       colour=#FFFF00,margin=40 (default: white sans-serif, 1/18 of the picture)\n"
     "  --video-quality N    video a disc cannot hold as it is (HEVC, VP9, AV1, 1080p50...) is encoded\n"
     "                       anew as H.264 at this quality, 0 (best) to 51 (default 20)\n"
     "  --fit-disc DISC      such video at the one rate that fills BD-25, BD-50, DVD-5, DVD-9 or a disc\n"
     "                       of DISC bytes, in two passes (default: by quality)\n"
     "  --keep-video-as-is   write such video as it is where a disc has its codec (a standalone player\n"
     "                       may refuse it), else leave it out (default: encoded anew)\n"
     "  --strict             fail when a title's disc would fail the player check (default: a warning)\n"
     "  --replace            replace the BDMV and CERTIFICATE of a folder that holds a disc\n"
     "                       (default: such a folder is refused; other files are never touched)\n"},
    {"image", "image FOLDER -o IMAGE [--label TEXT] [--replace]", velmora::cli::cmd_image,
     "Packs an authored BDMV folder into a UDF 2.50 disc image.\n"
     "  -o, --output IMAGE  the image file\n"
     "  --label TEXT        the volume label, at most 30 characters (default BDVideo)\n"
     "  --replace           replace an existing file (default: refused)\n"},
    {"make",
     "make FILE [--program N] [+ FILE]... -o IMAGE.iso [--label TEXT] [--chapters MINUTES] [--chapters-at TIMES] "
     "[--exclude PID[,PID...]] [--language PID=CODE]... [--subtitle-charset NAME] [--subtitle-style STYLE] "
     "[--keep-audio-as-is] [--keep-video-as-is | --video-quality N | --fit-disc DISC] [--strict] [--replace] "
     "[--burn ADDR]",
     velmora::cli::cmd_make,
     "Authors the files and writes the disc image in one pass (no folder on disk); files with +\n"
     "between them are joined into one title (a chapter at each one's start); a subtitle file (.srt,\n"
     ".ass, .ssa, .vtt, .sup) joins the title of the video before it.\n"
     "  -o, --output IMAGE   the image file (IMAGE.iso)\n"
     "  --label TEXT         the volume label, at most 30 characters (default BDVideo)\n"
     "  --chapters MINUTES   a chapter mark every MINUTES minutes (default 5), where a file marks none\n"
     "  --chapters-at TIMES  chapter marks at these times of each title, e.g. 0:00,12:30,1:05:00.5\n"
     "                       (default: the file's own chapters, else every MINUTES)\n"
     "  --exclude PIDS       leave out these streams (decimal or 0x hex, comma separated)\n"
     "  --language PID=CODE  the ISO 639-2 language of a stream on the disc, e.g. 0x1100=deu; may be\n"
     "                       repeated (default: the recording's own, else eng)\n"
     "  --program N          the service of the broadcast recording named before it (default: the first\n"
     "                       with video); FILE:program=N says the same, unless a file of that whole\n"
     "                       name exists (a ':' may be part of a name): then that file is meant\n"
     "  --keep-audio-as-is   leave out audio a disc cannot hold instead of converting it to AC-3\n"
     "                       (audio a disc can hold, such as E-AC-3 without its core, is then copied)\n"
     "  --subtitle-charset NAME  the character set of subtitle files that are not UTF-8 or UTF-16 with\n"
     "                       a byte order mark, e.g. windows-1251 (default windows-1252)\n"
     "  --subtitle-style STYLE  SRT and WebVTT subtitles' look, e.g. font=DejaVu Sans,size=48,\n"
     "                       colour=#FFFF00,margin=40 (default: white sans-serif, 1/18 of the picture)\n"
     "  --video-quality N    video a disc cannot hold as it is (HEVC, VP9, AV1, 1080p50...) is encoded\n"
     "                       anew as H.264 at this quality, 0 (best) to 51 (default 20)\n"
     "  --fit-disc DISC      such video at the one rate that fills BD-25, BD-50, DVD-5, DVD-9 or a disc\n"
     "                       of DISC bytes, in two passes (default: by quality)\n"
     "  --keep-video-as-is   write such video as it is where a disc has its codec (a standalone player\n"
     "                       may refuse it), else leave it out (default: encoded anew)\n"
     "  --strict             fail when a title's disc would fail the player check (default: a warning)\n"
     "  --replace            replace an existing file (default: refused)\n"
     "  --burn ADDR          then write the image to the blank disc in this recorder, a device path or\n"
     "                       a libburn \"stdio:PATH\" pseudo-drive, at the fastest speed, verified\n"
     "                       (default: no burn; the recorder is checked before anything is written)\n"},
    {"devices", "devices [--json]", velmora::cli::cmd_devices,
     "Lists the recorders and their media.\n"
     "  --json    the same as JSON (docs/json.md)\n"},
    {"burn", "burn IMAGE [--device ADDR] [--speed 4.0x|max] [--opc] [--eject] [--no-verify]", velmora::cli::cmd_burn,
     "Writes a disc image to a recordable disc.\n"
     "  --device ADDR      a device path or a libburn \"stdio:PATH\" pseudo-drive (default: the first recorder)\n"
     "  --speed S          4, 4x or 4.0x, or max (default max): the fastest offered speed at or below it\n"
     "  --opc              optimum power calibration first (default off)\n"
     "  --eject            eject the disc when done (default off)\n"
     "  --no-verify        do not read the disc back (default: verify)\n"},
    {"erase", "erase [--device ADDR] [--full]", velmora::cli::cmd_erase,
     "Erases a rewritable disc.\n"
     "  --device ADDR    a device path or a \"stdio:PATH\" pseudo-drive (default: the first recorder)\n"
     "  --full           a full erase (default: quick)\n"},
    {"check", "check FOLDER|IMAGE [--json]", velmora::cli::cmd_check,
     "Reads a Blu-ray folder or image and reports, per title, what a standalone\n"
     "player needs; exit 1 with one line per failure.\n"
     "  --json    the same as JSON, every failure listed, also when the check fails (docs/json.md)\n"},
};

// What every command takes, wherever it stands before a "--".
constexpr const char* kRunOptionsHelp =
    "options of every command:\n"
    "  -q, --quiet          no progress and no closing line: only failures, warnings and streams left out\n"
    "  -v, --verbose        also the log's lines and the core's own progress texts\n"
    "  --progress FORM      bar (as wide as the terminal), lines (a line a stage), json (one object a\n"
    "                       line, docs/json.md) or none (default: bar on a terminal, else lines)\n"
    "  --NAME=VALUE         the same as --NAME VALUE\n"
    "  --                   the words after it are files, however they begin\n";

// Goes to stdout when the user asked for it and to stderr after a mistake, so the caller picks the
// stream and the exit status.
void print_usage(std::FILE* to)
{
    std::fprintf(to, "usage: velmora-cli COMMAND [ARGS...]\n\ncommands:\n");
    for (const Command& c : kCommands)
        std::fprintf(to, "  velmora-cli %s\n", c.synopsis);
    std::fprintf(to, "\n  velmora-cli help [COMMAND] | --help | -V, --version\n\n%s", kRunOptionsHelp);
}

// Matches the whole name, case included; no abbreviations. The pointer leads into the constant
// table, so it stays good for the whole run, and it is null when no row has the name.
const Command* find_command(std::string_view name)
{
    for (const Command& c : kCommands)
        if (name == c.name)
            return &c;
    return nullptr;
}

// Written to stdout, since both callers reach it by a request for help and then exit with 0. The
// options of every command follow the command's own, because the rows of the table leave them out.
void print_help(const Command& c)
{
    std::printf("usage: velmora-cli %s\n\n%s\n%s", c.synopsis, c.help, kRunOptionsHelp);
}

// Whether a command's option takes a value, as its help says: "  --label TEXT"
// or "  -o, --output IMAGE".
bool takes_value(const Command& c, std::string_view name)
{
    const std::string_view help = c.help;
    // The space ends the name, so that "--chapters" does not match inside "--chapters-at TIMES".
    // The name has to come with its dashes, or the check of what stands before it fails.
    const std::string word = std::string(name) + " ";
    // The same word can also stand in running text, so a hit that is no option line does not end
    // the search; it goes on one character later until nothing is found.
    for (size_t at = help.find(word); at != std::string_view::npos; at = help.find(word, at + 1)) {
        const std::string_view before = help.substr(0, at);
        // An option line has the name either after the indent or after a short form and a comma,
        // as in "  -o, --output IMAGE". An option on the very first line of a help text would not
        // count, as no newline comes before it; the texts therefore open with a description.
        const bool listed = before.ends_with("\n  ") || before.ends_with(", ");
        // A name at the very end of the help has no character after it; the space stands in for
        // one, which keeps the index inside the text and reads as "no value".
        const char next = at + word.size() < help.size() ? help[at + word.size()] : ' ';
        // For make, "--label TEXT" has 'T' here and takes a value, while "--strict" is followed by
        // more padding spaces and takes none. A placeholder in small letters would make its option
        // look like a plain switch.
        if (listed && next >= 'A' && next <= 'Z')
            return true;
    }
    // Reached for switches and for names the help does not list, so an unknown option counts as
    // one without a value.
    return false;
}

// -v: the log's lines (the burner's among them) on stderr as well.
void print_log_line(int level, const char* text)
{
    std::fprintf(stderr, "velmora-cli: log: %s%s\n", level == 2 ? "warning: " : level == 3 ? "error: " : "", text);
}

} // namespace

// Sets up the process, takes out the options of every command, then lets the first word left
// choose what happens. The optional modules are installed before any command can run. Help and
// version exit with 0, a usage mistake with 2, and a command's own status is passed on unchanged.
int main(int argc, char** argv)
{
    // A file-size limit must end a write with EFBIG and a message, not kill
    // the program halfway through an output file.
    std::signal(SIGXFSZ, SIG_IGN);
    velmora::keep_freed_memory_for_reuse();
#ifdef VELMORA_HAS_CONVERT
    // MPEG and AAC audio reach the disc as AC-3.
    velmora::install_audio_converter_module();
#endif
#ifdef VELMORA_HAS_ENCODE
    // Video a disc cannot hold is encoded anew.
    velmora::install_video_encoder_module();
#endif
#ifdef VELMORA_HAS_TEXTRENDER
    // Text subtitles reach the disc as presentation graphics.
    velmora::install_text_renderer_module();
#endif
#ifdef VELMORA_HAS_MP4
    // MP4 and MOV files are read by libavformat.
    velmora::install_mp4_module();
#endif
    // Pointers into argv without the program's name. Taking words out of this list leaves argv
    // itself as it was.
    std::vector<char*> words(argv + 1, argv + argc);
    // Has to come before the first word is looked at: in "velmora-cli -q probe a.ts" the command
    // is the first word only once -q is gone. A status other than 0 means that the message is
    // already written.
    if (const int bad = velmora::cli::take_run_options(words))
        return bad;
    // The verbose flag is known only after the words were read, so the receiver cannot be added
    // any earlier.
    if (velmora::cli::run_options().verbose)
        velmora::add_log_receiver(print_log_line, 0);
    // Also reached when only options were given, as in "velmora-cli -q". The check protects the
    // access to the first word below.
    if (words.empty()) {
        print_usage(stderr);
        return 2;
    }
    const std::string_view word = words[0];
    // A leading --help wins whatever follows it, so "--help make" shows the general usage. The
    // word help does so only when it stands alone; with a second word it goes on to the next
    // check.
    if (word == "--help" || word == "-h" || (word == "help" && words.size() == 1)) {
        print_usage(stdout);
        return 0;
    }
    // At least two words are here, since help alone has returned above, so the second one can be
    // read. Words after it are ignored.
    if (word == "help") {
        if (const Command* c = find_command(words[1])) {
            print_help(*c);
            return 0;
        }
        std::fprintf(stderr, "velmora-cli: help: no command '%s'\n", words[1]);
        print_usage(stderr);
        return 2;
    }
    // Only the capital -V gets this far as an option of its own; the small -v was taken out as
    // --verbose before.
    if (word == "--version" || word == "-V") {
        std::printf("velmora-cli %s\n", velmora::kVersionText);
        return 0;
    }
    if (const Command* c = find_command(word)) {
        // --help anywhere before a "--" is a question, not a word of the job.
        const auto end = std::find(words.begin() + 1, words.end(), std::string_view("--"));
        // The search ends at the "--", or at the last word when there is none. It looks at words,
        // not at their roles, so "make a.ts -o --help" prints the help too, although --help stands
        // where a file name would.
        if (std::any_of(words.begin() + 1, end, [](std::string_view w) { return w == "--help" || w == "-h"; })) {
            print_help(*c);
            return 0;
        }
        // The command's name is left out, so what a command gets as its first argument is already
        // a word of the job, unlike in main.
        const std::vector<char*> rest(words.begin() + 1, words.end());
        // Whether a name takes a value depends on the command, so the question is bound to the row
        // just found: --label does for make, --json does not for probe.
        std::vector<std::string> split =
            velmora::cli::split_inline_values(rest, [c](std::string_view name) { return takes_value(*c, name); });
        std::vector<char*> args;
        // The loop needs the reference: the pointers lead into the strings of split, and a copy
        // would be gone after each turn. The strings must also stay unchanged until the command
        // returns, as growing the vector could move them.
        for (std::string& w : split)
            args.push_back(w.data());
        // Ends the list as argv ends, with a null pointer that the count does not include: five
        // words make six entries and a count of 5.
        args.push_back(nullptr);
        return c->run(int(split.size()), args.data());
    }
    // An option set before the command ends here as well: "velmora-cli --json probe a.ts" reports
    // '--json' as the unknown command.
    std::fprintf(stderr, "velmora-cli: unknown command '%s'\n", words[0]);
    print_usage(stderr);
    return 2;
}
