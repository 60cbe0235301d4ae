/*
 * Guards an output path from the first check to the final rename. The constructor checks the
 * request, takes the lock and only then clears leftovers; tree_folder() hands out a temporary
 * folder to author into, and commit() moves a folder output's trees into place. Until committed_
 * is set, destruction undoes the claim through roll_back(), which relies on tree_folder_ and
 * created_folders_ to know what this run made.
 */
#include "job/output_claim.h"

#include "common/new_file.h"
#include "common/path_within.h"

#include <algorithm>

namespace velmora::job {

namespace fs = std::filesystem;

namespace {

// The two trees of a disc folder.
constexpr const char* kDiscTrees[] = {"BDMV", "CERTIFICATE"};
// Temporaries of a folder output sit beside its BDMV.
constexpr char kTreeAnchor[] = "BDMV";

// Looks at the name itself, so a dangling symbolic link counts as present where fs::exists on the
// path would report nothing there.
bool exists_no_follow(const fs::path& p)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// Compares the files, not the spelling, so a link to an input is recognised too. An error, such as
// an output that does not exist yet, counts as different.
bool same_file(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

fs::path canonical_or_self(const fs::path& p)
{
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : c;
}

[[noreturn]] void refuse_lock(const fs::path& path, const std::error_code& ec)
{
    if (platform::is_held_elsewhere(ec))
        throw Refused(path, kBusyText);
    throw Refused(path, "cannot be locked (" + ec.message() + ")");
}

} // namespace

OutputClaim::OutputClaim(OutputRequest request) : request_(std::move(request))
{
    if (request_.path.empty())
        throw Refused(request_.path, "no output given");
    try {
        if (request_.kind == OutputKind::image)
            claim_image();
        else
            claim_folder();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so folders already
        // created must be removed here.
        roll_back();
        throw;
    }
}

OutputClaim::~OutputClaim()
{
    if (!committed_)
        roll_back();
}

void OutputClaim::claim_image()
{
    const fs::path& image = request_.path;
    std::error_code ec;
    const fs::file_status status = fs::status(image, ec);
    if (fs::is_directory(status))
        throw Refused(image, "is a folder");
    for (const fs::path& input : request_.inputs)
        if (same_file(image, input))
            throw Refused(image, "is one of the inputs");
    if (exists_no_follow(image)) {
        if (!request_.replace)
            throw Refused(image, kExistsText, true);
        // This status follows links: a dangling link is not held to be an irregular file and
        // passes when replacing was asked for.
        if (fs::exists(status) && !fs::is_regular_file(status))
            throw Refused(image, "is not a regular file");
    }
    // A bare name such as "disc.iso" has no parent path and means the current folder.
    const fs::path folder = image.has_parent_path() ? image.parent_path() : fs::path(".");
    if (!fs::is_directory(folder, ec))
        throw Refused(image, "its folder does not exist");
    if (!lock_.lock_file(folder / ("." + image.filename().string() + kTemporaryMarker + "lock"), ec))
        refuse_lock(image, ec);
    remove_leftovers(folder, image.filename().string());
}

void OutputClaim::claim_folder()
{
    const fs::path& folder = request_.path;
    std::error_code ec;
    if (exists_no_follow(folder) && !fs::is_directory(folder, ec))
        throw Refused(folder, "is not a folder");
    const bool holds_disc = std::any_of(std::begin(kDiscTrees), std::end(kDiscTrees),
                                        [&](const char* tree) { return exists_no_follow(folder / tree); });
    if (holds_disc) {
        if (!request_.replace)
            throw Refused(folder, kHoldsDiscText, true);
        for (const char* tree : kDiscTrees) {
            // Both sides are resolved before comparing, so that a symbolic link or ".." cannot
            // hide an input lying inside the old disc.
            const fs::path disc_tree = canonical_or_self(folder / tree);
            for (const fs::path& input : request_.inputs)
                if (is_within(canonical_or_self(input), disc_tree))
                    throw Refused(input, "lies inside the disc this run would replace");
        }
    }
    if (!fs::exists(folder, ec)) {
        // The missing levels, outermost first, so that each is known as ours.
        std::vector<fs::path> missing;
        // With only "out" present, "out/a/b" collects b, then a; the reverse walk below creates a
        // before b. The root is its own parent, hence the extra break.
        for (fs::path p = folder; !p.empty() && !exists_no_follow(p); p = p.parent_path()) {
            missing.push_back(p);
            if (p == p.parent_path())
                break;
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            // False without an error means the folder already exists. It is not recorded, so a
            // roll back leaves it alone.
            if (!fs::create_directory(*it, ec)) {
                if (ec)
                    throw Refused(folder, "cannot be created (" + ec.message() + ")");
                continue; // made by someone else meanwhile
            }
            created_folders_.push_back(*it);
        }
    }
    // Taken after the folder is sure to exist, and before leftovers are touched, since those of a
    // running job must stay.
    if (!lock_.lock_folder(folder, ec))
        refuse_lock(folder, ec);
    remove_leftovers(folder, kTreeAnchor);
}

void OutputClaim::remove_leftovers(const fs::path& folder, const std::string& output_name)
{
    std::error_code ec;
    std::vector<fs::path> found;
    // Paths are gathered first and removed afterwards, so the folder does not change under the
    // iterator.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (is_temporary_of(it->path().filename().string(), output_name))
            found.push_back(it->path());
    std::sort(found.begin(), found.end());
    // Whoever wrote them would hold the lock this run holds now.
    for (const fs::path& p : found) {
        // A leftover that cannot be removed does not stop the claim; it is just not listed.
        std::error_code removed;
        fs::remove_all(p, removed);
        if (!removed)
            leftovers_.push_back(p);
    }
}

// The temporary folder sits beside the final name, for a folder output inside the output folder
// itself, so commit() can rename the trees instead of copying them.
const fs::path& OutputClaim::tree_folder()
{
    if (tree_folder_.empty()) {
        tree_folder_ = request_.kind == OutputKind::image
                           ? create_temporary_folder_beside(request_.path, "work")
                           : create_temporary_folder_beside(request_.path / kTreeAnchor, "staging");
        // Folders of the tree get the usual permissions; only the wrapper is private.
    }
    return tree_folder_;
}

void OutputClaim::commit()
{
    if (committed_)
        return;
    if (request_.kind == OutputKind::folder) {
        const fs::path& folder = request_.path;
        const fs::path staged = tree_folder();
        std::error_code ec;
        fs::path old;
        if (request_.replace) {
            for (const char* tree : kDiscTrees) {
                if (!exists_no_follow(folder / tree))
                    continue;
                // The holding folder is made only once there is an old tree to move; an empty path
                // later means nothing was set aside.
                if (old.empty())
                    old = create_temporary_folder_beside(folder / kTreeAnchor, "old");
                fs::rename(folder / tree, old / tree, ec);
                if (ec)
                    throw Error((folder / tree).string() + ": cannot be replaced (" + ec.message() + ")");
            }
        }
        for (const char* tree : kDiscTrees) {
            if (!exists_no_follow(staged / tree))
                continue;
            // Refuses to overwrite, so a tree that someone else put under the name meanwhile
            // causes an error instead of being lost.
            if (!platform::rename_no_replace(staged / tree, folder / tree, ec)) {
                // Put the old disc back where it was.
                for (const char* t : kDiscTrees) {
                    std::error_code ignored;
                    if (!old.empty() && exists_no_follow(old / t) && !exists_no_follow(folder / t))
                        fs::rename(old / t, folder / t, ignored);
                }
                throw Error((folder / tree).string() + ": cannot be created (" + ec.message() + ")");
            }
        }
        // The old disc is deleted only after the new trees have their names. An error here is
        // ignored because the result is already complete.
        if (!old.empty())
            fs::remove_all(old, ec);
    }
    std::error_code ec;
    if (!tree_folder_.empty())
        fs::remove_all(tree_folder_, ec);
    tree_folder_.clear();
    // From here the destructor no longer rolls back, so the folders created for the output stay.
    committed_ = true;
    lock_.release();
}

void OutputClaim::roll_back() noexcept
{
    std::error_code ec;
    // The work is deleted while the lock is still held, so no other run can claim the output in
    // the middle of it.
    if (!tree_folder_.empty())
        fs::remove_all(tree_folder_, ec);
    tree_folder_.clear();
    lock_.release();
    // Innermost first; a folder that holds anything now stays.
    for (auto it = created_folders_.rbegin(); it != created_folders_.rend(); ++it)
        fs::remove(*it, ec);
    created_folders_.clear();
}

} // namespace velmora::job
