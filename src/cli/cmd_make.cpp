// velmora-cli make FILE... -o IMAGE.iso [--label TEXT] [--chapters MINUTES]
//
// Authors the files into the work folder derived from the image path, packs
// it into the image and removes from the work folder what this run wrote.

#include "cli/commands.h"
#include "udf/udf_image.h"
#include "udf/work_folder.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::cli {

int cmd_make(int argc, char** argv)
{
    constexpr const char* usage = "usage: velmora-cli make FILE... -o IMAGE.iso [--label TEXT] [--chapters MINUTES]\n"
                                  "                        [--program N] [--keep-audio-as-is]\n";
    std::vector<std::string> files;
    std::string image, label = udf::kDefaultLabel, chapters;
    std::vector<std::string> passed; // options that go to author as they are
    for (int i = 0; i < argc; ++i) {
        const std::string_view word = argv[i];
        std::string* value = word == "-o" || word == "--output" ? &image
                             : word == "--label"                ? &label
                             : word == "--chapters"             ? &chapters
                                                                : nullptr;
        if (word == "--program" && i + 1 < argc) {
            passed.insert(passed.end(), {argv[i], argv[i + 1]});
            ++i;
        } else if (word == "--keep-audio-as-is") {
            passed.emplace_back(word);
        } else if (value) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "velmora-cli make: %s needs a value\n%s", argv[i], usage);
                return 2;
            }
            *value = argv[++i];
        } else if (word.size() > 1 && word[0] == '-') {
            std::fprintf(stderr, "velmora-cli make: unknown option '%s'\n%s", argv[i], usage);
            return 2;
        } else {
            files.emplace_back(word);
        }
    }
    if (files.empty() || image.empty()) {
        std::fputs(usage, stderr);
        return 2;
    }
    const std::string work = udf::derive_work_folder(image);
    // Without a short extension the work folder would take the image's own name.
    if (work == image + "/") {
        std::fprintf(stderr, "velmora-cli make: %s: the image name needs an extension such as .iso\n", image.c_str());
        return 2;
    }

    const udf::TreeSnapshot before = udf::TreeSnapshot::take(work);
    std::vector<std::string> words = files;
    words.insert(words.end(), {"-o", work});
    if (!chapters.empty())
        words.insert(words.end(), {"--chapters", chapters});
    words.insert(words.end(), passed.begin(), passed.end());
    std::vector<char*> author_argv;
    for (std::string& w : words)
        author_argv.push_back(w.data());
    // The work folder is scratch space: what this run wrote there goes,
    // whether the run succeeds or not; what was there before stays.
    const int authored = cmd_author(static_cast<int>(author_argv.size()), author_argv.data());
    if (authored != 0) {
        udf::delete_tree(work, before);
        return authored;
    }
    const int imaged = build_image_with_progress(work, label, image, "make");
    udf::delete_tree(work, before);
    if (imaged != 0)
        return 1;
    std::printf("Completed! %s\n", image.c_str());
    return 0;
}

} // namespace velmora::cli
