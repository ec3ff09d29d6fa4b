// The working folder before and after a command: what counts as created or
// changed, what the scan never enters, and the note the model reads.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/tools/exec/exec_fixture.h"
#include "tools/core/store_guard.h"
#include "tools/core/tool_context.h"
#include "tools/exec/workspace_snapshot.h"

namespace {

using cvtest::ConversationTree;
using cvtest::FakeRun;

// Takes a snapshot and drops the count, which these tests do not need.
WorkspaceSnapshot Snapshot(const std::string& folder) {
    WorkspaceSnapshot snapshot;
    size_t count = 0;
    SnapshotWorkspace(folder, snapshot, count);
    return snapshot;
}

// Growing a new file with ftruncate writes no data, so a file of many megabytes is made at once
// and takes hardly any disk space. A failed ASSERT ends this helper, not the test that called it.
void MakeSparseFile(const std::string& path, off_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

// Sets access and write time to the same moment, so a test decides to the nanosecond whether a
// file looks changed and does not depend on the clock.
void SetWriteTime(const std::string& path, time_t seconds, long nanoseconds) {
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace

// Names match as a whole: "venv2", "systems" and ".github" begin with a skipped name and are still
// scanned. The last four of the first list are case variants of names already in it.
TEST(IsSkippedWorkspaceFolder, TheFifteenNamesInAnyCase) {
    for (const char* name : {".git", ".hg", ".svn", ".vs", ".idea", ".cache", ".mypy_cache", ".pytest_cache",
                             "__pycache__", "node_modules", ".venv", "venv", "env", "site-packages", "system",
                             ".Git", "System", "NODE_MODULES", "Site-Packages"})
        EXPECT_TRUE(IsSkippedWorkspaceFolder(name)) << name;
    for (const char* name : {"git", "src", "environment", "venv2", ".github", "systems", ""})
        EXPECT_FALSE(IsSkippedWorkspaceFolder(name)) << name;
}

// The base must end at a separator, so "/w/Workspace2" is not below "/w/Workspace", and a slash at
// the end of the base changes nothing. Case counts. The base itself would shorten to nothing, so
// it is shown in full, as is a path with an empty base.
TEST(ShortenReportPath, OnlyBelowTheBaseByteForByte) {
    const struct {
        const char* path;
        const char* base;
        const char* shown;
    } cases[] = {
        {"/w/Workspace/out/a.txt", "/w/Workspace", "out/a.txt"},
        {"/w/Workspace/a.txt", "/w/Workspace/", "a.txt"},
        {"/w/workspace/a.txt", "/w/Workspace", "/w/workspace/a.txt"},
        {"/w/Workspace2/a.txt", "/w/Workspace", "/w/Workspace2/a.txt"},
        {"/w/Workspace/", "/w/Workspace", "/w/Workspace/"},
        {"/other/a.txt", "/w/Workspace", "/other/a.txt"},
        {"/w/a.txt", "", "/w/a.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(ShortenReportPath(c.path, c.base), c.shown) << c.path;
}

TEST(ReportWorkspaceChanges, FifteenCreatedFiles) {
    ConversationTree tree;
    const std::string& ws = tree.workspace;
    // Present in both scans and unchanged, so it must not turn up in the report.
    cvtest::WriteFile(ws + "/old.txt", "kept");
    const WorkspaceSnapshot before = Snapshot(ws);

    // "0" and "1" sort before the letters; the rest are 12 small files and
    // one inside node_modules.
    cvtest::WriteFile(ws + "/0-empty.txt", "");
    // 30000000 / 1048576 is 28.61, shown as "28.6 MB".
    MakeSparseFile(ws + "/1-large.bin", 30000000);
    cvtest::MakeDirs(ws + "/node_modules/pkg");
    cvtest::WriteFile(ws + "/node_modules/pkg/index.js", "module");
    cvtest::MakeDirs(ws + "/out");
    for (int i = 0; i < 12; ++i) {
        // Even numbers go to the working folder and odd ones to "out", each one byte longer than
        // the last: i = 0 makes a.py with 1 byte, i = 11 makes out/l.py with 12.
        const std::string name = std::string(1, static_cast<char>('a' + i)) + ".py";
        cvtest::WriteFile(ws + (i % 2 ? "/out/" : "/") + name, std::string(static_cast<size_t>(i + 1), 'x'));
    }

    FakeRun run;
    RunRecordView view = run.View();
    const std::string report = ReportWorkspaceChanges(view, before, ws, StoreGuard(ToolContext{}));

    const std::string expected =
        "[workspace changes]\n"
        "created: 0-empty.txt (0 B)\n"
        "created: 1-large.bin (28.6 MB)\n"
        "created: a.py (1 B)\n"
        "created: c.py (3 B)\n"
        "created: e.py (5 B)\n"
        "created: g.py (7 B)\n"
        "created: i.py (9 B)\n"
        "created: k.py (11 B)\n"
        "created: out/b.py (2 B)\n"
        "created: out/d.py (4 B)\n"
        "created: out/f.py (6 B)\n"
        "created: out/h.py (8 B)\n"
        "...and 2 more created file(s)\n";
    EXPECT_EQ(report, expected);
    EXPECT_EQ(report.find("node_modules"), std::string::npos);

    // The cards are not the 12 files of the note: the empty and the large file are told but get no
    // card, while the two folded Python files do get one. That is why the last card is out/l.py.
    ASSERT_EQ(run.presentedFiles.size(), 12u);
    for (const PresentedFile& card : run.presentedFiles) {
        EXPECT_NE(card.displayName, "0-empty.txt");
        EXPECT_NE(card.displayName, "1-large.bin");
        EXPECT_EQ(card.language, "python");
        EXPECT_GT(card.sizeBytes, 0u);
    }
    EXPECT_EQ(run.presentedFiles.front().diskPath, ws + "/a.py");
    EXPECT_EQ(run.presentedFiles.back().diskPath, ws + "/out/l.py");
}

TEST(ReportWorkspaceChanges, ModifiedByTimeOrSizeAndDeletedUntold) {
    ConversationTree tree;
    const std::string& ws = tree.workspace;
    cvtest::WriteFile(ws + "/same-size.txt", "aaaa");
    cvtest::WriteFile(ws + "/grows.txt", "a");
    cvtest::WriteFile(ws + "/gone.txt", "a");
    cvtest::WriteFile(ws + "/still.txt", "a");
    // Fixed times make the next steps exact: one file will differ by time alone, one by size
    // alone, and still.txt by neither.
    SetWriteTime(ws + "/same-size.txt", 1700000000, 100);
    SetWriteTime(ws + "/grows.txt", 1700000000, 100);
    SetWriteTime(ws + "/still.txt", 1700000000, 100);
    const WorkspaceSnapshot before = Snapshot(ws);

    cvtest::WriteFile(ws + "/same-size.txt", "bbbb");
    // The size stays 4 bytes, so a comparison in whole seconds would miss this change.
    SetWriteTime(ws + "/same-size.txt", 1700000000, 101);  // one nanosecond later
    cvtest::WriteFile(ws + "/grows.txt", "abc");
    // Writing moved the time, so it is put back; the growth from 1 to 3 bytes is then the sole
    // difference.
    SetWriteTime(ws + "/grows.txt", 1700000000, 100);
    ::unlink((ws + "/gone.txt").c_str());

    FakeRun run;
    RunRecordView view = run.View();
    // The deleted gone.txt is not mentioned, and modified files are told without a size and
    // without a card.
    EXPECT_EQ(ReportWorkspaceChanges(view, before, ws, StoreGuard(ToolContext{})),
              "[workspace changes]\nmodified: grows.txt\nmodified: same-size.txt\n");
    EXPECT_TRUE(run.presentedFiles.empty());
}

TEST(FormatWorkspaceChanges, SizesOverflowLinesAndTheCap) {
    WorkspaceSnapshot after;
    WorkspaceChanges changes;
    // Values at the unit borders: 1023 stays in bytes, 1024 is 1.0 KB, 1536 / 1024 is 1.5 KB and
    // 1073741824 is exactly 1.0 GB.
    const uint64_t sizes[] = {1023, 1024, 1536, 1073741824};
    for (size_t i = 0; i < 4; ++i) {
        const std::string path = "/w/s" + std::to_string(i);
        // A created file's size is looked up in the later snapshot, so its path needs an entry
        // there. The modified paths below have none, since their lines show no size.
        after.files[path].sizeBytes = sizes[i];
        changes.created.push_back(path);
    }
    // Nine modified files are one more than the note lists, so m8 becomes "1 more". Created files
    // have a longer list of their own, 12 in the test above.
    for (int i = 0; i < 9; ++i) changes.modified.push_back("/w/m" + std::to_string(i));
    changes.capped = true;
    std::string expected =
        "[workspace changes]\ncreated: s0 (1023 B)\ncreated: s1 (1.0 KB)\n"
        "created: s2 (1.5 KB)\ncreated: s3 (1.0 GB)\n";
    for (int i = 0; i < 8; ++i) expected += "modified: m" + std::to_string(i) + "\n";
    expected +=
        "...and 1 more modified file(s)\n"
        "(workspace scan capped at 2000 entries; changes beyond the cap may be missing)\n";
    EXPECT_EQ(FormatWorkspaceChanges(changes, after, "/w"), expected);
    // Without changes and without the cap there is no header either, so the caller gets an empty
    // string.
    EXPECT_EQ(FormatWorkspaceChanges(WorkspaceChanges{}, after, "/w"), "");
}

TEST(SnapshotWorkspace, ManyUnchangedFilesGiveTheCapLineAlone) {
    ConversationTree tree;
    const std::string& ws = tree.workspace;
    // 3 x 667 is 2001 files, one more than the 2000 that the cap line names.
    for (int folder = 0; folder < 3; ++folder) {
        const std::string sub = ws + "/d" + std::to_string(folder);
        cvtest::MakeDirs(sub);
        for (int i = 0; i < 667; ++i) cvtest::WriteFile(sub + "/f" + std::to_string(i), "");
    }
    const WorkspaceSnapshot before = Snapshot(ws);
    EXPECT_TRUE(before.capped);
    EXPECT_EQ(before.files.size(), kWorkspaceScanFileLimit);

    FakeRun run;
    RunRecordView view = run.View();
    // The second scan is cut off as well. If it took other files than the first, some would look
    // created, so both must pick the same ones. With no change to tell, the cap line stands
    // without its header.
    EXPECT_EQ(ReportWorkspaceChanges(view, before, ws, StoreGuard(ToolContext{})),
              "(workspace scan capped at 2000 entries; changes beyond the cap may be missing)\n");
}

TEST(SnapshotWorkspace, LinksAreNeitherEnteredNorReported) {
    ConversationTree tree;
    const std::string& ws = tree.workspace;
    const std::string outside = tree.home.Sub("outside");
    cvtest::MakeDirs(outside);
    cvtest::WriteFile(outside + "/big.txt", "outside");
    const std::string secrets = tree.home.Sub("secrets.json");
    cvtest::WriteFile(secrets, "{}");
    ToolContext context;
    // The store lies outside the working folder and is protected under its own path, not under the
    // name it gets below.
    context.protectedStoreFiles = {secrets};
    const WorkspaceSnapshot before = Snapshot(ws);

    ASSERT_EQ(::symlink(outside.c_str(), (ws + "/linked-folder").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/big.txt").c_str(), (ws + "/linked-file.txt").c_str()), 0);
    // A hard link to the key store is a regular file here: told, but no card.
    ASSERT_EQ(::link(secrets.c_str(), (ws + "/copy.json").c_str()), 0);
    // If the linked folder were entered, this file and big.txt would be reported as created.
    cvtest::WriteFile(outside + "/later.txt", "made meanwhile");

    FakeRun run;
    RunRecordView view = run.View();
    // The links are made after the first scan, so a followed one would count as new. The hard link
    // is told with its 2 bytes, but the guard keeps back its card although the name differs from
    // the protected path.
    EXPECT_EQ(ReportWorkspaceChanges(view, before, ws, StoreGuard(context)),
              "[workspace changes]\ncreated: copy.json (2 B)\n");
    EXPECT_TRUE(run.presentedFiles.empty());
}
