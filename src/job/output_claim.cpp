#include "job/output_claim.h"

#include "common/new_file.h"

#include <algorithm>
#include <map>
#include <set>

namespace velmora::job {

namespace fs = std::filesystem;

namespace {

// The two trees of a disc folder.
constexpr const char* kDiscTrees[] = {"BDMV", "CERTIFICATE"};
// Temporaries of a folder output sit beside its BDMV.
constexpr char kTreeAnchor[] = "BDMV";

// The kinds of temporary each output makes beside its name. Disjoint, so
// that an image named BDMV inside a folder output never takes the folder
// run's temporaries for its own, nor the other way round.
constexpr char kWork[] = "work";       // image: a tree authored before it is packed
constexpr char kPartial[] = "partial"; // image: the image file being written
constexpr char kStaging[] = "staging"; // folder: the tree being authored
constexpr char kReady[] = "ready";     // folder: the tree, complete, being moved in
constexpr char kOld[] = "old";         // folder: the disc it replaces, moved aside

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

[[noreturn]] void refuse_lock(const fs::path& path, const std::error_code& ec)
{
    if (platform::is_held_elsewhere(ec))
        throw Refused(path, kBusyText);
    throw Refused(path, "cannot be locked (" + ec.message() + ")");
}

bool holds_any_tree(const fs::path& folder)
{
    return std::any_of(std::begin(kDiscTrees), std::end(kDiscTrees),
                       [&](const char* tree) { return exists_no_follow(folder / tree); });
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
    } catch (Refused& refused) {
        refused.leftovers = leftovers_;
        refused.recovered = recovered_;
        roll_back();
        throw;
    } catch (...) {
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
        if (fs::exists(status) && !fs::is_regular_file(status))
            throw Refused(image, "is not a regular file");
    }
    const fs::path folder = image.has_parent_path() ? image.parent_path() : fs::path(".");
    if (!fs::is_directory(folder, ec))
        throw Refused(image, "its folder does not exist");
    // '.' as a char: "." + a temporary string makes GCC 12 warn falsely (-Wrestrict).
    if (!lock_.lock_file(folder / ('.' + image.filename().string() + kTemporaryMarker + "lock"), ec))
        refuse_lock(image, ec);
    take_leftovers(folder, image.filename().string());
}

void OutputClaim::claim_folder()
{
    const fs::path& folder = request_.path;
    std::error_code ec;
    if (exists_no_follow(folder) && !fs::is_directory(folder, ec))
        throw Refused(folder, "is not a folder");
    if (!fs::exists(folder, ec)) {
        // The missing levels, outermost first, so that each is known as ours.
        std::vector<fs::path> missing;
        for (fs::path p = folder; !p.empty() && !exists_no_follow(p); p = p.parent_path()) {
            missing.push_back(p);
            if (p == p.parent_path())
                break;
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (!fs::create_directory(*it, ec)) {
                if (ec)
                    throw Refused(folder, "cannot be created (" + ec.message() + ")");
                continue; // made by someone else meanwhile
            }
            created_folders_.push_back(*it);
        }
    }
    if (!lock_.lock_folder(folder, ec))
        refuse_lock(folder, ec);
    // An interrupted commit is finished first: what the folder holds then is
    // what this run would replace.
    take_leftovers(folder, kTreeAnchor);
    if (holds_any_tree(folder)) {
        if (!request_.replace)
            throw Refused(folder, kHoldsDiscText, true);
        refuse_inputs_inside_disc();
    }
}

void OutputClaim::refuse_inputs_inside_disc() const
{
    // By device and inode: a hard link or a bind mount reaches the disc's
    // files by paths outside it.
    std::set<platform::FileId> disc;
    for (const char* tree : kDiscTrees) {
        const fs::path root = request_.path / tree;
        platform::FileId id;
        if (!platform::file_id(root, false, id))
            continue;
        disc.insert(id);
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec))
            if (platform::file_id(it->path(), false, id))
                disc.insert(id);
    }
    for (const fs::path& input : request_.inputs) {
        platform::FileId id;
        if (platform::file_id(input, true, id) && disc.count(id))
            throw Refused(input, "lies inside the disc this run would replace");
    }
}

