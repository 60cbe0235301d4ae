// velmora-cli: the command-line tool over Velmora's core.

#include "cli/commands.h"
#ifdef VELMORA_HAS_CONVERT
#include "convert/convert_loader.h"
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
};

constexpr Command kCommands[] = {
    {"probe", "probe FILE... [--json] [--program N]", velmora::cli::cmd_probe},
    {"author",
     "author FILE... -o FOLDER [--chapters MINUTES] [--exclude PID[,PID...]] [--program N] [--keep-audio-as-is] "
     "[--replace]",
     velmora::cli::cmd_author},
    {"image", "image FOLDER -o IMAGE [--label TEXT] [--replace]", velmora::cli::cmd_image},
    {"make",
     "make FILE... -o IMAGE.iso [--label TEXT] [--chapters MINUTES] [--program N] [--keep-audio-as-is] [--replace]",
     velmora::cli::cmd_make},
    {"devices", "devices [--json]", velmora::cli::cmd_devices},
    {"burn", "burn IMAGE [--device ADDR] [--speed 4.0x|max] [--opc] [--eject] [--no-verify]", velmora::cli::cmd_burn},
    {"erase", "erase [--device ADDR] [--full]", velmora::cli::cmd_erase},
    {"check", "check FOLDER|IMAGE [--json]", velmora::cli::cmd_check},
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
#ifdef VELMORA_HAS_CONVERT
    // MPEG and AAC audio reach the disc as AC-3.
    velmora::install_audio_converter_module();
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
        std::printf("velmora-cli %s\n", VELMORA_VERSION);
        return 0;
    }
    for (const Command& c : kCommands)
        if (word == c.name)
            return c.run(argc - 2, argv + 2);
    std::fprintf(stderr, "velmora-cli: unknown command '%s'\n", argv[1]);
    print_usage(stderr);
    return 2;
}
