// velmora-cli check FOLDER|IMAGE [--json]

#include "check/disc_check.h"
#include "cli/commands.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora::cli {

namespace {

// Runs the disc check on one folder or image and prints the report to stdout as text or JSON. The
// words are parsed first, then the path is tested for existence, and only then is check_disc
// called. Status 2 means wrong use, 1 a missing path or a check that found failures, and 0 a disc
// that passed.
constexpr const char* kUsage = "usage: velmora-cli check FOLDER|IMAGE [--json]\n";

} // namespace

int cmd_check(int argc, char** argv)
{
    std::string target;
    bool json = false;
    bool files_only = false; // after "--"
    for (int i = 0; i < argc; ++i) {
        const std::string_view word = argv[i];
        // After the first "--" the words are paths, so a folder called "--json" can be checked; a
        // second "--" is itself taken as the path.
        if (word == "--" && !files_only) {
            files_only = true;
        } else if (files_only && target.empty()) {
            target = word;
        } else if (files_only) {
            std::fputs(kUsage, stderr);
            return 2;
        } else if (word == "--json") {
            json = true;
        } else if (word == "-h" || word == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (word.size() > 1 && word[0] == '-') {
            std::fprintf(stderr, "velmora-cli check: unknown option '%s'\n", argv[i]);
            std::fputs(kUsage, stderr);
            return 2;
        } else if (target.empty()) {
            // A lone "-" lands here too, because the option test above asks for more than one
            // character.
            target = word;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (target.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::error_code ec;
    // This overload does not throw: a path that cannot be examined gives false and is reported as
    // missing.
    if (!std::filesystem::exists(target, ec)) {
        std::fprintf(stderr, "velmora-cli: %s: no such file or folder\n", target.c_str());
        if (json) {
            // A front end reads the failure where it reads every other.
            check::DiscCheck missing;
            missing.path = target;
            missing.failures.push_back("no such file or folder");
            std::fputs(check::report_json(missing).c_str(), stdout);
        }
        return 1;
    }
    const check::DiscCheck result = check::check_disc(target);
    const std::string report = json ? check::report_json(result) : check::report_text(result);
    std::fputs(report.c_str(), stdout);
    return result.ok() ? 0 : 1;
}

} // namespace velmora::cli