void OutputClaim::take_leftovers(const fs::path& folder, const std::string& output_name)
{
    const bool image = request_.kind == OutputKind::image;
    struct Found {
        fs::path path;
        TemporaryName name;
    };
    std::vector<Found> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        Found f{it->path(), {}};
        if (!parse_temporary_of(f.path.filename().string(), output_name, f.name))
            continue;
        const bool ours = image ? (f.name.kind == kWork || f.name.kind == kPartial)
                                : (f.name.kind == kStaging || f.name.kind == kReady || f.name.kind == kOld);
        if (ours)
            found.push_back(std::move(f));
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.path < b.path; });
    // A temporary that a live run holds is that run's; one whose lock can be
    // taken is a leftover, and stays locked while it is dealt with.
    std::vector<platform::Lock> held;
    std::map<std::string, std::pair<fs::path, fs::path>> commits; // by suffix: ready and old trees
    for (const Found& f : found) {
        platform::Lock lock;
        std::error_code locked;
        if (!lock.lock_existing(f.path, locked))
            continue;
        held.push_back(std::move(lock));
        if (f.name.kind == kReady) {
            commits[f.name.suffix].first = f.path;
        } else if (f.name.kind == kOld) {
            commits[f.name.suffix].second = f.path;
        } else {
            std::error_code removed;
            fs::remove_all(f.path, removed);
            if (!removed)
                leftovers_.push_back(f.path);
        }
    }
    for (const auto& [suffix, trees] : commits)
        finish_interrupted_commit(trees.first, trees.second);
}

void OutputClaim::finish_interrupted_commit(const fs::path& ready, const fs::path& old)
{
    const fs::path& folder = request_.path;
    std::error_code ec;
    if (ready.empty()) {
        // The new trees are all in place (the ready folder goes before the
        // old one): the old disc was replaced, unless someone took the new
        // one away since.
        if (exists_no_follow(folder / kTreeAnchor)) {
            fs::remove_all(old, ec);
            if (!ec)
                leftovers_.push_back(old);
            return;
        }
        bool all_back = true;
        std::string put_back;
        for (const char* tree : kDiscTrees) {
            if (!exists_no_follow(old / tree))
                continue;
            if (platform::rename_no_replace(old / tree, folder / tree, ec))
                put_back += std::string(put_back.empty() ? "" : " and ") + tree;
            else
                all_back = false;
        }
        if (!put_back.empty())
            recovered_.push_back(folder.string() +
                                 ": put back the disc an interrupted run had moved aside to replace it (" + put_back +
                                 ")");
        if (all_back)
            fs::remove_all(old, ec);
        else
            recovered_.push_back(old.string() + ": kept, a disc an interrupted run had moved aside (" +
                                 folder.string() + " holds another)");
        return;
    }
    // The ready tree is complete: the commit goes on where it stopped. A
    // tree of the folder that the ready one replaces is the old disc's, still
    // to be moved aside; where it cannot be (no old folder was made, so none
    // was there when the run committed, or the old folder has one already)
    // another disc was put in its way since, and both stay.
    for (const char* tree : kDiscTrees)
        if (exists_no_follow(ready / tree) && exists_no_follow(folder / tree) &&
            (old.empty() || exists_no_follow(old / tree))) {
            recovered_.push_back(ready.string() + ": kept, a complete disc an interrupted run left (" +
                                 (folder / tree).string() + " is in its way)");
            return;
        }
    const auto keep = [&](const fs::path& tree) {
        recovered_.push_back(ready.string() + ": kept, a complete disc an interrupted run left (" + tree.string() +
                             " cannot be moved: " + ec.message() + ")");
    };
    for (const char* tree : kDiscTrees)
        if (exists_no_follow(ready / tree) && exists_no_follow(folder / tree))
            if (!platform::rename_no_replace(folder / tree, old / tree, ec))
                return keep(folder / tree);
    for (const char* tree : kDiscTrees)
        if (exists_no_follow(ready / tree))
            if (!platform::rename_no_replace(ready / tree, folder / tree, ec))
                return keep(ready / tree);
    fs::remove_all(ready, ec);
    if (!old.empty())
        fs::remove_all(old, ec);
    recovered_.push_back(folder.string() + ": finished the commit of the disc an interrupted run had completed" +
                         (old.empty() ? "" : " (the disc it replaced is removed)"));
}

