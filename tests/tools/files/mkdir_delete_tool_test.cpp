// mkdir and delete: folders made top-down relative to held folders, one file
// or empty folder removed relative to its held folder, never a root, a store
// or anything outside the roots.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/tools/files/write_tree_fixture.h"
#include "tools/files/delete_tool.h"
#include "tools/files/mkdir_tool.h"

namespace {

using cvtest::Exists;
using cvtest::ReadFile;
using cvtest::WriteFile;
using Stage = NativeFileChangeGuard::CommitStage;

// lstat does not follow a link at the end of the path, so a link to a folder does not count as a
// folder here.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Gives these tests a suite name of their own; the temporary tree, the context and the Link helper
// come from the base fixture.
class MkdirTool : public cvtest::WriteTreeTest {};

TEST_F(MkdirTool, CreatesMissingFoldersTopDownAndCountsThem) {
    // The cases build on each other and must keep their order. The first makes a and b on the way
    // to c, which counts as 2; the second finds a and makes only x; the third finds both parents,
    // so no count is printed. The requested folder itself is never part of the count.
    const struct {
        const char* path;
        const char* output;
    } cases[] = {
        {"a/b/c", " (including 2 intermediate directories)"},
        {"a/x/y", " (including 1 intermediate directory)"},
        {"a/x/z", ""},
    };
    for (const auto& c : cases) {
        const ToolResult result = RunMkdirTool(c.path, context);
        EXPECT_EQ(result.error, "") << c.path;
        EXPECT_EQ(result.chips.at(0), "created");
        EXPECT_EQ(result.output, "Created directory " + work + "/" + c.path + c.output + "\n");
        EXPECT_TRUE(IsFolder(work + "/" + c.path));
    }
    // Blanks and line feeds around the path are dropped. A folder that is already there is no
    // error, only a different chip and message.
    ToolResult result = RunMkdirTool("  a/b/c \n", context);
    EXPECT_EQ(result.chips.at(0), "exists");
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.output, "Directory already exists: " + work + "/a/b/c\n");

    WriteFile(work + "/file.txt", "f");
    EXPECT_EQ(RunMkdirTool("file.txt", context).error,
              "A file already exists at this path: " + work + "/file.txt");
    // A file in the parent's place is a different case from a file at the path itself: the walk
    // down fails with ENOTDIR, and the error tells of the parent.
    result = RunMkdirTool("file.txt/below", context);
    EXPECT_EQ(result.chips.at(0), "blocked");
    EXPECT_EQ(result.error, "A parent path is not a directory (error 20, ENOTDIR).");
    // Windows reserves con as a device name and drops a trailing dot, so both names are refused on
    // this platform too. Every component has to be checked before the first mkdir; otherwise the
    // valid parent "new" would be left behind.
    EXPECT_EQ(RunMkdirTool("new/con", context).error,
              "Directory name 'con' has characters or a shape that aren't safe on Windows.");
    EXPECT_EQ(RunMkdirTool("dir./x", context).error,
              "Directory name 'dir.' has characters or a shape that aren't safe on Windows.");
    EXPECT_FALSE(Exists(work + "/new"));
    EXPECT_EQ(RunMkdirTool(" ", context).error, "mkdir requires a directory path in <args>.");
}

TEST_F(MkdirTool, AMissingWorkingFolderIsMadeButNothingAboveIt) {
    // The working folder is itself a write root, so it may be made when missing and counts as the
    // one intermediate directory.
    context.workingDir = dir.Sub("fresh");
    ToolResult result = RunMkdirTool("inner", context);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.output,
              "Created directory " + dir.Sub("fresh/inner") + " (including 1 intermediate directory)\n");
    // Here "gone" lies above the working folder and outside every root. The call has to fail
    // before making anything, even though the target itself would be inside.
    context.workingDir = dir.Sub("gone/deeper");
    result = RunMkdirTool("inner", context);
    EXPECT_EQ(result.error,
              "A missing parent directory is outside the granted write roots: " + dir.Sub("gone"));
    EXPECT_FALSE(Exists(dir.Sub("gone")));
}

