// The output claim on its own: what it refuses, what it removes when the run
// fails, how a folder's disc is swapped in, and one run per output.

#include "common/new_file.h"
#include "job/output_claim.h"

#include "support/files.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

namespace velmora::job {
namespace {

namespace fs = std::filesystem;

// A test's folder (root), with what the claim tests read of it.
struct Scratch : test::TempFolder {
    Scratch() : TempFolder("velmora_claim") {}
    // The base is constructed before this member is bound, so the folder's path already exists.
    const fs::path& root = path();
    std::string read(const fs::path& relative) const { return test::read_text(root / relative); }
    // Lists one level only, by bare name. The sort is needed because a directory iterator gives no
    // fixed order and the tests compare whole vectors.
    std::vector<std::string> names(const fs::path& relative = {}) const
    {
        std::vector<std::string> n;
        for (const auto& e : fs::directory_iterator(root / relative))
            n.push_back(e.path().filename().string());
        std::sort(n.begin(), n.end());
        return n;
    }
};

// A claim that succeeds is dropped again on return, uncommitted, so nothing stays held. Only
// Refused counts as an answer; another exception passes through and fails the test.
std::optional<std::string> refusal(const OutputRequest& request)
{
    try {
        OutputClaim claim(request);
        return std::nullopt;
    } catch (const Refused& r) {
        return std::string(r.what());
    }
}

TEST(OutputClaim, RefusesBeforeWritingAnything)
{
    Scratch s;
    s.write("in.ts", "input");
    s.write("budget.iso", "a spreadsheet");
    s.write("disc/BDMV/index.bdmv", "old");
    s.write("cert/CERTIFICATE/x", "old");
    fs::create_directories(s.root / "dir.iso");
    const fs::path in = s.root / "in.ts";
    // Two hard links give a second path to a file the run must not overwrite: one to the input,
    // one to a file inside the disc. Comparing path names would miss both.
    fs::create_hard_link(in, s.root / "linked.iso");
    fs::create_hard_link(s.root / "disc/BDMV/index.bdmv", s.root / "index_link.bdmv");
    // Taken after the whole setup, so a difference at the end can only come from the claims.
    const std::vector<std::string> before = s.names();

    // Several cases set replace to true and are refused all the same: it permits overwriting an
    // earlier output, but not a folder in an image's place, nor an input, nor a disc that holds
    // one.
    struct Case {
        OutputRequest request;
        // Only a part of the message, searched for with find, because the full text begins with
        // the path of the temporary folder.
        std::string text;
    } cases[] = {
        {{OutputKind::image, s.root / "dir.iso", true, {in}}, "dir.iso: is a folder"},
        {{OutputKind::image, s.root / "budget.iso", false, {in}}, std::string("budget.iso: ") + kExistsText},
        {{OutputKind::image, s.root / "in.ts", true, {in}}, "in.ts: is one of the inputs"},
        {{OutputKind::image, s.root / "linked.iso", true, {in}}, "linked.iso: is one of the inputs"},
        {{OutputKind::image, s.root / "missing" / "x.iso", false, {in}}, "x.iso: its folder does not exist"},
        {{OutputKind::folder, s.root / "in.ts", false, {}}, "in.ts: is not a folder"},
        {{OutputKind::folder, s.root / "disc", false, {in}}, std::string("disc: ") + kHoldsDiscText},
        {{OutputKind::folder, s.root / "cert", false, {in}}, std::string("cert: ") + kHoldsDiscText},
        {{OutputKind::folder, s.root / "disc", true, {s.root / "disc/BDMV/index.bdmv"}},
         "index.bdmv: lies inside the disc this run would replace"},
        // The same file by a path outside the disc.
        {{OutputKind::folder, s.root / "disc", true, {in, s.root / "index_link.bdmv"}},
         "index_link.bdmv: lies inside the disc this run would replace"},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> text = refusal(c.request);
        ASSERT_TRUE(text) << c.text;
        EXPECT_NE(text->find(c.text), std::string::npos) << *text;
    }
    EXPECT_EQ(s.names(), before);
    EXPECT_EQ(s.read("budget.iso"), "a spreadsheet");
    // A refused folder claim must not leave a staging folder inside the disc either, which the
    // listing of the root alone would not show.
    EXPECT_EQ(s.names("disc"), std::vector<std::string>{"BDMV"});
}

TEST(OutputClaim, AFailedRunRemovesWhatItMadeAndNothingElse)
{
    Scratch s;
    s.write("keep.txt", "mine");
    {
        OutputClaim image({OutputKind::image, s.root / "out.iso", false, {}});
        // tree_folder() gives a full path while write() puts the root in front of what it gets, so
        // the path is made relative first.
        s.write(image.tree_folder().lexically_relative(s.root) / "BDMV/index.bdmv", "new");
        // None of new, a and b exists yet, so the claim has to make all three and is responsible
        // for removing them.
        OutputClaim folder({OutputKind::folder, s.root / "new/a/b", false, {}});
        s.write(folder.tree_folder().lexically_relative(s.root) / "BDMV/index.bdmv", "new");
        s.write("new/a/mine.txt", "made meanwhile by the user");
    } // neither committed
    // No out.iso and no work folder is left. The folder new stays only because the user's file in
    // new/a keeps both levels from being empty.
    EXPECT_EQ(s.names(), (std::vector<std::string>{"keep.txt", "new"}));
    EXPECT_EQ(s.names("new/a"), std::vector<std::string>{"mine.txt"}) << "b was the run's, a holds a file now";
}

TEST(OutputClaim, AFolderGetsTheNewDiscWholeAndKeepsEverythingElse)
{
    Scratch s;
    s.write("disc/BDMV/STREAM/00001.m2ts", "stale title");
    s.write("disc/CERTIFICATE/old", "old");
    s.write("disc/IMG_0001.jpg", "photo");
    OutputClaim claim({OutputKind::folder, s.root / "disc", true, {}});
    // The tree is staged within the target folder itself, so commit moves it into place without
    // leaving that folder.
    const fs::path staged = claim.tree_folder();
    EXPECT_EQ(staged.parent_path(), s.root / "disc");
    s.write(staged.lexically_relative(s.root) / "BDMV/STREAM/00000.m2ts", "new title");
    // The empty file is there to create CERTIFICATE/BACKUP, so that the new disc has a CERTIFICATE
    // to put in the old one's place.
    s.write(staged.lexically_relative(s.root) / "CERTIFICATE/BACKUP/.keep", "");
    EXPECT_EQ(s.read("disc/BDMV/STREAM/00001.m2ts"), "stale title") << "nothing moves before commit";
    claim.commit();
    // Neither the staging folder nor the old disc set aside may remain under a temporary name.
    EXPECT_EQ(s.names("disc"), (std::vector<std::string>{"BDMV", "CERTIFICATE", "IMG_0001.jpg"}));
    // BDMV is swapped as a whole and not merged: a merge would have kept 00001.m2ts as a stale
    // title.
    EXPECT_EQ(s.names("disc/BDMV/STREAM"), std::vector<std::string>{"00000.m2ts"});
    EXPECT_EQ(s.read("disc/IMG_0001.jpg"), "photo");
}

TEST(OutputClaim, OneRunPerOutputAndLeftoversOfKilledRunsGo)
{
    Scratch s;
    {
        OutputClaim first({OutputKind::image, s.root / "out.iso", false, {}});
        // Asked with replace set, and still refused as busy: replace speaks for files that exist,
        // not for a run that holds the output.
        const std::optional<std::string> second = refusal({OutputKind::image, s.root / "out.iso", true, {}});
        ASSERT_TRUE(second);
        EXPECT_NE(second->find(kBusyText), std::string::npos);
        OutputClaim folder({OutputKind::folder, s.root / "d", false, {}});
        EXPECT_TRUE(refusal({OutputKind::folder, s.root / "d", false, {}}));
    }
    // What a killed run leaves: a work folder and a half image, both under
    // temporary names; a user's file that only looks similar stays.
    fs::create_directories(temporary_beside(s.root / "out.iso", "work") / "BDMV");
    // Only the file name is passed on, since write() adds the root again.
    s.write(temporary_beside(s.root / "out.iso", "partial").filename(), "half");
    s.write(".out.iso.velmora-notes.txt", "mine");
    // A folder run's temporaries lie inside its output and carry the name BDMV, so they are found
    // by a claim on d and not by the one on out.iso.
    s.write("d/.BDMV.velmora-staging-abcdef/BDMV/x", "half");
    OutputClaim image({OutputKind::image, s.root / "out.iso", false, {}});
    // The work folder and the partial image. The notes file shares the beginning
    // ".out.iso.velmora-" but is not counted, so the match has to look at more than that prefix.
    EXPECT_EQ(image.leftovers().size(), 2u);
    OutputClaim folder({OutputKind::folder, s.root / "d", false, {}});
    EXPECT_EQ(folder.leftovers().size(), 1u);
    // Checked while the claim is alive: the leftover is gone and the claim has not yet put
    // anything of its own into d.
    EXPECT_TRUE(fs::is_empty(s.root / "d"));
    EXPECT_EQ(s.read(".out.iso.velmora-notes.txt"), "mine");
}

// A bind mount shows the disc's files under other paths, as a hard link does
// (it needs root: skipped where mounting is not allowed).
TEST(OutputClaim, AnInputReachedThroughABindMountIsStillInsideTheDisc)
{
    Scratch s;
    s.write("disc/BDMV/STREAM/00000.m2ts", "the recording");
    fs::create_directories(s.root / "view");
    if (::mount((s.root / "disc/BDMV").c_str(), (s.root / "view").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
    // The answer is stored and the mount undone before anything is asserted. A failing ASSERT
    // leaves the function at once and would leave the mount in place while Scratch goes out of
    // scope.
    const std::optional<std::string> text =
        refusal({OutputKind::folder, s.root / "disc", true, {s.root / "view/STREAM/00000.m2ts"}});
    ::umount2((s.root / "view").c_str(), MNT_DETACH);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("00000.m2ts: lies inside the disc this run would replace"), std::string::npos) << *text;
    EXPECT_EQ(s.read("disc/BDMV/STREAM/00000.m2ts"), "the recording");
}

// A folder run on d and an image run on d/BDMV hold different locks, and
// both make temporaries named ".BDMV.velmora-*" in d: neither may take the
// other's for what an interrupted run left.
TEST(OutputClaim, ARunNeverRemovesTheTemporariesOfALiveOne)
{
    Scratch s;
    fs::create_directories(s.root / "d"); // the user's, so that it stays between the runs
    {
        OutputClaim folder({OutputKind::folder, s.root / "d", false, {}});
        const fs::path staged = folder.tree_folder().lexically_relative(s.root) / "BDMV/index.bdmv";
        s.write(staged, "being authored");
        // The image's path is the very name the folder run will give its disc, so the temporaries
        // of both start alike. The folder run is live here and its staged file must survive.
        OutputClaim image({OutputKind::image, s.root / "d/BDMV", false, {}});
        EXPECT_TRUE(image.leftovers().empty());
        EXPECT_EQ(s.read(staged), "being authored");
    }
    OutputClaim image({OutputKind::image, s.root / "d/BDMV", false, {}});
    // Now the roles are swapped. The partial file is declared outside the inner block so that it
    // is still open when the folder claim looks for leftovers.
    NewFile partial;
    std::error_code ec;
    ASSERT_TRUE(partial.create(s.root / "d/BDMV", ec)) << ec.message();
    {
        OutputClaim folder({OutputKind::folder, s.root / "d", false, {}});
        EXPECT_TRUE(folder.leftovers().empty());
        EXPECT_TRUE(fs::exists(partial.temporary_path()));
    }

    // A temporary of this very output that a live run holds (locked) stays;
    // the same name unlocked is a leftover.
    const TemporaryFolder held = create_temporary_folder_beside(s.root / "out.iso", "work");
    // This yields just a name. The folder is then made by hand, without the hold that the one
    // above has, and so looks like what a killed run leaves.
    const fs::path loose = temporary_beside(s.root / "out.iso", "work");
    fs::create_directories(loose);
    {
        OutputClaim other({OutputKind::image, s.root / "out.iso", false, {}});
        EXPECT_EQ(other.leftovers(), std::vector<fs::path>{loose});
    }
    EXPECT_TRUE(fs::exists(held.path));
    EXPECT_FALSE(fs::exists(loose));
}

// A --replace commit moves the old disc into ".BDMV.velmora-old-X" and the
// complete new one out of ".BDMV.velmora-ready-X". Wherever a kill stops it,
// the next run on the folder ends up with one whole disc and says what it did.
TEST(OutputClaim, TheNextRunFinishesACommitThatWasKilled)
{
    // The names tell how far the killed run got. A staging tree may be incomplete and is dropped;
    // a ready tree is complete and gets moved in. With no ready tree, the old disc is put back if
    // d has no BDMV, and otherwise removed.
    struct Case {
        const char* when;
        // A trailing slash makes an empty folder. Any other entry becomes a folder holding a file
        // named "file", whose content is the last part of the path: "BDMV/old" becomes
        // d/BDMV/old/file with the text "old".
        std::vector<std::string> files; // relative to d; X is the run's suffix
        // Without it the claim still finishes the earlier commit and only then refuses, because
        // the folder now holds a disc.
        bool replace;                   // of the next run
        std::string disc;               // whose BDMV and CERTIFICATE d then holds
        const char* said;               // in the claim's recovered() lines, or "" for none
    } cases[] = {
        {"before the tree was ready",
         {"BDMV/old", "CERTIFICATE/old", ".BDMV.velmora-staging-X/BDMV/new", ".BDMV.velmora-old-X/"},
         true,
         "old",
         ""},
        {"when the tree was ready",
         {"BDMV/old", "CERTIFICATE/old", ".BDMV.velmora-ready-X/BDMV/new", ".BDMV.velmora-ready-X/CERTIFICATE/new",
          ".BDMV.velmora-old-X/"},
         true,
         "new",
         "finished the commit"},
        {"between the two renames",
         {".BDMV.velmora-old-X/BDMV/old", ".BDMV.velmora-old-X/CERTIFICATE/old", ".BDMV.velmora-ready-X/BDMV/new",
          ".BDMV.velmora-ready-X/CERTIFICATE/new"},
         true,
         "new",
         "finished the commit"},
        {"halfway through moving the old disc aside",
         {"CERTIFICATE/old", ".BDMV.velmora-old-X/BDMV/old", ".BDMV.velmora-ready-X/BDMV/new",
          ".BDMV.velmora-ready-X/CERTIFICATE/new"},
         true,
         "new",
         "finished the commit"},
        {"halfway through moving the new disc in",
         {"BDMV/new", ".BDMV.velmora-old-X/BDMV/old", ".BDMV.velmora-old-X/CERTIFICATE/old",
          ".BDMV.velmora-ready-X/CERTIFICATE/new"},
         true,
         "new",
         "finished the commit"},
        {"before the old disc was removed",
         {"BDMV/new", "CERTIFICATE/new", ".BDMV.velmora-old-X/BDMV/old", ".BDMV.velmora-old-X/CERTIFICATE/old"},
         true,
         "new",
         ""},
        {"with nothing to replace",
         {".BDMV.velmora-ready-X/BDMV/new", ".BDMV.velmora-ready-X/CERTIFICATE/new"},
         true,
         "new",
         "finished the commit"},
        {"and a next run without --replace",
         {".BDMV.velmora-old-X/BDMV/old", ".BDMV.velmora-old-X/CERTIFICATE/old", ".BDMV.velmora-ready-X/BDMV/new",
          ".BDMV.velmora-ready-X/CERTIFICATE/new"},
         false,
         "new",
         "finished the commit"},
        {"after the new disc was taken away",
         {".BDMV.velmora-old-X/BDMV/old", ".BDMV.velmora-old-X/CERTIFICATE/old"},
         true,
         "old",
         "put back the disc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        Scratch s;
        for (std::string f : c.files) {
            // Puts a six-character suffix in place of X, so ".BDMV.velmora-old-X/BDMV/old" becomes
            // ".BDMV.velmora-old-abc123/BDMV/old".
            if (const auto x = f.find("-X"); x != std::string::npos)
                f.replace(x, 2, "-abc123");
            if (f.back() == '/')
                fs::create_directories(s.root / "d" / f);
            else
                s.write(fs::path("d") / f / "file", f.substr(f.rfind('/') + 1));
        }
        // Copied out of the claim, which ends with the try block. The checks below therefore see
        // the folder after an uncommitted claim has gone, and the recovered disc must outlast
        // that.
        std::vector<std::string> said;
        try {
            OutputClaim claim({OutputKind::folder, s.root / "d", c.replace, {}});
            said = claim.recovered();
        } catch (const Refused& r) {
            // A refusal is right only for the case without replace.
            EXPECT_FALSE(c.replace) << r.what();
            EXPECT_NE(std::string(r.what()).find(kHoldsDiscText), std::string::npos) << r.what();
        }
        EXPECT_EQ(s.names("d"), (std::vector<std::string>{"BDMV", "CERTIFICATE"}));
        // Folder name and content must both be those of the expected disc, in BDMV and CERTIFICATE
        // alike: a mix of old and new would fail one of the two.
        EXPECT_EQ(s.read("d/BDMV/" + c.disc + "/file"), c.disc);
        EXPECT_EQ(s.read("d/CERTIFICATE/" + c.disc + "/file"), c.disc);
        if (*c.said && c.replace) {
            ASSERT_EQ(said.size(), 1u);
            EXPECT_NE(said[0].find(c.said), std::string::npos) << said[0];
        } else if (c.replace) {
            EXPECT_TRUE(said.empty());
        }
    }

    // A complete disc that another is now in the way of is kept, and said so.
    Scratch s;
    // The second case above also has a BDMV beside a ready tree, but with an old folder that shows
    // a replacement was under way. Here there is none, so this BDMV is not known to be the disc
    // that was to be replaced.
    s.write("d/BDMV/theirs", "made since");
    s.write("d/.BDMV.velmora-ready-abc123/BDMV/new", "new");
    OutputClaim claim({OutputKind::folder, s.root / "d", true, {}});
    ASSERT_EQ(claim.recovered().size(), 1u);
    EXPECT_NE(claim.recovered()[0].find("kept, a complete disc"), std::string::npos) << claim.recovered()[0];
    // Replace is set, and yet making the claim gives up neither of the two discs.
    EXPECT_EQ(s.read("d/.BDMV.velmora-ready-abc123/BDMV/new"), "new");
    EXPECT_EQ(s.read("d/BDMV/theirs"), "made since");
}

TEST(NewFile, TakesItsNameOnlyWhenCommittedAndNeverWritesThroughALink)
{
    Scratch s;
    s.write("target.txt", "outside");
    fs::create_symlink(s.root / "target.txt", s.root / "link.bin");
    std::error_code ec;
    {
        NewFile f;
        ASSERT_TRUE(f.create(s.root / "a.bin", ec));
        std::fputs("data", f.stream());
        EXPECT_FALSE(fs::exists(s.root / "a.bin"));
    }
    // The unfinished file was written under a temporary name, which goes when the object does.
    EXPECT_EQ(s.names(), (std::vector<std::string>{"link.bin", "target.txt"})) << "dropped: nothing left";
    NewFile f;
    // Creating succeeds although the name is taken; the conflict is only settled at commit.
    ASSERT_TRUE(f.create(s.root / "link.bin", ec));
    std::fputs("new", f.stream());
    // The link counts as an existing name, so this commit fails and the link's target stays as it
    // was.
    EXPECT_FALSE(f.commit(ec, NewFile::Replace::no));
    EXPECT_EQ(s.read("target.txt"), "outside");
    // The first object is still alive, so two pending files for the same name exist side by side.
    NewFile g;
    ASSERT_TRUE(g.create(s.root / "link.bin", ec));
    std::fputs("new", g.stream());
    ASSERT_TRUE(g.commit(ec));
    // is_symlink looks at the entry itself. Together with the two reads below it shows that the
    // name now holds a file of its own and that nothing was written to the target.
    EXPECT_FALSE(fs::is_symlink(s.root / "link.bin")) << "the link itself is replaced";
    EXPECT_EQ(s.read("link.bin"), "new");
    EXPECT_EQ(s.read("target.txt"), "outside");
}

} // namespace
} // namespace velmora::job
