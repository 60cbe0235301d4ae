// velmora-cli make FILE [--program N] [+ FILE]... -o IMAGE.iso [--label TEXT] [--chapters MINUTES]
//                  [--chapters-at TIMES] [--exclude PIDS] [--language PID=CODE] [--replace] [--burn ADDR]
//
// Authors the files and writes the image in one pass; with --burn, the
// image then goes to the disc in that recorder (checked before the first
// byte is written).

#include "burn/console_prompter.h"
#include "burn/device_list.h"
#include "burn/write_speed.h"
#include "cli/commands.h"
#include "cli/disc_run.h"
#include "job/work_folder.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::cli {

// Gathers the words into a DiscRun and has run_disc make the image from it. parse_make returns
// nullopt when the work is to go on, or a status when the command is already over: 0 after --help,
// otherwise the error's. With --burn, cmd_make checks the recorder and its disc first, makes the
// image next and burns it last, and a step that fails ends the command. The DiscRun is the state
// shared by the parser and its helpers, and nothing is made until it is complete.
std::optional<int> parse_make(int argc, char** argv, DiscRun& run)
{
    constexpr const char* usage =
        "usage: velmora-cli make FILE [--program N] [+ FILE]... [SUBTITLE-FILE...]... -o IMAGE.iso\n"
        "                        [--label TEXT] [--chapters MINUTES] [--chapters-at TIMES]\n"
        "                        [--exclude PID[,PID...]] [--language PID=CODE]... [--subtitle-charset NAME]\n"
        "                        [--subtitle-style STYLE] [--keep-audio-as-is] [--strict] [--replace]\n"
        "                        [--burn ADDR]\n"
        "                        [--keep-video-as-is | --video-quality N | --fit-disc BD-25|BD-50|DVD-5|DVD-9]\n"
        "A subtitle file (.srt, .ass, .ssa, .vtt, .sup) joins the title of the video before it, timed from\n"
        "the title's start.\n";
    run.command = "make";
    run.kind = job::OutputKind::image;
    std::string label = job::kDefaultLabel;
    std::string burn_device;
    // Kept apart from the address, so that --burn with an empty address still counts as a request
    // to burn.
    bool burn = false;
    bool join_next = false;
    bool files_only = false; // after "--"
    for (int i = 0; i < argc; ++i) {
        const std::string_view word = argv[i];
        // Null when the option is the last word; the helpers are handed it like that, and the loop
        // steps over the value only once they have accepted it.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (word == "--" && !files_only) {
            files_only = true;
        } else if (files_only) {
            // join_next is kept from one word to the next, and end_file_words looks at it after
            // the loop for a join left open.
            if (const int bad = add_file_word("make", word, join_next, run.files, run.joined, &run.programs))
                return bad;
        } else if (word == "--language") {
            if (const int bad = parse_language("make", value, run.languages, &run.language_words))
                return bad;
            ++i;
        } else if (word == "--program") {
            if (const int bad = parse_input_program("make", value, run))
                return bad;
            ++i;
        } else if (word == "--exclude") {
            if (const int bad = parse_exclude("make", value, run))
                return bad;
            ++i;
        } else if (const std::optional<int> video = parse_video_word("make", argc, argv, i, run.video)) {
            // Three outcomes: nullopt means the word is no video option and the chain goes on, 0
            // means it was taken, and another number is the exit status. There is no ++i here,
            // since the helper is given argv and i itself.
            if (*video)
                return *video;
        } else if (const int subtitle = parse_subtitle_option("make", word, value, run); subtitle >= 0) {
            // A negative result means the word is no subtitle option, 0 that it was taken together
            // with its value, and a positive one is the exit status.
            if (subtitle > 0)
                return subtitle;
            ++i;
        } else if (word == "--keep-audio-as-is") {
            run.keep_audio_as_is = true;
        } else if (word == "--strict") {
            run.strict = true;
        } else if (word == "-o" || word == "--output" || word == "--label" || word == "--burn") {
            if (!value)
                return missing_value("make", word);
            (word == "--label" ? label : word == "--burn" ? burn_device : run.output) = argv[++i];
            // word still views the option, although i has already moved on to its value.
            burn = burn || word == "--burn";
        } else if (word == "--chapters") {
            if (const int bad = parse_chapters("make", value, run.chapters))
                return bad;
            ++i;
        } else if (word == "--chapters-at") {
            if (const int bad = parse_chapters_at("make", value, run.chapters_at))
                return bad;
            ++i;
        } else if (word == "--replace") {
            run.replace = true;
        } else if (word == "-h" || word == "--help") {
            std::fputs(usage, stdout);
            return 0;
        } else if (word.size() > 1 && word[0] == '-') {
            std::fprintf(stderr, "velmora-cli make: unknown option '%s'\n%s", argv[i], usage);
            return 2;
        } else if (const int bad = add_file_word("make", word, join_next, run.files, run.joined, &run.programs)) {
            // The call in the condition does the work: 0 means the word was accepted, and the loop
            // simply goes on. A lone "-" is passed to it as well.
            return bad;
        }
    }
    if (const int bad = end_file_words("make", join_next))
        return bad;
    if (run.files.empty() || run.output.empty()) {
        std::fputs(usage, stderr);
        return 2;
    }
    if (const int bad = check_label("make", label))
        return bad;
    run.label = label;
    // run.burn stays unset without the option, and cmd_make chooses between making and burning by
    // that.
    if (burn)
        run.burn = burn_device;
    return std::nullopt;
}

int cmd_make(int argc, char** argv)
{
    DiscRun run;
    // The test is for the presence of a status, not its value: the 0 after --help has to end the
    // command too.
    if (const std::optional<int> status = parse_make(argc, argv, run))
        return *status;
    if (!run.burn)
        return run_disc(run);
    // The recorder and its disc are checked before anything is written; the
    // image stays when the burn fails. One bar goes over the image and the burn.
    ConsolePrompter prompter(BoxAnswer::no, BoxAnswer::cancel);
    DeviceList devices(prompter, burn_context());
    std::optional<BurnTarget> target = order_burn(devices, burn_choice(run), "max");
    if (!target)
        return 1;
    JobDisplay display(job::JobOutput::burn);
    // The disc found above is passed along with the run. A status other than 0 ends the command
    // before the recorder writes.
    if (const int made = run_disc(run, &target->disc, &display); made != 0)
        return made;
    // The order was made before the image existed, so its path is added now.
    target->order.image = run.output;
    return burn_with_progress(*target, &display);
}

} // namespace velmora::cli
