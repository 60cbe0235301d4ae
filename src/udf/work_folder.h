#pragma once
// What a job run needs around the image: the volume label as the job window
// keeps it, the work folder derived from the image path, and the removal of
// that folder afterwards, which takes away only what the run wrote.

#include <filesystem>
#include <set>
#include <string>

namespace velmora::udf {

inline constexpr char kDefaultLabel[] = "BDVideo";

// The first 32 characters (UTF-8 characters, not bytes) of a label.
std::string cut_label(const std::string& label);

// The folder the BDMV tree is authored into for an image path: the path
// without a final extension of up to three characters after its last ".",
// ending with "/". "out/disc.iso" gives "out/disc/", "out/film.m2ts" gives
// "out/film.m2ts/". A dot that starts the name or sits in a folder name is
// not an extension.
std::string derive_work_folder(const std::string& image_path);

// Everything that exists at and below a folder before a run (empty when the
// folder does not exist yet).
class TreeSnapshot {
public:
    static TreeSnapshot take(const std::filesystem::path& folder);
    bool contains(const std::filesystem::path& p) const { return paths_.count(p.lexically_normal()) != 0; }

private:
    std::set<std::filesystem::path> paths_;
};

// Removes the files and folders below folder that are not in before, then the
// folder itself when it was not in before and is empty. Failures to remove
// single entries are skipped; symbolic links are removed, never followed.
// True when the folder itself is gone.
bool delete_tree(const std::filesystem::path& folder, const TreeSnapshot& before);

} // namespace velmora::udf
