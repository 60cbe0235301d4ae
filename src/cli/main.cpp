// velmora-cli: the command-line tool over Velmora's core.

#include "app/application.h"
#include "app/memory_reuse.h"
#include "cli/commands.h"
#ifdef VELMORA_HAS_CONVERT
#include "convert/convert_loader.h"
#include "mp4/mp4_loader.h"
#endif
#ifdef VELMORA_HAS_TEXTRENDER
#include "textrender/textrender_loader.h"
#endif

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

struct Command {
    const char* name;
    const char* synopsis;
    int (*run)(int argc, char** argv);
    const char* help; // what it does, and every option with its default
};

constexpr Command kCommands[] = {
    {"probe", "probe FILE [+ FILE]... [--json] [--program N]", velmora::cli::cmd_probe,
     "Shows each file's kind, packet format, duration, size, services, streams and chapters;\n"
     "files with + between them as the one title they are joined into.\n"
     "  --json         the same as JSON (one object per file)\n"
     "  --program N    the service to show as chosen (default: the first with video)\n"},
    {"author",
     "author FILE [+ FILE]... -o FOLDER [--chapters MINUTES] [--chapters-at TIMES] [--exclude PID[,PID...]] "
     "[--language PID=CODE]... [--program N] [--keep-audio-as-is] [--strict] [--replace]",
     velmora::cli::cmd_author,
     "Authors the files into a BDMV folder, one title per file, in the order given; files with +\n"
     "between them are joined into one title (a chapter at each one's start).\n"
     "  -o FOLDER            the folder that gets BDMV and CERTIFICATE (created when missing)\n"
     "  --chapters MINUTES   a chapter mark every MINUTES minutes (default 5), where a file marks none\n"
     "  --chapters-at TIMES  chapter marks at these times of each title, e.g. 0:00,12:30,1:05:00.5\n"
     "                       (default: the file's own chapters, else every MINUTES)\n"
     "  --exclude PIDS       leave out these streams (decimal or 0x hex, comma separated)\n"
     "  --language PID=CODE  the ISO 639-2 language of a stream on the disc, e.g. 0x1100=deu; may be\n"
     "                       repeated (default: the recording's own, else eng)\n"
     "  --program N          the service of a broadcast recording (default: the first with video)\n"
     "  --keep-audio-as-is   leave out audio a disc cannot hold instead of converting it to AC-3\n"
     "                       (audio a disc can hold, such as E-AC-3 without its core, is then copied)\n"
     "  --strict             fail when a title's disc would fail the player check (default: a warning)\n"
     "  --replace            replace the BDMV and CERTIFICATE of a folder that holds a disc\n"
     "                       (default: such a folder is refused; other files are never touched)\n"},
    {"image", "image FOLDER -o IMAGE [--label TEXT] [--replace]", velmora::cli::cmd_image,
     "Packs an authored BDMV folder into a UDF 2.50 disc image.\n"
     "  -o IMAGE        the image file\n"
     "  --label TEXT    the volume label, at most 32 characters (default BDVideo)\n"
     "  --replace       replace an existing file (default: refused)\n"},
    {"make",
     "make FILE [+ FILE]... -o IMAGE.iso [--label TEXT] [--chapters MINUTES] [--chapters-at TIMES] "
     "[--language PID=CODE]... [--program N] [--keep-audio-as-is] [--strict] [--replace] [--burn ADDR]",
     velmora::cli::cmd_make,
     "Authors the files and writes the disc image in one pass (no folder on disk); files with +\n"
     "between them are joined into one title (a chapter at each one's start).\n"
     "  -o IMAGE.iso         the image file\n"
     "  --label TEXT         the volume label, at most 32 characters (default BDVideo)\n"
     "  --chapters MINUTES   a chapter mark every MINUTES minutes (default 5), where a file marks none\n"
     "  --chapters-at TIMES  chapter marks at these times of each title, e.g. 0:00,12:30,1:05:00.5\n"
     "                       (default: the file's own chapters, else every MINUTES)\n"
     "  --language PID=CODE  the ISO 639-2 language of a stream on the disc, e.g. 0x1100=deu; may be\n"
     "                       repeated (default: the recording's own, else eng)\n"
     "  --program N          the service of a broadcast recording (default: the first with video)\n"
     "  --keep-audio-as-is   leave out audio a disc cannot hold instead of converting it to AC-3\n"
     "                       (audio a disc can hold, such as E-AC-3 without its core, is then copied)\n"
     "  --strict             fail when a title's disc would fail the player check (default: a warning)\n"
     "  --replace            replace an existing file (default: refused)\n"
     "  --burn ADDR          then write the image to the blank disc in this recorder, a device path or\n"
     "                       a libburn \"stdio:PATH\" pseudo-drive, at the fastest speed, verified\n"
     "                       (default: no burn; the recorder is checked before anything is written)\n"},
    {"devices", "devices [--json]", velmora::cli::cmd_devices,
     "Lists the recorders and their media.\n"
     "  --json    the same as JSON\n"},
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
     "  --json    the same as JSON\n"},
};

void print_usage(std::FILE* to)
{
    std::fprintf(to, "usage: velmora-cli COMMAND [ARGS...]\n\ncommands:\n");
    for (const Command& c : kCommands)
        std::fprintf(to, "  velmora-cli %s\n", c.synopsis);
    std::fprintf(to, "\n  velmora-cli --help | --version\n");
}

} // namespace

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
#ifdef VELMORA_HAS_TEXTRENDER
    // Text subtitles reach the disc as presentation graphics.
    velmora::install_text_renderer_module();
#endif
#ifdef VELMORA_HAS_MP4
    // MP4 and MOV files are read by libavformat.
    velmora::install_mp4_module();
#endif
    if (argc < 2) {
        print_usage(stderr);
        return 2;
    }
    std::string_view word = argv[1];
    if (word == "--help" || word == "-h" || word == "help") {
        print_usage(stdout);
        return 0;
    }
    if (word == "--version") {
        std::printf("velmora-cli %s\n", velmora::kVersionText);
        return 0;
    }
    for (const Command& c : kCommands)
        if (word == c.name) {
            const std::string_view next = argc > 2 ? argv[2] : "";
            if (next == "--help" || next == "-h") {
                std::printf("usage: velmora-cli %s\n\n%s", c.synopsis, c.help);
                return 0;
            }
            return c.run(argc - 2, argv + 2);
        }
    std::fprintf(stderr, "velmora-cli: unknown command '%s'\n", argv[1]);
    print_usage(stderr);
    return 2;
}
