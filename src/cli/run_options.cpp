/*
 * Keeps the options that hold for the whole run in one object and takes them out of the command
 * line. One pass over the words sets the flags and hands back the others in their order, so that
 * no command has to know these options. The rest of the program reads the result through
 * run_options(). The pass must come before the first progress bar is built, since its constructor
 * takes the form from there by default.
 */
#include "cli/run_options.h"

#include <cstdio>
#include <cstring>

namespace velmora::cli {

namespace {

RunOptions g_run_options;

struct FormName {
    const char* name;
    ProgressForm form;
};
// The automatic form has no name here, so it cannot be asked for. The names also stand in the
// message of take_run_options.
constexpr FormName kForms[] = {{"bar", ProgressForm::bar},
                               {"lines", ProgressForm::lines},
                               {"json", ProgressForm::json},
                               {"none", ProgressForm::none}};

bool set_progress_form(const char* name)
{
    for (const FormName& f : kForms)
        if (std::strcmp(name, f.name) == 0) {
            g_run_options.progress = f.form;
            return true;
        }
    return false;
}

} // namespace

const RunOptions& run_options() { return g_run_options; }

// Returns 0, or 2 after a message; then words is untouched, but flags read before the mistake stay
// set.
int take_run_options(std::vector<char*>& words)
{
    std::vector<char*> kept;
    bool progress_given = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string_view word = words[i];
        if (word == "--") {
            // The "--" is kept too, because the command still needs to see where its options end.
            kept.insert(kept.end(), words.begin() + std::ptrdiff_t(i), words.end());
            break;
        }
        if (word == "-q" || word == "--quiet") {
            g_run_options.quiet = true;
        } else if (word == "-v" || word == "--verbose") {
            g_run_options.verbose = true;
        } else if (word == "--progress" || word.starts_with("--progress=")) {
            // "--progress=" is 11 characters long, so "--progress=json" leaves "json". The other
            // spelling uses up the next word, or gives null when there is none.
            const char* form = word == "--progress" ? (i + 1 < words.size() ? words[++i] : nullptr) : words[i] + 11;
            if (!form || !set_progress_form(form)) {
                std::fprintf(stderr, "velmora-cli: --progress needs bar, lines, json or none%s%s%s\n",
                             form ? ", not '" : "", form ? form : "", form ? "'" : "");
                return 2;
            }
            progress_given = true;
        } else {
            kept.push_back(words[i]);
        }
    }
    // -q silences the bar and the lines; a progress form asked for by name stays.
    if (g_run_options.quiet && !progress_given)
        g_run_options.progress = ProgressForm::none;
    words = std::move(kept);
    return 0;
}

} // namespace velmora::cli