TEST_F(MkdirTool, EscapesAreRefused) {
    const std::string roots = "Refuses to create directories outside the allowed write roots.\n  resolved: ";
    // Two kinds of refusal: a link is refused whether it is the last component or lies on the way,
    // while a path that climbs out with ".." is refused after resolving, and the message shows the
    // result. From the working folder, a/../../outside/new comes to outside/new.
    const struct {
        std::string path, error;
    } cases[] = {
        {"link_out_dir/new", kLinkOnTheWayBlocked},
        {"link_in_dir/new", kLinkOnTheWayBlocked},
        {"link_out_dir", kLinkOnTheWayBlocked},
        {"dangling", kLinkOnTheWayBlocked},
        {"../new", roots + dir.Sub("new")},
        {"../Work/new", roots + dir.Sub("Work/new")},
        {"a/../../outside/new", roots + outside + "/new"},
    };
    for (const auto& c : cases) {
        const ToolResult result = RunMkdirTool(c.path, context);
        EXPECT_EQ(result.chips.at(0), "blocked") << c.path;
        EXPECT_EQ(result.error.substr(0, c.error.size()), c.error) << c.path;
    }
    EXPECT_TRUE(cvtest::ListDir(dir.Sub("Work")).empty());
    EXPECT_FALSE(Exists(dir.Sub("new")));
}

TEST_F(MkdirTool, AFolderSwappedForALinkMidwayLeavesTheOutsideUntouched) {
    cvtest::MakeDirs(work + "/top");
    // The swap happens once the checks are done and before the folders are made. From then on the
    // path "top" leads outside, so a mkdir by path name would land there. The hook may act only
    // once per call: a second rename would try to put the link over the folder "moved" and fail
    // the assertion.
    NativeFileChangeGuard::SetCommitStageObserver([&](Stage stage) {
        if (stage != Stage::BeforeCommit) return;
        ASSERT_EQ(::rename((work + "/top").c_str(), (work + "/moved").c_str()), 0);
        Link(outside, work + "/top");
    });
    const ToolResult result = RunMkdirTool("top/made/deep", context);
    // Made inside the folder that was held, wherever it went.
    EXPECT_EQ(result.error, "");
    EXPECT_TRUE(IsFolder(work + "/moved/made/deep"));
}

TEST_F(MkdirTool, TheKeyFolderIsNeverCreatedOrEntered) {
    const std::string data = dir.Sub("data");
    cvtest::MakeDirs(data + "/keys");
    // The data folder is granted as a write root, so the refusals below can only come from the
    // protection of the key folder.
    context.grantedWriteRoots = {data};
    context.protectedStoreFolders = {data + "/keys"};
    EXPECT_EQ(RunMkdirTool(data + "/keys/inner", context).chips.at(0), "blocked");
    ::rmdir((data + "/keys").c_str());
    // The key folder is gone by now. It must be refused by its path alone, since there is no
    // folder on disk left to compare with.
    EXPECT_EQ(RunMkdirTool(data + "/keys", context).chips.at(0), "blocked");
    EXPECT_FALSE(Exists(data + "/keys"));
}

class DeleteTool : public cvtest::WriteTreeTest {};

TEST_F(DeleteTool, DeletesOneFileOrEmptyFolderAndSaysWhat) {
    WriteFile(work + "/data.bin", std::string(1536, 'd'));
    ToolResult result = RunDeleteTool("data.bin", context);
    EXPECT_EQ(result.output, "Deleted 1.5 KB file: " + work + "/data.bin\n");
    // Deleted, size and elapsed time. The assertion also guards the indexing below, as operator[]
    // checks no bounds.
    ASSERT_EQ(result.chips.size(), 3u);
    EXPECT_EQ(result.chips[0], "deleted");
    EXPECT_EQ(result.chips[1], "1.5 KB");
    EXPECT_FALSE(Exists(work + "/data.bin"));

    WriteFile(work + "/empty.txt", "");
    // An empty file has no size in the message and no size chip, which leaves two chips.
    result = RunDeleteTool("empty.txt", context);
    EXPECT_EQ(result.output, "Deleted file: " + work + "/empty.txt\n");
    EXPECT_EQ(result.chips.size(), 2u);

    cvtest::MakeDirs(work + "/hollow");
    result = RunDeleteTool("hollow", context);
    EXPECT_EQ(result.output, "Deleted directory: " + work + "/hollow\n");
    EXPECT_EQ(result.chips.at(1), "directory");
    EXPECT_FALSE(Exists(work + "/hollow"));
}

