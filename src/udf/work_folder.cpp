#include "udf/work_folder.h"

#include <system_error>
#include <vector>

namespace velmora::udf {

namespace fs = std::filesystem;

std::string cut_label(const std::string& label)
{
    std::size_t at = 0;
    for (int characters = 0; at < label.size() && characters < 32; ++characters) {
        ++at;
        while (at < label.size() && (static_cast<unsigned char>(label[at]) & 0xC0) == 0x80)
            ++at; // continuation bytes belong to the same character
    }
    return label.substr(0, at);
}

std::string derive_work_folder(const std::string& image_path)
{
    // Only a dot in the file name counts, and only an extension of up to
    // three characters after it is cut off; a short path without one must
    // not become "/".
    const std::size_t slash = image_path.rfind('/');
    const std::size_t dot = image_path.rfind('.');
    const bool in_name = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    std::string stem = in_name ? image_path.substr(0, dot) : image_path;
    if (stem.size() + 4 < image_path.size())
        stem = image_path;
    if (stem.empty() || stem.back() != '/')
        stem += '/';
    return stem;
}

TreeSnapshot TreeSnapshot::take(const fs::path& folder)
{
    TreeSnapshot snapshot;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(folder, ec)))
        return snapshot;
    snapshot.paths_.insert(folder.lexically_normal());
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        snapshot.paths_.insert(it->path().lexically_normal());
    return snapshot;
}

namespace {

void remove_new_entries(const fs::path& folder, const TreeSnapshot& before)
{
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    for (const fs::directory_entry& entry : entries) {
        const bool is_folder = entry.is_directory(ec) && !entry.is_symlink(ec);
        if (is_folder)
            remove_new_entries(entry.path(), before);
        if (before.contains(entry.path()))
            continue;
        // A folder that still holds earlier entries stays; remove() refuses it.
        fs::remove(entry.path(), ec);
    }
}

} // namespace

bool delete_tree(const fs::path& folder, const TreeSnapshot& before)
{
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec)))
        return false;
    remove_new_entries(folder, before);
    if (!before.contains(folder))
        fs::remove(folder, ec);
    return !fs::exists(fs::symlink_status(folder, ec));
}

} // namespace velmora::udf