const fs::path& OutputClaim::tree_folder()
{
    if (tree_.empty()) {
        tree_ = request_.kind == OutputKind::image
                    ? create_temporary_folder_beside(request_.path, kWork)
                    : create_temporary_folder_beside(request_.path / kTreeAnchor, kStaging);
        // Folders of the tree get the usual permissions; only the wrapper is private.
    }
    return tree_.path;
}

void OutputClaim::commit()
{
    if (committed_)
        return;
    if (request_.kind == OutputKind::folder) {
        const fs::path& folder = request_.path;
        tree_folder();
        std::error_code ec;
        // The old disc's folder exists before the tree is ready: a ready tree
        // without one replaces nothing.
        TemporaryFolder old;
        if (request_.replace && holds_any_tree(folder))
            old = create_temporary_folder_beside(folder / kTreeAnchor, kOld, tree_.suffix);
        const fs::path ready = temporary_beside(folder / kTreeAnchor, kReady, tree_.suffix);
        if (!platform::rename_no_replace(tree_.path, ready, ec)) {
            if (!old.empty())
                fs::remove_all(old.path, ec);
            throw FileError(folder.string(), "cannot finish the disc (" + ec.message() + ")");
        }
        tree_.path = ready; // the lock goes with the folder
        std::vector<const char*> moved_aside, placed;
        const auto undo = [&] {
            bool whole = true;
            std::error_code ignored;
            for (const char* t : placed)
                whole = platform::rename_no_replace(folder / t, ready / t, ignored) && whole;
            for (const char* t : moved_aside)
                whole = platform::rename_no_replace(old.path / t, folder / t, ignored) && whole;
            if (!whole)
                keep_trees_ = true; // the next run sorts out what is where
            else if (!old.empty())
                fs::remove_all(old.path, ignored);
        };
        for (const char* tree : kDiscTrees) {
            if (old.empty() || !exists_no_follow(folder / tree))
                continue;
            if (!platform::rename_no_replace(folder / tree, old.path / tree, ec)) {
                undo();
                throw FileError((folder / tree).string(), "cannot be replaced (" + ec.message() + ")");
            }
            moved_aside.push_back(tree);
        }
        for (const char* tree : kDiscTrees) {
            if (!exists_no_follow(ready / tree))
                continue;
            if (!platform::rename_no_replace(ready / tree, folder / tree, ec)) {
                undo();
                throw FileError((folder / tree).string(), "cannot be created (" + ec.message() + ")");
            }
            placed.push_back(tree);
        }
        // The ready folder goes first: an old folder without it means the
        // new disc is in place.
        fs::remove_all(ready, ec);
        if (!old.empty())
            fs::remove_all(old.path, ec);
        tree_ = {};
    }
    std::error_code ec;
    if (!tree_.empty())
        fs::remove_all(tree_.path, ec);
    tree_ = {};
    committed_ = true;
    lock_.release();
}

void OutputClaim::roll_back() noexcept
{
    std::error_code ec;
    if (!tree_.empty() && !keep_trees_)
        fs::remove_all(tree_.path, ec);
    tree_ = {};
    lock_.release();
    // Innermost first; a folder that holds anything now stays.
    for (auto it = created_folders_.rbegin(); it != created_folders_.rend(); ++it)
        fs::remove(*it, ec);
    created_folders_.clear();
}

} // namespace velmora::job