TEST_F(DeleteTool, RefusesRootsFullFoldersScriptsAndWhatIsNotThere) {
    context.projectRoot = dir.Sub("project");
    cvtest::MakeDirs(context.projectRoot);
    cvtest::MakeDirs(dir.Sub("granted"));
    context.grantedWriteRoots = {dir.Sub("granted")};
    cvtest::MakeDirs(work + "/full");
    // Twenty entries are reported as "16+ entries", while the folder with a single file gets its
    // exact count.
    for (int i = 0; i < 20; ++i) WriteFile(work + "/full/f" + std::to_string(i), "x");
    cvtest::MakeDirs(work + "/single");
    WriteFile(work + "/single/only", "x");
    WriteFile(work + "/tool.exe", "MZ");
    // A missing last component is "not found", but a missing parent is "blocked", because there is
    // no folder to hold while deleting. A path of blanks counts as no path at all. The trailing
    // slash on the working folder must not get it past the root check.
    const struct {
        std::string path;
        std::vector<std::string> chips;  // before the elapsed chip
        std::string error;               // the error starts with this
    } cases[] = {
        {".", {"blocked"}, "Refuses to delete the working directory itself: " + work},
        {work + "/", {"blocked"}, "Refuses to delete the working directory itself: " + work},
        {context.projectRoot, {"blocked"}, "Refuses to delete the active project root itself: "},
        {dir.Sub("granted"), {"blocked"}, "Refuses to delete a chat-granted write root itself: "},
        {"full",
         {"not empty", "16+ entries"},
         "Directory is not empty: " + work + "/full.\nDelete its contents first"},
        {"single", {"not empty", "1 entry"}, "Directory is not empty: "},
        {"tool.exe", {"blocked"}, "Refuses to delete files with executable or scriptable extensions."},
        {"nothing.txt", {"not found"}, "Path does not exist: " + work + "/nothing.txt"},
        {"nodir/x.txt", {"blocked"}, "Cannot safely lock a parent directory (error 2, ENOENT)."},
        {"  ", {"failed"}, "delete requires a path in <args>."},
    };
    for (const auto& c : cases) {
        const ToolResult result = RunDeleteTool(c.path, context);
        // One more than the table lists, for the elapsed chip. It has to be an assertion: on an
        // empty list, end() - 1 below would be invalid.
        ASSERT_EQ(result.chips.size(), c.chips.size() + 1) << c.path;
        EXPECT_EQ(std::vector<std::string>(result.chips.begin(), result.chips.end() - 1), c.chips) << c.path;
        EXPECT_EQ(result.error.substr(0, c.error.size()), c.error) << c.path;
    }
    // A refusal must leave everything in place; a delete that emptied the folder before giving up
    // would show here.
    EXPECT_EQ(cvtest::ListDir(work + "/full").size(), 20u);
    EXPECT_TRUE(Exists(work + "/tool.exe"));
    EXPECT_TRUE(IsFolder(dir.Sub("granted")) && IsFolder(context.projectRoot) && IsFolder(work));
}

TEST_F(DeleteTool, LinksAndEscapesAreRefusedAndBothEndsRemain) {
    WriteFile(dir.Sub("Work/twin.txt"), "t");
    const std::string roots = "Refuses to delete outside the allowed write roots.\n  resolved: ";
    // As with mkdir, links are refused first by what they are and the rest by where they resolve
    // to. Deleting a link is refused even though unlink would remove only the link and not its
    // target.
    const struct {
        std::string path, error;
    } cases[] = {
        {"link_out_file", kLinkOnTheWayBlocked},
        {"link_in_file", kLinkOnTheWayBlocked},
        {"link_out_dir", kLinkOnTheWayBlocked},
        {"dangling", kLinkOnTheWayBlocked},
        {"link_out_dir/victim.txt", kLinkOnTheWayBlocked},
        {"../outside/victim.txt", roots + outside + "/victim.txt"},
        {"../Work/twin.txt", roots + dir.Sub("Work/twin.txt")},
        {"a/../../outside/deep/other.txt", roots + outside + "/deep/other.txt"},
    };
    for (const auto& c : cases) {
        const ToolResult result = RunDeleteTool(c.path, context);
        EXPECT_EQ(result.chips.at(0), "blocked") << c.path;
        EXPECT_EQ(result.error.substr(0, c.error.size()), c.error) << c.path;
    }
    // The links stay; what they lead to is the fixture's untouched outside.
    for (const char* link : {"link_out_file", "link_in_file", "link_out_dir", "dangling"}) {
        struct stat st {};
        // lstat looks at the link itself; stat would fail on the dangling one and report the
        // target's type for the others.
        EXPECT_EQ(::lstat((work + "/" + link).c_str(), &st), 0) << link;
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
    }
    EXPECT_TRUE(Exists(work + "/sub/real.txt"));
    EXPECT_TRUE(Exists(dir.Sub("Work/twin.txt")));
}

TEST_F(DeleteTool, TheKeyFileStaysEvenWithTheDataFolderGranted) {
    const std::string data = dir.Sub("data");
    cvtest::MakeDirs(data + "/keys");
    WriteFile(data + "/secrets.json", "{}\n");
    WriteFile(data + "/secrets.json.unreadable-1.bak", "{}\n");
    WriteFile(data + "/keys/secrets.key", "KEY\n");
    WriteFile(data + "/notes.txt", "n\n");
    context.grantedWriteRoots = {data};
    context.protectedStoreFiles = {data + "/secrets.json"};
    context.protectedStoreFolders = {data + "/keys"};
    // The .bak copy is not named in the context, yet it has to be refused along with the store
    // file whose name it extends. The key folder is refused both as a target and as a parent.
    for (const std::string& path : {data + "/keys/secrets.key", data + "/keys", data + "/secrets.json",
                                    data + "/secrets.json.unreadable-1.bak"}) {
        const ToolResult result = RunDeleteTool(path, context);
        EXPECT_EQ(result.chips.at(0), "blocked") << path;
        EXPECT_TRUE(Exists(path)) << path;
    }
    // An ordinary file beside the store can be deleted, which shows that the grant works and that
    // the refusals above come from the store rules.
    EXPECT_EQ(RunDeleteTool(data + "/notes.txt", context).chips.at(0), "deleted");
}

TEST_F(DeleteTool, ChangesBetweenTheCheckAndTheCommitAreReported) {
    // The file replaced: a conflict, and neither copy is removed.
    WriteFile(work + "/doc.txt", "mine\n");
    NativeFileChangeGuard::SetCommitStageObserver([&](Stage stage) {
        // The new text is 15 bytes against the 5 of the old one, so the files differ even if both
        // writes get the same timestamp.
        if (stage == Stage::BeforeVerify) WriteFile(work + "/doc.txt", "theirs, longer\n");
    });
    EXPECT_EQ(RunDeleteTool("doc.txt", context).chips.at(0), "conflict");
    EXPECT_EQ(ReadFile(work + "/doc.txt"), "theirs, longer\n");

    // The folder swapped for a link: a conflict, the outside untouched.
    NativeFileChangeGuard::SetCommitStageObserver([&](Stage stage) {
        // After the swap sub/victim.txt names the file in the outside folder, while the one that
        // was checked now lies under moved. Neither may be removed.
        if (stage != Stage::BeforeVerify) return;
        ASSERT_EQ(::rename((work + "/sub").c_str(), (work + "/moved").c_str()), 0);
        Link(outside, work + "/sub");
    });
    // Written before the tool runs, so it still lands in the real folder; the hook swaps the
    // folder only during the delete.
    WriteFile(work + "/sub/victim.txt", "inside copy\n");
    EXPECT_EQ(RunDeleteTool("sub/victim.txt", context).chips.at(0), "conflict");
    EXPECT_TRUE(Exists(work + "/moved/victim.txt"));

    // An empty folder filled just before the commit.
    cvtest::MakeDirs(work + "/box");
    // This hook fires later than the ones above, after the verification has found the folder
    // empty. Only the removal itself can still notice the new file, since rmdir refuses a folder
    // with entries. The result is "not empty" instead of "conflict", with wording that tells it
    // from a folder that was full from the start.
    NativeFileChangeGuard::SetCommitStageObserver([&](Stage stage) {
        if (stage == Stage::BeforeCommit) WriteFile(work + "/box/late.txt", "l");
    });
    const ToolResult result = RunDeleteTool("box", context);
    EXPECT_EQ(result.chips.at(0), "not empty");
    EXPECT_EQ(result.error, "Directory became non-empty during the operation: " + work + "/box");
    EXPECT_TRUE(Exists(work + "/box/late.txt"));
}

}  // namespace
